#include "platform/log.h"
#include "server/agent.h"

namespace server {

config::Config* cfg = nullptr;

namespace {

boost::asio::awaitable<void> handleTooLarge(Response& w, const Request&) {
  jsonError(w, "Request body too large", 413);
  co_return;
}

platform::https::Route route(std::string path, Handler handler, std::size_t maxBody) {
  return {std::move(path), corsMiddleware(std::move(handler)), maxBody,
          corsMiddleware(handleTooLarge)};
}

}  // namespace

std::vector<platform::https::Route> routes() {
  std::vector<platform::https::Route> table;
  table.push_back(route("/health", handleHealth, kMaxBody));
  table.push_back(route("/pair", handlePair, kMaxBody));
  table.push_back(route("/printers", authMiddleware(handlePrinters), kMaxBody));
  table.push_back(route("/print", authMiddleware(handlePrint), kMaxPrintBody));
  table.push_back(route("/status", authMiddleware(handleStatus), kMaxBody));
  return table;
}

std::pair<std::unique_ptr<platform::https::Server>, platform::Error> start(config::Config& c,
                                                                           std::string address) {
  cfg = &c;
  platform::https::ServerOptions options;
  options.address = std::move(address);
  options.cert_file = config::CertPath();
  options.key_file = config::KeyPath();
  options.routes = routes();
  return platform::https::Server::Start(std::move(options));
}

platform::Error startServer(config::Config& c) {
  const std::string address = fmt::format("localhost:{}", c.Port);
  VX_LOG("VantelorixAgent v{} starting on https://{}", kVersion, address);
  auto [srv, err] = start(c, address);
  if (err) return err;
  return srv->Wait();
}

}  // namespace server
