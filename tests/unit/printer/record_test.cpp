// Pure parts of the printer module: the candidate list, the option lines, the JSON form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer/candidates.h"
#include "printer/internal.h"
#include "printer/printer.h"

namespace printer {
namespace {

// Builds an IPv4 interface entry with the flag set to true. The "no mask skipped" case passes the
// same bytes with the flag false and expects only loopback, so true marks an entry Candidates may
// expand.
InterfaceAddress v4(int a, int b, int c, int d) {
  return {{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
           static_cast<std::uint8_t>(d)},
          true};
}

InterfaceAddress v6(std::vector<std::uint8_t> bytes) { return {std::move(bytes), true}; }

InterfaceAddress mapped(int a, int b, int c, int d) {
  std::vector<std::uint8_t> ip(10, 0);
  ip.insert(ip.end(), {0xff, 0xff, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                       static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)});
  return v6(ip);
}

// "p.1" .. "p.20" without `skip` (0: none).
std::vector<std::string> hosts(const std::string& p, int skip) {
  std::vector<std::string> out;
  for (int i = 1; i <= 20; ++i) {
    // Only hosts 1..20 are listed, so a skip outside that range removes nothing. For example,
    // hosts("192.168.1", 37) gives all 20 addresses, while hosts("192.168.1", 5) gives 19.
    if (i != skip) out.push_back(p + "." + std::to_string(i));
  }
  return out;
}

// Keeps the parts in the order given. The table compares whole vectors, so order is part of what
// is checked: loopback first, then each interface's hosts in input order.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct CandidateCase {
  const char* name;
  std::vector<InterfaceAddress> addrs;
  std::vector<std::string> want;
};

TEST(Candidates, Table) {
  // Every expected list starts with this single loopback entry. With no usable interface it is the
  // whole result.
  const std::vector<std::string> lo = {"127.0.0.1"};
  // An IPv6 address starting fe80 and not IPv4-mapped. The "IPv6 only" case expects such an entry
  // to add no candidates.
  std::vector<std::uint8_t> linkLocal6(16, 0);
  linkLocal6[0] = 0xfe;
  linkLocal6[1] = 0x80;
  linkLocal6[15] = 0x37;
  std::vector<std::uint8_t> loopback6(16, 0);
  loopback6[15] = 1;

  // The own address is dropped only when it falls in 1..20. In "link-local and public count", .200
  // is outside that range, so all 20 hosts of 8.8.4 stay. The last case shows that only the first
  // three octets pick the network.
  const CandidateCase cases[] = {
      {"no interfaces", {}, lo},
      {"one address", {v4(192, 168, 1, 37)}, concat({lo, hosts("192.168.1", 37)})},
      {"own address left out", {v4(192, 168, 1, 5)}, concat({lo, hosts("192.168.1", 5)})},
      {"two networks in platform order (39 candidates)",
       {v4(192, 168, 1, 5), v4(10, 0, 0, 7)},
       concat({lo, hosts("192.168.1", 5), hosts("10.0.0", 7)})},
      {"IPv6 only", {v6(linkLocal6)}, lo},
      {"loopback interface", {v4(127, 0, 0, 1), v6(loopback6), v4(127, 1, 2, 3)}, lo},
      {"IPv4-mapped counts", {mapped(172, 16, 4, 9)}, concat({lo, hosts("172.16.4", 9)})},
      {"IPv4-mapped loopback skipped", {mapped(127, 0, 0, 1)}, lo},
      {"no mask skipped", {{{10, 1, 1, 1}, false}}, lo},
      {"link-layer entry skipped",
       {{{}, false}, v4(10, 2, 0, 1)},
       concat({lo, hosts("10.2.0", 1)})},
      {"link-local and public count",
       {v4(169, 254, 3, 3), v4(8, 8, 4, 200)},
       concat({lo, hosts("169.254.3", 3), hosts("8.8.4", 0)})},
      {"same /24 twice keeps duplicates",
       {v4(10, 77, 0, 1), v4(10, 77, 0, 2)},
       concat({lo, hosts("10.77.0", 1), hosts("10.77.0", 2)})},
      {"mask width ignored, first three octets used",
       {v4(10, 0, 0, 7)},
       concat({lo, hosts("10.0.0", 7)})},
  };
  // EXPECT rather than ASSERT, so every case is reported even after one fails.
  for (const CandidateCase& c : cases) {
    EXPECT_EQ(Candidates(c.addrs), c.want) << c.name;
  }
  // Loopback plus 19 hosts from each network: 1 + 19 + 19 = 39, which matches the number in the
  // case's name.
  EXPECT_EQ(Candidates(cases[3].addrs).size(), 39u);
}

// The language must match "zpl" or "tspl" exactly: no case folding and no trimming. A zero or
// negative density or speed is left out, density comes before speed, and the full int64 range is
// printed without change.
TEST(OptionPrefix, Table) {
  struct Case {
    const char* language;
    std::int64_t density, speed;
    const char* want;
  };
  const Case cases[] = {
      {"zpl", 15, 4, "~SD15\n^PR4\n"},
      {"zpl", 8, 0, "~SD8\n"},
      {"zpl", 0, 3, "^PR3\n"},
      {"zpl", -1, -5, ""},
      {"zpl", 9223372036854775807, 1, "~SD9223372036854775807\n^PR1\n"},
      {"tspl", 8, 0, "DENSITY 8\n"},
      {"tspl", 0, 3, "SPEED 3\n"},
      {"tspl", 10, 6, "DENSITY 10\nSPEED 6\n"},
      {"tspl", 0, 0, ""},
      {"ZPL", 15, 4, ""},
      {"TSPL", 15, 4, ""},
      {"", 15, 4, ""},
      {"zpl ", 15, 4, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::optionPrefix(c.language, {c.density, c.speed}), c.want)
        << c.language << " " << c.density << " " << c.speed;
  }
}

// Members are given in declaration order, with Address last. The expected JSON has no address
// member, and the order of members in the output is checked byte for byte.
TEST(PrinterJSON, MembersInOrderAddressNeverWritten) {
  const Printer p{"net-10.0.0.5", "Принтер 10.0.0.5", "Network", "network", "zpl", 203,
                  "ready",        "10.0.0.5:9100"};
  EXPECT_EQ(ToJSON(p), R"({"id":"net-10.0.0.5","name":"Принтер 10.0.0.5","model":"Network",)"
                       R"("connection":"network","language":"zpl","dpi":203,"status":"ready"})");
}

TEST(PrinterJSON, AnswerBytesEscaped) {
  // An identification answer with control characters, HTML characters and bytes that are not
  // UTF-8; empty members are still written.
  const std::string answer = std::string("\x02ZT<4>&\xff\xfe\r\n", 11);
  // DPI -1 is written as -1, and empty strings are still written as "".
  const Printer p{"", answer, answer, "", "", -1, "", ""};
  EXPECT_EQ(ToJSON(p), R"({"id":"","name":"\u0002ZT\u003c4\u003e\u0026\ufffd\ufffd\r\n",)"
                       R"("model":"\u0002ZT\u003c4\u003e\u0026\ufffd\ufffd\r\n","connection":"",)"
                       R"("language":"","dpi":-1,"status":""})");
}

}  // namespace
}  // namespace printer
