#pragma once

// TCP client helpers shared by discovery and delivery: connects and writes that race a timer,
// and error texts in the dialer's wording ("dial tcp 127.0.0.1:9100: connect: connection
// refused", "write tcp 127.0.0.1:41000->127.0.0.1:9100: i/o timeout").

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace printer::net {

using Duration = std::chrono::steady_clock::duration;

// "1.2.3.4:9100" or "[::1]:9100".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

// The system's text for a socket error, first letter in lower case ("connection refused").
std::string ErrorText(const boost::system::error_code& ec);

// Opens `s` to `ep` unless `timeout` passes first, which gives boost::asio::error::timed_out.
// On any failure the socket is left closed.
boost::asio::awaitable<boost::system::error_code> ConnectWithin(
    boost::asio::ip::tcp::socket& s, const boost::asio::ip::tcp::endpoint& ep, Duration timeout);

// Opens `s` to `address` ("host:port"; a host name is resolved) within `timeout`, resolution
// included. The error reads "dial tcp 10.0.0.9:9100: i/o timeout", "dial tcp: address 10.0.0.9:
// missing port in address", "dial tcp: lookup printer.lan: no such host", ...
boost::asio::awaitable<platform::Error> Dial(boost::asio::ip::tcp::socket& s,
                                             std::string_view address, Duration timeout);

// Writes every byte of `buffers` unless `deadline` passes first. The error reads
// "write tcp L->R: i/o timeout" or "write tcp L->R: write: broken pipe".
boost::asio::awaitable<platform::Error> WriteAll(boost::asio::ip::tcp::socket& s,
                                                 std::span<const boost::asio::const_buffer> buffers,
                                                 Duration deadline);

}  // namespace printer::net
