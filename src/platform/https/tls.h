#pragma once

#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "platform/error.h"

// The server's TLS settings and the texts of handshake failures.
namespace platform::https {

// TLS 1.2 to 1.3, AEAD suites only, server preference, ALPN "h2" then "http/1.1".
Error ConfigureServerTls(SSL_CTX* ctx);

// Loads the PEM certificate chain and private key and checks that they belong together.
Error LoadCertificate(SSL_CTX* ctx, const std::string& cert_file, const std::string& key_file);

inline constexpr std::string_view kPlainHttpReply =
    "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";

enum class FirstBytes {
  kPlainHttp,  // an HTTP request line: answer kPlainHttpReply
  kNotTls,     // a first record that is no TLS handshake
  kTls,        // looks like a handshake record: hand to OpenSSL
};

// Classifies the first five bytes of a connection.
FirstBytes ClassifyFirstBytes(std::string_view first);

// The reason part of "http: TLS handshake error from ADDR: REASON" for an error of the
// handshake (or of reading the first bytes). `local` and `remote` are "ip:port".
std::string HandshakeErrorText(const boost::system::error_code& ec, std::string_view local,
                               std::string_view remote);

// The words for a TLS alert number ("unknown certificate authority").
std::string AlertText(int alert);

}  // namespace platform::https
