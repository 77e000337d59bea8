// Discovery against fake printers, inside the test's private network namespace and a second
// namespace joined to it by a veth pair (10.77.0.0/24).

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "fake_printer.h"
#include "netns.h"
#include "printer/internal.h"
#include "printer/printer.h"
#include "run_async.h"

namespace printer {
namespace {

using namespace std::chrono_literals;
using vxtest::FakePrinter;
using vxtest::FakePrinterOptions;
using Later = FakePrinterOptions::Later;

const std::string kAnswer =
    "\x02ZD421-203dpi\x1f"
    "V84.20\xff\x03\r\n";

PrinterList discover() { return vxtest::RunAsync(DiscoverAll()); }

void expectDiscoveryValues(const Printer& p, const std::string& a) {
  EXPECT_EQ(p.ID, "net-" + a);
  EXPECT_EQ(p.Name, "Принтер " + a);
  EXPECT_EQ(p.Model, "Network");
  EXPECT_EQ(p.Connection, "network");
  EXPECT_EQ(p.Language, "zpl");
  EXPECT_EQ(p.DPI, 203);
  EXPECT_EQ(p.Status, "ready");
  EXPECT_EQ(p.Address, a + ":9100");
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto foreign = vxtest::ForeignInterfaces();
    // Discovery probes every local network: never from a namespace with real interfaces.
    ASSERT_TRUE(foreign.empty()) << "refusing to scan: interface " << foreign.front()
                                 << " is present; run the test through ctest (netns-run.sh)";
    reset();
  }
  void TearDown() override { reset(); }
  static void reset() {
    internal::ResetCache();
    internal::SetClock({});
    internal::SetInterfaceSource({});
  }
};

TEST_F(Discovery, NothingListening) {
  const PrinterList list = discover();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(vxtest::RunAsync(FindPrinter("net-127.0.0.1")).has_value());
}

TEST_F(Discovery, IdentifiesPrinterOnLoopback) {
  FakePrinter fake({.answer = kAnswer});
  const PrinterList list = discover();
  ASSERT_EQ(list->size(), 1u);
  const Printer& p = list->front();
  EXPECT_EQ(p.ID, "net-127.0.0.1");
  EXPECT_EQ(p.Model, kAnswer);  // byte for byte, control characters and line end kept
  EXPECT_EQ(p.Name, kAnswer + " (127.0.0.1)");
  EXPECT_EQ(p.Address, "127.0.0.1:9100");
  EXPECT_EQ(
      ToJSON(p),
      R"x({"id":"net-127.0.0.1","name":"\u0002ZD421-203dpi\u001fV84.20\ufffd\u0003\r\n (127.0.0.1)",)x"
      R"x("model":"\u0002ZD421-203dpi\u001fV84.20\ufffd\u0003\r\n",)x"
      R"x("connection":"network","language":"zpl","dpi":203,"status":"ready"})x");

  // A reachability connection with nothing sent, then exactly the five query bytes.
  ASSERT_TRUE(fake.WaitClosed(2, 2s));
  EXPECT_EQ(fake.Received(), (std::vector<std::string>{"", "~HI\r\n"}));
}

TEST_F(Discovery, AnswerRules) {
  struct Case {
    const char* name;
    FakePrinterOptions opts;
    bool listed;
    std::string model;  // empty: discovery values
  };
  const std::string longAnswer(300, 'M');
  const Case cases[] = {
      {"HTTP status line", {.answer = "HTTP/1.1 400 Bad Request\r\n\r\n"}, false, ""},
      {"exactly HTTP", {.answer = "HTTP"}, true, "HTTP"},
      {"HTTP/ is case-sensitive", {.answer = "http/1.0 200 OK"}, true, "http/1.0 200 OK"},
      {"long answer cut", {.answer = longAnswer}, true, longAnswer.substr(0, 256)},
      {"answer in two pieces: one read", {.answer = "ZT4", .answerTail = "10-203dpi"}, true, "ZT4"},
      {"never answers", {.answer = std::nullopt}, true, ""},
      {"second connection closed at once", {.answer = "X", .later = Later::kCloseAtOnce}, true, ""},
      {"second connection refused", {.answer = "X", .later = Later::kRefuse}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::ResetCache();
    FakePrinter fake(c.opts);
    const auto start = std::chrono::steady_clock::now();
    const PrinterList list = discover();
    const auto took = std::chrono::steady_clock::now() - start;
    if (!c.listed) {
      EXPECT_TRUE(list->empty());
      continue;
    }
    ASSERT_EQ(list->size(), 1u);
    if (c.model.empty()) {
      expectDiscoveryValues(list->front(), "127.0.0.1");
    } else {
      EXPECT_EQ(list->front().Model, c.model);
      EXPECT_EQ(list->front().Name, c.model + " (127.0.0.1)");
    }
    if (!c.opts.answer) {
      // Listed only once the identification deadline has passed, and not much later; both
      // connections are closed by then.
      EXPECT_GE(took, 1900ms);
      EXPECT_LT(took, 3500ms);
      EXPECT_TRUE(fake.WaitClosed(2, 1s));
    }
  }
}

// The cache is judged by a clock the test moves.
class FakeClock {
 public:
  FakeClock() {
    internal::SetClock([this] { return now_.load(); });
  }
  void set(internal::Clock::duration sinceStart) { now_ = start_ + sinceStart; }

 private:
  const internal::Clock::time_point start_ = internal::Clock::now();
  std::atomic<internal::Clock::time_point> now_{start_};
};

TEST_F(Discovery, CacheFreshForFiveSeconds) {
  FakeClock clock;
  auto fake = std::make_unique<FakePrinter>(FakePrinterOptions{.answer = "A"});
  const PrinterList first = discover();  // the cache starts empty: the first call scans
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(fake->Connections(), 2u);

  clock.set(4999ms);
  EXPECT_EQ(discover(), first);  // the same shared list, no traffic
  EXPECT_EQ(vxtest::RunAsync(FindPrinter("net-127.0.0.1"))->Model, "A");
  EXPECT_EQ(fake->Connections(), 2u);

  clock.set(5s);  // exactly 5 s: stale
  const PrinterList second = discover();
  EXPECT_NE(second, first);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(fake->Connections(), 4u);
  EXPECT_EQ(first->size(), 1u);  // a list handed out earlier is left as it was

  // A scan that finds nothing returns nothing and leaves the stored list (stored at 5 s) alone.
  fake.reset();
  clock.set(30s);
  EXPECT_TRUE(discover()->empty());
  EXPECT_TRUE(discover()->empty());  // and the next call scans again
  clock.set(9s);                     // inside the window of the list stored at 5 s
  EXPECT_EQ(discover(), second);
}

TEST_F(Discovery, SimultaneousCallsEachScan) {
  FakePrinter fake({.answer = "A"});
  boost::asio::io_context io;
  std::vector<std::future<PrinterList>> results;
  for (int i = 0; i < 8; ++i) {
    results.push_back(boost::asio::co_spawn(io, DiscoverAll(), boost::asio::use_future));
  }
  std::thread t1([&] { io.run(); }), t2([&] { io.run(); });
  t1.join();
  t2.join();
  for (auto& r : results) {
    const PrinterList list = r.get();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().Model, "A");
  }
  // Every call found the cache empty when it started, so each ran a scan of its own.
  EXPECT_EQ(fake.Connections(), 16u);
}

// A /24 of our own: this namespace has 10.77.0.1, the peer namespace has hosts .5 and .7.
class PeerDiscovery : public Discovery {
 protected:
  void SetUp() override {
    Discovery::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    peer_ =
        vxtest::PeerNamespace::Create({"10.77.0.1/24"}, {"10.77.0.5/24", "10.77.0.7/24"}, error);
    ASSERT_NE(peer_, nullptr) << error;
  }
  std::unique_ptr<vxtest::PeerNamespace> peer_;
};

TEST_F(PeerDiscovery, FindsHostsOfLocalNetworkButNotItself) {
  FakePrinter self({.address = "10.77.0.1", .answer = "SELF"});
  FakePrinter fast({.address = "10.77.0.5", .answer = "FAR5", .netnsFd = peer_->fd()});
  FakePrinter slow({.address = "10.77.0.7", .answer = std::nullopt, .netnsFd = peer_->fd()});

  const PrinterList list = discover();
  ASSERT_EQ(list->size(), 2u);
  // Completion order: the silent device comes in after its deadline.
  EXPECT_EQ(list->at(0).ID, "net-10.77.0.5");
  EXPECT_EQ(list->at(0).Name, "FAR5 (10.77.0.5)");
  EXPECT_EQ(list->at(0).Address, "10.77.0.5:9100");
  expectDiscoveryValues(list->at(1), "10.77.0.7");
  EXPECT_EQ(self.Connections(), 0u);  // the agent's own address is not probed
  EXPECT_EQ(fast.Connections(), 2u);

  const auto found = vxtest::RunAsync(FindPrinter("net-10.77.0.5"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Model, "FAR5");
  EXPECT_FALSE(vxtest::RunAsync(FindPrinter("NET-10.77.0.5")).has_value());
  EXPECT_FALSE(vxtest::RunAsync(FindPrinter("net-10.77.0.5 ")).has_value());
}

TEST_F(PeerDiscovery, SameNetworkTwiceListsPrinterTwice) {
  // Two addresses in one /24: each pass probes the other's address, and the printer twice.
  internal::SetInterfaceSource([] {
    return std::optional<std::vector<InterfaceAddress>>(
        {{{10, 77, 0, 1}, true}, {{10, 77, 0, 3}, true}});
  });
  FakePrinter fake({.address = "10.77.0.5", .answer = "TWICE", .netnsFd = peer_->fd()});
  const PrinterList list = discover();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).ID, "net-10.77.0.5");
  EXPECT_EQ(list->at(1).ID, "net-10.77.0.5");
  EXPECT_EQ(fake.Connections(), 4u);
  EXPECT_EQ(vxtest::RunAsync(FindPrinter("net-10.77.0.5"))->Model, "TWICE");
}

TEST_F(PeerDiscovery, UnlistableInterfacesProbeLoopbackOnly) {
  internal::SetInterfaceSource([] { return std::optional<std::vector<InterfaceAddress>>(); });
  FakePrinter far({.address = "10.77.0.5", .answer = "FAR", .netnsFd = peer_->fd()});
  FakePrinter local({.answer = "LOCAL"});
  const PrinterList list = discover();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().ID, "net-127.0.0.1");
  EXPECT_EQ(far.Connections(), 0u);
}

}  // namespace
}  // namespace printer
