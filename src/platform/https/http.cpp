/*
 * Backs header lookup on Request and the reply state of Response, matching header names with
 * EqualsIgnoreCase; a status_ of 0 means no status sent, and once WriteHeader or Write sets it,
 * SetHeader and WriteHeader do nothing.
 */
#include "platform/https/http.h"

#include "platform/https/path.h"

namespace platform::https {

std::optional<std::string_view> Request::FindHeader(std::string_view name) const {
  // A linear scan in arrival order, so the first matching header wins.
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string_view Request::Header(std::string_view name) const {
  return FindHeader(name).value_or(std::string_view());
}

void Response::SetHeader(std::string_view name, std::string value) {
  if (status_sent()) return;
  bool replaced = false;
  // The first match keeps its place but takes the caller's spelling; later duplicates are erased.
  // Example: [X-A:1, x-a:2] with SetHeader("X-a", "3") becomes [X-a:3].
  for (auto it = headers_.begin(); it != headers_.end();) {
    if (!EqualsIgnoreCase(it->first, name)) {
      ++it;
    } else if (!replaced) {
      it->first = std::string(name);
      it->second = std::move(value);
      replaced = true;
      ++it;
    } else {
      it = headers_.erase(it);
    }
  }
  if (!replaced) headers_.emplace_back(std::string(name), std::move(value));
}

void Response::WriteHeader(int status) {
  if (status_sent()) return;
  // Informational codes are not final replies; the next status still counts.
  if (status >= 100 && status <= 199) return;
  // 0 marks "not sent"; any other invalid code is kept and answered as 500 by the server.
  status_ = status == 0 ? -1 : status;
}

void Response::Write(std::string_view bytes) {
  // The first body write fixes the status at 200, so any later WriteHeader call is ignored.
  if (!status_sent()) status_ = 200;
  body_.append(bytes);
}

std::string_view Response::HeaderValue(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

}  // namespace platform::https
