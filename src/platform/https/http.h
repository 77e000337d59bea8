#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::https {

// A request as the handlers see it: the whole body has been read before a handler runs.
struct Request {
  std::string method;  // as sent, case preserved
  std::string target;  // the raw request target, query included
  std::string path;    // the percent-decoded, clean path the route was matched on
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::string remote;  // peer address as "ip:port"

  // First value of the header `name` (matched without regard to letter case), "" when absent.
  std::string_view Header(std::string_view name) const;
  // The same, telling an absent header from an empty one.
  std::optional<std::string_view> FindHeader(std::string_view name) const;
};

// The reply being built. Mirrors a streaming response writer: headers may be changed until the
// status is sent; the first status sent wins; writing the body sends status 200 when none was
// sent. The server adds Date and Content-Length, and drops the body of a reply to HEAD.
class Response {
 public:
  // Replaces every earlier value of `name` (letter case ignored). Ignored once the status is sent.
  void SetHeader(std::string_view name, std::string value);
  void WriteHeader(int status);
  void Write(std::string_view bytes);

  int status() const { return status_ == 0 ? 200 : status_; }
  bool status_sent() const { return status_ != 0; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  std::string_view HeaderValue(std::string_view name) const;
  const std::string& body() const { return body_; }
  std::string& mutable_body() { return body_; }

 private:
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

using Handler = std::function<boost::asio::awaitable<void>(Response&, const Request&)>;

struct Route {
  std::string path;  // matched exactly, letter case included
  Handler handler;
  std::size_t max_body = 64 * 1024;
  // Answers a request whose body is longer than max_body instead of `handler`.
  Handler too_large;
};

}  // namespace platform::https
