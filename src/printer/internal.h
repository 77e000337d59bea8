#pragma once

// The printer module's inner operations and the seams that tests and benchmarks use. Production
// code calls only printer.h.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "printer/interfaces.h"
#include "printer/printer.h"

namespace printer::internal {

using Clock = std::chrono::steady_clock;
using InterfaceSource = std::function<std::optional<std::vector<InterfaceAddress>>()>;

// Replaces the operating system's interface list (an empty function restores it). Set it while
// no scan runs.
void SetInterfaceSource(InterfaceSource source);
// Replaces the monotonic clock the cache is judged by (an empty function restores it).
void SetClock(std::function<Clock::time_point()> now);
// Forgets the cached list, as at start.
void ResetCache();

// One full scan without the cache.
boost::asio::awaitable<PrinterList> discoverNetwork();

// The identification answer of the device at `address` ("host:port"), or empty text.
boost::asio::awaitable<std::string> probeZPL(std::string address);

// The option lines that go in front of a job for a printer of `language`.
std::string optionPrefix(std::string_view language, PrintOptions opts);

struct SendTimeouts {
  Clock::duration connect = std::chrono::seconds(5);
  Clock::duration write = std::chrono::seconds(30);
};

// Connects to `address` and writes `prefix` and then `data` in one write.
boost::asio::awaitable<platform::Error> sendTCP(std::string address, std::string_view prefix,
                                                std::string_view data, SendTimeouts timeouts = {});

platform::Error sendUSB(std::string_view address, std::string_view data);

}  // namespace printer::internal
