#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace printer {

struct Printer {
  std::string ID;
  std::string Name;
  std::string Model;
  std::string Connection;
  std::string Language;
  std::int64_t DPI = 0;
  std::string Status;
  std::string Address;  // host:port; never written to JSON
};

// The seven members "id", "name", "model", "connection", "language", "dpi", "status".
std::string ToJSON(const Printer& p);

// A shared, read-only snapshot; never null.
using PrinterList = std::shared_ptr<const std::vector<Printer>>;

// The cached list when fresh (non-empty and under 5 s old), else the result of a new scan.
boost::asio::awaitable<PrinterList> DiscoverAll();

// A copy of the first printer of DiscoverAll() whose ID equals `id` byte for byte.
boost::asio::awaitable<std::optional<Printer>> FindPrinter(std::string id);

struct PrintOptions {
  std::int64_t Density = 0;
  std::int64_t Speed = 0;
};

// Puts the option lines of the printer's language in front of `data` and delivers the job.
boost::asio::awaitable<platform::Error> Send(const Printer& p, const std::string& data,
                                             PrintOptions opts);

}  // namespace printer
