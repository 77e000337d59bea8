#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace config {

inline constexpr std::string_view kFolderName = "VantelorixAgent";
inline constexpr std::int64_t kDefaultPort = 9111;

// The configuration record and its file config.json.
class Config {
 public:
  std::string APIToken;
  std::string PairingCode;
  bool AutoStart = false;
  std::int64_t Port = 0;

  // The configuration lock: guards APIToken and PairingCode of the current configuration.
  mutable std::mutex mu;

  // Writes config.json. The caller holds `mu` when the record is shared.
  platform::Error Save() const;

  // Exchanges the current pairing code for a new token; replaces token and code and saves, all
  // under `mu`. Fails with "invalid pairing code".
  std::pair<std::string, platform::Error> Pair(std::string_view code);

  // True when `token` is the valid API token. Takes `mu`.
  bool ValidateToken(std::string_view token) const;
};

// The configuration folder; created (with its parents, mode 0700) at every call.
std::string ConfigDir();

// Reads config.json, or creates and saves a new configuration when it cannot be read.
std::pair<std::unique_ptr<Config>, platform::Error> Load();

// Six decimal digits from the secure random source.
std::string generateCode();

// The token prefix and 64 lower-case hex digits from 32 secure random bytes.
std::string generateToken();

std::string CertPath();
std::string KeyPath();

// Makes cert.pem and key.pem unless cert.pem exists.
platform::Error EnsureTLS();

}  // namespace config
