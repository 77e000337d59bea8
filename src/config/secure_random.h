#pragma once

#include <cstddef>

namespace config {

// Fills `out` from the operating system's secure random source. A code or token from anything
// weaker would be guessable, so when the source fails the process ends with a log line.
void SecureRandom(unsigned char* out, std::size_t size);

}  // namespace config
