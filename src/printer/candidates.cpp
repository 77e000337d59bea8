#include "printer/candidates.h"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace printer {
namespace {

constexpr int kHostsPerNetwork = 20;

// The IPv4 form of an address: itself when 4 bytes long, the last four bytes of an IPv4-mapped
// IPv6 address (::ffff:a.b.c.d), else none.
std::optional<std::array<std::uint8_t, 4>> ipv4Form(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return std::array<std::uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]};
  if (ip.size() != 16) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return std::nullopt;
  }
  if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

bool isIPv6Loopback(const std::vector<std::uint8_t>& ip) {
  if (ip.size() != 16) return false;
  for (int i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

}  // namespace

std::vector<std::string> Candidates(std::span<const InterfaceAddress> addrs) {
  std::vector<std::string> out{"127.0.0.1"};
  for (const InterfaceAddress& a : addrs) {
    if (!a.hasNetmask || a.ip.empty() || isIPv6Loopback(a.ip)) continue;
    const auto v4 = ipv4Form(a.ip);
    // 127.x addresses are dropped because loopback already heads the list.
    if (!v4 || (*v4)[0] == 127) continue;
    const std::string self = fmt::format("{}.{}.{}.{}", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
    for (int host = 1; host <= kHostsPerNetwork; ++host) {
      std::string c = fmt::format("{}.{}.{}.{}", (*v4)[0], (*v4)[1], (*v4)[2], host);
      if (c != self) out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace printer
