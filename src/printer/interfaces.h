#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace printer {

// One address of a network interface, as the operating system lists it.
struct InterfaceAddress {
  // 4 bytes (IPv4) or 16 bytes (IPv6); empty for addresses of other kinds (link layer, ...).
  std::vector<std::uint8_t> ip;
  // Whether the operating system reports a network mask with it.
  bool hasNetmask = false;
};

// The host's interface addresses in the order the operating system gives them, or nothing when
// they cannot be listed. One implementation per platform (interfaces_posix.cpp, ...).
std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses();

}  // namespace printer
