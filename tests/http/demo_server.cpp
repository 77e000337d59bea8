// A stand-alone HTTPS server with a /health route, for trying the server and measuring it
// before (or apart from) the agent. Usage: vx_http_demo_server ADDRESS CERT KEY [THREADS]
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/https/server.h"
#include "platform/log.h"

namespace https = platform::https;

int main(int argc, char** argv) {
  if (argc < 4) {
    // Fewer than three arguments cannot supply address, certificate and key, so the program exits
    // with status 2 before any setup.
    std::fprintf(stderr, "usage: %s ADDRESS CERT KEY [THREADS]\n", argv[0]);
    return 2;
  }
  platform::log::Init();
  https::RaiseOpenFileLimit();
  https::ServerOptions options;
  options.address = argv[1];
  options.cert_file = argv[2];
  options.key_file = argv[3];
  // std::atoi gives 0 for text that is not a number. Without a fourth argument, threads keeps the
  // ServerOptions default.
  if (argc > 4) options.threads = static_cast<unsigned>(std::atoi(argv[4]));
  options.routes.push_back(
      {"/health",
       [](https::Response& w, const https::Request& r) -> boost::asio::awaitable<void> {
         // Only GET is answered normally; any other method gets 405 with a JSON error. Headers are
         // set before WriteHeader because the server tests show headers set after it never reach
         // the client.
         if (r.method != "GET") {
           w.SetHeader("Content-Type", "application/json");
           w.WriteHeader(405);
           w.Write("{\"error\":\"Method not allowed\"}\n");
           co_return;
         }
         w.SetHeader("Content-Type", "application/json");
         w.Write("{\"version\":\"1.0.0\"}\n");
         co_return;
       },
       64 * 1024, nullptr});
  options.routes.push_back(
      {"/sleep",
       [](https::Response& w, const https::Request&) -> boost::asio::awaitable<void> {
         // The timer runs on the handler's own executor, so the coroutine suspends for one second
         // instead of blocking a thread. This makes it usable for measuring how many requests
         // overlap.
         boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                         std::chrono::seconds(1));
         co_await timer.async_wait(boost::asio::use_awaitable);
         w.Write("slept\n");
       },
       64 * 1024, nullptr});
  options.routes.push_back(
      {"/upload",
       [](https::Response& w, const https::Request& r) -> boost::asio::awaitable<void> {
         // The reply is the body's byte count; the 64 MiB bound below lets large uploads reach the
         // handler.
         w.Write(std::to_string(r.body.size()) + "\n");
         co_return;
       },
       64u * 1024 * 1024, nullptr});
  // Whatever ListenAndServeTLS returns is treated as a failure: it is logged and the process exits
  // with status 1.
  const platform::Error err = https::ListenAndServeTLS(std::move(options));
  VX_LOG("Server error: {}", err.message());
  return 1;
}
