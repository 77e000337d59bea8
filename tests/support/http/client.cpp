/*
 * Sends test HTTP requests through libcurl, singly with Fetch or together on a multi handle with
 * FetchAll. Each request gets a Transfer that owns its easy handle and header lists. Setup turns
 * the FetchRequest into options, and the callbacks fill the Reply as data arrives. Finish then
 * adds the status, the HTTP version or the error. The FetchRequest must outlive its Transfer,
 * since its fields are read by pointer during the transfer.
 */
#include "support/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>

namespace vx::test {
namespace {

// call_once runs libcurl's global setup a single time, even when tests fetch from several threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only ASCII case is ignored, so "Content-Type" matches "content-type" but not "content-type ".
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// One transfer: the easy handle and everything it points to.
struct Transfer {
  // Borrowed, not owned: OnRead copies from request->body while the upload runs.
  const FetchRequest* request = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  std::size_t upload_offset = 0;
  // libcurl writes a readable message here on failure, and Finish prefers it to the generic text.
  char error[CURL_ERROR_SIZE] = {};
  Reply reply;

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  Transfer() = default;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }

  // Returning less than size * n would make libcurl abort, so every piece is taken whole.
  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<Transfer*>(user)->reply.body.append(data, size * n);
    return size * n;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a new response head, so only the last head's headers are kept.
    if (line.rfind("HTTP/", 0) == 0) {
      t->reply.headers.clear();  // a new response head (after 100 Continue, say)
      return size * n;
    }
    // Lines without a colon, such as the empty line ending the head, are skipped. "Content-Type:
    // text/plain\r\n" becomes ("Content-Type", "text/plain").
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      t->reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
  }

  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string& body = t->request->body;
    // Copies what fits from where the last call stopped, and returns 0 once the body is used up,
    // which ends the upload. A 10-byte body read through a 4-byte buffer gives 4, 4, 2, then 0.
    const std::size_t count = std::min(size * n, body.size() - t->upload_offset);
    std::memcpy(buffer, body.data() + t->upload_offset, count);
    t->upload_offset += count;
    return count;
  }

  // Run once per Transfer. The callbacks receive this, so the Transfer must not move afterwards.
  void Setup(const FetchRequest& r) {
    request = &r;
    easy = curl_easy_init();
    if (easy == nullptr) throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     r.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    if (!r.request_target.empty()) {
      curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, r.request_target.c_str());
    }
    if (r.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CAINFO, r.ca_file.c_str());
    }
    // "localhost:PORT" always means 127.0.0.1 here.
    static const std::regex kLocalhost(R"(^https?://localhost:(\d+))");
    std::smatch m;
    if (std::regex_search(r.url, m, kLocalhost)) {
      resolve = curl_slist_append(nullptr, ("localhost:" + m[1].str() + ":127.0.0.1").c_str());
      curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    }
    for (const auto& [name, value] : r.headers) {
      // "Name;" is libcurl's form for a header with an empty value, because "Name:" alone would
      // remove the header.
      headers = curl_slist_append(
          headers, value.empty() ? (name + ";").c_str() : (name + ": " + value).c_str());
    }
    // HEAD needs NOBODY, or libcurl would wait for a body that never comes.
    if (r.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    // With UPLOAD the body comes through OnRead. GET becomes POST, while other methods keep the
    // custom name set above.
    if (r.chunked) {
      headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      if (r.method == "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "POST");
    } else if (!r.body.empty() || r.send_body) {
      // libcurl keeps this pointer, not a copy, so r.body must live until the transfer ends. The
      // explicit size lets empty bodies or bodies with NULs go out unchanged.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      // A body would switch the method to POST, so naming GET again keeps a GET that carries a
      // body.
      if (r.method == "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  }

  void Finish(CURLcode code) {
    if (code != CURLE_OK) {
      // A failed transfer leaves status 0 and http_version unset, unlike any HTTP answer.
      reply.error = error[0] != '\0' ? error : curl_easy_strerror(code);
      reply.status = 0;
      return;
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    // For example, HTTP/2 gives 20, and any unlisted version gives 0.
    reply.http_version = version == CURL_HTTP_VERSION_2_0   ? 20
                         : version == CURL_HTTP_VERSION_1_1 ? 11
                         : version == CURL_HTTP_VERSION_1_0 ? 10
                                                            : 0;
  }
};

}  // namespace

std::string Reply::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

bool Reply::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualsIgnoreCase(h.first, name)) return true;
  }
  return false;
}

Reply Fetch(const FetchRequest& request) {
  GlobalInit();
  Transfer t;
  t.Setup(request);
  t.Finish(curl_easy_perform(t.easy));
  return std::move(t.reply);
}

MultiReply FetchAll(const std::vector<FetchRequest>& requests, bool one_connection) {
  GlobalInit();
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (one_connection) {
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);
  } else {
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }
  // Held by pointer, so the addresses that the callbacks and CURLOPT_PRIVATE use stay fixed as the
  // vector grows.
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (const auto& r : requests) {
    auto t = std::make_unique<Transfer>();
    t->Setup(r);
    if (one_connection) {
      // PIPEWAIT makes a transfer wait for a connection being set up instead of opening its own.
      curl_easy_setopt(t->easy, CURLOPT_PIPEWAIT, 1L);
    } else {
      curl_easy_setopt(t->easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
    curl_multi_add_handle(multi.get(), t->easy);
    transfers.push_back(std::move(t));
  }
  MultiReply result;
  // Starts at 1 so the loop runs at least once, after which perform sets it to the number of
  // unfinished transfers.
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      t->Finish(msg->data.result);
      long connects = 0;
      // This counts only the connections the transfer opened, so one that reused a connection adds
      // 0.
      curl_easy_getinfo(msg->easy_handle, CURLINFO_NUM_CONNECTS, &connects);
      result.connections += connects;
      for (std::size_t i = 0; i < transfers.size(); ++i) {
        if (transfers[i].get() == t) result.finish_order.push_back(i);
      }
    }
    // Each transfer has its own timeout, so this loop ends.
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  // Handles leave the multi handle before the Transfers clean them up. A transfer cut off by the
  // break keeps status 0 and an empty error.
  for (auto& t : transfers) {
    curl_multi_remove_handle(multi.get(), t->easy);
    result.replies.push_back(std::move(t->reply));
  }
  return result;
}

}  // namespace vx::test
