/*
 * Checks that console::Write passes bytes to standard output unchanged, by pointing descriptor 1
 * at a pipe while a callback runs and reading back everything it wrote.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Runs `fn` with standard output sent into a pipe and returns what it wrote.
template <class Fn>
std::string CaptureStdout(Fn fn) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  fn();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Both write ends are closed by now, so the read loop stops at end of file instead of blocking.
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  return out;
}

TEST(Console, WritesUtf8BytesUnchanged) {
  const std::string frame = "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\n  Pairing code: 012345\n";
  EXPECT_EQ(CaptureStdout([&] {
              platform::console::Write(frame);
              // An empty string must add nothing, so the expected output is just the frame
              // followed by x.
              platform::console::Write("");
              platform::console::Write("x");
            }),
            frame + "x");
}

}  // namespace
