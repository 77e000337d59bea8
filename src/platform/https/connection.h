#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>

#include "platform/https/dispatch.h"

// The per-connection protocol loops, after the TLS handshake.
namespace platform::https::detail {

using SslStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

struct ConnectionInfo {
  const Router* router = nullptr;
  std::string remote;  // "ip:port" of the client
  // Where HTTP/2 stream handlers run: the whole pool, not the connection's strand.
  boost::asio::any_io_executor handler_executor;
};

boost::asio::awaitable<void> ServeHttp1(std::shared_ptr<SslStream> stream, ConnectionInfo info);
boost::asio::awaitable<void> ServeHttp2(std::shared_ptr<SslStream> stream, ConnectionInfo info);

// Sends close_notify (without waiting for the peer's), then closes the socket. With `linger`,
// first reads and drops what the client still sends for a short while, so that a reply is not
// lost to a reset caused by unread input.
boost::asio::awaitable<void> CloseTls(SslStream& stream, bool linger);
boost::asio::awaitable<void> CloseTcp(boost::asio::ip::tcp::socket& socket, bool linger);

}  // namespace platform::https::detail
