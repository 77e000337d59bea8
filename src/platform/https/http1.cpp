// HTTP/1.1 over TLS: one coroutine per connection, requests served one after the other (which
// keeps pipelined requests in order), the parser from Beast and the reply written by hand.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>

#include "platform/https/connection.h"
#include "platform/https/path.h"

namespace platform::https::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Request line and header fields together: 1 MiB and some room for the request line, the bound
// HTTP/2 announces as well. Browsers send every cookie of the host "localhost", whatever its port,
// so a few kilobytes are not enough.
constexpr std::uint32_t kMaxHeaderBytes = (1 << 20) + 4096;

bool IsParseError(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Header values may not break the reply's framing.
std::string SafeValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c <= ' ' || c == ':' || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return true;
}

std::string SerializeHead(const Reply& reply, unsigned version, bool keep_alive, bool close) {
  std::string out;
  out.reserve(256);
  // An HTTP/1.0 client gets a reply in its own version.
  out += version < 11 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  const auto text = StatusText(reply.status);
  out += text.empty() ? "status code " + std::to_string(reply.status) : std::string(text);
  out += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    if (!ValidName(name) || EqualsIgnoreCase(name, "Connection")) continue;
    out += name;
    out += ": ";
    out += SafeValue(value);
    out += "\r\n";
  }
  if (close) {
    // HTTP/1.0 closes unless asked otherwise: only HTTP/1.1 needs to be told.
    if (version >= 11) out += "Connection: close\r\n";
  } else if (version < 11 && keep_alive) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

bool WantsClose(const Reply& reply) {
  for (const auto& [name, value] : reply.headers) {
    if (EqualsIgnoreCase(name, "Connection") && EqualsIgnoreCase(value, "close")) return true;
  }
  return false;
}

}  // namespace

asio::awaitable<void> ServeHttp1(std::shared_ptr<SslStream> stream, ConnectionInfo info) {
  beast::flat_buffer buffer;
  bool close = false;
  bool linger = false;
  while (!close) {
    http::request_parser<http::string_body> parser;
    // The route decides the body limit, once the header is known.
    parser.body_limit(boost::none);
    parser.header_limit(kMaxHeaderBytes);
    auto [ec, n] = co_await http::async_read_header(*stream, buffer, parser, kUseTuple);
    Response response;
    Request request;
    request.remote = info.remote;
    Resolution resolution;
    bool too_large = false;
    if (ec) {
      if (!IsParseError(ec)) break;  // the client went away
      response = ec == http::error::header_limit
                     ? PlainError(431, "431 Request Header Fields Too Large")
                     : PlainError(400, "400 Bad Request");
      close = linger = true;
    } else {
      auto& message = parser.get();
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      request.headers.reserve(16);
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      if (!message.keep_alive()) close = true;
      resolution = Resolve(*info.router, request.method, request.target);
      if (message.version() >= 11 && message.find(http::field::host) == message.end()) {
        // HTTP/1.1 requires a Host header.
        resolution = Resolution{};
        resolution.reply = PlainError(400, "400 Bad Request: missing required Host header");
        resolution.close = true;
      }
      if (resolution.close) close = linger = true;

      if (!parser.is_done()) {
        const std::uint64_t limit =
            resolution.route != nullptr ? resolution.route->max_body : kDiscardBodyLimit;
        const auto declared = parser.content_length();
        const bool expects_continue =
            message.version() >= 11 && EqualsIgnoreCase(request.Header("Expect"), "100-continue");
        if (declared && *declared > limit) {
          too_large = true;
        } else if (expects_continue && resolution.route == nullptr) {
          // The client waits for our word before sending the body: answer without it.
          close = linger = true;
        } else {
          if (expects_continue) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [wec, wn] =
                co_await asio::async_write(*stream, asio::buffer(kContinue), kUseTuple);
            if (wec) break;
          }
          parser.body_limit(limit);
          auto [bec, bn] = co_await http::async_read(*stream, buffer, parser, kUseTuple);
          if (bec == http::error::body_limit) {
            too_large = true;
          } else if (bec && IsParseError(bec)) {
            resolution = Resolution{};
            resolution.reply = PlainError(400, "400 Bad Request");
            close = linger = true;
          } else if (bec) {
            break;
          }
        }
        // The rest of the body stays unread: this connection cannot carry another request.
        if (too_large) close = linger = true;
      }
      if (resolution.reply) {
        response = std::move(*resolution.reply);
      } else {
        request.path = std::move(resolution.path);
        if (!too_large) request.body = std::move(parser.get().body());
        co_await RunRoute(*resolution.route, too_large, response, request);
      }
    }

    const unsigned version = ec ? 11 : parser.get().version();
    const bool keep_alive = !ec && parser.get().keep_alive();
    Reply reply = Finalize(request.method, std::move(response));
    if (WantsClose(reply)) close = true;
    std::string out = SerializeHead(reply, version, keep_alive, close);
    boost::system::error_code wec;
    if (reply.body.size() <= 64 * 1024) {
      out += reply.body;
      std::tie(wec, std::ignore) =
          co_await asio::async_write(*stream, asio::buffer(out), kUseTuple);
    } else {
      const std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(reply.body)};
      std::tie(wec, std::ignore) = co_await asio::async_write(*stream, parts, kUseTuple);
    }
    if (wec) break;
  }
  co_await CloseTls(*stream, linger);
}

}  // namespace platform::https::detail
