// The configuration folder, config.json and pairing codes.

#include <array>
#include <cstdio>

#include "config/config.h"
#include "config/secure_random.h"
#include "platform/fs.h"
#include "platform/json/json.h"

namespace config {
namespace {

constexpr unsigned kFolderMode = 0700;
constexpr unsigned kConfigFileMode = 0600;

std::string ConfigPath() { return platform::fs::Join(ConfigDir(), "config.json"); }

// The file's exact layout: two-blank indent, keys in field order, no line end after the brace.
std::string Encode(const Config& c) {
  std::string out = "{\n  \"apiToken\": ";
  platform::json::AppendString(out, c.APIToken);
  out += ",\n  \"pairingCode\": ";
  platform::json::AppendString(out, c.PairingCode);
  out += ",\n  \"autoStart\": ";
  out += c.AutoStart ? "true" : "false";
  out += ",\n  \"port\": ";
  out += std::to_string(c.Port);
  out += "\n}";
  return out;
}

}  // namespace

std::string ConfigDir() {
  auto [base, err] = platform::fs::UserConfigDir();
  if (err) base.clear();  // the folder name alone: relative to the working directory
  std::string dir = platform::fs::Join(base, kFolderName);
  (void)platform::fs::MakeDirs(dir, kFolderMode);  // a failure shows up when the files are used
  return dir;
}

platform::Error Config::Save() const {
  return platform::fs::WriteFile(ConfigPath(), Encode(*this), kConfigFileMode);
}

std::pair<std::unique_ptr<Config>, platform::Error> Load() {
  auto c = std::make_unique<Config>();
  auto [text, read_err] = platform::fs::ReadFile(ConfigPath());
  if (read_err) {
    // Nothing readable: start afresh, unpaired. If even the save fails the agent runs with this
    // record in memory only.
    c->PairingCode = generateCode();
    c->AutoStart = true;
    c->Port = kDefaultPort;
    (void)c->Save();
    return {std::move(c), platform::Error{}};
  }

  const std::array<platform::json::Field, 4> fields{{
      {"apiToken", &c->APIToken},
      {"pairingCode", &c->PairingCode},
      {"autoStart", &c->AutoStart},
      {"port", &c->Port},
  }};
  if (platform::Error err =
          platform::json::Decode(text, fields, platform::json::Rule::kWholeText)) {
    return {nullptr, std::move(err)};
  }
  // Filled in memory only; the file gets them with the next save.
  if (c->PairingCode.empty()) c->PairingCode = generateCode();
  if (c->Port == 0) c->Port = kDefaultPort;
  return {std::move(c), platform::Error{}};
}

std::string generateCode() {
  unsigned char b[3];
  SecureRandom(b, sizeof b);
  const unsigned long v =
      (static_cast<unsigned long>(b[0]) << 16) | (static_cast<unsigned long>(b[1]) << 8) | b[2];
  char code[8];
  std::snprintf(code, sizeof code, "%06lu", v % 1000000UL);
  return code;
}

}  // namespace config
