#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

struct FakePrinterOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 9100;
  // Written once the identification query "~HI" has arrived on a connection; none: never answers.
  std::optional<std::string> answer = std::nullopt;
  // Written 200 ms after `answer`, as a second piece of it.
  std::string answerTail = {};
  enum class Later {
    kServe,        // every connection is served alike
    kCloseAtOnce,  // connections after the first are closed as soon as they are accepted
    kRefuse,       // the listener closes after the first connection, so later ones are refused
  } later = Later::kServe;
  // Accepts connections but never reads from them, with a small receive buffer, so that a
  // sender's write stalls.
  bool stopReading = false;
  // The network namespace to listen in (an open /proc/.../ns/net descriptor); -1: this one.
  int netnsFd = -1;
};

// A device on a TCP port that looks like a label printer. Counts connections and keeps the bytes
// received on each. Runs on a thread of its own until destroyed.
class FakePrinter {
 public:
  explicit FakePrinter(FakePrinterOptions opts);
  ~FakePrinter();
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  // Connections accepted so far.
  std::size_t Connections() const;
  // Waits (at most `timeout`) until `n` connections have been closed by the peer; false on
  // timeout.
  bool WaitClosed(std::size_t n, std::chrono::milliseconds timeout) const;
  // The bytes received so far, one entry per accepted connection.
  std::vector<std::string> Received() const;

 private:
  void accepted(boost::asio::ip::tcp::socket s);

  FakePrinterOptions opts_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;
  std::size_t closed_ = 0;
  std::vector<boost::asio::ip::tcp::socket> held_;  // stopReading: open, never read
  std::thread thread_;
};

}  // namespace vxtest
