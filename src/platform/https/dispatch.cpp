/*
 * Maps a request target to a registered route and turns a handler's Response into the Reply a
 * connection sends. Router::Make builds an index of exact paths and rejects empty or duplicate
 * ones. Resolve handles "*", absolute-form targets, percent-decoding and path cleaning; it either
 * returns a route or a ready answer (400, 301 or 404). RunRoute runs the route's handler, or its
 * too-large one, and turns exceptions into a 500. Finalize then removes framing headers, adds
 * Date, Content-Type and Content-Length, and drops any body that the status or a HEAD request does
 * not allow.
 */
#include "platform/https/dispatch.h"

#include <exception>

#include "platform/https/path.h"
#include "platform/log.h"

namespace platform::https {
namespace {

// Header names are compared without regard to case, so "date" counts as Date.
bool HasHeader(const std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view name) {
  for (const auto& h : headers) {
    if (EqualsIgnoreCase(h.first, name)) return true;
  }
  return false;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// A body without a Content-Type gets one from its first bytes: HTML, text or opaque bytes.
std::string SniffContentType(std::string_view body) {
  // Only the first 512 bytes are examined.
  std::string_view head = body.substr(0, 512);
  const auto start = head.find_first_not_of(" \t\n\r\f");
  if (start != std::string_view::npos) {
    const auto rest = head.substr(start);
    // The HTML check looks past leading whitespace, so a body starting "  <html>" is taken as
    // HTML.
    if (StartsWithIgnoreCase(rest, "<!DOCTYPE HTML") || StartsWithIgnoreCase(rest, "<html")) {
      return "text/html; charset=utf-8";
    }
  }
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    // Any control byte other than tab, newline, CR, form feed and ESC marks the body as binary: a
    // NUL in the first 512 bytes gives application/octet-stream.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// Each byte of 0x80 or above becomes %XX in upper-case hex, so UTF-8 "é" (C3 A9) becomes "%C3%A9".
// ASCII, including '%', passes through unchanged.
std::string HexEscapeNonAscii(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// A Resolution carrying a finished reply and no route.
Resolution Answer(Response reply, bool close = false) {
  Resolution r;
  r.reply = std::move(reply);
  r.close = close;
  return r;
}

// `location` as the client asked for it: the header gets bytes outside ASCII escaped, the body
// shows it HTML-escaped only.
Response Redirect(std::string_view method, const std::string& location) {
  Response w;
  // Only GET and HEAD get a body and a Content-Type; other methods get a bare 301 with Location.
  if (method == "GET" || method == "HEAD") {
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
  }
  const std::string body =
      (method == "GET" || method == "HEAD")
          ? "<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(301)) + "</a>.\n\n"
          : std::string();
  w.SetHeader("Location", HexEscapeNonAscii(location));
  w.WriteHeader(301);
  w.Write(body);
  return w;
}

}  // namespace

std::pair<Router, Error> Router::Make(std::vector<Route> routes) {
  Router router;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string& path = routes[i].path;
    if (path.empty()) return {Router{}, Error("http: invalid pattern")};
    // index_ maps each exact path to its position in routes; a duplicate fails the whole build
    // rather than shadowing the earlier route.
    if (!router.index_.emplace(path, i).second) {
      return {Router{}, Error("http: multiple registrations for " + path)};
    }
  }
  // index_ stores positions, not pointers, so moving the vector afterwards keeps the index valid.
  router.routes_ = std::move(routes);
  return {std::move(router), Error{}};
}

const Route* Router::Find(std::string_view path) const {
  const auto it = index_.find(std::string(path));
  // Lookup is exact, with no prefix or pattern matching.
  return it == index_.end() ? nullptr : &routes_[it->second];
}

Response PlainError(int status, std::string_view text) {
  Response w;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // nosniff stops browsers from treating the plain text as some other type.
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
  return w;
}

Resolution Resolve(const Router& router, std::string_view method, std::string_view target) {
  // "*" is accepted only for OPTIONS, which gets an empty 200. Any other method gets 400, and the
  // connection is closed.
  if (target == "*") {
    if (method == "OPTIONS") {
      Response w;
      w.WriteHeader(200);
      return Answer(std::move(w));
    }
    Response w;
    w.WriteHeader(400);
    return Answer(std::move(w), /*close=*/true);
  }
  std::string_view rest = target;
  if (rest.empty() || rest.front() != '/') {
    // Absolute form: "http://host/path?query".
    std::size_t scheme = 0;
    if (StartsWithIgnoreCase(rest, "http://")) scheme = 7;
    if (StartsWithIgnoreCase(rest, "https://")) scheme = 8;
    // Only http and https are accepted; any other target that does not start with '/' gets 400 and
    // a close.
    if (scheme == 0) return Answer(PlainError(400, "400 Bad Request"), /*close=*/true);
    rest.remove_prefix(scheme);
    const auto end_of_authority = rest.find_first_of("/?");
    rest = end_of_authority == std::string_view::npos ? std::string_view()
                                                      : rest.substr(end_of_authority);
  }
  const auto q = rest.find('?');
  const std::string_view raw_path = rest.substr(0, q);
  const std::string_view query =
      q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);

  auto decoded = PercentDecode(raw_path);
  // When PercentDecode yields nothing, the request gets 400 and the connection is closed.
  if (!decoded) return Answer(PlainError(400, "400 Bad Request"), /*close=*/true);
  std::string clean = CleanPath(*decoded);
  // A path that cleaning would change is redirected, not served. If CleanPath turns "/a/../b" into
  // "/b", the client is sent to "/b" with its query.
  if (clean != *decoded) {
    std::string location = EscapePath(clean);
    if (!query.empty()) {
      location.push_back('?');
      // The query is appended exactly as received, without re-escaping.
      location += query;
    }
    return Answer(Redirect(method, location));
  }
  const Route* route = router.Find(clean);
  if (route == nullptr) return Answer(PlainError(404, "404 page not found\n"));
  Resolution r;
  r.route = route;
  // The route is found by the cleaned path, which here equals the decoded one.
  r.path = std::move(clean);
  return r;
}

Reply Finalize(std::string_view method, Response&& response) {
  Reply reply;
  reply.status = response.status();
  // Codes outside 100–999 cannot go on a status line, so they are logged and replaced by a plain
  // 500.
  if (reply.status < 100 || reply.status > 999) {
    VX_LOG("http: invalid status code {}", reply.status);
    response = PlainError(500, "500 Internal Server Error\n");
    reply.status = 500;
  }
  // 1xx, 204 and 304 get neither Content-Type nor Content-Length, and any body written for them is
  // dropped.
  const bool body_allowed = reply.status >= 200 && reply.status != 204 && reply.status != 304;
  reply.headers.reserve(response.headers().size() + 3);
  for (const auto& h : response.headers()) {
    // The server frames the body itself.
    if (EqualsIgnoreCase(h.first, "Content-Length") ||
        EqualsIgnoreCase(h.first, "Transfer-Encoding")) {
      continue;
    }
    reply.headers.push_back(h);
  }
  reply.body = std::move(response.mutable_body());
  // A Date header set by the handler is kept as it is.
  if (!HasHeader(reply.headers, "Date")) reply.headers.emplace_back("Date", CurrentHttpDate());
  if (body_allowed) {
    // An empty body gets no sniffed type.
    if (!reply.body.empty() && !HasHeader(reply.headers, "Content-Type")) {
      reply.headers.emplace_back("Content-Type", SniffContentType(reply.body));
    }
    // A HEAD reply says how long the body would be, when the handler wrote one.
    if (method != "HEAD" || !reply.body.empty()) {
      reply.headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
    }
  }
  // This runs after Content-Length is set, so HEAD reports the length the handler wrote but sends
  // no body.
  if (!body_allowed || method == "HEAD") reply.body.clear();
  return reply;
}

boost::asio::awaitable<void> RunRoute(const Route& route, bool too_large, Response& response,
                                      const Request& request) {
  // Requests over the size limit go to the route's too_large handler; without one, a 413 is sent.
  // A missing normal handler leaves the response as it was.
  const Handler& handler = too_large ? route.too_large : route.handler;
  if (!handler) {
    if (too_large) response = PlainError(413, "413 Request Entity Too Large\n");
    co_return;
  }
  // Any exception from the handler, including one not derived from std::exception, is logged and
  // replaces whatever the handler wrote with a 500.
  std::optional<std::string> failure;
  try {
    co_await handler(response, request);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (failure) {
    VX_LOG("http: panic serving {}: {}", request.remote, *failure);
    response = PlainError(500, "500 Internal Server Error\n");
  }
}

// Reason phrases for the listed codes; any other code, such as 418, returns an empty view.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return {};
  }
}

}  // namespace platform::https
