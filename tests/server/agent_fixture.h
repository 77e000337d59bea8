/*
 * Starts the agent's server in-process for each test, with its configuration kept in a fresh
 * temporary folder, and gives helpers that send HTTPS requests to it. SetUp points XDG_CONFIG_HOME
 * at that folder before config::Load and config::EnsureTLS, so the loaded config and the
 * certificate the client trusts both live there. Req and Call build requests against srv_'s chosen
 * port. Code reads the pairing code under the config mutex, and PairNow spends that code to obtain
 * a token. TearDown destroys the server before clearing the discovery cache and deleting the
 * folder.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "fake_printer.h"
#include "netns.h"
#include "printer/internal.h"
#include "server/agent.h"
#include "support/http/client.h"
#include "support/http/test_cert.h"

namespace agenttest {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The agent's routes served in-process on an ephemeral port of 127.0.0.1, with a configuration
// folder of its own (first start: unpaired, fresh code, a new certificate) and an empty
// discovery cache.
class AgentTest : public ::testing::Test {
 protected:
  // The order matters: the environment variable must be set before Load and EnsureTLS, or they
  // would use the real user folder. The cache is reset before start so printers found by an
  // earlier test are not reported.
  void SetUp() override {
    ASSERT_TRUE(vxtest::ForeignInterfaces().empty()) << "not in a private network namespace";
    home_ = vx::test::MakeTempDir();
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    auto [c, err] = config::Load();
    ASSERT_FALSE(err) << err.message();
    cfg_ = std::move(c);
    ASSERT_FALSE(config::EnsureTLS());
    printer::internal::ResetCache();
    // Port 0 lets the OS choose a free port, which helpers read back through srv_->port().
    auto [srv, serr] = server::start(*cfg_, "localhost:0");
    ASSERT_FALSE(serr) << serr.message();
    srv_ = std::move(srv);
  }

  void TearDown() override {
    // The server goes first, before the cache and the folder it may use are cleared.
    srv_.reset();
    printer::internal::ResetCache();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  vx::test::FetchRequest Req(std::string method, std::string_view path, Headers headers = {},
                             std::string body = "", bool http2 = true) const {
    vx::test::FetchRequest r;
    r.method = std::move(method);
    r.url = "https://localhost:" + std::to_string(srv_->port()) + std::string(path);
    r.headers = std::move(headers);
    // A body is sent when one is given, and a POST always sends one, even an empty one, so an
    // empty POST still reaches the body rule.
    r.send_body = !body.empty() || r.method == "POST";
    r.body = std::move(body);
    r.http2 = http2;
    // Trusts the certificate that EnsureTLS wrote into the temporary config folder.
    r.ca_file = config::CertPath();
    return r;
  }

  vx::test::Reply Call(std::string method, std::string_view path, Headers headers = {},
                       std::string body = "", bool http2 = true) const {
    return vx::test::Fetch(
        Req(std::move(method), path, std::move(headers), std::move(body), http2));
  }

  // The lock is needed because a successful pairing, handled on the server's thread, replaces the
  // code.
  std::string Code() const {
    std::lock_guard lock(cfg_->mu);
    return cfg_->PairingCode;
  }

  // Pairs with the current code and returns the token.
  std::string PairNow() {
    auto reply = Call("POST", "/pair", {}, R"({"code":")" + Code() + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string prefix = R"({"token":")";
    // Expects {"token":"…"} plus a newline; the last 3 characters are the closing quote, the brace
    // and the newline. A body of any other shape gives "", which callers assert against.
    if (!reply.body.starts_with(prefix) || reply.body.size() < prefix.size() + 3) return "";
    return reply.body.substr(prefix.size(), reply.body.size() - prefix.size() - 3);
  }

  static Headers Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  std::string home_;
  std::unique_ptr<config::Config> cfg_;
  std::unique_ptr<platform::https::Server> srv_;
};

// The message is inserted without escaping, so this matches only messages that have no quotes or
// backslashes.
inline std::string ErrorBody(std::string_view message) {
  return R"({"error":")" + std::string(message) + "\"}\n";
}

}  // namespace agenttest
