// The server in-process over TLS: reply rules, plain HTTP on the TLS port, handshake failures in
// the log, ALPN, bounded bodies, concurrency of streams and connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "http/fixture.h"
#include "support/http/raw_client.h"

namespace vx::test {
namespace {

namespace asio = boost::asio;
using platform::https::Request;
using platform::https::Response;
using Awaitable = asio::awaitable<void>;
using namespace std::chrono_literals;

// Counters and gates the test handlers share with the tests.
struct State {
  // The server and these counters live for the whole suite, so tests read them before and after a
  // request and compare the difference.
  std::atomic<int> upload_calls{0};
  std::atomic<int> too_large_calls{0};
  // slow_started and fast_done are the gates between /slow and /fast. Tests reset them before each
  // use because the other protocol run leaves them set.
  std::atomic<bool> slow_started{false};
  std::atomic<bool> fast_done{false};
  // Set by /release and polled by /busy.
  std::atomic<bool> busy_released{false};
};

// The handlers hold the state by reference, so it must outlive the server. TearDownTestSuite
// deletes the server first for this reason.
std::vector<platform::https::Route> TestRoutes(State& state) {
  std::vector<platform::https::Route> routes;
  routes.push_back(MakeRoute("/echo", [](Response& w, const Request& r) -> Awaitable {
    w.SetHeader("Content-Type", "text/plain");
    w.Write(r.method + " " + r.path + " " + r.target + " " + std::to_string(r.body.size()) + " [" +
            std::string(r.Header("x-test")) + "] " + r.remote);
    co_return;
  }));
  routes.push_back(MakeRoute("/cookie", [](Response& w, const Request& r) -> Awaitable {
    w.Write(r.Header("Cookie"));
    co_return;
  }));
  // Writes nothing: GET gets 200 with Content-Length 0, while HEAD gets no Content-Length.
  routes.push_back(MakeRoute("/empty", [](Response&, const Request&) -> Awaitable { co_return; }));
  routes.push_back(MakeRoute("/nocontent", [](Response& w, const Request&) -> Awaitable {
    w.WriteHeader(204);
    // A 204 carries no body, so this write is discarded; ReplyRules expects an empty body and no
    // Content-Length.
    w.Write("dropped");
    co_return;
  }));
  routes.push_back(MakeRoute("/notmodified", [](Response& w, const Request&) -> Awaitable {
    w.WriteHeader(304);
    co_return;
  }));
  routes.push_back(MakeRoute("/status", [](Response& w, const Request&) -> Awaitable {
    w.SetHeader("X-Before", "1");
    w.SetHeader("x-before", "2");  // replaces, whatever the letter case
    w.WriteHeader(202);
    w.WriteHeader(500);           // the first status wins
    w.SetHeader("X-After", "1");  // too late: the status is sent
    w.Write("a");
    w.Write("b");
    co_return;
  }));
  routes.push_back(MakeRoute("/sniff", [](Response& w, const Request&) -> Awaitable {
    // No Content-Type is set, so the server picks one from the body, "text/plain; charset=utf-8".
    w.Write("plain words");
    co_return;
  }));
  routes.push_back(MakeRoute("/throw", [](Response& w, const Request&) -> Awaitable {
    w.WriteHeader(201);
    // The status 201 is only chosen, not yet sent, when the throw happens. The client therefore
    // gets 500 with the 26-byte body "500 Internal Server Error\n".
    throw std::runtime_error("handler failed");
    // The co_return makes the lambda a coroutine, so the exception surfaces when the server awaits
    // it rather than at the call.
    co_return;
  }));
  // This handler serves three routes with different bounds: /upload at 1024 bytes with its own
  // too-large handler, /upload-plain at 1024 bytes with the server default, and /big at 32 MiB.
  auto upload = [&state](Response& w, const Request& r) -> Awaitable {
    ++state.upload_calls;
    w.Write(std::to_string(r.body.size()));
    co_return;
  };
  routes.push_back(
      MakeRoute("/upload", upload, 1024, [&state](Response& w, const Request&) -> Awaitable {
        ++state.too_large_calls;
        w.SetHeader("X-Too-Large", "yes");
        w.WriteHeader(413);
        w.Write("too large\n");
        co_return;
      }));
  routes.push_back(MakeRoute("/upload-plain", upload, 1024));
  routes.push_back(MakeRoute("/big", upload, 32 * 1024 * 1024));
  // /slow and /fast each wait (bounded) for the other to be running: both answer "... while/after
  // ..." only if the server ran them at the same time, in whichever order they arrived.
  routes.push_back(MakeRoute("/slow", [&state](Response& w, const Request&) -> Awaitable {
    state.slow_started = true;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // At most 1000 waits of 10 ms, about 10 s. Each wait suspends the coroutine, so the thread is
    // free for /fast meanwhile.
    for (int i = 0; i < 1000 && !state.fast_done; ++i) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    w.Write(state.fast_done ? "slow after fast" : "slow alone");
  }));
  // Keeps its thread without ever suspending, as decoding and translating a large label does,
  // until /release has run (at most 2 s).
  routes.push_back(MakeRoute("/busy", [&state](Response& w, const Request&) -> Awaitable {
    // sleep_for blocks the thread without suspending, for at most 200 × 10 ms = 2 s. It can only
    // end with "released" if /release runs on another thread meanwhile.
    for (int i = 0; i < 200 && !state.busy_released; ++i) std::this_thread::sleep_for(10ms);
    w.Write(state.busy_released ? "released" : "alone");
    co_return;
  }));
  routes.push_back(MakeRoute("/release", [&state](Response& w, const Request&) -> Awaitable {
    state.busy_released = true;
    w.Write("ok");
    co_return;
  }));
  routes.push_back(MakeRoute("/sleep", [](Response& w, const Request&) -> Awaitable {
    // 500 ms, longer than the 100 ms timeout of the impatient client in
    // ReplyForAClientThatLeftIsDropped.
    asio::steady_timer timer(co_await asio::this_coro::executor, 500ms);
    co_await timer.async_wait(asio::use_awaitable);
    w.Write("slept");
  }));
  routes.push_back(MakeRoute("/fast", [&state](Response& w, const Request&) -> Awaitable {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 1000 && !state.slow_started; ++i) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // overlapped is read before fast_done is set, so /slow can only answer "slow after fast" once
    // /fast has seen it running.
    const bool overlapped = state.slow_started;
    state.fast_done = true;
    w.Write(overlapped ? "fast while slow" : "fast alone");
  }));
  return routes;
}

class ServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The state is created first because the routes capture it.
    state_ = new State;
    // Default of four threads, which the busy-handler test needs: one thread is held while another
    // serves /release.
    server_ = new ServerFixture(TestRoutes(*state_));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete state_;
  }
  static State* state_;
  static ServerFixture* server_;
};
State* ServerTest::state_ = nullptr;
ServerFixture* ServerTest::server_ = nullptr;

class ServerProtocolTest : public ServerTest, public testing::WithParamInterface<Protocol> {
 protected:
  // Builds a request for the protocol this instantiation runs.
  FetchRequest Req(std::string method, std::string_view target) {
    return server_->Request(std::move(method), target, GetParam().http2);
  }
};

TEST_P(ServerProtocolTest, ReplyRules) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    long status;
    std::string body;
    const char* content_length;  // nullptr: no Content-Length
  };
  // HEAD on /empty has no Content-Length, while HEAD on /status keeps "2", the length GET would
  // announce. 204 and 304 replies carry none.
  const Case cases[] = {
      {"NothingWritten", "GET", "/empty", 200, "", "0"},
      {"HeadNothingWritten", "HEAD", "/empty", 200, "", nullptr},
      {"NoContent", "GET", "/nocontent", 204, "", nullptr},
      {"NotModified", "GET", "/notmodified", 304, "", nullptr},
      {"FirstStatusWins", "GET", "/status", 202, "ab", "2"},
      {"HeadKeepsLength", "HEAD", "/status", 202, "", "2"},
      {"HandlerThrows", "GET", "/throw", 500, "500 Internal Server Error\n", "26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Fetch(Req(c.method, c.target));
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.http_version, GetParam().version);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_TRUE(reply.HasHeader("Date"));
    EXPECT_EQ(reply.HasHeader("Content-Length"), c.content_length != nullptr);
    if (c.content_length != nullptr) {
      EXPECT_EQ(reply.Header("Content-Length"), c.content_length);
    }
  }
  // A separate fetch checks the header rules that the table cannot express.
  const Reply status = Fetch(Req("GET", "/status"));
  EXPECT_EQ(status.Header("X-Before"), "2");
  // Both spellings are counted, whatever case the client reports, to prove the second SetHeader
  // replaced the first instead of adding a field.
  EXPECT_EQ(
      std::count_if(status.headers.begin(), status.headers.end(),
                    [](const auto& h) { return h.first == "X-Before" || h.first == "x-before"; }),
      1);
  // X-After was set after WriteHeader, so it never reaches the client.
  EXPECT_FALSE(status.HasHeader("X-After"));
  EXPECT_EQ(Fetch(Req("GET", "/sniff")).Header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_P(ServerProtocolTest, RequestAsHandlersSeeIt) {
  // The path is decoded to /echo, which matches the route, while target keeps the raw form. Of the
  // two x-test fields, only the first, whatever its letter case, reaches Header.
  FetchRequest r = Req("PATCH", "/%65cho?a=%20b");
  r.headers = {{"X-Test", "first"}, {"x-test", "second"}};
  r.body = "12345";
  const Reply reply = Fetch(r);
  ASSERT_EQ(reply.error, "");
  EXPECT_TRUE(std::regex_match(
      reply.body, std::regex(R"(PATCH /echo /%65cho\?a=%20b 5 \[first\] 127\.0\.0\.1:\d+)")))
      << reply.body;
}

// Browsers send every cookie of "localhost" (of any port) along: large headers are served on
// both protocols alike, up to the same bound.
TEST_P(ServerProtocolTest, LargeHeadersReachTheHandler) {
  FetchRequest r = Req("GET", "/echo");
  // A 32768-byte value must come back whole inside the brackets; the 431 test below sends far
  // more.
  const std::string big(32 * 1024, 'b');
  r.headers = {{"X-Test", big}};
  const Reply reply = Fetch(r);
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("[" + big + "]"), std::string::npos);
}

// An HTTP/2 client may split the cookies into several fields; handlers see them joined again,
// as one HTTP/1.1 field would carry them.
TEST_P(ServerProtocolTest, CookieFields) {
  FetchRequest r = Req("GET", "/cookie");
  r.headers = {{"Cookie", "a=1"}, {"Cookie", "b=2"}};
  const Reply reply = Fetch(r);
  ASSERT_EQ(reply.error, "");
  // Over HTTP/1.1 the two Cookie fields stay separate and Header returns the first, "a=1". Over
  // HTTP/2 they are joined with "; ".
  EXPECT_EQ(reply.body, GetParam().http2 ? "a=1; b=2" : "a=1");
}

TEST_P(ServerProtocolTest, BodyOverTheBoundGoesToTooLarge) {
  struct Case {
    const char* name;
    const char* target;
    std::size_t size;
    bool chunked;  // no declared length: the server has to count
    long status;
    std::string body;
  };
  // Exactly 1024 bytes is allowed. Either 1025 bytes or 8 MiB goes to the too-large handler,
  // whether the length is declared or counted from chunks.
  const Case cases[] = {
      {"AtTheBound", "/upload", 1024, false, 200, "1024"},
      {"AtTheBoundChunked", "/upload", 1024, true, 200, "1024"},
      {"DeclaredOver", "/upload", 1025, false, 413, "too large\n"},
      {"CountedOver", "/upload", 1025, true, 413, "too large\n"},
      {"FarOver", "/upload", 8 * 1024 * 1024, false, 413, "too large\n"},
      {"FarOverChunked", "/upload", 8 * 1024 * 1024, true, 413, "too large\n"},
      {"NoTooLargeHandler", "/upload-plain", 2048, false, 413, "413 Request Entity Too Large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Snapshots of the counters, because earlier cases and the other protocol run have already
    // moved them.
    const int calls = state_->upload_calls;
    const int too_large = state_->too_large_calls;
    FetchRequest r = Req("POST", c.target);
    r.body.assign(c.size, 'x');
    r.chunked = c.chunked;
    const Reply reply = Fetch(r);
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    const bool over = c.status == 413;
    EXPECT_EQ(state_->upload_calls - calls, over ? 0 : 1);
    // The too-large handler is counted only for /upload; /upload-plain has none and gets the
    // server's own 413 text.
    EXPECT_EQ(state_->too_large_calls - too_large, over && c.body == "too large\n" ? 1 : 0);
    // HTTP/1.1 cannot skip the unread rest of the body: that connection ends.
    if (over && !GetParam().http2) {
      EXPECT_EQ(reply.Header("Connection"), "close");
    }
  }
}

TEST_P(ServerProtocolTest, LargeBodyWithinTheBound) {
  FetchRequest r = Req("POST", "/big");
  // 16 MiB, half the 32 MiB bound of /big, so it must reach the handler.
  r.body.assign(16 * 1024 * 1024, 'b');
  const Reply reply = Fetch(r);
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(r.body.size()));
}

TEST_P(ServerProtocolTest, SlowHandlerDoesNotHoldOthersBack) {
  // Reset because the previous protocol run left both flags true.
  state_->slow_started = false;
  state_->fast_done = false;
  const bool http2 = GetParam().http2;
  // HTTP/2: two streams of one connection. HTTP/1.1: two connections.
  const MultiReply result =
      FetchAll({Req("GET", "/slow"), Req("GET", "/fast")}, /*one_connection=*/http2);
  ASSERT_EQ(result.replies.size(), 2u);
  // Replies come back in request order. Each expected body requires the two handlers to overlap,
  // whichever one started first.
  EXPECT_EQ(result.replies[0].body, "slow after fast");
  EXPECT_EQ(result.replies[1].body, "fast while slow");
  // One connection for HTTP/2 proves the two ran as streams of the same connection.
  EXPECT_EQ(result.connections, http2 ? 1 : 2);
}

TEST_P(ServerProtocolTest, BusyHandlerDoesNotHoldOthersBack) {
  state_->busy_released = false;
  const MultiReply result = FetchAll({Req("GET", "/busy"), Req("GET", "/release")},
                                     /*one_connection=*/GetParam().http2);
  ASSERT_EQ(result.replies.size(), 2u);
  // "released" means /release was served while /busy still held its thread.
  EXPECT_EQ(result.replies[0].body, "released");
  EXPECT_EQ(result.replies[1].body, "ok");
}

TEST_P(ServerProtocolTest, ReplyForAClientThatLeftIsDropped) {
  FetchRequest impatient = Req("GET", "/sleep");
  impatient.timeout = 100ms;  // gives up (resets the stream, or closes) before the handler ends
  const MultiReply result = FetchAll({impatient, Req("GET", "/echo")}, GetParam().http2);
  ASSERT_EQ(result.replies.size(), 2u);
  // The impatient request must fail, but the unrelated one is still served.
  EXPECT_NE(result.replies[0].error, "");
  EXPECT_EQ(result.replies[1].status, 200);
  // 700 ms outlasts the 500 ms handler, so the fresh request below shows the server kept working
  // after writing to a client that had gone.
  std::this_thread::sleep_for(700ms);  // the handler has ended and its reply had nowhere to go
  EXPECT_EQ(Fetch(Req("GET", "/echo")).status, 200);
}

TEST_P(ServerProtocolTest, ManyConcurrentRequests) {
  const bool http2 = GetParam().http2;
  // Over one connection more streams than the 250 allowed at once; or many connections.
  const std::size_t count = http2 ? 400 : 60;
  std::vector<FetchRequest> requests;
  for (std::size_t i = 0; i < count; ++i) {
    requests.push_back(Req(i % 2 == 0 ? "GET" : "POST", "/echo?i=" + std::to_string(i)));
    // Odd requests carry i bytes of body; for i = 3 the body is "ppp" and the echo starts "POST
    // /echo /echo?i=3 3 ".
    if (i % 2 != 0) requests.back().body = std::string(i, 'p');
  }
  const MultiReply result = FetchAll(requests, /*one_connection=*/http2);
  ASSERT_EQ(result.replies.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const Reply& reply = result.replies[i];
    ASSERT_EQ(reply.error, "") << i;
    EXPECT_EQ(reply.status, 200);
    // rfind(prefix, 0) == 0 checks that the body starts with the prefix; the client port that
    // follows varies.
    EXPECT_EQ(reply.body.rfind(std::string(i % 2 == 0 ? "GET" : "POST") +
                                   " /echo /echo?i=" + std::to_string(i) + " " +
                                   std::to_string(i % 2 == 0 ? 0 : i) + " ",
                               0),
              0u)
        << reply.body;
  }
  // Over HTTP/1.1 every request uses its own connection, so 60 are expected.
  EXPECT_EQ(result.connections, http2 ? 1 : static_cast<long>(count));
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServerProtocolTest, testing::Values(kHttp11, kHttp2),
                         ProtocolName);

// HTTP/2 only, with true meaning one connection. A 4 MiB body over the 1024-byte bound gets 413 on
// its stream, and the other stream on the same connection is still answered.
TEST_F(ServerTest, TooLargeStreamLeavesTheConnectionUsable) {
  FetchRequest over = server_->Request("POST", "/upload");
  over.body.assign(4 * 1024 * 1024, 'x');
  const MultiReply result = FetchAll({over, server_->Request("GET", "/echo")}, true);
  ASSERT_EQ(result.replies.size(), 2u);
  EXPECT_EQ(result.replies[0].error, "");
  EXPECT_EQ(result.replies[0].status, 413);
  EXPECT_EQ(result.replies[1].status, 200);
  EXPECT_EQ(result.connections, 1);
}

TEST_F(ServerTest, PlainHttpGets400AndClose) {
  // Different methods, an HTTP/1.0 request and OPTIONS * all get the same fixed HTTP/1.0 400
  // reply. ReadToEnd returning shows the server closed the connection.
  for (const char* request :
       {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "POST /pair HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "OPTIONS * HTTP/1.1\r\n\r\n",
        "HEAD /health HTTP/1.0\r\n\r\n", "PUT /x HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(request);
    RawConnection c(server_->port());
    c.Send(request);
    EXPECT_EQ(c.ReadToEnd(),
              "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n");
  }
}

// Points standard error at a file for the life of the object.
class StderrCapture {
 public:
  StderrCapture() {
    // The process id in the name keeps parallel test processes from sharing a file.
    path_ = std::filesystem::temp_directory_path() / ("vx-stderr-" + std::to_string(getpid()));
    // Flushing first makes earlier buffered output go to the real standard error, not into the
    // capture.
    std::fflush(stderr);
    // A duplicate of the original descriptor 2, kept so the destructor can restore it.
    saved_ = dup(2);
    // O_APPEND makes each writer's output land at the end of the file instead of overwriting other
    // output.
    const int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0600);
    // After dup2, descriptor 2 names the file and the extra descriptor can be closed.
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() {
    // Flushing before restoring makes lines still buffered land in the file rather than on the
    // terminal.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::filesystem::remove(path_);
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits (at most 10 s) until every pattern matches a whole line.
  bool WaitForLines(const std::vector<std::string>& patterns) const {
    // At most 1000 rounds of 10 ms. Each round rereads the whole file, because lines arrive from
    // server threads at any time.
    for (int i = 0; i < 1000; ++i) {
      const std::string text = Text();
      bool all = true;
      for (const auto& p : patterns) {
        // Patterns are regular expressions anchored between a line start and a newline, so each
        // must match a whole line; literal dots and similar characters must be escaped.
        all = all && std::regex_search(text, std::regex("(^|\n)" + p + "\n"));
      }
      if (all) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

std::string LogLine(std::uint16_t client_port, const std::string& reason) {
  // The log line starts with a date, a time, then the source file and line; the client port ties
  // each line to one test connection.
  return R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d server\.cpp:\d+: http: TLS handshake error from 127\.0\.0\.1:)" +
         std::to_string(client_port) + ": " + reason;
}

TEST_F(ServerTest, HandshakeFailuresAreLogged) {
  StderrCapture capture;
  std::vector<std::string> expected;
  std::uint16_t plain_port = 0;
  {
    // Plain HTTP gets its 400 and no log line; its port is checked for absence at the end.
    RawConnection plain(server_->port());  // answered with 400, not logged
    plain_port = plain.local_port();
    plain.Send("GET / HTTP/1.1\r\n\r\n");
    plain.ReadToEnd();
  }
  {
    RawConnection silent(server_->port());
    // Closed without sending a byte: logged as "EOF".
    expected.push_back(LogLine(silent.local_port(), "EOF"));
  }
  {
    RawConnection partial(server_->port());
    partial.Send(std::string("\x16\x03\x01", 3));
    // A few bytes and then close: "unexpected EOF".
    expected.push_back(LogLine(partial.local_port(), "unexpected EOF"));
  }
  {
    RawConnection short_garbage(server_->port());
    short_garbage.Send("abc");
    expected.push_back(LogLine(short_garbage.local_port(), "unexpected EOF"));
  }
  {
    RawConnection cut(server_->port());
    // A record header announcing a ClientHello that never comes whole.
    cut.Send(std::string("\x16\x03\x01\x00\x80\x01\x00\x00\x7c\x03\x03", 11));
    expected.push_back(LogLine(cut.local_port(), "unexpected EOF"));
  }
  {
    RawConnection garbage(server_->port());
    garbage.Send("hello there\r\n");
    // Reads with a 1 s bound so the server has time to reject the record before the connection is
    // dropped.
    garbage.ReadToEnd(1s);
    expected.push_back(
        LogLine(garbage.local_port(), "tls: first record does not look like a TLS handshake"));
  }
  {
    // A fresh certificate the server does not use. The client rejects the server's certificate,
    // and the server logs the alert it receives.
    const TestCert other;  // the client trusts another certificate
    TlsConnection untrusting(server_->port(), {"h2"}, other.cert_file());
    EXPECT_NE(untrusting.Handshake(), "");
    expected.push_back(
        LogLine(untrusting.raw().local_port(), "remote error: tls: unknown certificate authority"));
  }
  {
    // The client is limited to TLS1_VERSION and TLS1_1_VERSION, which the server refuses.
    TlsConnection old(server_->port(), {}, {}, TLS1_1_VERSION, TLS1_VERSION);
    EXPECT_NE(old.Handshake(), "");
    expected.push_back(
        LogLine(old.raw().local_port(), "tls: client offered only unsupported versions"));
  }
  // Every expected line must appear; on failure the captured text is printed.
  EXPECT_TRUE(capture.WaitForLines(expected)) << capture.Text();
  // No line may mention the plain HTTP client's port.
  EXPECT_EQ(capture.Text().find("127.0.0.1:" + std::to_string(plain_port) + ":"),
            std::string::npos);
}

TEST_F(ServerTest, AlpnPrefersHttp2) {
  struct Case {
    std::vector<std::string> offered;
    std::string chosen;
  };
  // The server chooses h2 even when the client lists http/1.1 first, and ignores spdy/3 when h2 is
  // also offered. An empty offer selects nothing.
  const Case cases[] = {
      {{"h2", "http/1.1"}, "h2"},
      {{"http/1.1", "h2"}, "h2"},  // the server's preference, not the
                                   // client's
      {{"http/1.1"}, "http/1.1"},
      {{"spdy/3", "h2"}, "h2"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    TlsConnection tls(server_->port(), c.offered, server_->cert().cert_file());
    // A failed handshake stops the test, since the ALPN result would mean nothing.
    ASSERT_EQ(tls.Handshake(), "");
    EXPECT_EQ(tls.alpn(), c.chosen);
  }
  // No ALPN at all: HTTP/1.1.
  TlsConnection none(server_->port(), {}, server_->cert().cert_file());
  ASSERT_EQ(none.Handshake(), "");
  none.Write("GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // Without ALPN the connection speaks HTTP/1.1; rfind with 0 checks the reply's start.
  EXPECT_EQ(none.ReadToEnd().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // Only unknown protocols: the handshake fails with no_application_protocol.
  TlsConnection unknown(server_->port(), {"spdy/3"}, server_->cert().cert_file());
  EXPECT_NE(unknown.Handshake().find("no application protocol"), std::string::npos);
}

TEST_F(ServerTest, Http11OneByteAtATime) {
  TlsConnection tls(server_->port(), {"http/1.1"}, server_->cert().cert_file());
  ASSERT_EQ(tls.Handshake(), "");
  // Two pipelined requests, every byte in a TLS record of its own.
  tls.Write(
      "GET /echo?one HTTP/1.1\r\nHost: localhost\r\nX-Test: a\r\n\r\n"
      "POST /echo?two HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
      /*one_byte_records=*/true);
  const std::string replies = tls.ReadToEnd();
  // The first reply carries a Content-Length. The second ends with "Connection: close" because
  // that request asked for it, and its x-test field is empty. The regex allows nothing between the
  // two replies.
  const std::regex two_replies(
      "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Content-Length: \\d+\r\n\r\n"
      "GET /echo /echo\\?one 0 \\[a\\] 127\\.0\\.0\\.1:\\d+"
      "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Connection: close\r\n\r\n"
      "POST /echo /echo\\?two 5 \\[\\] 127\\.0\\.0\\.1:\\d+");
  EXPECT_TRUE(std::regex_match(replies, two_replies)) << replies;
}

// An HTTP/1.0 client is answered in its own version; closing is its default, so no Connection
// field says so.
TEST_F(ServerTest, Http10RequestGetsAnHttp10Reply) {
  TlsConnection tls(server_->port(), {"http/1.1"}, server_->cert().cert_file());
  ASSERT_EQ(tls.Handshake(), "");
  tls.Write("GET /echo HTTP/1.0\r\n\r\n");
  const std::string reply = tls.ReadToEnd();
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(reply.find("Connection:"), std::string::npos) << reply;
}

TEST_F(ServerTest, MalformedHttp11RequestGets400) {
  TlsConnection tls(server_->port(), {"http/1.1"}, server_->cert().cert_file());
  ASSERT_EQ(tls.Handshake(), "");
  // A header line without a colon gets 400.
  tls.Write("GET /echo HTTP/1.1\r\nBad Header\r\n\r\n");
  EXPECT_EQ(tls.ReadToEnd().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);

  TlsConnection no_host(server_->port(), {"http/1.1"}, server_->cert().cert_file());
  ASSERT_EQ(no_host.Handshake(), "");
  // An HTTP/1.1 request without Host gets 400.
  no_host.Write("GET /echo HTTP/1.1\r\n\r\n");
  EXPECT_EQ(no_host.ReadToEnd().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);

  TlsConnection big(server_->port(), {"http/1.1"}, server_->cert().cert_file());
  ASSERT_EQ(big.Handshake(), "");
  // A 1126400-byte header value, far beyond the 32 KiB accepted earlier, gets 431.
  big.Write("GET /echo HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(1100 * 1024, 'b') +
            "\r\n\r\n");
  EXPECT_EQ(big.ReadToEnd().rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u);
}

}  // namespace
}  // namespace vx::test
