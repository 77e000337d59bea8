/*
 * Tests platform::fs against real files, each test in a fresh temporary folder. Most tests cover
 * WriteFile: modes under a umask, replacement by rename, error messages, and what is left after a
 * failure. Others cover ReadFile, Exists, MakeDirs, UserConfigDir and Join. Small scoped helpers
 * set the umask or an environment variable and put the old value back when the test's scope ends,
 * so one test's process-wide settings do not reach the next. Names lists a folder so a test can
 * check that no temporary file was left beside the target.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "unit/platform/file_helpers.h"
#include "unit/platform/temp_dir.h"

namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

// Gives the bare names of a folder's direct entries, without recursing; a set makes comparisons
// ignore directory order.
std::set<std::string> Names(const stdfs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Sets the file-creation mask for one test and restores it afterwards.
class Umask {
 public:
  // umask returns the previous mask, which is kept for the destructor to put back.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Sets or unsets an environment variable for one test and restores it afterwards.
class EnvVar {
 public:
  // A null value unsets the variable, which is not the same as setting it to empty; the
  // UserConfigDir test uses both.
  EnvVar(const char* name, const char* value) : name_(name) {
    // If the variable was unset, old_ stays empty and the destructor unsets it again instead of
    // leaving it set to an empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is stored, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WriteFile, NewFileGetsTheModeLessTheMask) {
  TempDir dir;
  Umask mask(022);
  // With mask 022, mode 0600 stays 0600 and mode 0666 becomes 0644.
  ASSERT_FALSE(fs::WriteFile(dir / "secret", "s", 0600));
  // The zero byte in the middle checks that the whole length is written, not just the text up to
  // the first NUL.
  ASSERT_FALSE(fs::WriteFile(dir / "public", std::string("p\0q", 3), 0666));
  EXPECT_EQ(ModeOf(dir / "secret"), 0600u);
  EXPECT_EQ(ModeOf(dir / "public"), 0644u);
  EXPECT_EQ(Slurp(dir / "public"), std::string("p\0q", 3));
  // Only the two targets exist afterwards, so no temporary file was left behind.
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"public", "secret"}));
}

TEST(WriteFile, ReplacesAnExistingFileAndKeepsItsMode) {
  TempDir dir;
  const std::string path = dir / "config.json";
  std::ofstream(path) << "a much longer old text than the new one";
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // The file already exists, so its mode 0640 is kept and the requested 0600 is not applied.
  ASSERT_FALSE(fs::WriteFile(path, "new", 0600));
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_EQ(ModeOf(path), 0640u);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename, not rewritten in place";
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"config.json"});
}

TEST(WriteFile, AFolderOfThatNameFailsLikeOpeningIt) {
  TempDir dir;
  const std::string path = dir / "key.pem";
  ASSERT_TRUE(stdfs::create_directory(path));
  // The error comes from the open step, and the folder with that name must survive untouched.
  const platform::Error err = fs::WriteFile(path, "x", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + path + ": is a directory");
  EXPECT_TRUE(stdfs::is_directory(path));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"key.pem"});
}

TEST(WriteFile, AMissingFolderFails) {
  TempDir dir;
  const std::string path = dir / "missing/config.json";
  const platform::Error err = fs::WriteFile(path, "x", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + path + ": no such file or directory");
}

TEST(WriteFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "config.json";
  std::ofstream(path) << "old";
  // Root-proof: a file-size limit of zero bytes makes writing fail.
  platform::Error err;
  {
    NoFileGrowth no_growth;
    ASSERT_TRUE(no_growth.ok());
    // The call runs inside the block so that the size limit is lifted before the checks below read
    // any files.
    err = fs::WriteFile(path, "new", 0600);
  }

  ASSERT_TRUE(err);
  // The error names the write step, and the old content is still there, so the failed attempt did
  // not replace the file.
  EXPECT_EQ(err.message(), "write " + path + ": file too large");
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"config.json"});
}

TEST(WriteFile, AWritableFileInAFolderThatTakesNoNewFilesIsStillWritten) {
  // Only root can switch to another user in the forked child below.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir / "config.json";
  std::ofstream(path) << "old";
  // In a user namespace that maps a single id, the chown to another user fails, so the test is
  // skipped.
  if (::chown(path.c_str(), kNobody, kNobody) != 0) {
    GTEST_SKIP() << "no other user here (a user namespace maps only one)";
  }
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

  // The folder belongs to root, so another user can write the file but make nothing beside it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 2 means the user switch failed, 1 means WriteFile returned an error, and 0 means
    // success. _exit skips exit handlers and stdio flushing in the child.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(fs::WriteFile(path, "new", 0600) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child's user can write the file but cannot create anything in the root-owned 0755 folder.
  // Success together with the single name checked below shows that the file was written without
  // making a new file beside it.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"config.json"});
}

TEST(WriteFile, FollowsALinkAndReplacesItsTarget) {
  TempDir dir;
  std::ofstream(dir / "real.json") << "old";
  ASSERT_EQ(::chmod((dir / "real.json").c_str(), 0604), 0);
  // The link target is relative, so it is resolved against the folder.
  stdfs::create_symlink("real.json", dir / "config.json");
  ASSERT_FALSE(fs::WriteFile(dir / "config.json", "new", 0600));
  // The link is still a link; only the file it points to gets the new content, and that file keeps
  // its mode 0604.
  EXPECT_TRUE(stdfs::is_symlink(dir / "config.json"));
  EXPECT_EQ(Slurp(dir / "real.json"), "new");
  EXPECT_EQ(ModeOf(dir / "real.json"), 0604u);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"config.json", "real.json"}));
}

TEST(ReadFile, ReadsWholeFilesAndFailsOtherwise) {
  TempDir dir;
  std::string big(1 << 20, 'z');
  // A zero byte in the middle of 1 MiB of data checks that reading does not stop at a NUL.
  big[12345] = '\0';
  std::ofstream(dir / "big", std::ios::binary) << big;
  const auto [data, err] = fs::ReadFile(dir / "big");
  EXPECT_FALSE(err);
  EXPECT_TRUE(data == big);

  EXPECT_EQ(fs::ReadFile(dir / "missing").second.message(),
            "open " + (dir / "missing") + ": no such file or directory");
  // On Linux, opening a folder for reading succeeds, so the failure is reported by the read step.
  EXPECT_EQ(fs::ReadFile(dir.path().string()).second.message(),
            "read " + dir.path().string() + ": is a directory");
}

TEST(Exists, AnyKindOfEntryCounts) {
  TempDir dir;
  std::ofstream(dir / "file") << "";
  stdfs::create_directory(dir / "folder");
  stdfs::create_symlink("nowhere", dir / "dangling");
  EXPECT_TRUE(fs::Exists(dir / "file"));
  EXPECT_TRUE(fs::Exists(dir / "folder"));
  EXPECT_FALSE(fs::Exists(dir / "missing"));
  // A dangling link counts as missing, so Exists judges the link's target.
  EXPECT_FALSE(fs::Exists(dir / "dangling"));
}

TEST(MakeDirs, CreatesParentsOwnerOnly) {
  TempDir dir;
  Umask mask(022);
  const std::string path = dir / "a/b/c";
  // Every level that gets created, including the intermediate a and b, gets mode 0700.
  ASSERT_FALSE(fs::MakeDirs(path, 0700));
  EXPECT_EQ(ModeOf(dir / "a"), 0700u);
  EXPECT_EQ(ModeOf(path), 0700u);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  // The folder already exists, so the call succeeds and leaves its mode 0755 alone.
  EXPECT_FALSE(fs::MakeDirs(path, 0700));
  EXPECT_EQ(ModeOf(path), 0755u) << "an existing folder is left alone";
  std::ofstream(dir / "file") << "";
  // A regular file cannot be a folder, whether it is on the path or is the target itself, so both
  // calls return an error, which tests as true.
  EXPECT_TRUE(fs::MakeDirs(dir / "file/sub", 0700));
  EXPECT_TRUE(fs::MakeDirs(dir / "file", 0700));
}

TEST(UserConfigDir, FollowsXdgThenHome) {
  {
    EnvVar xdg("XDG_CONFIG_HOME", "/x/conf");
    EnvVar home("HOME", "/home/u");
    // XDG_CONFIG_HOME is used when it is set and not empty.
    EXPECT_EQ(fs::UserConfigDir().first, "/x/conf");
  }
  {
    // An empty XDG_CONFIG_HOME counts as unset, so the result falls back to HOME followed by
    // .config.
    EnvVar xdg("XDG_CONFIG_HOME", "");
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(fs::UserConfigDir().first, "/home/u/.config");
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    EnvVar home("HOME", "");
    // With XDG_CONFIG_HOME unset and HOME empty there is nothing to build on, so the call returns
    // an error.
    EXPECT_TRUE(fs::UserConfigDir().second);
  }
}

TEST(Join, CleansTheResult) {
  struct {
    std::string dir, name, want;
  } const cases[] = {
      {"", "VantelorixAgent", "VantelorixAgent"},
      {"/home/u/.config", "VantelorixAgent", "/home/u/.config/VantelorixAgent"},
      {"/x//y/", "f", "/x/y/f"},
      {"/x/./y/../z", "f", "/x/z/f"},
      {"/..", "f", "/f"},
      {"rel/..", "f", "f"},
      {"../up", "f", "../up/f"},
      {"a", "", "a"},
  };
  // Each case traces the cleaning. In /x/./y/../z the dot is dropped and .. cancels y, giving
  // /x/z. A .. at the root stays at the root. A leading .. in a relative path is kept. An empty
  // name adds nothing.
  for (const auto& c : cases) EXPECT_EQ(fs::Join(c.dir, c.name), c.want) << c.dir;
}

}  // namespace
