#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "platform/error.h"
#include "platform/https/http.h"
#include "platform/https/server.h"

namespace server {

using platform::https::Handler;
using platform::https::Request;
using platform::https::Response;

inline constexpr std::string_view kVersion = "1.0.0";

// The web application's public origin, then the local development origin.
inline constexpr std::array<std::string_view, 2> kAllowedOrigins = {
    "https://app.vantelorix.com",
    "http://localhost:3000",
};

// Compared byte for byte: no case folding, no normalisation.
inline bool isAllowedOrigin(std::string_view origin) {
  return std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), origin) != kAllowedOrigins.end();
}

// Request bodies are bounded so that no page can make the agent allocate without limit.
inline constexpr std::size_t kMaxPrintBody = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxBody = 64 * 1024;

// The current configuration: set once before serving, never replaced. Its token and code are
// read and changed under its lock.
extern config::Config* cfg;

// Status 200, "application/json", the encoded value `json` and one line feed.
void jsonResponse(Response& w, std::string_view json);
// The given status and {"error": msg}.
void jsonError(Response& w, std::string_view msg, int status);

Handler corsMiddleware(Handler next);
Handler authMiddleware(Handler next);

boost::asio::awaitable<void> handleHealth(Response& w, const Request& r);
boost::asio::awaitable<void> handlePair(Response& w, const Request& r);
boost::asio::awaitable<void> handlePrinters(Response& w, const Request& r);
boost::asio::awaitable<void> handleStatus(Response& w, const Request& r);
boost::asio::awaitable<void> handlePrint(Response& w, const Request& r);

// The route table, in registration order.
std::vector<platform::https::Route> routes();

// Stores `c` as the current configuration and starts serving on `address` ("host:port").
std::pair<std::unique_ptr<platform::https::Server>, platform::Error> start(config::Config& c,
                                                                           std::string address);

// Serves HTTPS on localhost at the configured port; returns only when serving has failed.
platform::Error startServer(config::Config& c);

}  // namespace server
