/*
 * Exercises config::ConfigDir, config::Load and Config::Save against a fresh XDG_CONFIG_HOME for
 * each test. The tests check folder and file modes, the exact bytes Save writes, which inputs make
 * Load fail without touching the file, and which missing values Load fills in without saving. They
 * also check the pairing-code generator. Each ConfigStore test owns a ConfigHome, so no file
 * outlives its test. The last test instead changes HOME, XDG_CONFIG_HOME and the working directory
 * by hand and puts them back at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "config/config.h"
#include "unit/config/config_home.h"
#include "unit/platform/file_helpers.h"

namespace {

namespace stdfs = std::filesystem;

// Writes `text` exactly as given, creating parent folders first, so a test can plant any bytes,
// including broken JSON, as config.json.
void Put(const std::string& path, const std::string& text) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// regex_match must cover the whole string, so "12345", "1234567" and " 12345" are all rejected.
bool IsCode(const std::string& s) { return std::regex_match(s, std::regex("[0-9]{6}")); }

// Builds the exact bytes Save is expected to write: two-space indent, keys in this order, and no
// trailing newline after the closing brace.
std::string Layout(const std::string& token, const std::string& code, bool auto_start,
                   long long port) {
  return "{\n  \"apiToken\": \"" + token + "\",\n  \"pairingCode\": \"" + code +
         "\",\n  \"autoStart\": " + (auto_start ? "true" : "false") +
         ",\n  \"port\": " + std::to_string(port) + "\n}";
}

class ConfigStore : public testing::Test {
 protected:
  ConfigHome home;
};

TEST_F(ConfigStore, ConfigDirIsMadeOwnerOnlyAtEveryCall) {
  // Under a 022 mask a folder made with default permissions would be 0755, so seeing 0700 shows
  // the mode is set by the code, not left to the mask.
  const mode_t old_mask = ::umask(022);
  EXPECT_EQ(config::ConfigDir(), home.Dir());
  struct stat st;
  ASSERT_EQ(::stat(home.Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Removing the folder and calling again shows ConfigDir recreates it on every call, not just the
  // first.
  stdfs::remove(home.Dir());
  EXPECT_EQ(config::ConfigDir(), home.Dir());
  EXPECT_TRUE(stdfs::is_directory(home.Dir()));
  ::umask(old_mask);
}

TEST_F(ConfigStore, FirstStartCreatesAndSavesANewRecord) {
  const mode_t old_mask = ::umask(022);
  // With no config.json yet, Load must make a record with a generated code and save it. The mask
  // is put back right away, so the mode checked below comes from that first save.
  auto [c, err] = config::Load();
  ::umask(old_mask);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->APIToken, "");
  EXPECT_TRUE(IsCode(c->PairingCode)) << c->PairingCode;
  EXPECT_TRUE(c->AutoStart);
  EXPECT_EQ(c->Port, 9111);
  EXPECT_EQ(Slurp(home.File("config.json")), Layout("", c->PairingCode, true, 9111));
  struct stat st;
  ASSERT_EQ(::stat(home.File("config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next start reads the same code back.
  auto [again, again_err] = config::Load();
  ASSERT_FALSE(again_err);
  EXPECT_EQ(again->PairingCode, c->PairingCode);
}

TEST_F(ConfigStore, UnreadableFileGivesANewUnpairedRecordAndTheSaveFailureIsIgnored) {
  // A folder in place of the file: it can be neither read nor written.
  stdfs::create_directories(home.File("config.json"));
  // The folder at config.json cannot be read, yet Load still succeeds and hands back a new
  // unpaired record.
  auto [c, err] = config::Load();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(c->APIToken, "");
  EXPECT_TRUE(IsCode(c->PairingCode));
  EXPECT_TRUE(c->AutoStart);
  EXPECT_EQ(c->Port, 9111);
  EXPECT_TRUE(stdfs::is_directory(home.File("config.json")));

  const platform::Error save_err = c->Save();
  ASSERT_TRUE(save_err);
  // Save reports the failure with the path and a lowercase reason, and leaves the folder in place.
  EXPECT_EQ(save_err.message(), "open " + home.File("config.json") + ": is a directory");
}

TEST_F(ConfigStore, SaveAndLoadRoundTripByteForByte) {
  config::Config c;
  // The token mixes HTML-significant characters, a multibyte sequence, a quote, a backslash and a
  // newline. The expected file shows each written as an escape, and the reload must give the
  // original bytes back.
  c.APIToken = "vxa_<&>\xE2\x80\xA8\"\\\n";
  c.PairingCode = "012345";
  c.AutoStart = false;
  // A negative port is written and read back unchanged, so neither Save nor Load checks the range.
  c.Port = -70000;
  ASSERT_FALSE(c.Save());
  EXPECT_EQ(Slurp(home.File("config.json")),
            Layout("vxa_\\u003c\\u0026\\u003e\\u2028\\\"\\\\\\n", "012345", false, -70000));

  auto [loaded, err] = config::Load();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(loaded->APIToken, c.APIToken);
  EXPECT_EQ(loaded->PairingCode, "012345");
  EXPECT_FALSE(loaded->AutoStart);
  EXPECT_EQ(loaded->Port, -70000);
}

TEST_F(ConfigStore, DecodingErrorsFailTheLoad) {
  // Each case fails for a different reason: empty or truncated text, data after the object, a
  // byte-order mark, a non-object top level, a string, fraction or exponent as the port, a port
  // one past the signed 64-bit maximum, and wrong types for the other keys.
  const std::string cases[] = {
      "",
      "{\"apiToken\": \"",
      Layout("", "123456", true, 9111) + "x",
      Layout("", "123456", true, 9111) + "{}",
      "\xEF\xBB\xBF" + Layout("", "123456", true, 9111),
      "[]",
      "{\"port\": \"9111\"}",
      "{\"port\": 9111.5}",
      "{\"port\": 1e3}",
      "{\"port\": 9223372036854775808}",
      "{\"autoStart\": 1}",
      "{\"pairingCode\": 123456}",
      "{\"apiToken\": {}}",
  };
  for (const std::string& text : cases) {
    Put(home.File("config.json"), text);
    auto [c, err] = config::Load();
    EXPECT_TRUE(err) << text;
    EXPECT_FALSE(c) << text;
    // The file is read back after each failed load to show Load never replaces a file it could not
    // decode.
    EXPECT_EQ(Slurp(home.File("config.json")), text) << "a bad file is never overwritten";
  }
}

TEST_F(ConfigStore, MissingValuesAreFilledInMemoryOnly) {
  // A null top level and null values count as missing, as do an empty code and a zero port. A
  // missing autoStart gives false here, unlike the true a brand-new record gets.
  struct {
    std::string text;
    bool auto_start;
    long long port;
  } const cases[] = {
      {"{}", false, 9111},
      {" null \n", false, 9111},
      {"{\"pairingCode\": \"\", \"port\": 0, \"autoStart\": true}", true, 9111},
      {"{\"pairingCode\": null, \"port\": null}", false, 9111},
  };
  for (const auto& c : cases) {
    Put(home.File("config.json"), c.text);
    auto [first, err] = config::Load();
    ASSERT_FALSE(err) << c.text << ": " << err.message();
    EXPECT_EQ(first->APIToken, "");
    EXPECT_TRUE(IsCode(first->PairingCode));
    EXPECT_EQ(first->AutoStart, c.auto_start);
    EXPECT_EQ(first->Port, c.port);
    // The filled-in code and port exist only in the returned record; the file keeps its original
    // text.
    EXPECT_EQ(Slurp(home.File("config.json")), c.text) << "not saved";
  }
}

TEST_F(ConfigStore, StoredValuesAreTakenAsTheyStand) {
  // Keys match whatever their case, and the later of two "port" keys wins. Unknown keys are
  // skipped, and a port above 65535 is kept.
  Put(home.File("config.json"),
      "{\"APITOKEN\": \"tok\", \"PairingCode\": \" 12\", \"port\": 0, \"port\": 100000, "
      "\"extra\": [1, {\"a\": null}], \"autostart\": true}");
  auto [c, err] = config::Load();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(c->APIToken, "tok");
  EXPECT_EQ(c->PairingCode, " 12");
  EXPECT_EQ(c->Port, 100000);
  EXPECT_TRUE(c->AutoStart);
  // Saving rewrites the record with the standard key names in the fixed layout.
  ASSERT_FALSE(c->Save());
  EXPECT_EQ(Slurp(home.File("config.json")), Layout("tok", " 12", true, 100000))
      << "unknown keys are gone after a save";
}

TEST_F(ConfigStore, SaveKeepsTheModeOfAnExistingFile) {
  Put(home.File("config.json"), "{}");
  // The existing file is set to 0644 first. After Save it must still be 0644, not the 0600 a new
  // file gets.
  ASSERT_EQ(::chmod(home.File("config.json").c_str(), 0644), 0);
  config::Config c;
  c.PairingCode = "000001";
  ASSERT_FALSE(c.Save());
  struct stat st;
  ASSERT_EQ(::stat(home.File("config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The folder holds only config.json afterwards, so no temporary file from the save is left
  // behind.
  EXPECT_EQ(stdfs::directory_iterator(home.Dir())->path().filename(), "config.json");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home.Dir()), stdfs::directory_iterator()), 1);
}

TEST(GenerateCode, SixDigitsWithLeadingZerosKept) {
  // Over 2000 draws every code must be six digits. At least one leading zero shows the padding is
  // kept. More than 1900 distinct values rule out a constant or narrow generator.
  bool leading_zero = false;
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string code = config::generateCode();
    ASSERT_TRUE(IsCode(code)) << code;
    leading_zero = leading_zero || code[0] == '0';
    seen.insert(code);
  }
  EXPECT_TRUE(leading_zero);
  EXPECT_GT(seen.size(), 1900u);
}

TEST(ConfigDirWithoutAUserFolder, IsTheFolderNameInTheWorkingDirectory) {
  TempDir work;
  const auto old_cwd = stdfs::current_path();
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // The old values are copied into strings before setenv and unsetenv run, since those calls may
  // invalidate the pointers getenv returned.
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "", 1);
  stdfs::current_path(work.path());

  // With XDG_CONFIG_HOME unset and HOME empty, ConfigDir falls back to a bare relative name. The
  // test moves into a temporary folder first, so the folder and file land there.
  EXPECT_EQ(config::ConfigDir(), "VantelorixAgent");
  EXPECT_TRUE(stdfs::is_directory(work / "VantelorixAgent"));
  auto [c, err] = config::Load();
  EXPECT_FALSE(err);
  EXPECT_TRUE(stdfs::exists(work / "VantelorixAgent/config.json"));

  // Only EXPECT checks come before this, so the restore always runs, and later tests see the
  // original environment and working directory.
  stdfs::current_path(old_cwd);
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
