/*
 * Holds the TLS side of the server: configuring an OpenSSL context, loading a PEM certificate
 * chain and key into it, and turning early bytes and handshake failures into log text. Start calls
 * ConfigureServerTls and then LoadCertificate once on the shared context before serving.
 * ServeConnection passes each connection's first five bytes to ClassifyFirstBytes, and read or
 * handshake errors to HandshakeErrorText, which uses AlertText for alerts from the peer. The
 * thread's OpenSSL error queue is cleared or drained around each step so messages report only that
 * step.
 */
#include "platform/https/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <memory>

#include "platform/fs.h"

namespace platform::https {
namespace {

namespace asio = boost::asio;
namespace fs = platform::fs;

// ALPN wire format: each name follows its length, "h2" (2) then "http/1.1" (8), listed in the
// server's order of preference.
constexpr unsigned char kAlpnProtocols[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// OpenSSL calls this only when the client sends ALPN; no protocol in common aborts the handshake
// with a fatal alert instead of continuing without one.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in,
               unsigned int in_len, void*) {
  unsigned char* selected = nullptr;
  // The first list is searched in order: the server's preference wins.
  if (SSL_select_next_proto(&selected, out_len, kAlpnProtocols, sizeof kAlpnProtocols, in,
                            in_len) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Drains the error queue oldest first, joining reasons with "; ", so the queue is empty
// afterwards; an empty queue still yields "unknown error".
std::string OpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    if (!text.empty()) text += "; ";
    text += reason != nullptr ? reason : "unknown error";
  }
  return text.empty() ? "unknown error" : text;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

}  // namespace

// Only the three list setters are checked; the first that fails stops the chain and its queued
// reasons become the error.
Error ConfigureServerTls(SSL_CTX* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(
      ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Idle connections keep no read/write buffers.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // Resumption by session tickets only: no server-side cache growing with every client.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // AEAD suites only; the RSA ones serve an RSA certificate, should one be configured.
  if (SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305") != 1 ||
      SSL_CTX_set_ciphersuites(
          ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256") != 1 ||
      SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384:P-521") != 1) {
    return Error("tls: " + OpenSslErrors());
  }
  SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);
  return Error{};
}

// Both files are read before any parsing, so an unreadable path is reported with the file system's
// error ahead of any PEM problem.
Error LoadCertificate(SSL_CTX* ctx, const std::string& cert_file, const std::string& key_file) {
  // A folder in place of a file fails the read, not the PEM parsing.
  auto [cert_pem, cert_err] = fs::ReadFile(cert_file);
  if (cert_err) return cert_err;
  auto [key_pem, key_err] = fs::ReadFile(key_file);
  if (key_err) return key_err;

  // Starting from an empty queue lets OpenSslErrors below report only this function's failures;
  // the parse failures clear it instead and return fixed messages.
  ERR_clear_error();
  Bio cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) {
    ERR_clear_error();
    return Error("tls: failed to find any PEM certificate in " + cert_file);
  }
  Bio key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    return Error("tls: failed to find any PEM private key in " + key_file);
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Error("tls: private key in " + key_file + " does not match public key in " + cert_file);
  }
  // The context takes its own reference, so the unique_ptr still frees only ours.
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1) {
    return Error("tls: cannot use certificate in " + cert_file + ": " + OpenSslErrors());
  }
  // Further certificates in the file form the chain sent to clients.
  while (X509* extra = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)) {
    // On success add0 hands extra to the context; on failure it is still ours, hence the free.
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      return Error("tls: cannot use certificate chain in " + cert_file + ": " + OpenSslErrors());
    }
  }
  ERR_clear_error();  // the end of the PEM data reads as an error
  // SSL_CTX_check_private_key checks the key against the certificate now set in the context.
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return Error("tls: private key in " + key_file + " does not match public key in " + cert_file +
                 ": " + OpenSslErrors());
  }
  return Error{};
}

// An exact match with the start of a common HTTP request is plain HTTP; otherwise a first byte
// other than 0x16, the TLS handshake record type, is not TLS. E.g. "GET /" gives kPlainHttp, and
// an empty input gives kTls.
FirstBytes ClassifyFirstBytes(std::string_view first) {
  if (first.size() == 5) {
    for (const std::string_view request : {"GET /", "HEAD ", "POST ", "PUT /", "OPTIO"}) {
      if (first == request) return FirstBytes::kPlainHttp;
    }
  }
  if (!first.empty() && static_cast<unsigned char>(first[0]) != 0x16) return FirstBytes::kNotTls;
  if (first.size() >= 3) {
    const unsigned version =
        static_cast<unsigned char>(first[1]) << 8 | static_cast<unsigned char>(first[2]);
    // Bytes 1 and 2 form a big-endian version: 0x03 0x01 gives 0x0301 and passes, while a second
    // byte of 0x47 already gives at least 0x4700 and is rejected.
    if (version >= 0x1000) return FirstBytes::kNotTls;
  }
  return FirstBytes::kTls;
}

std::string HandshakeErrorText(const boost::system::error_code& ec, std::string_view local,
                               std::string_view remote) {
  if (ec == asio::error::eof) return "EOF";
  if (ec == asio::ssl::error::stream_truncated) return "unexpected EOF";
  if (ec.category() == asio::error::get_ssl_category()) {
    const auto code = static_cast<unsigned long>(ec.value());
    const int reason = ERR_GET_REASON(code);
    // Alerts from the peer arrive as reasons offset by SSL_AD_REASON_OFFSET: the offset plus 42
    // gives "remote error: tls: bad certificate".
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
      return "remote error: tls: " + AlertText(reason - SSL_AD_REASON_OFFSET);
    }
    switch (reason) {
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_VERSION_TOO_LOW:
        return "tls: client offered only unsupported versions";
      case SSL_R_NO_SHARED_CIPHER:
        return "tls: no cipher suite supported by both client and server";
      case SSL_R_NO_APPLICATION_PROTOCOL:
        return "tls: client requested unsupported application protocols";
      case SSL_R_HTTP_REQUEST:
      case SSL_R_HTTPS_PROXY_REQUEST:
      case SSL_R_WRONG_VERSION_NUMBER:
        return "tls: first record does not look like a TLS handshake";
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return "unexpected EOF";
      default:
        break;
    }
    const char* text = ERR_reason_error_string(code);
    return std::string("tls: ") + (text != nullptr ? text : ec.message().c_str());
  }
  if (ec.category() == boost::system::system_category()) {
    return "read tcp " + std::string(local) + "->" + std::string(remote) +
           ": read: " + LowerFirst(ec.message());
  }
  return LowerFirst(ec.message());
}

// Any code not listed, e.g. 255, becomes "alert(255)".
std::string AlertText(int alert) {
  switch (alert) {
    case 0:
      return "close notify";
    case 10:
      return "unexpected message";
    case 20:
      return "bad record MAC";
    case 21:
      return "decryption failed";
    case 22:
      return "record overflow";
    case 30:
      return "decompression failure";
    case 40:
      return "handshake failure";
    case 41:
      return "no certificate";
    case 42:
      return "bad certificate";
    case 43:
      return "unsupported certificate";
    case 44:
      return "revoked certificate";
    case 45:
      return "expired certificate";
    case 46:
      return "unknown certificate";
    case 47:
      return "illegal parameter";
    case 48:
      return "unknown certificate authority";
    case 49:
      return "access denied";
    case 50:
      return "error decoding message";
    case 51:
      return "error decrypting message";
    case 60:
      return "export restriction";
    case 70:
      return "protocol version not supported";
    case 71:
      return "insufficient security level";
    case 80:
      return "internal error";
    case 86:
      return "inappropriate fallback";
    case 90:
      return "user canceled";
    case 100:
      return "no renegotiation";
    case 109:
      return "missing extension";
    case 110:
      return "unsupported extension";
    case 111:
      return "certificate unobtainable";
    case 112:
      return "unrecognized name";
    case 113:
      return "bad certificate status response";
    case 114:
      return "bad certificate hash value";
    case 115:
      return "unknown PSK identity";
    case 116:
      return "certificate required";
    case 120:
      return "no application protocol";
    default:
      return "alert(" + std::to_string(alert) + ")";
  }
}

}  // namespace platform::https
