/*
 * Fills the caller's buffer with RAND_bytes; a size above INT_MAX, which the int parameter cannot
 * carry, or a failed call logs OpenSSL's reason and aborts.
 */
#include "config/secure_random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

#include "platform/log.h"

namespace config {

void SecureRandom(unsigned char* out, std::size_t size) {
  if (size > INT_MAX || RAND_bytes(out, static_cast<int>(size)) != 1) {
    const char* reason = ERR_reason_error_string(ERR_get_error());
    VX_LOG("secure random source failed: {}", reason ? reason : "no reason given");
    std::abort();
  }
}

}  // namespace config
