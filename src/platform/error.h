#pragma once

#include <memory>
#include <string>
#include <utility>

namespace platform {

// An error value. A default-constructed Error means "no error". A wrapping error keeps the error
// it wraps as its cause; its own message already holds the cause's text.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : failed_(true),
        message_(std::move(message)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  bool failed_ = false;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace platform
