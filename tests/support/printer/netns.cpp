#include "netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace vxtest {
namespace {

// Interface names that PeerNamespace makes; each test process has its own namespace, so a
// counter is unique enough.
constexpr std::string_view kPrefix = "vxt";
std::atomic<int> counter{0};

// Polls `command` (an `ip -o link show` of one link) until the link's state is UP, at most 5 s.
bool WaitUntilUp(const std::string& command) {
  for (int i = 0; i < 500; ++i) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, f)) out += buf;
      pclose(f);
    }
    if (out.find(" state UP ") != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> ForeignInterfaces() {
  std::vector<std::string> out;
  struct if_nameindex* list = if_nameindex();
  if (list == nullptr) return {"(interfaces cannot be listed)"};
  for (const struct if_nameindex* i = list; i->if_index != 0; ++i) {
    const std::string_view name = i->if_name;
    if (name != "lo" && !name.starts_with(kPrefix)) out.emplace_back(name);
  }
  if_freenameindex(list);
  return out;
}

ScopedNetns::ScopedNetns(int netnsFd) {
  if (netnsFd < 0) return;
  saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (saved_ < 0 || setns(netnsFd, CLONE_NEWNET) != 0) {
    throw std::runtime_error("cannot enter the network namespace");
  }
}

ScopedNetns::~ScopedNetns() {
  if (saved_ < 0) return;
  // Going back cannot fail for a namespace this thread was in; if it did, the thread would
  // carry on in the test namespace, so stop hard rather than probe from the wrong place.
  if (setns(saved_, CLONE_NEWNET) != 0) std::abort();
  close(saved_);
}

std::unique_ptr<PeerNamespace> PeerNamespace::Create(const std::vector<std::string>& nearCidrs,
                                                     const std::vector<std::string>& farCidrs,
                                                     std::string& error) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return nullptr;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error = "fork failed";
    close(ready[0]);
    close(ready[1]);
    return nullptr;
  }
  if (pid == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    if (unshare(CLONE_NEWNET) != 0) _exit(1);
    const char ok = 1;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  std::unique_ptr<PeerNamespace> ns(new PeerNamespace());
  ns->pid_ = pid;
  pollfd p{ready[0], POLLIN, 0};
  char ok = 0;
  const bool started = poll(&p, 1, 5000) == 1 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
  if (!started) {
    error = "the namespace process did not start";
    return nullptr;
  }
  ns->fd_ = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  if (ns->fd_ < 0) {
    error = "cannot open the new namespace";
    return nullptr;
  }

  const std::string id = std::to_string(counter++);
  ns->near_ = std::string(kPrefix) + id + "a";
  const std::string far = std::string(kPrefix) + id + "b";
  const std::string pidText = std::to_string(pid);
  const std::vector<std::string> enter = {"nsenter", "-t", pidText, "-n"};
  auto there = [&](std::vector<std::string> cmd) {
    cmd.insert(cmd.begin(), enter.begin(), enter.end());
    return RunProgram(cmd) == 0;
  };
  bool ok2 = RunProgram({"ip", "link", "add", ns->near_, "type", "veth", "peer", "name", far,
                         "netns", pidText}) == 0;
  for (const std::string& c : nearCidrs) {
    ok2 = ok2 && RunProgram({"ip", "addr", "add", c, "dev", ns->near_}) == 0;
  }
  ok2 = ok2 && RunProgram({"ip", "link", "set", ns->near_, "up"}) == 0;
  ok2 = ok2 && there({"ip", "link", "set", "lo", "up"});
  for (const std::string& c : farCidrs) ok2 = ok2 && there({"ip", "addr", "add", c, "dev", far});
  ok2 = ok2 && there({"ip", "link", "set", far, "up"});
  if (!ok2) {
    error = "cannot set up the veth pair";
    return nullptr;
  }
  // The kernel reports the carrier of a new link a little later, and until then it drops what
  // is sent there: wait for both ends to be up before anyone connects through them.
  if (!WaitUntilUp("ip -o link show dev " + ns->near_) ||
      !WaitUntilUp("nsenter -t " + pidText + " -n ip -o link show dev " + far)) {
    error = "the veth pair did not come up";
    return nullptr;
  }
  return ns;
}

PeerNamespace::~PeerNamespace() {
  if (!near_.empty()) RunProgram({"ip", "link", "del", near_});  // both ends go
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (fd_ >= 0) close(fd_);
}

}  // namespace vxtest
