// Measures one round of discovery: wall time, peak thread count and peak open descriptors.
//
//   scan_bench --addresses N [--calls M] [--printers | --silent] [--pool T]
//
// Makes a veth pair whose near end carries 10.77.k.1/24 for k = 1..N. Without --printers nobody
// answers on those networks, so every candidate but 127.0.0.1 runs into the 500 ms connect
// timeout. With --printers, fake printers listen on 127.0.0.1 and on 10.77.1.5 and 10.77.1.7 (in
// the peer namespace), the cache is filled once and made stale, and then M calls of DiscoverAll
// run at the same time; every call must list the same printers. With --silent, devices on hosts
// 2-20 of 10.77.1.0/24 accept connections and never answer: each is listed after the 2 s
// identification deadline.
//
// Refuses to run unless the namespace it starts in holds nothing but "lo".

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_printer.h"
#include "netns.h"
#include "printer/candidates.h"
#include "printer/internal.h"
#include "printer/printer.h"

namespace {

using Clock = std::chrono::steady_clock;

int countEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Samples the process's threads and descriptors until stopped, keeping the highest counts.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_) {
            threads_ = std::max(threads_.load(), countEntries("/proc/self/task"));
            fds_ = std::max(fds_.load(), countEntries("/proc/self/fd"));
            // Listing 15000 descriptors costs milliseconds: sample sparingly, the peak lasts 500
            // ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~PeakSampler() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int threads() const { return threads_; }  // the sampler's own thread included
  int fds() const { return fds_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> threads_{0}, fds_{0};
  std::thread thread_;
};

std::vector<std::string> sortedIDs(const printer::PrinterList& list) {
  std::vector<std::string> ids;
  for (const auto& p : *list) ids.push_back(p.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  int addresses = 1, calls = 1, pool = static_cast<int>(std::thread::hardware_concurrency());
  bool printers = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--addresses" && i + 1 < argc) {
      addresses = std::atoi(argv[++i]);
    } else if (a == "--calls" && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else if (a == "--pool" && i + 1 < argc) {
      pool = std::atoi(argv[++i]);
    } else if (a == "--printers") {
      printers = true;
    } else if (a == "--silent") {
      silent = true;
    } else {
      std::fprintf(stderr, "usage: %s --addresses N [--calls M] [--printers] [--pool T]\n",
                   argv[0]);
      return 2;
    }
  }
  if (addresses < 1 || addresses > 200 || calls < 1 || calls > 1000 || pool < 1 ||
      (printers && silent)) {
    std::fprintf(stderr, "out of range\n");
    return 2;
  }
  if (const auto foreign = vxtest::ForeignInterfaces(); !foreign.empty()) {
    std::fprintf(stderr, "refusing to scan: interface %s is present; run through bench/scan.sh\n",
                 foreign.front().c_str());
    return 1;
  }
  // As the agent does at start: a scan holds a socket per candidate.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }

  std::vector<std::string> nearCidrs, farCidrs;
  for (int k = 1; k <= addresses; ++k) nearCidrs.push_back("10.77." + std::to_string(k) + ".1/24");
  if (printers) farCidrs = {"10.77.1.5/24", "10.77.1.7/24"};
  if (silent) {
    for (int h = 2; h <= 20; ++h) farCidrs.push_back("10.77.1." + std::to_string(h) + "/24");
  }
  std::string error;
  const auto peer = vxtest::PeerNamespace::Create(nearCidrs, farCidrs, error);
  if (!peer) {
    std::fprintf(stderr, "namespace: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::unique_ptr<vxtest::FakePrinter>> fakes;
  if (printers) {
    fakes.push_back(
        std::make_unique<vxtest::FakePrinter>(vxtest::FakePrinterOptions{.answer = "LOCAL"}));
    fakes.push_back(std::make_unique<vxtest::FakePrinter>(vxtest::FakePrinterOptions{
        .address = "10.77.1.5", .answer = "FAR5", .netnsFd = peer->fd()}));
    fakes.push_back(std::make_unique<vxtest::FakePrinter>(vxtest::FakePrinterOptions{
        .address = "10.77.1.7", .answer = "FAR7", .netnsFd = peer->fd()}));
  }
  if (silent) {
    for (int h = 2; h <= 20; ++h) {
      fakes.push_back(std::make_unique<vxtest::FakePrinter>(vxtest::FakePrinterOptions{
          .address = "10.77.1." + std::to_string(h), .netnsFd = peer->fd()}));
    }
  }
  const auto ifs = printer::ListInterfaceAddresses();
  const std::size_t candidates =
      printer::Candidates(ifs ? *ifs : std::vector<printer::InterfaceAddress>{}).size();

  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < pool; ++i) threads.emplace_back([&io] { io.run(); });

  std::atomic<Clock::duration> shift{Clock::duration::zero()};
  printer::internal::SetClock([&shift] { return Clock::now() + shift.load(); });
  if (printers) {
    // Fill the cache, then let it go stale: every call below must scan.
    boost::asio::co_spawn(io, printer::DiscoverAll(), boost::asio::use_future).get();
    shift = std::chrono::seconds(10);
  }

  const int fdsBefore = countEntries("/proc/self/fd");
  const int threadsBefore = countEntries("/proc/self/task");
  PeakSampler sampler;
  const auto start = Clock::now();
  std::vector<std::future<printer::PrinterList>> results;
  for (int i = 0; i < calls; ++i) {
    results.push_back(boost::asio::co_spawn(io, printer::DiscoverAll(), boost::asio::use_future));
  }
  std::vector<printer::PrinterList> lists;
  for (auto& r : results) lists.push_back(r.get());
  const auto wall = Clock::now() - start;
  sampler.finish();

  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();

  // Every call must list exactly the printers that exist: none lost to a timeout that fired
  // late or to a shortage of descriptors.
  std::vector<std::string> want;
  if (printers) want = {"net-10.77.1.5", "net-10.77.1.7", "net-127.0.0.1"};
  if (silent) {
    for (int h = 2; h <= 20; ++h) want.push_back("net-10.77.1." + std::to_string(h));
    std::sort(want.begin(), want.end());
  }
  bool same = true;
  for (const auto& l : lists) same = same && sortedIDs(l) == want;
  std::string ids;
  for (const auto& id : sortedIDs(lists.front())) ids += (ids.empty() ? "" : ",") + id;
  if (silent) ids = std::to_string(lists.front()->size()) + " silent devices";
  std::printf(
      "addresses=%d candidates=%zu calls=%d pool=%d wall_ms=%.0f threads_before=%d "
      "threads_peak=%d fds_before=%d fds_peak=%d printers=[%s] all_calls_complete=%s\n",
      addresses, candidates, calls, pool, std::chrono::duration<double, std::milli>(wall).count(),
      threadsBefore, sampler.threads(), fdsBefore, sampler.fds(), ids.c_str(), same ? "yes" : "NO");
  return same ? 0 : 1;
}
