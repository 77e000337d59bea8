/*
 * Runs an HTTPS server on one io_context shared by a pool of threads. Start builds the router,
 * resolves and binds the listening address and configures TLS, and only then spawns the accept
 * loop and the threads. Each accepted socket gets its own strand and a coroutine that sniffs its
 * first bytes, performs the TLS handshake and hands the stream to the HTTP/2 or HTTP/1.1 server
 * chosen by ALPN. Impl holds the state these share; the first Finish, from Stop or from a fatal
 * accept error, fixes the error Wait returns.
 */
#include "platform/https/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/https/connection.h"
#include "platform/https/tls.h"
#include "platform/log.h"

namespace platform::https {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
// Awaited operations yield (error_code, results...) tuples instead of throwing, so each await
// below checks its error explicitly.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Owned by Server and reached through a raw pointer from every coroutine and pool thread, so it
// must outlive the io_context it holds; Stop and the destructor reset ioc before Impl goes.
struct Server::Impl {
  ServerOptions options;
  Router router;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  // Declared after what connections use, so that it (and every connection) goes first.
  std::unique_ptr<asio::io_context> ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  std::string local;  // "127.0.0.1:9111"

  // mu guards stopped, finished and result; cv wakes Wait once finished is set.
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  bool finished = false;
  Error result;

  // Only the first call records its error and notifies; later calls, such as Stop after a fatal
  // accept error, change nothing.
  void Finish(Error error) {
    {
      std::lock_guard lock(mu);
      if (finished) return;
      finished = true;
      result = std::move(error);
    }
    cv.notify_all();
  }
};

namespace {

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string EndpointText(const tcp::endpoint& ep) {
  const auto address = ep.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(ep.port());
}

bool EqualsAsciiLower(std::string_view a, std::string_view lower) {
  return std::equal(a.begin(), a.end(), lower.begin(), lower.end(), [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
  });
}

// "host:port" to the endpoint to listen on.
std::pair<tcp::endpoint, Error> ListenEndpoint(asio::io_context& ioc, const std::string& address) {
  // Splitting at the last colon keeps IPv6 literals whole: "[::1]:8443" gives host "[::1]",
  // stripped below to "::1", and port "8443"; "localhost" with no colon fails as missing a port.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    return {{}, Error("listen tcp: address " + address + ": missing port in address")};
  }
  std::string host = address.substr(0, colon);
  const std::string port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned port = 0;
  // An empty port, as in "host:", stays 0, so the system picks one, as for "0".
  if (!port_text.empty()) {
    const auto* end = port_text.data() + port_text.size();
    const auto [ptr, ec] = std::from_chars(port_text.data(), end, port);
    if (ec != std::errc() || ptr != end || port > 65535) {
      return {{}, Error("listen tcp: address " + port_text + ": invalid port")};
    }
  }
  const auto port16 = static_cast<std::uint16_t>(port);
  // ":9111" listens on every IPv4 interface.
  if (host.empty()) return {tcp::endpoint(asio::ip::address_v4::any(), port16), Error{}};
  // Never a non-loopback address for "localhost", whatever the resolver says.
  if (EqualsAsciiLower(host, "localhost")) {
    return {tcp::endpoint(asio::ip::address_v4::loopback(), port16), Error{}};
  }
  boost::system::error_code ec;
  // Numeric IPv4 or IPv6 addresses skip the resolver.
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) return {tcp::endpoint(literal, port16), Error{}};
  tcp::resolver resolver(ioc);
  // Only IPv4 results are asked for and the first is used; numeric_service keeps the port from
  // being looked up as a service name.
  const auto results = resolver.resolve(tcp::v4(), host, port_text.empty() ? "0" : port_text,
                                        tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return {{},
            Error("listen tcp: lookup " + host + ": " +
                  (ec ? LowerFirst(ec.message()) : std::string("no such host")))};
  }
  return {results.begin()->endpoint(), Error{}};
}

// These errors are retried with backoff by AcceptLoop; any other accept error ends serving through
// Finish.
bool TemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::would_block || ec.value() == ENFILE || ec.value() == EPROTO ||
         ec.value() == EPERM;
}

// Runs on the connection's own strand. Plain HTTP gets a fixed reply; every other failure before
// or during the handshake is logged and the coroutine returns, dropping the socket.
asio::awaitable<void> ServeConnection(Server::Impl* impl, tcp::socket socket) {
  boost::system::error_code ignored;
  const std::string remote = EndpointText(socket.remote_endpoint(ignored));
  const std::string local = EndpointText(socket.local_endpoint(ignored));
  auto log_failure = [&](std::string_view reason) {
    VX_LOG("http: TLS handshake error from {}: {}", remote, reason);
  };

  // Up to five bytes tell a TLS client from someone speaking plain HTTP to this port.
  std::array<char, 5> first{};
  // async_read waits for all five bytes unless the peer closes first, so eof with fewer bytes is
  // the only short read kept.
  auto [read_ec, n] = co_await asio::async_read(socket, asio::buffer(first), kUseTuple);
  if (read_ec && read_ec != asio::error::eof) {
    log_failure(HandshakeErrorText(read_ec, local, remote));
    co_return;
  }
  if (n == 0) {
    log_failure("EOF");
    co_return;
  }
  if (n < first.size()) {  // not even a whole record header
    log_failure("unexpected EOF");
    co_return;
  }
  const std::string_view head(first.data(), n);
  switch (ClassifyFirstBytes(head)) {
    case FirstBytes::kPlainHttp: {
      co_await asio::async_write(socket, asio::buffer(kPlainHttpReply), kUseTuple);
      co_await detail::CloseTcp(socket, /*linger=*/true);
      co_return;
    }
    case FirstBytes::kNotTls:
      log_failure("tls: first record does not look like a TLS handshake");
      co_return;
    case FirstBytes::kTls:
      break;
  }

  auto stream = std::make_shared<detail::SslStream>(std::move(socket), impl->ssl);
  // The bytes already consumed by sniffing are handed to the handshake as its initial input, so
  // the TLS layer sees the stream from its first byte.
  auto [hs_ec, used] = co_await stream->async_handshake(asio::ssl::stream_base::server,
                                                        asio::buffer(first.data(), n), kUseTuple);
  (void)used;
  if (hs_ec) {
    log_failure(HandshakeErrorText(hs_ec, local, remote));
    co_return;
  }
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(stream->native_handle(), &alpn, &alpn_len);
  detail::ConnectionInfo info{&impl->router, remote, impl->ioc->get_executor()};
  // ALPN "h2" selects HTTP/2; any other outcome, including no ALPN at all, gets HTTP/1.1.
  if (alpn_len == 2 && alpn[0] == 'h' && alpn[1] == '2') {
    co_await detail::ServeHttp2(std::move(stream), std::move(info));
  } else {
    co_await detail::ServeHttp1(std::move(stream), std::move(info));
  }
}

asio::awaitable<void> AcceptLoop(Server::Impl* impl) {
  auto delay = 0ms;
  for (;;) {
    // A fresh strand per connection serializes that connection's handlers while different
    // connections run on any pool thread.
    auto strand = asio::make_strand(*impl->ioc);
    auto [ec, socket] = co_await impl->acceptor->async_accept(strand, kUseTuple);
    if (ec) {
      // Closing the acceptor aborts the pending accept; that is a normal stop, not an error.
      if (ec == asio::error::operation_aborted || !impl->acceptor->is_open()) co_return;
      const std::string text = "accept tcp " + impl->local + ": " + LowerFirst(ec.message());
      if (!TemporaryAcceptError(ec)) {
        impl->Finish(Error(text));
        co_return;
      }
      // Out of descriptors and the like: back off instead of spinning.
      delay = delay == 0ms ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1s);
      // Consecutive failures wait 5, 10, 20 ... 640 ms, then 1000 ms each.
      VX_LOG("http: Accept error: {}; retrying in {}ms", text, delay.count());
      asio::steady_timer timer(co_await asio::this_coro::executor, delay);
      co_await timer.async_wait(kUseTuple);
      continue;
    }
    // One successful accept resets the backoff.
    delay = 0ms;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Detached: the coroutine lives until its connection ends or the io_context is destroyed.
    asio::co_spawn(strand, ServeConnection(impl, std::move(socket)), asio::detached);
  }
}

}  // namespace

namespace detail {

// With linger, half-closes the send side and drains what the client still sends, so the close does
// not reset the connection over unread data and discard a reply the client has yet to read.
// Without linger, it closes at once.
asio::awaitable<void> CloseTcp(tcp::socket& socket, bool linger) {
  boost::system::error_code ignored;
  if (linger) {
    using namespace asio::experimental::awaitable_operators;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // One timer for the whole drain: 500ms is the total, not a per-read limit.
    asio::steady_timer timer(co_await asio::this_coro::executor, 500ms);
    std::array<char, 4096> sink;
    // Bounded in time and bytes: a client that keeps sending cannot hold the connection.
    for (std::size_t total = 0; total < 1024 * 1024;) {
      auto result = co_await (socket.async_read_some(asio::buffer(sink), kUseTuple) ||
                              timer.async_wait(kUseTuple));
      // Index 1 means the timer won and the read was cancelled; a read error, including the
      // client's own close, also ends the drain.
      if (result.index() != 0) break;
      const auto [ec, n] = std::get<0>(result);
      if (ec) break;
      total += n;
    }
  }
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> CloseTls(SslStream& stream, bool linger) {
  // Marking the peer's close_notify as received makes the shutdown send ours and finish at
  // once: waiting for the client's could take forever.
  SSL_set_shutdown(stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
  // The shutdown's result is ignored: the TCP close runs either way.
  co_await stream.async_shutdown(kUseTuple);
  co_await CloseTcp(stream.next_layer(), linger);
}

}  // namespace detail

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stop is idempotent, so this holds whether or not the owner already called it.
Server::~Server() {
  Stop();
  // Stop() from a pool thread could not take the io_context down; do it here.
  impl_->acceptor.reset();
  impl_->ioc.reset();
}

// Each failing step returns before any thread or coroutine exists, so a failed Start leaves
// nothing running.
std::pair<std::unique_ptr<Server>, Error> Server::Start(ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  auto [router, route_err] = Router::Make(std::move(impl->options.routes));
  if (route_err) return {nullptr, route_err};
  impl->router = std::move(router);
  impl->ioc = std::make_unique<asio::io_context>();

  auto [endpoint, addr_err] = ListenEndpoint(*impl->ioc, impl->options.address);
  if (addr_err) return {nullptr, addr_err};
  impl->acceptor = std::make_unique<tcp::acceptor>(*impl->ioc);
  auto& acceptor = *impl->acceptor;
  const std::string where = "listen tcp " + EndpointText(endpoint);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec)) {
    return {nullptr, Error(where + ": socket: " + LowerFirst(ec.message()))};
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec)) {
    return {nullptr, Error(where + ": bind: " + LowerFirst(ec.message()))};
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    return {nullptr, Error(where + ": listen: " + LowerFirst(ec.message()))};
  }
  // Read after bind so that port "0" reports the port the system chose.
  const auto bound = acceptor.local_endpoint(ec);
  impl->port = bound.port();
  impl->local = EndpointText(bound);

  if (Error e = ConfigureServerTls(impl->ssl.native_handle())) return {nullptr, e};
  if (Error e = LoadCertificate(impl->ssl.native_handle(), impl->options.cert_file,
                                impl->options.key_file)) {
    return {nullptr, e};
  }

  Impl* raw = impl.get();
  asio::co_spawn(*raw->ioc, AcceptLoop(raw), asio::detached);
  unsigned threads = impl->options.threads;
  // hardware_concurrency may return 0, hence the floor of one.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) {
    raw->threads.emplace_back([raw] {
      for (;;) {
        try {
          // run returns once the io_context is stopped or out of work, ending the thread; an
          // exception escaping a handler is logged and run is entered again.
          raw->ioc->run();
          return;
        } catch (const std::exception& e) {
          // Handlers catch their own exceptions; this is a last resort that keeps serving.
          VX_LOG("http: unexpected exception: {}", e.what());
        }
      }
    });
  }
  return {std::unique_ptr<Server>(new Server(std::move(impl))), Error{}};
}

std::uint16_t Server::port() const { return impl_->port; }

// The stopped flag makes a second call return at once; stop() makes every run() return so the pool
// threads can be joined.
void Server::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  if (impl_->ioc) impl_->ioc->stop();
  bool on_pool_thread = false;
  for (auto& t : impl_->threads) {
    // A thread cannot join itself, so the calling pool thread is detached and destroying the
    // io_context is left to the destructor.
    if (t.get_id() == std::this_thread::get_id()) {
      on_pool_thread = true;
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
  impl_->threads.clear();
  if (!on_pool_thread) {
    // Destroying the io_context ends every connection and pending handler.
    impl_->acceptor.reset();
    impl_->ioc.reset();
  }
  // Wakes Wait; if a fatal accept error finished first, that error is kept instead.
  impl_->Finish(Error("http: Server closed"));
}

Error Server::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->finished; });
  return impl_->result;
}

Error ListenAndServeTLS(ServerOptions options) {
  auto [server, err] = Server::Start(std::move(options));
  if (err) return err;
  return server->Wait();
}

// Failures are not reported: a failed query or a soft limit already at the hard limit leaves
// things unchanged.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace platform::https
