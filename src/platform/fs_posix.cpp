// Files and folders on Linux and macOS.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace platform::fs {
namespace {

std::string Reason(int err) {
  std::string text = std::strerror(err);
  // "Is a directory" reads as "is a directory" after a colon.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error OpError(const char* op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + Reason(err));
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return OpError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writing through the path itself, for what cannot be replaced by a rename (a device, a pipe, a
// link whose target does not exist yet).
Error WriteInPlace(const std::string& path, std::string_view data, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return OpError("open", path, errno);
  Error err = WriteAll(fd, data, path);
  if (::close(fd) != 0 && !err) err = OpError("close", path, errno);
  return err;
}

std::string TempSuffix() {
  static std::atomic<unsigned long> counter{0};
  const auto now =
      static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long mixed =
      (now * 2654435761UL) ^ (static_cast<unsigned long>(::getpid()) << 16) ^ ++counter;
  return std::to_string(mixed % 1000000000UL);
}

void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::pair<std::string, Error> UserConfigDir() {
#ifdef __APPLE__
  const std::string home = Getenv("HOME");
  if (home.empty()) return {"", Error("$HOME is not defined")};
  return {home + "/Library/Application Support", {}};
#else
  const std::string xdg = Getenv("XDG_CONFIG_HOME");
  if (!xdg.empty()) return {xdg, {}};
  const std::string home = Getenv("HOME");
  if (home.empty()) return {"", Error("neither $XDG_CONFIG_HOME nor $HOME are defined")};
  return {home + "/.config", {}};
#endif
}

Error MakeDirs(const std::string& path, unsigned mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return OpError("mkdir", path, ENOTDIR);
  }
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.find_last_of('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MakeDirs(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    if (IsDir(path)) return {};  // made meanwhile by someone else
    return OpError("mkdir", path, err);
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::pair<std::string, Error> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", OpError("open", path, errno)};
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return {"", OpError("read", path, err)};
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {std::move(data), {}};
}

Error WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  // A link is followed, as an in-place write would: its target is what gets replaced.
  std::string target = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return WriteInPlace(path, data, mode);
    target = resolved;
  }

  // Fail exactly where opening the file itself for writing would fail (a folder of that name, a
  // read-only file), before anything is created. O_NONBLOCK keeps a pipe from hanging here.
  bool existing = false;
  struct stat old;
  const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe >= 0) {
    const bool regular = ::fstat(probe, &old) == 0 && S_ISREG(old.st_mode);
    ::close(probe);
    if (!regular) return WriteInPlace(target, data, mode);
    existing = true;
  } else if (errno != ENOENT) {
    return OpError("open", path, errno);
  }

  const std::size_t slash = target.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string prefix =
      (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." + base + ".tmp";

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = prefix + TempSuffix();
    // A new file gets `mode` less the creation mask; an old file's mode is copied below.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                existing ? 0600 : static_cast<mode_t>(mode));
    if (fd < 0 && (errno == EACCES || errno == EPERM) && existing) {
      // The folder takes no new entries but the file itself is writable: writing it in place is
      // the only way the data gets there at all.
      return WriteInPlace(target, data, mode);
    }
    if (fd < 0 && errno != EEXIST) return OpError("open", path, errno);
  }
  if (fd < 0) return OpError("open", path, EEXIST);

  Error err;
  if (existing) {
    // Ownership first: changing it may clear set-id bits that fchmod then restores.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only a privileged process can give a file away; the file stays ours otherwise.
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) err = OpError("chmod", path, errno);
  }
  if (!err) err = WriteAll(fd, data, path);
  if (!err && ::fsync(fd) != 0) err = OpError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = OpError("close", path, errno);
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = OpError("rename", path, errno);
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  SyncDir(dir);
  return {};
}

}  // namespace platform::fs
