#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace e2e {

// A temporary folder that is removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The built agent, started with XDG_CONFIG_HOME pointing at a folder of the test's own, its
// standard output and error captured to files. It is killed (by pid) when the object goes.
class AgentProcess {
 public:
  explicit AgentProcess(const std::filesystem::path& configHome);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // True once 127.0.0.1:port accepts connections; false after `timeout` or when the agent exited.
  bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit status, or nothing when the agent is still running after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string Stdout() const;
  std::string Stderr() const;
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& text);

}  // namespace e2e
