/*
 * Shared helpers for the HTTP tests. MakeRoute fills a Route with a path, a handler, a body bound
 * that defaults to 64 KiB, and an optional too-large handler. ServerFixture starts a server on a
 * loopback ephemeral port with a freshly made certificate. Its Url and Request methods then build
 * client requests that reach that port and trust that certificate. Protocol values and
 * ProtocolName let a suite run once over HTTP/1.1 and once over HTTP/2.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/https/server.h"
#include "support/http/client.h"
#include "support/http/test_cert.h"

namespace vx::test {

// The default bound is 64 * 1024 = 65536 bytes. A too_large of nullptr leaves an over-bound body
// to the server's own 413 reply, "413 Request Entity Too Large\n", as the NoTooLargeHandler case
// in the server tests expects.
inline platform::https::Route MakeRoute(std::string path, platform::https::Handler handler,
                                        std::size_t max_body = 64 * 1024,
                                        platform::https::Handler too_large = nullptr) {
  platform::https::Route r;
  r.path = std::move(path);
  r.handler = std::move(handler);
  r.max_body = max_body;
  r.too_large = std::move(too_large);
  return r;
}

// A server on 127.0.0.1 with an ephemeral port and a fresh certificate.
class ServerFixture {
 public:
  explicit ServerFixture(std::vector<platform::https::Route> routes, unsigned threads = 4) {
    platform::https::ServerOptions options;
    // Port 0 asks the system for a free port, so suites can run side by side; port() reports the
    // one actually bound.
    options.address = "127.0.0.1:0";
    options.cert_file = cert_.cert_file();
    options.key_file = cert_.key_file();
    options.routes = std::move(routes);
    options.threads = threads;
    auto [server, err] = platform::https::Server::Start(std::move(options));
    // A start error becomes a non-fatal test failure, and server_ keeps whatever Start returned,
    // so the accessors must allow for it being empty.
    if (err) ADD_FAILURE() << "Start: " << err.message();
    server_ = std::move(server);
  }

  // With no server this gives 0, so Url names port 0 and fetches fail with an error instead of
  // crashing.
  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  platform::https::Server& server() { return *server_; }
  const TestCert& cert() const { return cert_; }

  std::string Url(std::string_view target) const {
    return "https://localhost:" + std::to_string(port()) + std::string(target);
  }

  FetchRequest Request(std::string method, std::string_view target, bool http2 = true) const {
    FetchRequest r;
    r.method = std::move(method);
    r.url = Url(target);
    r.http2 = http2;
    // The client is told to trust this fixture's own certificate file, so verification succeeds
    // against this server only.
    r.ca_file = cert_.cert_file();
    return r;
  }

 private:
  // cert_ is declared before server_, so it is built first and its files exist when the
  // constructor reads their paths. Members are destroyed in reverse order, so the server goes
  // before the certificate.
  TestCert cert_;
  std::unique_ptr<platform::https::Server> server_;
};

// HTTP/1.1 or HTTP/2, for tests that run over both.
struct Protocol {
  bool http2;
  // Compared with Reply::http_version: 11 for HTTP/1.1, 20 for HTTP/2.
  long version;
};
inline const Protocol kHttp11{false, 11};
inline const Protocol kHttp2{true, 20};
inline std::string ProtocolName(const testing::TestParamInfo<Protocol>& info) {
  // Becomes the suffix of each parameterised test name; gtest accepts only letters, digits and
  // underscores there, hence "Http11" rather than "HTTP/1.1".
  return info.param.http2 ? "Http2" : "Http11";
}

}  // namespace vx::test
