#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

// The whole contents of a file ("" when it cannot be read).
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The permission bits of a file or folder.
inline unsigned ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// While it lives, no file of this process can grow: a file-size limit of zero bytes makes every
// write fail, even for root, whom permission bits do not stop.
class NoFileGrowth {
 public:
  NoFileGrowth() {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &old_limit_) == 0;
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit zero = old_limit_;
    zero.rlim_cur = 0;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &zero) == 0;
  }
  ~NoFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::signal(SIGXFSZ, old_handler_);
  }
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  struct rlimit old_limit_ {};
  sighandler_t old_handler_ = SIG_DFL;
};
