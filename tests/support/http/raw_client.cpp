/*
 * Blocking loopback clients that work below HTTP. RawConnection owns a TCP socket to 127.0.0.1.
 * TlsConnection builds one of them and layers OpenSSL on its descriptor, so calls go constructor,
 * Handshake, Write, then ReadToEnd. Both reads end when the peer closes or when SO_RCVTIMEO
 * expires without data, and they return whatever has arrived by then.
 */
#include "support/http/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vx::test {
namespace {

// Splits milliseconds into seconds and microseconds, so 1500 ms becomes 1 s and 500000 µs. A zero
// timeout means no timeout.
void SetReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect failed");
  }
  const int one = 1;
  // Disables Nagle's delay so small writes, such as one-byte records, leave at once.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetReceiveTimeout(fd_, std::chrono::seconds(10));
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The loop handles partial sends. MSG_NOSIGNAL turns a closed peer into an exception instead
    // of SIGPIPE.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string RawConnection::ReadToEnd(std::chrono::milliseconds timeout) {
  SetReceiveTimeout(fd_, timeout);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // 0 means the peer closed, and a negative value means a timeout or an error. Neither is
    // reported, and the bytes read so far are returned.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::uint16_t RawConnection::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Reports the ephemeral port the kernel chose for this side.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TlsConnection::TlsConnection(std::uint16_t port, std::vector<std::string> alpn, std::string ca_file,
                             int max_version, int min_version)
    : raw_(port) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx_, min_version);
  SSL_CTX_set_max_proto_version(ctx_, max_version);
  // Security level 0 lets OpenSSL offer protocol versions below TLS 1.2.
  if (min_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx_, 0);
  if (!ca_file.empty()) {
    SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
    // On a verification failure the handshake fails. Without ca_file the server is not verified.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_tlsext_host_name(ssl_, "localhost");
  if (!alpn.empty()) {
    std::string wire;
    for (const auto& p : alpn) {
      // ALPN wire format uses length-prefixed names, so {"h2", "http/1.1"} becomes
      // "\x02h2\x08http/1.1". Each length takes one byte.
      wire.push_back(static_cast<char>(p.size()));
      wire += p;
    }
    SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
  }
  // The descriptor stays owned by raw_, which outlives ssl_ because it is declared first.
  SSL_set_fd(ssl_, raw_.fd());
}

TlsConnection::~TlsConnection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

std::string TlsConnection::Handshake() {
  // Clears the error queue so that only errors from this SSL_connect are reported. With none
  // queued, for example on a bare close, the generic text is returned.
  ERR_clear_error();
  if (SSL_connect(ssl_) == 1) return {};
  const unsigned long code = ERR_get_error();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return code != 0 ? text : "handshake failed";
}

std::string TlsConnection::alpn() const {
  const unsigned char* p = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(ssl_, &p, &len);
  return std::string(reinterpret_cast<const char*>(p), len);
}

void TlsConnection::Write(std::string_view bytes, bool one_byte_records) {
  while (!bytes.empty()) {
    // With one_byte_records, each SSL_write carries one byte, so "GET" goes out as three records.
    const int chunk = one_byte_records ? 1 : static_cast<int>(bytes.size());
    const int n = SSL_write(ssl_, bytes.data(), chunk);
    if (n <= 0) throw std::runtime_error("SSL_write failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string TlsConnection::ReadToEnd(std::chrono::milliseconds timeout) {
  SetReceiveTimeout(raw_.fd(), timeout);
  std::string out;
  char buf[4096];
  for (;;) {
    const int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vx::test
