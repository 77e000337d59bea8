#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/https/http.h"

namespace platform::https {

struct ServerOptions {
  std::string address;              // "host:port", e.g. "localhost:9111"; port "0": any free port
  std::string cert_file, key_file;  // PEM files, loaded once at start
  std::vector<Route> routes;        // matched exactly on the clean, decoded path
  unsigned threads = 0;             // 0: one per core
};

// An HTTPS server: TLS 1.2/1.3, HTTP/2 or HTTP/1.1 by ALPN, one io_context run by a thread pool.
class Server {
 public:
  // Resolves the host, listens on its first IPv4 address ("localhost" is always 127.0.0.1), loads
  // the certificate pair and starts serving. Errors name the address or the file at fault.
  static std::pair<std::unique_ptr<Server>, platform::Error> Start(ServerOptions options);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();  // Stop()

  std::uint16_t port() const;  // the bound port
  // Stops serving, ends every connection and joins the threads. Idempotent. Must not be called
  // from a handler (it would wait for its own thread).
  void Stop();
  // Blocks until Stop() ("http: Server closed") or a fatal serving error.
  platform::Error Wait();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Start then Wait: returns only with an error.
platform::Error ListenAndServeTLS(ServerOptions options);

// Raises the soft limit of open files to the hard limit; discovery opens many sockets at once.
// Child processes inherit the raised limit.
void RaiseOpenFileLimit();

}  // namespace platform::https
