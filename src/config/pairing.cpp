// Pairing codes for API tokens, and checking presented tokens.

#include <openssl/crypto.h>

#include "config/config.h"
#include "config/secure_random.h"

namespace config {
namespace {

constexpr std::string_view kTokenPrefix = "vxa_";
constexpr std::size_t kTokenBytes = 32;

// Equal length and bytes; the time taken does not depend on where the bytes differ, so a caller
// cannot find a secret one byte at a time. The lengths are not secret.
bool SecretEquals(std::string_view presented, std::string_view stored) {
  if (presented.size() != stored.size()) return false;
  return CRYPTO_memcmp(presented.data(), stored.data(), stored.size()) == 0;
}

}  // namespace

std::string generateToken() {
  unsigned char bytes[kTokenBytes];
  SecureRandom(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token(kTokenPrefix);
  token.reserve(kTokenPrefix.size() + 2 * kTokenBytes);
  for (const unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

std::pair<std::string, platform::Error> Config::Pair(std::string_view code) {
  const std::lock_guard<std::mutex> lock(mu);
  // A record always has a code after Load; one without refuses pairing rather than accept "".
  if (PairingCode.empty() || !SecretEquals(code, PairingCode)) {
    return {"", platform::Error("invalid pairing code")};
  }
  APIToken = generateToken();
  PairingCode = generateCode();
  // A failed save leaves the new token valid until restart; the file keeps the old state.
  (void)Save();
  return {APIToken, {}};
}

bool Config::ValidateToken(std::string_view token) const {
  const std::lock_guard<std::mutex> lock(mu);
  if (APIToken.empty()) return false;
  return SecretEquals(token, APIToken);
}

}  // namespace config
