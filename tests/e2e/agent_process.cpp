#include "e2e/agent_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace e2e {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vx-e2e-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

AgentProcess::AgentProcess(const std::filesystem::path& configHome)
    : out_(configHome / "agent.stdout"), err_(configHome / "agent.stderr") {
  const char* build = std::getenv("VX_BUILD_DIR");
  const std::string exe = std::string(build ? build : ".") + "/vantelorix-agent";
  const std::string xdg = "XDG_CONFIG_HOME=" + configHome.string();
  const std::string home = "HOME=" + configHome.string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> env = {const_cast<char*>(xdg.c_str()), const_cast<char*>(home.c_str()),
                              const_cast<char*>("TZ=UTC"), nullptr};
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execve(exe.c_str(), argv, env.data());
    _exit(127);
  }
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool AgentProcess::WaitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
      // Plain HTTP gets the short answer and leaves no log line, unlike a connection that
      // closes before its TLS handshake.
      static constexpr char kProbe[] = "GET / HTTP/1.0\r\n\r\n";
      ok = write(fd, kProbe, sizeof kProbe - 1) == ssize_t(sizeof kProbe - 1);
      char buf[256];
      while (ok && read(fd, buf, sizeof buf) > 0) {
      }
    }
    close(fd);
    if (ok) return true;
    if (WaitExit(std::chrono::milliseconds(0))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> AgentProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string AgentProcess::Stdout() const { return ReadFile(out_); }
std::string AgentProcess::Stderr() const { return ReadFile(err_); }

}  // namespace e2e
