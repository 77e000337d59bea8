/*
 * Tests Config::Pair and Config::ValidateToken on a record that SetUp loads fresh from an empty
 * ConfigHome. Pair accepts only the current code byte for byte. On success it returns a new token,
 * replaces the code and saves both, and a refused attempt changes nothing. A failed save still
 * pairs in memory but leaves the old file, so a reload restores the earlier state. Of many threads
 * pairing with one code, exactly one succeeds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "config/config.h"
#include "unit/config/config_home.h"
#include "unit/platform/file_helpers.h"

namespace {

namespace stdfs = std::filesystem;

// A token is "vxa_" plus 64 lowercase hex digits, 68 characters in all.
bool IsToken(const std::string& s) { return std::regex_match(s, std::regex("vxa_[0-9a-f]{64}")); }

class Pairing : public testing::Test {
 protected:
  // Load in SetUp creates and saves config.json, so every test starts from a saved, unpaired
  // record with a valid code.
  void SetUp() override {
    auto [c, err] = config::Load();
    ASSERT_FALSE(err) << err.message();
    cfg = std::move(c);
  }

  ConfigHome home;
  std::unique_ptr<config::Config> cfg;
};

TEST_F(Pairing, TheCurrentCodeGivesATokenOnce) {
  const std::string code = cfg->PairingCode;
  auto [token, err] = cfg->Pair(code);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(IsToken(token)) << token;
  EXPECT_EQ(cfg->APIToken, token);
  // A successful pairing spends the code and draws a new six-digit one, so the old code is refused
  // below.
  EXPECT_NE(cfg->PairingCode, code);
  EXPECT_TRUE(std::regex_match(cfg->PairingCode, std::regex("[0-9]{6}")));

  // Reloading shows that both the token and the new code reached the file.
  auto [loaded, load_err] = config::Load();
  ASSERT_FALSE(load_err);
  EXPECT_EQ(loaded->APIToken, token);
  EXPECT_EQ(loaded->PairingCode, cfg->PairingCode);

  auto [again, again_err] = cfg->Pair(code);
  EXPECT_EQ(again, "");
  ASSERT_TRUE(again_err);
  EXPECT_EQ(again_err.message(), "invalid pairing code");
}

TEST_F(Pairing, OnlyTheExactBytesMatch) {
  // The code is changed only in memory while the file keeps the generated one, so the file
  // comparison below shows refused attempts save nothing.
  cfg->PairingCode = "012345";
  const std::string file = Slurp(home.File("config.json"));
  for (const char* wrong :
       {"12345", " 012345", "012345 ", "", "0123456", "01234", "012346", "０12345"}) {
    // Each near miss must fail: shorter, padded, longer, one digit off, empty, or a non-ASCII
    // digit in place of an ASCII one.
    auto [token, err] = cfg->Pair(wrong);
    EXPECT_TRUE(err) << "'" << wrong << "'";
    EXPECT_EQ(token, "");
  }
  EXPECT_EQ(cfg->PairingCode, "012345");
  EXPECT_EQ(cfg->APIToken, "");
  EXPECT_EQ(Slurp(home.File("config.json")), file) << "a refused pairing saves nothing";
  // The second member is the error; the refused attempts did not spend the code.
  EXPECT_FALSE(cfg->Pair("012345").second) << "the code stays valid";
}

TEST_F(Pairing, TokensAreCheckedExactly) {
  for (const std::string& any : {std::string(), std::string("vxa_"), std::string(68, '0')}) {
    // Before pairing APIToken is empty, yet even the empty string must not validate.
    EXPECT_FALSE(cfg->ValidateToken(any)) << "unpaired: '" << any << "'";
  }
  const std::string first = cfg->Pair(cfg->PairingCode).first;
  EXPECT_TRUE(cfg->ValidateToken(first));
  std::string upper = first;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& wrong :
       {upper, " " + first, first + " ", first.substr(0, 67), first + "0", std::string()}) {
    // The comparison is exact: case changes, padding, truncation to 67 characters, an extra
    // character and empty all fail.
    EXPECT_FALSE(cfg->ValidateToken(wrong)) << "'" << wrong << "'";
  }

  const std::string second = cfg->Pair(cfg->PairingCode).first;
  EXPECT_NE(second, first);
  EXPECT_TRUE(cfg->ValidateToken(second));
  // Each successful pairing replaces the stored token, so only the latest one validates.
  EXPECT_FALSE(cfg->ValidateToken(first)) << "re-pairing replaces the token";
}

TEST_F(Pairing, AnUnwritableFileStillPairsUntilRestart) {
  // A folder in place of config.json: it can be neither written nor read back.
  stdfs::remove(home.File("config.json"));
  // With a folder at config.json the save inside Pair fails, but Pair still succeeds and the token
  // works in memory.
  stdfs::create_directory(home.File("config.json"));
  auto [token, err] = cfg->Pair(cfg->PairingCode);
  ASSERT_FALSE(err);
  EXPECT_TRUE(cfg->ValidateToken(token));

  auto [restarted, load_err] = config::Load();
  ASSERT_FALSE(load_err);
  // The reload cannot read the folder, so it makes a new unpaired record, and the token is gone.
  EXPECT_FALSE(restarted->ValidateToken(token));
}

TEST_F(Pairing, AFailedSaveKeepsTheOldFileSoARestartBringsBackTheOldState) {
  const std::string old_code = cfg->PairingCode;
  const std::string old_file = Slurp(home.File("config.json"));

  // Root-proof: a file-size limit of zero bytes makes the save fail.
  std::pair<std::string, platform::Error> paired;
  {
    // NoFileGrowth keeps the zero size limit only inside this block, so only the save within Pair
    // is affected.
    NoFileGrowth no_growth;
    ASSERT_TRUE(no_growth.ok());
    paired = cfg->Pair(old_code);
  }
  auto& [token, err] = paired;

  ASSERT_FALSE(err);
  EXPECT_TRUE(IsToken(token));
  EXPECT_TRUE(cfg->ValidateToken(token)) << "valid until restart";
  // The failed save leaves the old file whole rather than truncated.
  EXPECT_EQ(Slurp(home.File("config.json")), old_file);

  auto [restarted, load_err] = config::Load();
  ASSERT_FALSE(load_err);
  EXPECT_FALSE(restarted->ValidateToken(token));
  EXPECT_EQ(restarted->PairingCode, old_code);
  EXPECT_FALSE(restarted->Pair(old_code).second) << "the spent code is valid again";
}

TEST_F(Pairing, OfManySimultaneousPairingsWithOneCodeExactlyOneSucceeds) {
  const std::string code = cfg->PairingCode;
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<std::string> tokens(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      tokens[i] = cfg->Pair(code).first;
    });
  }
  // Readers run alongside and must never see a half-made pairing.
  std::thread reader([&] {
    // The result is discarded; these calls only add reads that run alongside the pairings.
    for (int i = 0; i < 1000; ++i) (void)cfg->ValidateToken(code);
  });
  for (auto& t : threads) t.join();
  reader.join();

  int winners = 0;
  std::string winner;
  // Losing calls return an empty token, so each non-empty entry counts as a winner.
  for (const std::string& t : tokens) {
    if (!t.empty()) {
      ++winners;
      winner = t;
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(cfg->ValidateToken(winner));
  auto [loaded, err] = config::Load();
  ASSERT_FALSE(err);
  EXPECT_EQ(loaded->APIToken, winner);
}

TEST(GenerateToken, PrefixAndSixtyFourLowerCaseHexDigits) {
  const std::string a = config::generateToken();
  const std::string b = config::generateToken();
  EXPECT_TRUE(IsToken(a)) << a;
  EXPECT_EQ(a.size(), 68u);
  // Two different draws show the generator is not constant.
  EXPECT_NE(a, b);
}

}  // namespace
