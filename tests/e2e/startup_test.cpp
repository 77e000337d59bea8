// The built agent, started as a user would start it: console bytes, log lines, files it makes,
// and the ways start-up ends the process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "e2e/agent_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kPort = 9111;  // free: every test binary runs in a network namespace of its own

std::string Frame(const char* left, const char* right) {
  std::string s = left;
  for (int i = 0; i < 40; ++i) s += "─";
  return s + right + "\n";
}

std::string Banner(const fs::path& home, const std::string& port, const std::string& code) {
  std::string s = Frame("┌", "┐");
  s += "│  VX  VantelorixAgent v1.0.0              │\n";
  s += "│  HTTPS server on localhost:" + port + "       │\n";
  s += "│  Config: " + (home / "VantelorixAgent").string() + "  │\n";
  s += Frame("└", "┘");
  if (!code.empty()) {
    s += "\n  Pairing code: " + code + "\n  Enter this code in Vantelorix to connect.\n";
  }
  return s + "\n  Press Ctrl+C to stop.\n\n";
}

// "YYYY/MM/DD HH:MM:SS file.cpp:NN: " in front of `message`.
std::string LogLine(const std::string& file, const std::string& message) {
  return R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + file + R"(:\d+: )" + message + "\n";
}

std::string ConfigJson(const std::string& token, const std::string& code, const std::string& port) {
  return "{\n  \"apiToken\": \"" + token + "\",\n  \"pairingCode\": \"" + code +
         "\",\n  \"autoStart\": true,\n  \"port\": " + port + "\n}";
}

// Sends `bytes` to the agent and returns all it answers until it closes the connection.
// `localPort`, when given, receives the port the connection came from.
std::string Exchange(const std::string& bytes, int* localPort = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size())) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    if (localPort) *localPort = ntohs(local.sin_port);
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
  }
  close(fd);
  return answer;
}

TEST(Startup, FirstStartMakesConfigAndCertificateAndShowsTheCode) {
  TempDir home;
  AgentProcess agent(home.path());
  ASSERT_TRUE(agent.WaitForPort(kPort)) << agent.Stderr();

  const fs::path dir = home.path() / "VantelorixAgent";
  const std::string config = ReadFile(dir / "config.json");
  std::smatch m;
  const std::regex layout(
      R"re(\{\n  "apiToken": "",\n  "pairingCode": "(\d{6})",\n  "autoStart": true,\n  "port": 9111\n\})re");
  ASSERT_TRUE(std::regex_match(config, m, layout)) << config;
  EXPECT_EQ(agent.Stdout(), Banner(home.path(), "9111 ", m[1]));
  EXPECT_TRUE(
      std::regex_match(agent.Stderr(), std::regex(LogLine("routes.cpp",
                                                          "VantelorixAgent v1\\.0\\.0 starting on "
                                                          "https://localhost:9111"))))
      << agent.Stderr();

  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir / "key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(ReadFile(dir / "cert.pem").starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(ReadFile(dir / "key.pem").starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
}

TEST(Startup, PairedAgentShowsNoPairingLinesAndKeepsItsFiles) {
  TempDir home;
  const fs::path dir = home.path() / "VantelorixAgent";
  fs::create_directories(dir);
  const std::string config = ConfigJson("vxa_" + std::string(64, 'a'), "012345", "9111");
  WriteFile(dir / "config.json", config);

  AgentProcess agent(home.path());
  ASSERT_TRUE(agent.WaitForPort(kPort)) << agent.Stderr();
  EXPECT_EQ(agent.Stdout(), Banner(home.path(), "9111 ", ""));
  EXPECT_EQ(ReadFile(dir / "config.json"), config);
}

TEST(Startup, PlainHttpOnTheTlsPortGetsTheShortAnswerAndNoLogLine) {
  TempDir home;
  AgentProcess agent(home.path());
  ASSERT_TRUE(agent.WaitForPort(kPort)) << agent.Stderr();
  int port = 0;
  EXPECT_EQ(Exchange("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n", &port),
            "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n");
  // A garbled connection is logged at once; give a wrong log line the time to show up.
  EXPECT_EQ(Exchange("garbage\r\n\r\n"), "");
  std::string err;
  for (int i = 0; i < 100 && err.find("garbage") == std::string::npos &&
                  err.find("first record") == std::string::npos;
       ++i) {
    usleep(20000);
    err = agent.Stderr();
  }
  EXPECT_EQ(err.find("127.0.0.1:" + std::to_string(port) + ":"), std::string::npos) << err;
}

TEST(Startup, FailedHandshakeIsLogged) {
  TempDir home;
  AgentProcess agent(home.path());
  ASSERT_TRUE(agent.WaitForPort(kPort)) << agent.Stderr();

  EXPECT_EQ(Exchange("hello there, not TLS\r\n\r\n"), "");
  std::string err;
  for (int i = 0; i < 100 && err.find("handshake") == std::string::npos; ++i) {
    usleep(20000);
    err = agent.Stderr();
  }
  EXPECT_TRUE(std::regex_search(
      err, std::regex(LogLine(R"([a-z_]+\.cpp)",
                              R"(http: TLS handshake error from 127\.0\.0\.1:\d+: tls: first )"
                              R"(record does not look like a TLS handshake)"))))
      << err;
}

struct FatalCase {
  const char* name;
  // Prepares the configuration folder.
  void (*prepare)(const fs::path& dir);
  bool bannerShown;
  const char* port;  // as the banner shows it
  const char* log;   // the last log line, a pattern
};

class StartupFails : public ::testing::TestWithParam<FatalCase> {};

TEST_P(StartupFails, WithExitStatusOneAndALogLine) {
  const FatalCase& c = GetParam();
  TempDir home;
  const fs::path dir = home.path() / "VantelorixAgent";
  fs::create_directories(dir);
  c.prepare(dir);

  AgentProcess agent(home.path());
  EXPECT_EQ(agent.WaitExit(), 1);
  const std::string err = agent.Stderr();
  EXPECT_TRUE(std::regex_search(err, std::regex(c.log + std::string("\n$")))) << err;
  EXPECT_EQ(agent.Stdout(), c.bannerShown ? Banner(home.path(), c.port, "") : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFails,
    ::testing::Values(
        FatalCase{"UndecodableConfig",
                  [](const fs::path& dir) { WriteFile(dir / "config.json", "{\"port\": 9111"); },
                  false, "", R"(main\.cpp:\d+: Failed to load config: .+)"},
        FatalCase{"ConfigWithByteOrderMark",
                  [](const fs::path& dir) { WriteFile(dir / "config.json", "\xEF\xBB\xBF{}"); },
                  false, "", R"(main\.cpp:\d+: Failed to load config: .+)"},
        FatalCase{"PortOutOfRange",
                  [](const fs::path& dir) {
                    WriteFile(dir / "config.json", ConfigJson("vxa_x", "123456", "100000"));
                  },
                  true, "100000",
                  R"(starting on https://localhost:100000\n.*main\.cpp:\d+: Server error: .+)"},
        FatalCase{"CertificateWithoutKey",
                  [](const fs::path& dir) {
                    WriteFile(dir / "config.json", ConfigJson("vxa_x", "123456", "9111"));
                    WriteFile(dir / "cert.pem", "not a certificate\n");
                  },
                  true, "9111 ", R"(main\.cpp:\d+: Server error: .+)"},
        FatalCase{"KeyCannotBeWritten",
                  [](const fs::path& dir) {
                    WriteFile(dir / "config.json", ConfigJson("vxa_x", "123456", "9111"));
                    fs::create_directory(dir / "key.pem");
                  },
                  false, "", R"(main\.cpp:\d+: Failed to generate TLS certificates: .+)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
