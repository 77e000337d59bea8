/*
 * Tests the logger by sending standard error into a temporary file. Each line must hold the local
 * date and time, the source file's base name and line number, and the message, followed by exactly
 * one line feed only if the message lacks one. Lines written by many threads at once must each
 * stay whole. Each test calls Init before it writes.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `fn` with standard error sent into a temporary file and returns what it wrote.
template <class Fn>
std::string CaptureStderr(Fn fn) {
  // A file, unlike a pipe, can take any amount of output from fn without a reader running
  // alongside.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  // Flushing before the switch and again after fn keeps bytes buffered by stdio on the descriptor
  // they were written for.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(file), STDERR_FILENO);
  fn();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string out;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  std::fclose(file);
  return out;
}

std::string LocalStamp(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
  return text;
}

TEST(Log, LineIsLocalDateTimeShortFileLineAndMessage) {
  platform::log::Init();
  // The logger reads the same clock; time() may lag it by a tick around a second's boundary.
  const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  int line = 0;
  const std::string out = CaptureStderr([&] {
    // line is set one line above VX_LOG, so it equals the __LINE__ that the macro records.
    line = __LINE__ + 1;
    // The braces and percent sign arrive as an argument and must appear as they are, not be
    // treated as format syntax again.
    VX_LOG("Server error: {}", "listen tcp: {} 100% taken");
  });
  const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

  const std::string tail =
      " log_test.cpp:" + std::to_string(line) + ": Server error: listen tcp: {} 100% taken\n";
  ASSERT_GT(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  const std::string stamp = out.substr(0, out.size() - tail.size());
  // The stamp must equal the local time taken just before or just after the call, which covers
  // crossing a second boundary during it.
  EXPECT_TRUE(stamp == LocalStamp(before) || stamp == LocalStamp(after)) << stamp;
}

TEST(Log, OneLineFeedIsAddedOnlyWhenTheMessageLacksOne) {
  platform::log::Init();
  struct {
    std::string message;
    std::string written;  // what follows "file:line: "
  } const cases[] = {
      {"plain", "plain\n"},
      {"ends with a line feed\n", "ends with a line feed\n"},
      {"two\n\n", "two\n\n"},
      {"first\nsecond", "first\nsecond\n"},
      {"", "\n"},
      {"\n", "\n"},
      {"carriage return\r", "carriage return\r\n"},
  };
  // A line feed is added only when the message does not already end in one: a trailing CR does not
  // count, and an empty message becomes just a line feed.
  for (const auto& c : cases) {
    const std::string out =
        CaptureStderr([&] { platform::log::Write("/src/server/server.cpp", 60, c.message); });
    static const std::regex kPrefix(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d server\.cpp:60: )");
    std::smatch m;
    // match_continuous anchors the prefix at the start of the output, and the expected file name
    // is the base name server.cpp taken from the full path.
    ASSERT_TRUE(std::regex_search(out, m, kPrefix, std::regex_constants::match_continuous)) << out;
    EXPECT_EQ(out.substr(static_cast<std::size_t>(m.length(0))), c.written)
        << "message: " << c.message;
  }
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  platform::log::Init();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string out = CaptureStderr([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          // Each thread writes 300 copies of its own letter, so a line mixed from two threads
          // would fail the pattern.
          platform::log::Write("x.cpp", i + 1, std::string(300, static_cast<char>('a' + t)));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  std::istringstream lines(out);
  int count = 0;
  // \1{299} repeats the captured letter, so a line must hold 300 copies of a single letter from a
  // to h.
  static const std::regex kLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d x\.cpp:\d+: ([a-h])\1{299})");
  for (std::string l; std::getline(lines, l); ++count) {
    EXPECT_TRUE(std::regex_match(l, kLine)) << l;
  }
  // The count also shows that no line was lost or split in two.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
