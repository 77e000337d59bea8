/*
 * Connects and writes over TCP with every blocking step raced against a steady timer, and words
 * failures the way the dialer does. Dial splits and checks the address, parses the port, then
 * takes a literal address as is or resolves a name in a detached task whose result comes back over
 * a channel. It then tries each endpoint through ConnectWithin, all under the deadline fixed when
 * Dial was called. WriteAll and ConnectWithin each race one operation against one timer through a
 * parallel group and read the group's completion order to tell a timeout from a failure.
 */
#include "printer/tcp.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

namespace printer::net {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes awaited operations hand back their error code as a tuple element instead of throwing it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTimeout = "i/o timeout";

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port", "[v6]:port" the way the dialer does; on failure `why` names the fault.
std::optional<HostPort> splitHostPort(std::string_view hp, std::string& why) {
  // The last colon separates the port, so in "[::1]:9100" i is 5, while "a:b:c" leaves host "a:b"
  // and is rejected below.
  const auto i = hp.rfind(':');
  if (i == std::string_view::npos) {
    why = "missing port in address";
    return std::nullopt;
  }
  std::size_t j = 0, k = 0;
  std::string_view host;
  if (hp.front() == '[') {
    const auto end = hp.find(']');
    if (end == std::string_view::npos) {
      why = "missing ']' in address";
      return std::nullopt;
    }
    // The bracket must close right before the port colon: "[::1]x:9" reads as a missing port, and
    // "[::1]:9:1" as too many colons.
    if (end + 1 != i) {
      why = (end + 1 < hp.size() && hp[end + 1] == ':') ? "too many colons in address"
                                                        : "missing port in address";
      return std::nullopt;
    }
    host = hp.substr(1, end - 1);
    // j and k skip the opening and closing bracket, so only brackets after them count as stray;
    // for "[::1]:9100" j is 1 and k is 5.
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) {
      why = "too many colons in address";
      return std::nullopt;
    }
  }
  if (hp.substr(j).find('[') != std::string_view::npos) {
    why = "unexpected '[' in address";
    return std::nullopt;
  }
  if (hp.substr(k).find(']') != std::string_view::npos) {
    why = "unexpected ']' in address";
    return std::nullopt;
  }
  return HostPort{host, hp.substr(i + 1)};
}

platform::Error addressError(std::string_view addr, std::string_view why) {
  // Used for the port too, so "host:70000" reads "dial tcp: address 70000: invalid port".
  if (addr.empty()) return platform::Error(fmt::format("dial tcp: {}", why));
  return platform::Error(fmt::format("dial tcp: address {}: {}", addr, why));
}

platform::Error dialError(const tcp::endpoint& ep, const error_code& ec) {
  if (ec == asio::error::timed_out) {
    return platform::Error(fmt::format("dial tcp {}: {}", EndpointText(ep), kTimeout));
  }
  return platform::Error(fmt::format("dial tcp {}: connect: {}", EndpointText(ep), ErrorText(ec)));
}

using ResolveResult = std::tuple<error_code, tcp::resolver::results_type>;
using ResolveChannel = asio::experimental::concurrent_channel<void(error_code, error_code,
                                                                   tcp::resolver::results_type)>;

// Resolution runs on the resolver's own thread and cannot be abandoned half-way, so it runs in a
// task of its own that hands its result over a channel; the dialer stops waiting at the timeout.
asio::awaitable<void> resolveInto(std::string host, std::string port,
                                  std::shared_ptr<ResolveChannel> ch) {
  tcp::resolver r(co_await asio::this_coro::executor);
  auto [ec, results] = co_await r.async_resolve(host, port, kTuple);
  // The first code is the channel's own. With a capacity of 1 and a single send, try_send never
  // waits; if the dialer has stopped listening, the result stays in the channel, which the shared
  // pointer keeps alive until this task ends.
  ch->try_send(error_code{}, ec, std::move(results));
}

}  // namespace

std::string EndpointText(const tcp::endpoint& ep) {
  // IPv6 addresses are bracketed so that the port colon stays unambiguous.
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

std::string ErrorText(const error_code& ec) {
  std::string s = ec.message();
  // Only the first letter is lowered: "Connection refused" becomes "connection refused".
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

asio::awaitable<error_code> ConnectWithin(tcp::socket& s, const tcp::endpoint& ep,
                                          Duration timeout) {
  asio::steady_timer timer(s.get_executor(), timeout);
  auto [order, ec, timerErr] =
      co_await asio::experimental::make_parallel_group(s.async_connect(ep, asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // Order index 0 is 1 when the timer finished first, and the connect was then cancelled. A
  // connect that had already failed for another reason keeps its own error.
  if (order[0] == 1 && ec == asio::error::operation_aborted) {
    // The timer's turn came first. When thousands of probes keep the pool busy, that can happen
    // to a connection the kernel completed in time: judge by the socket, not by our lateness.
    error_code notConnected;
    // A socket with a peer address is connected, whichever handler ran first.
    s.remote_endpoint(notConnected);
    ec = notConnected ? error_code(asio::error::timed_out) : error_code();
  }
  if (ec) {
    error_code ignored;
    s.close(ignored);
  }
  co_return ec;
}

asio::awaitable<platform::Error> Dial(tcp::socket& s, std::string_view address, Duration timeout) {
  // One deadline is fixed here so that resolution and every connect attempt share the same budget.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string why;
  const auto hp = splitHostPort(address, why);
  if (!hp) co_return addressError(address, why);

  unsigned long port = 0;
  // Digits only, checked per digit: for "99999x" the value passes 65535 at the fifth digit and
  // reads as an invalid port before the 'x' is seen. An empty port gives port 0.
  for (char c : hp->port) {
    if (c < '0' || c > '9') {
      co_return platform::Error(fmt::format("dial tcp: lookup tcp/{}: unknown port", hp->port));
    }
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) co_return addressError(hp->port, "invalid port");
  }

  std::vector<tcp::endpoint> endpoints;
  if (hp->host.empty()) {
    // An empty host means this machine.
    endpoints.emplace_back(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  } else {
    error_code parseErr;
    // A literal IP needs no lookup and is tried at once.
    const auto literal = asio::ip::make_address(std::string(hp->host), parseErr);
    if (!parseErr) {
      endpoints.emplace_back(literal, static_cast<unsigned short>(port));
    } else {
      auto ex = co_await asio::this_coro::executor;
      auto ch = std::make_shared<ResolveChannel>(ex, 1);
      asio::co_spawn(ex, resolveInto(std::string(hp->host), std::to_string(port), ch),
                     asio::detached);
      asio::steady_timer timer(ex, deadline);
      // Whichever finishes first wins; on a timeout the resolver task keeps running and its result
      // is dropped with the channel.
      auto r = co_await (ch->async_receive(kTuple) || timer.async_wait(kTuple));
      if (r.index() == 1) {
        co_return platform::Error(fmt::format("dial tcp: lookup {}: {}", hp->host, kTimeout));
      }
      auto& [chErr, resolveErr, results] = std::get<0>(r);
      if (chErr || resolveErr) {
        const error_code e = chErr ? chErr : resolveErr;
        // Both not-found codes read "no such host", as the dialer words it.
        const std::string text =
            (e == asio::error::host_not_found || e == asio::error::host_not_found_try_again)
                ? std::string("no such host")
                : ErrorText(e);
        co_return platform::Error(fmt::format("dial tcp: lookup {}: {}", hp->host, text));
      }
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
      if (endpoints.empty()) {
        co_return platform::Error(fmt::format("dial tcp: lookup {}: no such host", hp->host));
      }
    }
  }

  // Addresses are tried in order within the one time budget; the first failure is reported.
  platform::Error first;
  for (const tcp::endpoint& ep : endpoints) {
    // The time left is measured again before each endpoint, so later endpoints get only what
    // remains; once it is spent they are reported as timed out without being tried.
    const auto left = deadline - std::chrono::steady_clock::now();
    const error_code ec =
        left <= Duration::zero() ? asio::error::timed_out : co_await ConnectWithin(s, ep, left);
    if (!ec) co_return platform::Error();
    // Only the first endpoint's failure is reported; later ones are tried but their errors are
    // dropped.
    if (!first) first = dialError(ep, ec);
  }
  co_return first;
}

asio::awaitable<platform::Error> WriteAll(tcp::socket& s,
                                          std::span<const asio::const_buffer> buffers,
                                          Duration deadline) {
  error_code ignored;
  // Both ends are read before writing, so the error text still names them after the write fails.
  const std::string local = EndpointText(s.local_endpoint(ignored));
  const std::string remote = EndpointText(s.remote_endpoint(ignored));
  asio::steady_timer timer(s.get_executor(), deadline);
  auto [order, ec, written, timerErr] =
      co_await asio::experimental::make_parallel_group(
          asio::async_write(s, buffers, asio::deferred), timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // Checked before the order: a write that finished while the timer was also due still counts as
  // done.
  if (!ec) co_return platform::Error();  // every byte was handed over, however late we saw it
  if (order[0] == 1) {
    co_return platform::Error(fmt::format("write tcp {}->{}: {}", local, remote, kTimeout));
  }
  co_return platform::Error(
      fmt::format("write tcp {}->{}: write: {}", local, remote, ErrorText(ec)));
}

}  // namespace printer::net
