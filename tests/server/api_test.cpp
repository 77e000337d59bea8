// The shared request pipeline: CORS wrapper, JSON replies, /health, method rules, body bounds.
#include "agent_fixture.h"

namespace agenttest {
namespace {

// Every path in the agent's route table. The preflight test loops over all of them.
const char* const kPaths[] = {"/health", "/pair", "/printers", "/print", "/status"};

// An empty origin means the request must get no Allow-Origin header at all. The other Allow
// headers and the Max-Age are expected on every call, and the credentials, expose and Vary headers
// on none.
void ExpectCors(const vx::test::Reply& r, std::string_view origin) {
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(r.HasHeader("Access-Control-Allow-Origin"), !origin.empty());
  EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
  EXPECT_EQ(r.Header("Access-Control-Max-Age"), "3600");
  for (const char* never :
       {"Access-Control-Allow-Credentials", "Access-Control-Expose-Headers", "Vary"}) {
    EXPECT_FALSE(r.HasHeader(never)) << never;
  }
}

using Api = AgentTest;

// Preflight answers do not depend on the token: even a disallowed origin with a bogus bearer gets
// 204, on both protocols.
TEST_F(Api, PreflightOnEveryPathIsAnsweredByTheCorsWrapper) {
  const Headers variants[] = {
      {},
      {{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Method", "POST"}},
      {{"Origin", "https://evil.example"}, {"Authorization", "Bearer nonsense"}},
  };
  for (bool http2 : {true, false}) {
    for (const char* path : kPaths) {
      for (const Headers& h : variants) {
        auto r = Call("OPTIONS", path, h, "", http2);
        SCOPED_TRACE(std::string(path) + (http2 ? " h2" : " h1"));
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(r.HasHeader("Content-Length"));
        // Origin is the first header of each variant, so only the second variant, the development
        // origin, counts as allowed.
        const bool allowed = !h.empty() && h[0].second == "http://localhost:3000";
        ExpectCors(r, allowed ? "http://localhost:3000" : "");
      }
    }
  }
}

TEST_F(Api, HealthWhileUnpairedShowsTheCode) {
  for (bool http2 : {true, false}) {
    auto r = Call("GET", "/health", {{"Origin", "https://app.vantelorix.com"}}, "", http2);
    EXPECT_EQ(r.status, 200);
    // 20 and 11 confirm which protocol version the request actually used.
    EXPECT_EQ(r.http_version, http2 ? 20 : 11);
    EXPECT_EQ(r.body, R"({"pairingCode":")" + Code() +
                          R"(","version":"1.0.0"})"
                          "\n");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    ExpectCors(r, "https://app.vantelorix.com");
  }
}

// Origins are compared as exact strings. A trailing slash, a change of case in scheme or host, an
// explicit default port, the numeric loopback, "null" and empty all fail to match, yet every
// request is still served with 200.
TEST_F(Api, OnlyExactAllowedOriginsAreEchoedAndOthersAreStillServed) {
  const std::pair<const char*, bool> origins[] = {
      {"https://app.vantelorix.com", true}, {"http://localhost:3000", true},
      {"http://localhost:3000/", false},    {"HTTP://localhost:3000", false},
      {"http://LOCALHOST:3000", false},     {"https://app.vantelorix.com:443", false},
      {"http://127.0.0.1:3000", false},     {"null", false},
      {"https://evil.example", false},      {"", false},
  };
  for (const auto& [origin, allowed] : origins) {
    auto r = Call("GET", "/health", {{"Origin", origin}});
    SCOPED_TRACE(origin);
    EXPECT_EQ(r.status, 200);
    ExpectCors(r, allowed ? origin : "");
  }
}

TEST_F(Api, HealthOncePairedShowsTheVersionAlone) {
  ASSERT_FALSE(PairNow().empty());
  auto r = Call("GET", "/health");
  EXPECT_EQ(r.status, 200);
  // Once paired, the code is no longer shown.
  EXPECT_EQ(r.body, "{\"version\":\"1.0.0\"}\n");
}

TEST_F(Api, WrongMethodsGet405AndHeadGetsNoBody) {
  // Method names are case-sensitive, so "get" is refused like the others. No Origin is sent, so
  // nothing is echoed.
  for (const char* method : {"POST", "PUT", "DELETE", "get"}) {
    auto r = Call(method, "/health");
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.body, ErrorBody("Method not allowed")) << method;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    ExpectCors(r, "");
  }
  auto head = Call("HEAD", "/health");
  EXPECT_EQ(head.status, 405);
  // HEAD also gets 405, but its reply carries no body.
  EXPECT_EQ(head.body, "");
}

// A trailing slash, different case, the root, a longer name or a subpath each miss the table. They
// get the plain-text 404 with no CORS headers, even for OPTIONS from an allowed origin, so the
// CORS wrapper covers exact route paths only.
TEST_F(Api, PathsOutsideTheTableGetThePlainNotFound) {
  for (const char* path : {"/health/", "/Health", "/", "/pairs", "/print/x"}) {
    for (const char* method : {"GET", "OPTIONS"}) {
      auto r = Call(method, path, {{"Origin", "http://localhost:3000"}});
      SCOPED_TRACE(std::string(method) + " " + path);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body, "404 page not found\n");
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin"));
    }
  }
}

TEST_F(Api, UncleanPathsAreRedirectedWithoutCorsHeaders) {
  auto r = Call("GET", "//health?x=1", {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(r.status, 301);
  // The double slash is cleaned by a redirect that keeps the query, and that redirect carries no
  // CORS headers.
  EXPECT_EQ(r.Header("Location"), "/health?x=1");
  EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin"));
}

// A wrong method with no token gets 401, not 405, because the token check runs before the method
// check. The 401 has no WWW-Authenticate challenge but still echoes the allowed origin.
TEST_F(Api, WrongMethodOnAPrinterPathWithoutTokenIsRefusedByTheTokenCheck) {
  for (const char* path : {"/printers", "/print", "/status"}) {
    auto r = Call("PUT", path, {{"Origin", "http://localhost:3000"}});
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, ErrorBody("Missing authorization")) << path;
    EXPECT_FALSE(r.HasHeader("WWW-Authenticate"));
    ExpectCors(r, "http://localhost:3000");
  }
}

TEST_F(Api, BodiesOverTheBoundAreRefusedWith413AndChangeNothing) {
  const std::string code = Code();
  // About 64 KiB of padding around a valid code. The bound must be below this size, since both
  // protocols refuse it.
  std::string big = R"({"code":")" + code + R"(","pad":")" + std::string(64 * 1024, 'x') + "\"}";
  for (bool http2 : {true, false}) {
    auto r = Call("POST", "/pair", {{"Origin", "http://localhost:3000"}}, big, http2);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, ErrorBody("Request body too large"));
    ExpectCors(r, "http://localhost:3000");
  }
  // The valid code inside the refused body was not spent.
  EXPECT_EQ(Code(), code);
  EXPECT_EQ(Call("GET", "/health").status, 200);  // the agent still serves
}

}  // namespace
}  // namespace agenttest
