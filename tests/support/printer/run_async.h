#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <utility>
#include <vector>

namespace vxtest {

// Runs one coroutine to its end on an io_context served by `threads` threads, like the agent's
// pool, and returns its result.
template <typename T>
T RunAsync(boost::asio::awaitable<T> a, int threads = 2) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  for (auto& t : pool) t.join();
  return result.get();
}

}  // namespace vxtest
