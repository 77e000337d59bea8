#pragma once

#include <span>
#include <string>
#include <vector>

#include "printer/interfaces.h"

namespace printer {

// The addresses a scan probes: "127.0.0.1", then for every non-loopback interface address with
// an IPv4 form and a mask, host numbers 1 to 20 of its first three octets except the address
// itself. The mask's width is ignored and duplicates are kept, in the order of `addrs`.
std::vector<std::string> Candidates(std::span<const InterfaceAddress> addrs);

}  // namespace printer
