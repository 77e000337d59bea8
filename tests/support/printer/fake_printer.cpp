/*
 * A fake TCP printer runs on an asio io_context on its own thread. The constructor opens the
 * listener, which can be in another network namespace, and spawns an accept loop. accepted gives
 * each connection a slot in received_, applies the Later and stopReading options, and otherwise
 * spawns a reader that stores bytes under mu_, answers "~HI" once and signals WaitClosed when the
 * peer closes. Accessors copy state under mu_.
 */
#include "fake_printer.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>

#include "netns.h"

namespace vxtest {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// Errors come back in a tuple instead of being thrown.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

FakePrinter::FakePrinter(FakePrinterOptions opts) : opts_(std::move(opts)), acceptor_(io_) {
  const tcp::endpoint ep(asio::ip::make_address(opts_.address), opts_.port);
  {
    ScopedNetns in(opts_.netnsFd);  // the socket belongs to the namespace it is made in
    acceptor_.open(ep.protocol());
  }
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  if (opts_.stopReading) {
    // Accepted sockets inherit it: the window stays small, so a large write stalls quickly.
    acceptor_.set_option(asio::socket_base::receive_buffer_size(4096));
  }
  acceptor_.bind(ep);
  acceptor_.listen();

  asio::co_spawn(
      io_,
      [this]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, s] = co_await acceptor_.async_accept(kTuple);
          // The loop ends when the acceptor closes (kRefuse) or the io_context stops.
          if (ec) co_return;
          accepted(std::move(s));
        }
      },
      asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

FakePrinter::~FakePrinter() {
  // Stopping abandons pending coroutines. join must come before members such as held_ are
  // destroyed.
  io_.stop();
  thread_.join();
}

void FakePrinter::accepted(tcp::socket s) {
  std::size_t index;
  {
    std::lock_guard l(mu_);
    // The slot is reserved first, so every accepted connection has an entry, even one closed or
    // held at once.
    index = received_.size();
    received_.emplace_back();
  }
  if (index == 0 && opts_.later == FakePrinterOptions::Later::kRefuse) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  if (index > 0 && opts_.later == FakePrinterOptions::Later::kCloseAtOnce) {
    boost::system::error_code ignored;
    s.close(ignored);
    return;
  }
  if (opts_.stopReading) {
    // held_ needs no lock, because accepted runs only on the io thread.
    held_.push_back(std::move(s));
    return;
  }
  asio::co_spawn(
      io_,
      [this, index, s = std::move(s)]() mutable -> asio::awaitable<void> {
        std::array<char, 65536> buf;
        bool answered = false;
        for (;;) {
          auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
          bool query = false;
          {
            std::lock_guard l(mu_);
            // The n bytes are stored before the error check so the final bytes before EOF are
            // kept. The search covers everything received so far, so "~H" and "I" arriving in
            // separate reads still match.
            received_[index].append(buf.data(), n);
            query = received_[index].find("~HI") != std::string::npos;
          }
          if (ec) break;
          if (query && !answered && opts_.answer) {
            answered = true;
            co_await asio::async_write(s, asio::buffer(*opts_.answer), kTuple);
            if (!opts_.answerTail.empty()) {
              asio::steady_timer pause(io_, std::chrono::milliseconds(200));
              co_await pause.async_wait(kTuple);
              co_await asio::async_write(s, asio::buffer(opts_.answerTail), kTuple);
            }
          }
        }
        std::lock_guard l(mu_);
        // Only connections that reach this reader are counted, so connections closed at once or
        // held never count toward WaitClosed.
        ++closed_;
        changed_.notify_all();
      },
      asio::detached);
}

std::size_t FakePrinter::Connections() const {
  std::lock_guard l(mu_);
  return received_.size();
}

bool FakePrinter::WaitClosed(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(mu_);
  // The predicate guards against spurious wakeups and returns true at once if n is already
  // reached.
  return changed_.wait_for(l, timeout, [&] { return closed_ >= n; });
}

std::vector<std::string> FakePrinter::Received() const {
  std::lock_guard l(mu_);
  return received_;
}

}  // namespace vxtest
