// Job delivery: option lines in the printer's language, then the job, written raw to the
// printer's TCP port.

#include <fmt/format.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "printer/internal.h"
#include "printer/printer.h"
#include "printer/tcp.h"

namespace printer {
namespace asio = boost::asio;

namespace internal {

std::string optionPrefix(std::string_view language, PrintOptions opts) {
  std::string prefix;
  if (language == "zpl") {
    if (opts.Density > 0) prefix += fmt::format("~SD{}\n", opts.Density);
    if (opts.Speed > 0) prefix += fmt::format("^PR{}\n", opts.Speed);
  } else if (language == "tspl") {
    if (opts.Density > 0) prefix += fmt::format("DENSITY {}\n", opts.Density);
    if (opts.Speed > 0) prefix += fmt::format("SPEED {}\n", opts.Speed);
  }
  return prefix;
}

asio::awaitable<platform::Error> sendTCP(std::string address, std::string_view prefix,
                                         std::string_view data, SendTimeouts timeouts) {
  asio::ip::tcp::socket s(co_await asio::this_coro::executor);
  if (platform::Error err = co_await net::Dial(s, address, timeouts.connect)) {
    co_return platform::Error(
        fmt::format("не удалось подключиться к принтеру {}: {}", address, err.message()), err);
  }
  // The job can be tens of megabytes: the option lines and the data go out as one gather write
  // instead of being joined into a copy.
  const std::array<asio::const_buffer, 2> payload{asio::buffer(prefix), asio::buffer(data)};
  platform::Error err = co_await net::WriteAll(s, payload, timeouts.write);
  boost::system::error_code ignored;
  s.close(ignored);
  if (err) {
    co_return platform::Error(fmt::format("ошибка отправки данных на принтер: {}", err.message()),
                              err);
  }
  co_return platform::Error();
}

platform::Error sendUSB(std::string_view, std::string_view) {
  return platform::Error(
      "USB printing requires a USB access library, which this agent does not include "
      "— use network printer or WebUSB in browser");
}

}  // namespace internal

asio::awaitable<platform::Error> Send(const Printer& p, const std::string& data,
                                      PrintOptions opts) {
  const std::string prefix = internal::optionPrefix(p.Language, opts);
  if (p.Connection == "network") {
    // A strand of its own keeps the socket and its timers on one thread at a time, whatever
    // executor the caller runs on.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, internal::sendTCP(p.Address, prefix, data),
                                      asio::use_awaitable);
  }
  if (p.Connection == "usb") co_return internal::sendUSB(p.Address, data);
  co_return platform::Error(fmt::format("unsupported connection type: {}", p.Connection));
}

}  // namespace printer
