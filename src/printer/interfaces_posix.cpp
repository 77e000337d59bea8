#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "printer/interfaces.h"

namespace printer {

std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return std::nullopt;
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
    InterfaceAddress a;
    if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
      a.ip.assign(bytes, bytes + 4);
      a.hasNetmask = ifa->ifa_netmask != nullptr;
    } else if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
      a.ip.assign(bytes, bytes + 16);
      a.hasNetmask = ifa->ifa_netmask != nullptr;
    }
    // Link-layer and other entries are kept (with no IP) so that the caller sees the platform's
    // list as it is and decides what counts.
    out.push_back(std::move(a));
  }
  freeifaddrs(head);
  return out;
}

}  // namespace printer
