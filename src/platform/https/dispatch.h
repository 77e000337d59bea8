#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/https/http.h"

// What HTTP/1.1 and HTTP/2 share: routing, the server's own replies, running a handler and
// turning a Response into the bytes-to-be of a reply.
namespace platform::https {

// The largest body read (and dropped) for a request the server answers by itself.
inline constexpr std::size_t kDiscardBodyLimit = 256 * 1024;

class Router {
 public:
  // Fails on an empty path or a path registered twice.
  static std::pair<Router, Error> Make(std::vector<Route> routes);
  const Route* Find(std::string_view path) const;

 private:
  std::vector<Route> routes_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The outcome of looking at a request line: a route to run, or a reply the server makes itself.
struct Resolution {
  const Route* route = nullptr;
  std::string path;               // the clean, decoded path (set with a route)
  std::optional<Response> reply;  // set when the server answers by itself
  bool close = false;             // close the connection after the reply (HTTP/1.1)
};

Resolution Resolve(const Router& router, std::string_view method, std::string_view target);

// A reply as it goes on the wire, protocol aside.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Date and Content-Length included
  std::string body;                                          // empty when no body is sent
};

// Applies the reply rules: Date, Content-Length, no body for HEAD, 1xx, 204 and 304.
Reply Finalize(std::string_view method, Response&& response);

// Runs the route's handler, or its too_large handler (a plain 413 when it has none). An exception
// from a handler becomes a 500 and a log line.
boost::asio::awaitable<void> RunRoute(const Route& route, bool too_large, Response& response,
                                      const Request& request);

// A plain-text error reply of the server's own ("400 Bad Request").
Response PlainError(int status, std::string_view text);

std::string_view StatusText(int status);

}  // namespace platform::https
