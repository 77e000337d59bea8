// VantelorixAgent: the local print agent. Loads its configuration and certificate, shows the
// banner (and the pairing code while unpaired), then serves the HTTPS API until it is stopped.
#include <csignal>
#include <string>

#include "config/config.h"
#include "platform/console.h"
#include "platform/https/server.h"
#include "platform/log.h"
#include "server/agent.h"

namespace {

std::string banner(const config::Config& c) {
  std::string frame;
  for (int i = 0; i < 40; ++i) frame += "─";
  std::string out;
  out += "┌" + frame + "┐\n";
  out += fmt::format("│  VX  VantelorixAgent v{}              │\n", server::kVersion);
  out += fmt::format("│  HTTPS server on localhost:{:<5}       │\n", c.Port);
  out += "│  Config: " + config::ConfigDir() + "  │\n";
  out += "└" + frame + "┘\n";
  if (c.APIToken.empty()) {
    out += fmt::format("\n  Pairing code: {}\n", c.PairingCode);
    out += "  Enter this code in Vantelorix to connect.\n";
  }
  out += "\n  Press Ctrl+C to stop.\n\n";
  return out;
}

}  // namespace

int main() {
  platform::log::Init();
  // A printer that drops the connection mid-job must not take the agent down with it.
  std::signal(SIGPIPE, SIG_IGN);
  platform::https::RaiseOpenFileLimit();

  auto [cfg, err] = config::Load();
  if (err) {
    VX_LOG("Failed to load config: {}", err.message());
    return 1;
  }
  if (platform::Error tlsErr = config::EnsureTLS()) {
    VX_LOG("Failed to generate TLS certificates: {}", tlsErr.message());
    return 1;
  }
  platform::console::Write(banner(*cfg));
  if (platform::Error serveErr = server::startServer(*cfg)) {
    VX_LOG("Server error: {}", serveErr.message());
    return 1;
  }
  return 0;
}
