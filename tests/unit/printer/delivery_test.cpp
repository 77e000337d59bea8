// Job delivery against fake printers inside the test's private network namespace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "fake_printer.h"
#include "netns.h"
#include "printer/internal.h"
#include "printer/printer.h"
#include "run_async.h"

namespace printer {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;
using vxtest::FakePrinter;
using vxtest::FakePrinterOptions;

// Builds a network printer; only the language and the address vary between tests.
Printer networkPrinter(std::string language, std::string address = "127.0.0.1:9100") {
  return Printer{"net-x",           "x", "x", "network", std::move(language), 203, "ready",
                 std::move(address)};
}

// Runs the asynchronous Send to completion and returns its error.
platform::Error send(const Printer& p, const std::string& data, PrintOptions opts = {}) {
  return vxtest::RunAsync(Send(p, data, opts));
}

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any interface other than those of the private namespace stops the test before it connects
    // anywhere.
    const auto foreign = vxtest::ForeignInterfaces();
    ASSERT_TRUE(foreign.empty()) << "refusing to connect: interface " << foreign.front()
                                 << " is present; run the test through ctest (netns-run.sh)";
  }
};

TEST_F(Delivery, PrinterReceivesOptionLinesThenData) {
  std::string big(6 << 20, '\0');
  // 6 MiB of varied bytes, zeros included, so a dropped or reordered chunk would not compare
  // equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  struct Case {
    const char* language;
    PrintOptions opts;
    std::string data;
    std::string want;
  };
  // A positive density is sent as ~SD for zpl or DENSITY for tspl, and a positive speed as ^PR or
  // SPEED, each on its own line before the data. Zero or negative values add nothing. Only
  // lowercase language names match, so ZPL and an empty language send the data alone.
  const Case cases[] = {
      {"zpl", {15, 4}, "^XA^FDx^FS^XZ", "~SD15\n^PR4\n^XA^FDx^FS^XZ"},
      {"zpl", {0, 2}, "^XA^XZ", "^PR2\n^XA^XZ"},
      {"tspl", {8, 0}, "PRINT 1\r\n", "DENSITY 8\nPRINT 1\r\n"},
      {"tspl", {0, 3}, "PRINT 1", "SPEED 3\nPRINT 1"},
      {"tspl", {-4, -1}, "PRINT 1", "PRINT 1"},
      {"ZPL", {15, 4}, "^XA", "^XA"},
      {"", {15, 4}, std::string("a\0b", 3), std::string("a\0b", 3)},
      {"zpl", {0, 0}, "", ""},  // nothing to write: connected and closed all the same
      {"zpl", {30, 0}, big, "~SD30\n" + big},
  };
  FakePrinter fake({});
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.language << " " << c.opts.Density << "/" << c.opts.Speed
                                      << " " << c.data.size() << " bytes");
    EXPECT_FALSE(send(networkPrinter(c.language), c.data, c.opts));
    ++n;
    // Waiting until the nth connection has closed ensures the whole job has arrived before
    // Received is read.
    ASSERT_TRUE(fake.WaitClosed(n, 5s));
    const auto got = fake.Received();
    ASSERT_EQ(got.size(), n);
    // The comparison uses ==, so a mismatch prints only the size instead of megabytes of data.
    EXPECT_TRUE(got.back() == c.want) << "got " << got.back().size() << " bytes";
  }
}

TEST_F(Delivery, TransportByConnection) {
  FakePrinter fake({});
  struct Case {
    const char* connection;
    std::string want;
  };
  // usb gets its own message. Any other type, including other capitalizations of the known names,
  // is reported as unsupported.
  const Case cases[] = {
      {"usb",
       "USB printing requires a USB access library, which this agent does not include "
       "\u2014 use network printer or WebUSB in browser"},
      {"USB", "unsupported connection type: USB"},
      {"Network", "unsupported connection type: Network"},
      {"", "unsupported connection type: "},
  };
  for (const Case& c : cases) {
    Printer p = networkPrinter("zpl");
    p.Connection = c.connection;
    const platform::Error err = send(p, "^XA^XZ", {5, 5});
    ASSERT_TRUE(err) << c.connection;
    EXPECT_EQ(err.message(), c.want);
  }
  // No case opened a connection, so the connection type is checked before any dial.
  EXPECT_EQ(fake.Connections(), 0u);
}

TEST_F(Delivery, ConnectErrors) {
  struct Case {
    std::string address;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1:9", "dial tcp 127.0.0.1:9: connect: connection refused"},
      {"[::1]:9", "dial tcp [::1]:9: connect: connection refused"},
      {":9", "dial tcp 127.0.0.1:9: connect: connection refused"},
      {"127.0.0.1", "dial tcp: address 127.0.0.1: missing port in address"},
      {"::1:9100", "dial tcp: address ::1:9100: too many colons in address"},
      {"[::1", "dial tcp: address [::1: missing ']' in address"},
      {"127.0.0.1:70000", "dial tcp: address 70000: invalid port"},
      {"", "dial tcp: missing port in address"},
  };
  for (const Case& c : cases) {
    const platform::Error err = send(networkPrinter("zpl", c.address), "^XA^XZ");
    ASSERT_TRUE(err) << c.address;
    // The returned error wraps its cause: a prefix that names the printer's address, followed by
    // the cause's own message, which is kept as cause().
    EXPECT_EQ(err.message(), "не удалось подключиться к принтеру " + c.address + ": " + c.want);
    ASSERT_NE(err.cause(), nullptr);
    EXPECT_EQ(err.cause()->message(), c.want);
  }
}

TEST_F(Delivery, HostNameIsResolved) {
  const platform::Error err = send(networkPrinter("zpl", "localhost:9"), "^XA^XZ");
  ASSERT_TRUE(err);
  // localhost may resolve to either loopback address first, so the pattern accepts both.
  EXPECT_THAT(err.message(),
              MatchesRegex("не удалось подключиться к принтеру localhost:9: dial tcp "
                           "(127\\.0\\.0\\.1|\\[::1\\]):9: connect: connection refused"));
}

TEST_F(Delivery, StalledPrinterHitsWriteDeadline) {
  // stopReading makes the fake printer stop taking data, so the socket buffers fill and the write
  // blocks.
  FakePrinter fake({.stopReading = true});
  const std::string job(32 << 20, 'x');  // far more than the socket buffers hold
  const auto start = std::chrono::steady_clock::now();
  const platform::Error err = vxtest::RunAsync(
      internal::sendTCP("127.0.0.1:9100", "~SD5\n", job, {.connect = 5s, .write = 1s}));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  // The local side of the connection shows an assigned port, matched by [0-9]+.
  EXPECT_THAT(err.message(), MatchesRegex("ошибка отправки данных на принтер: write tcp "
                                          "127\\.0\\.0\\.1:[0-9]+->127\\.0\\.0\\.1:9100: i/o "
                                          "timeout"));
  ASSERT_NE(err.cause(), nullptr);
  EXPECT_THAT(err.cause()->message(), MatchesRegex("write tcp .*: i/o timeout"));
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
}

TEST_F(Delivery, PeerGoneDuringWrite) {
  // The fake printer drops every connection after the first as soon as it is accepted.
  FakePrinter fake({.later = FakePrinterOptions::Later::kCloseAtOnce});
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket first(io);
    // This connection uses up the fake printer's first accept, so the job below lands on a
    // connection that is dropped at once.
    first.connect({boost::asio::ip::make_address("127.0.0.1"), 9100});
  }
  const std::string job(32 << 20, 'x');
  // A failed write must come back as an error value, not kill the process with SIGPIPE.
  const platform::Error err = send(networkPrinter("zpl"), job);
  ASSERT_TRUE(err);
  // Whether the write sees a broken pipe or a reset depends on timing, so the pattern accepts
  // both.
  EXPECT_THAT(err.message(),
              MatchesRegex("ошибка отправки данных на принтер: write tcp 127\\.0\\.0\\.1:[0-9]+->"
                           "127\\.0\\.0\\.1:9100: write: (broken pipe|connection reset by peer)"));
}

// Addresses of a /24 of our own where nobody answers: packets go to a link-layer address that
// no interface has, so connection attempts simply get no reply.
class SilentNetwork : public Delivery {
 protected:
  void SetUp() override {
    Delivery::SetUp();
    // If the interface check failed, setup stops here and no peer namespace is created.
    if (HasFatalFailure()) return;
    std::string error;
    peer_ = vxtest::PeerNamespace::Create({"10.77.0.1/24"}, {"10.77.0.2/24"}, error);
    ASSERT_NE(peer_, nullptr) << error;
    ASSERT_EQ(
        vxtest::RunProgram({"ip", "neigh", "replace", "10.77.0.9", "lladdr", "02:00:00:00:00:09",
                            "dev", peer_->nearName(), "nud", "permanent"}),
        0);
  }
  std::unique_ptr<vxtest::PeerNamespace> peer_;
};

TEST_F(SilentNetwork, ConnectTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  const platform::Error err = send(networkPrinter("zpl", "10.77.0.9:9100"), "^XA^XZ");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "не удалось подключиться к принтеру 10.77.0.9:9100: dial tcp 10.77.0.9:9100: i/o "
            "timeout");
  // The attempt must be ended by Send's connect deadline: at least 5 s pass, and 1.5 s of slack is
  // allowed.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 6500ms);
}

}  // namespace
}  // namespace printer
