#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Blocking loopback clients below HTTP, for what libcurl will not do: plain HTTP to a TLS port,
// odd handshakes, a request written one byte per TLS record.
namespace vx::test {

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);  // connects to 127.0.0.1:port; throws on failure
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void Send(std::string_view bytes);
  // Reads until the server closes or `timeout` passes without data.
  std::string ReadToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Close();
  int fd() const { return fd_; }
  std::uint16_t local_port() const;

 private:
  int fd_ = -1;
};

class TlsConnection {
 public:
  // `alpn`: protocols to offer, none for no ALPN extension. `ca_file`: verify the server.
  TlsConnection(std::uint16_t port, std::vector<std::string> alpn, std::string ca_file = {},
                int max_version = TLS1_3_VERSION, int min_version = TLS1_2_VERSION);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // Returns "" on success, else OpenSSL's error text.
  std::string Handshake();
  std::string alpn() const;  // the protocol the server chose, "" for none
  // With `one_byte_records`, every byte goes in a TLS record of its own.
  void Write(std::string_view bytes, bool one_byte_records = false);
  std::string ReadToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  RawConnection& raw() { return raw_; }

 private:
  RawConnection raw_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace vx::test
