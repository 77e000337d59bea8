// Network discovery: probes port 9100 of 127.0.0.1 and of hosts 1-20 of every local IPv4
// network, all candidates at once, and keeps a non-empty result for 5 seconds.

#include <fmt/format.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <shared_mutex>

#include "printer/candidates.h"
#include "printer/internal.h"
#include "printer/printer.h"
#include "printer/tcp.h"

namespace printer {
namespace asio = boost::asio;
using asio::ip::tcp;
using internal::Clock;

namespace {

constexpr std::string_view kPort = "9100";
constexpr auto kReachTimeout = std::chrono::milliseconds(500);
constexpr auto kIdentifyConnectTimeout = std::chrono::seconds(1);
constexpr auto kIdentifyDeadline = std::chrono::seconds(2);
constexpr auto kFreshFor = std::chrono::seconds(5);
constexpr std::size_t kAnswerMax = 256;

struct Hooks {
  std::mutex mu;
  internal::InterfaceSource interfaces;
  std::function<Clock::time_point()> now;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

Clock::time_point now() {
  Hooks& h = hooks();
  std::function<Clock::time_point()> f;
  {
    std::lock_guard l(h.mu);
    f = h.now;
  }
  return f ? f() : Clock::now();
}

std::optional<std::vector<InterfaceAddress>> interfaceAddresses() {
  Hooks& h = hooks();
  internal::InterfaceSource f;
  {
    std::lock_guard l(h.mu);
    f = h.interfaces;
  }
  return f ? f() : ListInterfaceAddresses();
}

// The process-wide cache. Lists are replaced whole and never changed once stored, so a caller
// may keep reading a list it was handed after a newer scan replaced it.
struct Cache {
  std::shared_mutex mu;
  PrinterList cachedPrinters = std::make_shared<const std::vector<Printer>>();
  Clock::time_point lastScan{};
};

Cache& cache() {
  static Cache c;
  return c;
}

// What the tasks of one scan share.
struct Scan {
  std::mutex mu;
  std::vector<Printer> found;
};

// Sends the identification query and reads the answer once, both under `deadline`.
asio::awaitable<std::string> exchange(tcp::socket& s, asio::steady_timer& deadline) {
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_one;
  static constexpr std::array<char, 5> kQuery{'~', 'H', 'I', '\r', '\n'};
  // A failed write is not final: the read that follows tells.
  auto [wOrder, wErr, wN, wTimer] =
      co_await make_parallel_group(asio::async_write(s, asio::buffer(kQuery), asio::deferred),
                                   deadline.async_wait(asio::deferred))
          .async_wait(wait_for_one(), asio::use_awaitable);
  if (wOrder[0] == 1) co_return std::string();  // the deadline has passed
  std::array<char, kAnswerMax> buf;
  auto [rOrder, ec, n, rTimer] =
      co_await make_parallel_group(s.async_read_some(asio::buffer(buf), asio::deferred),
                                   deadline.async_wait(asio::deferred))
          .async_wait(wait_for_one(), asio::use_awaitable);
  if (ec || n == 0) co_return std::string();
  co_return std::string(buf.data(), n);
}

asio::awaitable<void> probeCandidate(std::string a, std::shared_ptr<Scan> scan) {
  const std::string t = fmt::format("{}:{}", a, kPort);
  {
    tcp::socket reach(co_await asio::this_coro::executor);
    if (co_await net::Dial(reach, t, kReachTimeout)) co_return;
    boost::system::error_code ignored;
    reach.close(ignored);
  }
  Printer p{
      .ID = "net-" + a,
      .Name = "Принтер " + a,
      .Model = "Network",
      .Connection = "network",
      .Language = "zpl",
      .DPI = 203,
      .Status = "ready",
      .Address = t,
  };
  std::string r = co_await internal::probeZPL(t);
  if (r.starts_with("HTTP/")) co_return;  // a web server, not a printer
  if (!r.empty()) {
    p.Name = fmt::format("{} ({})", r, a);
    p.Model = std::move(r);
  }
  std::lock_guard l(scan->mu);
  scan->found.push_back(std::move(p));
}

// Starts every task and returns when the last one has finished. Run it on a strand: Asio 1.81's
// ranged group still reads the task list after launching the last task, so the group must not
// be able to complete, and this frame with the list be freed, on another thread meanwhile.
template <typename Task>
asio::awaitable<void> waitForAll(std::vector<Task> tasks) {
  co_await asio::experimental::make_parallel_group(std::move(tasks))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
}

}  // namespace

namespace internal {

void SetInterfaceSource(InterfaceSource source) {
  std::lock_guard l(hooks().mu);
  hooks().interfaces = std::move(source);
}

void SetClock(std::function<Clock::time_point()> f) {
  std::lock_guard l(hooks().mu);
  hooks().now = std::move(f);
}

void ResetCache() {
  std::unique_lock l(cache().mu);
  cache().cachedPrinters = std::make_shared<const std::vector<Printer>>();
  cache().lastScan = {};
}

asio::awaitable<std::string> probeZPL(std::string address) {
  tcp::socket s(co_await asio::this_coro::executor);
  if (co_await net::Dial(s, address, kIdentifyConnectTimeout)) co_return std::string();
  // One deadline covers the write and the read together.
  asio::steady_timer deadline(s.get_executor(), kIdentifyDeadline);
  std::string answer = co_await exchange(s, deadline);
  boost::system::error_code ignored;
  s.close(ignored);
  co_return answer;
}

asio::awaitable<PrinterList> discoverNetwork() {
  const auto addrs = interfaceAddresses();
  const std::vector<std::string> candidates = Candidates(
      addrs ? std::span<const InterfaceAddress>(*addrs) : std::span<const InterfaceAddress>());

  auto ex = co_await asio::this_coro::executor;
  auto scan = std::make_shared<Scan>();
  // One task per candidate, each on a strand of its own so that its socket and timers are never
  // touched from two pool threads at once; the group waits for every task.
  using Task = decltype(asio::co_spawn(asio::make_strand(ex), probeCandidate(std::string(), scan),
                                       asio::deferred));
  std::vector<Task> tasks;
  tasks.reserve(candidates.size());
  for (const std::string& a : candidates) {
    tasks.push_back(asio::co_spawn(asio::make_strand(ex), probeCandidate(a, scan), asio::deferred));
  }
  co_await asio::co_spawn(asio::make_strand(ex), waitForAll(std::move(tasks)), asio::use_awaitable);

  std::lock_guard l(scan->mu);
  co_return std::make_shared<const std::vector<Printer>>(std::move(scan->found));
}

}  // namespace internal

asio::awaitable<PrinterList> DiscoverAll() {
  Cache& c = cache();
  {
    std::shared_lock l(c.mu);
    if (!c.cachedPrinters->empty() && now() - c.lastScan < kFreshFor) {
      PrinterList fresh = c.cachedPrinters;
      l.unlock();
      co_return fresh;
    }
  }
  PrinterList list = co_await internal::discoverNetwork();
  if (!list->empty()) {
    std::unique_lock l(c.mu);
    c.cachedPrinters = list;
    c.lastScan = now();
  }
  co_return list;
}

asio::awaitable<std::optional<Printer>> FindPrinter(std::string id) {
  const PrinterList list = co_await DiscoverAll();
  for (const Printer& p : *list) {
    if (p.ID == id) co_return p;
  }
  co_return std::nullopt;
}

}  // namespace printer
