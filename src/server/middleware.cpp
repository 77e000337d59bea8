#include "server/agent.h"

namespace server {

Handler corsMiddleware(Handler next) {
  return [next = std::move(next)](Response& w, const Request& r) -> boost::asio::awaitable<void> {
    const std::string_view origin = r.Header("Origin");
    if (isAllowedOrigin(origin)) {
      w.SetHeader("Access-Control-Allow-Origin", std::string(origin));
    }
    w.SetHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    w.SetHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
    w.SetHeader("Access-Control-Max-Age", "3600");
    if (r.method == "OPTIONS") {
      w.WriteHeader(204);
      co_return;
    }
    co_await next(w, r);
  };
}

Handler authMiddleware(Handler next) {
  return [next = std::move(next)](Response& w, const Request& r) -> boost::asio::awaitable<void> {
    constexpr std::string_view kScheme = "Bearer ";
    const std::string_view value = r.Header("Authorization");
    if (!value.starts_with(kScheme)) {
      jsonError(w, "Missing authorization", 401);
      co_return;
    }
    // Everything after the seven bytes is the token, a further blank included.
    if (!cfg->ValidateToken(value.substr(kScheme.size()))) {
      jsonError(w, "Invalid token", 401);
      co_return;
    }
    co_await next(w, r);
  };
}

}  // namespace server
