#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTPS client for tests, on libcurl: HTTP/1.1 or HTTP/2 (by ALPN), the peer verified
// against a given CA file, "localhost" resolved to 127.0.0.1 without asking the system.
namespace vx::test {

struct FetchRequest {
  std::string method = "GET";
  std::string url;             // e.g. "https://localhost:9111/health"
  std::string request_target;  // sent instead of the URL's path when set ("*")
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool send_body = false;  // send `body` even when empty (POST with no body)
  bool chunked = false;    // HTTP/1.1: send the body with chunked transfer coding
  bool http2 = true;       // offer h2 and http/1.1; false: offer http/1.1 only
  std::string ca_file;     // verify the server against this certificate; empty: no verification
  std::chrono::milliseconds timeout{20000};
};

struct Reply {
  long status = 0;                                           // 0 when the transfer failed
  long http_version = 0;                                     // 11 or 20
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  std::string error;  // libcurl's error text; empty on success

  // First value of a header, letter case of the name ignored; "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

Reply Fetch(const FetchRequest& request);

struct MultiReply {
  std::vector<Reply> replies;             // in the order of the requests
  std::vector<std::size_t> finish_order;  // request indexes, in the order they completed
  long connections = 0;                   // connections libcurl opened
};

// Runs the requests concurrently. With `one_connection`, all go as streams of one HTTP/2
// connection (they must all ask for http2); otherwise each has a connection of its own.
MultiReply FetchAll(const std::vector<FetchRequest>& requests, bool one_connection);

}  // namespace vx::test
