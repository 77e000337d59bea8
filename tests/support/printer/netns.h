#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vxtest {

// Runs a program (searched in PATH) and waits for it; returns its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv);

// The interfaces of the current network namespace other than "lo" and the veth ends made by
// PeerNamespace. Discovery probes every local network, so a test refuses to scan unless this is
// empty.
std::vector<std::string> ForeignInterfaces();

// Moves the calling thread into another network namespace for as long as it lives. Sockets made
// meanwhile stay in that namespace.
class ScopedNetns {
 public:
  explicit ScopedNetns(int netnsFd);  // -1: stays where it is
  ~ScopedNetns();
  ScopedNetns(const ScopedNetns&) = delete;
  ScopedNetns& operator=(const ScopedNetns&) = delete;

 private:
  int saved_ = -1;
};

// A second network namespace joined to the current one by a veth pair. The near end, in the
// current namespace, carries `nearCidrs`; the far end carries `farCidrs`. Made by a child
// process that leaves the namespace it was forked in; everything is removed on destruction (and
// the child dies with this process in any case).
class PeerNamespace {
 public:
  // Returns null and sets `error` on failure.
  static std::unique_ptr<PeerNamespace> Create(const std::vector<std::string>& nearCidrs,
                                               const std::vector<std::string>& farCidrs,
                                               std::string& error);
  ~PeerNamespace();
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  // The far namespace, for FakePrinterOptions::netnsFd.
  int fd() const { return fd_; }
  const std::string& nearName() const { return near_; }

 private:
  PeerNamespace() = default;
  int pid_ = -1;
  int fd_ = -1;
  std::string near_;
};

}  // namespace vxtest
