#pragma once

#include <string>

namespace vx::test {

// A self-signed ECDSA P-256 certificate for "localhost" (and 127.0.0.1) with its key, written as
// PEM files into a fresh temporary folder. The folder is removed with the object.
class TestCert {
 public:
  TestCert();
  ~TestCert();
  TestCert(const TestCert&) = delete;
  TestCert& operator=(const TestCert&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

 private:
  std::string dir_, cert_file_, key_file_;
};

// A fresh temporary folder (under $TMPDIR or /tmp); removed by the caller.
std::string MakeTempDir();

}  // namespace vx::test
