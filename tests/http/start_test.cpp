// Starting and stopping: address and certificate errors, the bound port, Stop and Wait.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http/fixture.h"
#include "support/http/raw_client.h"

namespace vx::test {
namespace {

using platform::https::Server;
using platform::https::ServerOptions;

// Builds single-threaded options from the test certificate's files; tests then change one field at
// a time to cause one specific error.
ServerOptions Options(const TestCert& cert, std::string address) {
  ServerOptions o;
  o.address = std::move(address);
  o.cert_file = cert.cert_file();
  o.key_file = cert.key_file();
  o.threads = 1;
  return o;
}

// The EXPECT requires that exactly one of server and error is set. A start that succeeded would
// return a message that fails the callers' string comparisons.
std::string StartError(ServerOptions options) {
  auto [server, err] = Server::Start(std::move(options));
  EXPECT_EQ(server == nullptr, static_cast<bool>(err));
  return err.message();
}

// Each port that is above 65535, negative, a service name or has trailing letters, and an address
// with no port at all, must give its listed message. 65536 is the first value out of range.
TEST(ServerStart, AddressErrors) {
  const TestCert cert;
  const std::pair<const char*, const char*> cases[] = {
      {"localhost:100000", "listen tcp: address 100000: invalid port"},
      {"localhost:65536", "listen tcp: address 65536: invalid port"},
      {"localhost:-1", "listen tcp: address -1: invalid port"},
      {"localhost:http", "listen tcp: address http: invalid port"},
      {"localhost:9111x", "listen tcp: address 9111x: invalid port"},
      {"localhost", "listen tcp: address localhost: missing port in address"},
  };
  for (const auto& [address, want] : cases) {
    EXPECT_EQ(StartError(Options(cert, address)), want) << address;
  }
  // For a host that cannot be resolved, only the prefix is compared, so the text after the lookup
  // failure is not fixed by the test.
  EXPECT_EQ(StartError(Options(cert, "no-such-host.invalid:0"))
                .rfind("listen tcp: lookup no-such-host.invalid: ", 0),
            0u);
}

TEST(ServerStart, PortTaken) {
  const TestCert cert;
  // first stays alive until the end of the test, so its OS-chosen port stays taken.
  auto [first, err] = Server::Start(Options(cert, "127.0.0.1:0"));
  ASSERT_FALSE(err) << err.message();
  const std::string port = std::to_string(first->port());
  EXPECT_EQ(StartError(Options(cert, "localhost:" + port)),
            "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
}

TEST(ServerStart, CertificateErrorsNameTheFile) {
  const TestCert cert;
  const TestCert other;
  const std::string garbage = cert.dir() + "/garbage.pem";
  // The temporary ofstream is flushed and closed at the end of this statement, before any Start
  // reads the file.
  std::ofstream(garbage) << "not a certificate\n";

  ServerOptions missing = Options(cert, "127.0.0.1:0");
  missing.key_file = cert.dir() + "/missing.pem";
  EXPECT_EQ(StartError(missing), "open " + missing.key_file + ": no such file or directory");

  ServerOptions folder = Options(cert, "127.0.0.1:0");
  // Opening a directory succeeds but reading it fails, which is why this message says "read" where
  // the missing file says "open".
  folder.cert_file = cert.dir();
  EXPECT_EQ(StartError(folder), "read " + cert.dir() + ": is a directory");

  ServerOptions bad_cert = Options(cert, "127.0.0.1:0");
  bad_cert.cert_file = garbage;
  EXPECT_NE(StartError(bad_cert).find(garbage), std::string::npos);

  ServerOptions bad_key = Options(cert, "127.0.0.1:0");
  bad_key.key_file = garbage;
  EXPECT_NE(StartError(bad_key).find(garbage), std::string::npos);

  ServerOptions mismatch = Options(cert, "127.0.0.1:0");
  // The certificate and key come from two separate TestCert instances, so they do not match. The
  // message must name the key file.
  mismatch.key_file = other.key_file();
  const std::string text = StartError(mismatch);
  EXPECT_NE(text.find("does not match"), std::string::npos) << text;
  EXPECT_NE(text.find(other.key_file()), std::string::npos) << text;

  // The address is checked before the files.
  ServerOptions both = Options(cert, "localhost:100000");
  // The certificate file is also garbage here, yet only the port error is reported.
  both.cert_file = garbage;
  EXPECT_EQ(StartError(both), "listen tcp: address 100000: invalid port");
}

TEST(ServerStart, DuplicateRouteIsAnError) {
  const TestCert cert;
  ServerOptions o = Options(cert, "127.0.0.1:0");
  o.routes = {MakeRoute("/health", nullptr), MakeRoute("/health", nullptr)};
  // Registering the same path twice makes Start fail before anything is served.
  EXPECT_EQ(StartError(o), "http: multiple registrations for /health");
}

TEST(ServerStart, LocalhostListensOnLoopbackAndStopEndsServing) {
  const TestCert cert;
  auto [server, err] = Server::Start(Options(cert, "localhost:0"));
  ASSERT_FALSE(err) << err.message();
  ASSERT_NE(server->port(), 0);
  FetchRequest r;
  r.url = "https://localhost:" + std::to_string(server->port()) + "/nothing";
  r.ca_file = cert.cert_file();
  // A 404 for an unregistered path shows that TLS is served on loopback with the test certificate.
  EXPECT_EQ(Fetch(r).status, 404);

  server->Stop();
  server->Stop();  // idempotent
  // After Stop, Wait returns the "Server closed" error, not an empty error code.
  EXPECT_EQ(server->Wait().message(), "http: Server closed");
  EXPECT_THROW(RawConnection{server->port()}, std::runtime_error);  // nothing listens any more
}

TEST(ServerStart, StopEndsOpenConnectionsAndPendingHandlers) {
  const TestCert cert;
  ServerOptions o = Options(cert, "127.0.0.1:0");
  // A handler that would wait far longer than the test.
  o.routes = {MakeRoute("/wait",
                        [](platform::https::Response&,
                           const platform::https::Request&) -> boost::asio::awaitable<void> {
                          // The one-hour timer keeps the handler suspended while Stop runs.
                          boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                                      std::chrono::hours(1));
                          co_await t.async_wait(boost::asio::use_awaitable);
                        })};
  auto [server, err] = Server::Start(std::move(o));
  ASSERT_FALSE(err);
  TlsConnection tls(server->port(), {"http/1.1"}, cert.cert_file());
  ASSERT_EQ(tls.Handshake(), "");
  tls.Write("GET /wait HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The pause gives the server time to read the request and enter the handler. Without it, Stop
  // could close the connection before the handler starts, and pending handlers would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server->Stop();
  // ReadToEnd waits up to 5 s. An empty result means the peer closed the connection without
  // sending any response bytes.
  EXPECT_EQ(tls.ReadToEnd(std::chrono::seconds(5)), "");  // closed, no reply
}

TEST(ListenAndServeTLS, ReturnsTheStartError) {
  const TestCert cert;
  // ListenAndServeTLS returns the same start error that Server::Start gives instead of serving.
  EXPECT_EQ(platform::https::ListenAndServeTLS(Options(cert, "localhost:100000")).message(),
            "listen tcp: address 100000: invalid port");
}

TEST(RaiseOpenFileLimit, SoftLimitBecomesTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // The soft limit is lowered to 256, or to the hard limit if that is smaller, so the raise can be
  // seen. For example, with a hard limit of 1048576 the soft limit goes 256 and then 1048576. The
  // min keeps setrlimit from being asked for a soft limit above the hard one.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  platform::https::RaiseOpenFileLimit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

}  // namespace
}  // namespace vx::test
