// POST /pair and the bearer-token wrapper.
#include <filesystem>

#include "agent_fixture.h"
#include "e2e/agent_process.h"

namespace agenttest {
namespace {

namespace fs = std::filesystem;
using Pair = AgentTest;

TEST_F(Pair, OriginDecidesWhetherAPageMayPair) {
  const std::pair<const char*, bool> origins[] = {
      {"http://localhost:3000/", false}, {"HTTP://LOCALHOST:3000", false},     {"null", false},
      {"https://evil.example", false},   {"https://app.vantelorix.com", true},
  };
  for (const auto& [origin, allowed] : origins) {
    // The code is read again on each pass because the allowed origin's successful pairing replaces
    // it.
    const std::string code = Code();
    auto r = Call("POST", "/pair", {{"Origin", origin}}, R"({"code":")" + code + R"("})");
    SCOPED_TRACE(origin);
    if (allowed) {
      EXPECT_EQ(r.status, 200);
      EXPECT_NE(Code(), code);
    } else {
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.body, ErrorBody("Origin not allowed"));
      // The refusal still passes through the CORS wrapper, as its Max-Age header shows.
      EXPECT_EQ(r.Header("Access-Control-Max-Age"), "3600");
      EXPECT_EQ(Code(), code);  // the code is not spent
    }
  }
  // The development origin, and a native client without any Origin, pair as well.
  EXPECT_EQ(Call("POST", "/pair", {{"Origin", "http://localhost:3000"}},
                 R"({"code":")" + Code() + R"("})")
                .status,
            200);
  EXPECT_EQ(Call("POST", "/pair", {}, R"({"code":")" + Code() + R"("})").status, 200);
}

// Malformed JSON, or a code that is a number or a boolean, gives 400. Well-formed JSON without a
// matching string code gives 403, including invalid UTF-8, null and a missing field. The field
// name matches regardless of case, and extra fields and text after the object are ignored.
TEST_F(Pair, BodiesAreReadByTheRequestBodyRule) {
  struct Case {
    std::string body;
    int status;
    const char* message;  // null: success
  };
  const std::string code = Code();
  // The one successful case must stay last, because it spends the code that all the earlier cases
  // keep intact.
  const Case cases[] = {
      {"", 400, "Invalid request body"},
      {"   \n", 400, "Invalid request body"},
      {R"({"code":)" + code + "}", 400, "Invalid request body"},      // a number
      {R"({"code":")" + code + R"(")", 400, "Invalid request body"},  // cut short
      {R"(["code"])", 400, "Invalid request body"},
      {R"("code")", 400, "Invalid request body"},
      {R"({"code":true})", 400, "Invalid request body"},
      {"{\"code\":\"\xff\"}", 403, "Invalid pairing code"},
      {"null", 403, "Invalid pairing code"},
      {"{}", 403, "Invalid pairing code"},
      {R"({"code":null})", 403, "Invalid pairing code"},
      {R"({"code":" )" + code + R"("})", 403, "Invalid pairing code"},
      {R"({"code":")" + code.substr(1) + R"("})", 403, "Invalid pairing code"},
      {R"({"CODE":")" + code + R"(","extra":[1,{"a":2}]} trailing {garbage)", 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Call("POST", "/pair", {}, c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.message) {
      EXPECT_EQ(r.body, ErrorBody(c.message));
      EXPECT_EQ(Code(), code);
    }
  }
}

TEST_F(Pair, ACodeWorksOnceAndThePairingIsSaved) {
  const std::string code = Code();
  const std::string body = R"({"code":")" + code + R"("})";
  auto first = Call("POST", "/pair", {}, body);
  ASSERT_EQ(first.status, 200);
  // The token is 68 characters: the body is {"token":""} plus 68 characters plus the newline.
  ASSERT_EQ(first.body.size(), std::string(R"({"token":""})").size() + 68 + 1);
  // 10 is the length of {"token":" . The 68 characters are "vxa_" followed by 64 lowercase hex
  // digits.
  const std::string token = first.body.substr(10, 68);
  EXPECT_TRUE(token.starts_with("vxa_"));
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 4), std::string::npos);

  auto second = Call("POST", "/pair", {}, body);
  EXPECT_EQ(second.status, 403);
  EXPECT_EQ(second.body, ErrorBody("Invalid pairing code"));

  const std::string saved = e2e::ReadFile(fs::path(home_) / "VantelorixAgent" / "config.json");
  // The file is saved as indented JSON holding the token and the new code, alongside the autoStart
  // and port values of the fresh config.
  EXPECT_EQ(saved, "{\n  \"apiToken\": \"" + token + "\",\n  \"pairingCode\": \"" + Code() +
                       "\",\n  \"autoStart\": true,\n  \"port\": 9111\n}");
  EXPECT_NE(Code(), code);
}

TEST_F(Pair, AuthorizationValues) {
  EXPECT_EQ(Call("GET", "/status", Bearer("vxa_" + std::string(64, '0'))).body,
            ErrorBody("Invalid token"));  // nothing is valid before the first pairing

  const std::string token = PairNow();
  ASSERT_FALSE(token.empty());
  std::string upper = token;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // Only the exact scheme "Bearer " followed by the token counts. A lowercase scheme, a bare
  // scheme or another scheme is treated as missing. An extra space, changed case, one character
  // short or one extra makes the token invalid. The header name matches regardless of case, and
  // when the header is repeated the first value is used.
  const std::pair<Headers, const char*> cases[] = {
      {{}, "Missing authorization"},
      {{{"Authorization", "bearer " + token}}, "Missing authorization"},
      {{{"Authorization", "Bearer"}}, "Missing authorization"},
      {{{"Authorization", "Basic " + token}}, "Missing authorization"},
      {{{"Authorization", "Bearer  " + token}}, "Invalid token"},
      {{{"Authorization", "Bearer " + upper}}, "Invalid token"},
      {{{"Authorization", "Bearer " + token.substr(0, 67)}}, "Invalid token"},
      {{{"Authorization", "Bearer " + token + "0"}}, "Invalid token"},
      {{{"Authorization", "Bearer " + token}}, nullptr},
      {{{"authorization", "Bearer " + token}}, nullptr},
      {{{"Authorization", "Bearer " + token}, {"Authorization", "Bearer x"}}, nullptr},
  };
  for (const auto& [headers, message] : cases) {
    SCOPED_TRACE(headers.empty() ? "(none)" : headers[0].second);
    auto r = Call("GET", "/status", headers);
    if (message) {
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body, ErrorBody(message));
    } else {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "{\"printerStatus\":\"offline\"}\n");
    }
  }
}

TEST_F(Pair, RepairingRefusesThePreviousToken) {
  const std::string old = PairNow();
  const std::string fresh = PairNow();
  ASSERT_NE(old, fresh);
  // Each pairing replaces the token, so the earlier token is refused.
  EXPECT_EQ(Call("GET", "/status", Bearer(old)).status, 401);
  EXPECT_EQ(Call("GET", "/status", Bearer(fresh)).status, 200);
}

// Replacing config.json with a directory makes the save fail. The pairing still takes effect in
// memory, so the token works while this server runs.
TEST_F(Pair, AFailedSaveLeavesAWorkingTokenUntilRestart) {
  const fs::path file = fs::path(home_) / "VantelorixAgent" / "config.json";
  const std::string before = e2e::ReadFile(file);
  const std::string code = Code();
  fs::remove(file);
  fs::create_directory(file);  // cannot be opened for writing, not even by root

  const std::string token = PairNow();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Call("GET", "/status", Bearer(token)).status, 200);
  EXPECT_TRUE(fs::is_directory(file));

  // After a restart the previous state applies again: the code is valid, the token is not.
  fs::remove(file);
  // The original file is restored, so Load sees the state from before the pairing: the old code,
  // and no valid token.
  e2e::WriteFile(file, before);
  auto [reloaded, err] = config::Load();
  ASSERT_FALSE(err);
  EXPECT_EQ(reloaded->PairingCode, code);
  EXPECT_FALSE(reloaded->ValidateToken(token));
}

// 24 POSTs with the same code are sent at once, first multiplexed over one HTTP/2 connection and
// then over separate connections. Checking and replacing the code must happen as one step, so
// exactly one wins and 23 get the invalid-code 403.
TEST_F(Pair, OfManySimultaneousPairingsWithOneCodeExactlyOneSucceeds) {
  for (bool oneConnection : {true, false}) {
    // The code is read again each round because the first round spends it.
    const std::string body = R"({"code":")" + Code() + R"("})";
    std::vector<vx::test::FetchRequest> requests(24, Req("POST", "/pair", {}, body));
    auto all = vx::test::FetchAll(requests, oneConnection);
    int ok = 0, refused = 0;
    for (const auto& r : all.replies) {
      ok += r.status == 200;
      refused += r.status == 403 && r.body == ErrorBody("Invalid pairing code");
    }
    EXPECT_EQ(ok, 1) << (oneConnection ? "one HTTP/2 connection" : "separate connections");
    EXPECT_EQ(refused, 23);
    if (oneConnection) {
      EXPECT_EQ(all.connections, 1);
    }
  }
}

}  // namespace
}  // namespace agenttest
