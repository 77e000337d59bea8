// HTTP/2 over TLS with nghttp2. The connection lives on one strand: a reader feeds received
// bytes to the session, a single writer drains the session's output (so exactly one write is in
// flight), and every request runs on a coroutine of its own in the whole pool. Its reply is posted
// back to the strand and submitted only if the stream still exists. nghttp2 is never re-entered
// from its own callbacks: mem_recv and mem_send are called only by the two loops.
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "platform/https/connection.h"
#include "platform/https/path.h"
#include "platform/log.h"

namespace platform::https::detail {
namespace {

namespace asio = boost::asio;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::uint32_t kMaxConcurrentStreams = 250;
constexpr std::uint32_t kWindowSize = 1 << 20;
constexpr std::uint32_t kMaxFrameSize = 1 << 20;
constexpr std::size_t kMaxHeaderListSize = 1048896;
// Output is gathered up to this size before one write.
constexpr std::size_t kWriteChunk = 64 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ConnectionSpecific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" ||
         lower_name == "proxy-connection" || lower_name == "transfer-encoding" ||
         lower_name == "upgrade";
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c <= ' ' || c == ':' || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return true;
}

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(std::shared_ptr<SslStream> stream, ConnectionInfo info)
      : stream_(std::move(stream)),
        info_(std::move(info)),
        signal_(stream_->get_executor(), asio::steady_timer::time_point::max()),
        writer_done_signal_(stream_->get_executor(), asio::steady_timer::time_point::max()) {}

  ~Http2Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  asio::awaitable<void> Run();

  // On the strand: a handler's reply for stream `id`, which may have closed meanwhile.
  void OnReply(std::int32_t id, Reply reply);

  asio::any_io_executor executor() { return stream_->get_executor(); }

 private:
  struct Stream {
    std::int32_t id = 0;
    Request request;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
    Resolution resolution;
    std::size_t limit = 0;
    bool discard_body = false;  // the server answers by itself: the body is not needed
    bool too_large = false;
    // Once dispatched, further DATA is dropped: after a too-large reply the client may go on
    // sending; the stream is not reset (some clients then fail the whole request) and flow
    // control keeps acknowledging what arrives.
    bool dispatched = false;
    Reply reply;
    std::size_t sent = 0;
  };

  asio::awaitable<void> ReadLoop();
  static asio::awaitable<void> WriteLoop(std::shared_ptr<Http2Connection> self);
  void Signal() { signal_.cancel(); }
  bool Init();
  void ResolveStream(Stream& s);
  void Dispatch(Stream& s);
  void Submit(Stream& s, Reply reply);
  Stream* Find(std::int32_t id) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_, id));
  }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_len, const std::uint8_t* value, std::size_t value_len,
                      std::uint8_t flags, void* user);
  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int OnDataChunk(nghttp2_session*, std::uint8_t flags, std::int32_t id,
                         const std::uint8_t* data, std::size_t len, void* user);
  static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t error, void* user);
  static ssize_t ReadBody(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                          std::uint32_t* data_flags, nghttp2_data_source* source, void* user);

  std::shared_ptr<SslStream> stream_;
  ConnectionInfo info_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
  asio::steady_timer signal_;              // wakes the writer
  asio::steady_timer writer_done_signal_;  // wakes the reader once the writer has ended
  bool closing_ = false;
  bool writer_done_ = false;
  bool reading_ = false;
};

asio::awaitable<void> RunStream(std::shared_ptr<Http2Connection> conn, std::int32_t id,
                                const Route* route, bool too_large, Request request) {
  // co_spawn runs a coroutine inline up to its first suspension when it is called on a pool
  // thread, which here means inside nghttp2's callback on the connection's strand. Leave the
  // strand first: a handler that keeps its thread a while (decoding and translating a large
  // label) must not hold back the connection's other streams.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  Response response;
  co_await RunRoute(*route, too_large, response, request);
  Reply reply = Finalize(request.method, std::move(response));
  auto executor = conn->executor();
  asio::post(executor, [conn = std::move(conn), id, reply = std::move(reply)]() mutable {
    conn->OnReply(id, std::move(reply));
  });
}

bool Http2Connection::Init() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
  const int rv = nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  const std::array<nghttp2_settings_entry, 4> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindowSize},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kMaxFrameSize},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeaderListSize)},
  }};
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0) {
    return false;
  }
  // The connection window matches the streams': a large upload is not held to 64 KiB per
  // round trip. nghttp2 acknowledges received data itself (automatic WINDOW_UPDATE).
  return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kWindowSize) == 0;
}

asio::awaitable<void> Http2Connection::Run() {
  if (!Init()) {
    co_await CloseTls(*stream_, false);
    co_return;
  }
  asio::co_spawn(executor(), WriteLoop(shared_from_this()), asio::detached);
  co_await ReadLoop();
  closing_ = true;
  Signal();
  while (!writer_done_) co_await writer_done_signal_.async_wait(kUseTuple);
  co_await CloseTls(*stream_, false);
}

asio::awaitable<void> Http2Connection::ReadLoop() {
  std::array<std::uint8_t, 16 * 1024> buffer;  // one TLS record at most
  while (!closing_) {
    reading_ = true;
    auto [ec, n] = co_await stream_->async_read_some(asio::buffer(buffer), kUseTuple);
    reading_ = false;
    if (ec || closing_) co_return;
    const auto rv = nghttp2_session_mem_recv(session_, buffer.data(), n);
    if (rv < 0) {
      // A protocol error: nghttp2 has queued a GOAWAY for the writer to flush.
      closing_ = true;
      Signal();
      co_return;
    }
    Signal();
  }
}

asio::awaitable<void> Http2Connection::WriteLoop(std::shared_ptr<Http2Connection> self) {
  std::string out;
  for (;;) {
    out.clear();
    while (out.size() < kWriteChunk) {
      const std::uint8_t* data = nullptr;
      const auto len = nghttp2_session_mem_send(self->session_, &data);
      if (len < 0) {
        self->closing_ = true;
        break;
      }
      if (len == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    }
    if (!out.empty()) {
      auto [ec, n] = co_await asio::async_write(*self->stream_, asio::buffer(out), kUseTuple);
      if (ec) break;
      continue;
    }
    if (self->closing_ || (nghttp2_session_want_read(self->session_) == 0 &&
                           nghttp2_session_want_write(self->session_) == 0)) {
      break;
    }
    if (out.capacity() > kWriteChunk) std::string().swap(out);  // idle: give a burst's memory back
    co_await self->signal_.async_wait(kUseTuple);
  }
  self->writer_done_ = true;
  self->closing_ = true;
  if (self->reading_) {
    boost::system::error_code ignored;
    self->stream_->next_layer().cancel(ignored);
  }
  self->writer_done_signal_.cancel();
}

void Http2Connection::OnReply(std::int32_t id, Reply reply) {
  if (writer_done_) return;
  Stream* s = Find(id);
  if (s == nullptr) return;  // reset or closed while the handler ran
  Submit(*s, std::move(reply));
  Signal();
}

void Http2Connection::ResolveStream(Stream& s) {
  if (s.headers_too_large) {
    s.resolution.reply = PlainError(431, "431 Request Header Fields Too Large");
    s.discard_body = true;
    return;
  }
  s.resolution = Resolve(*info_.router, s.request.method, s.request.target);
  if (s.resolution.route == nullptr) {
    s.discard_body = true;
    return;
  }
  s.limit = s.resolution.route->max_body;
  const auto declared = s.request.Header("content-length");
  std::uint64_t length = 0;
  const auto [ptr, ec] =
      std::from_chars(declared.data(), declared.data() + declared.size(), length);
  if (!declared.empty() && ec == std::errc() && ptr == declared.data() + declared.size() &&
      length > s.limit) {
    s.too_large = true;
  }
}

void Http2Connection::Dispatch(Stream& s) {
  if (s.dispatched) return;
  s.dispatched = true;
  if (s.resolution.reply) {
    Submit(s, Finalize(s.request.method, std::move(*s.resolution.reply)));
    return;
  }
  s.request.path = std::move(s.resolution.path);
  s.request.remote = info_.remote;
  if (s.too_large) {
    s.request.body.clear();
    s.request.body.shrink_to_fit();
  }
  asio::co_spawn(
      info_.handler_executor,
      RunStream(shared_from_this(), s.id, s.resolution.route, s.too_large, std::move(s.request)),
      asio::detached);
}

void Http2Connection::Submit(Stream& s, Reply reply) {
  s.reply = std::move(reply);
  s.sent = 0;
  const std::string status = std::to_string(s.reply.status);
  std::vector<std::string> names;
  names.reserve(s.reply.headers.size());
  std::vector<nghttp2_nv> nva;
  nva.reserve(s.reply.headers.size() + 1);
  auto add = [&nva](const std::string& name, const std::string& value) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                   value.size(), NGHTTP2_NV_FLAG_NONE});
  };
  static const std::string kStatus = ":status";
  add(kStatus, status);
  for (auto& [name, value] : s.reply.headers) {
    names.push_back(Lower(name));
    if (!ValidName(names.back()) || ConnectionSpecific(names.back())) continue;
    for (char& c : value) {
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    add(names.back(), value);
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &s;
  provider.read_callback = ReadBody;
  const bool with_body = !s.reply.body.empty();
  if (nghttp2_submit_response(session_, s.id, nva.data(), nva.size(),
                              with_body ? &provider : nullptr) != 0) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
  }
}

int Http2Connection::OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame,
                                    void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  try {
    auto* self = static_cast<Http2Connection*>(user);
    auto stream = std::make_unique<Stream>();
    stream->id = frame->hd.stream_id;
    nghttp2_session_set_stream_user_data(session, stream->id, stream.get());
    self->streams_[stream->id] = std::move(stream);
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int Http2Connection::OnHeader(nghttp2_session*, const nghttp2_frame* frame,
                              const std::uint8_t* name, std::size_t name_len,
                              const std::uint8_t* value, std::size_t value_len, std::uint8_t,
                              void* user) {
  auto* self = static_cast<Http2Connection*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  Stream* s = self->Find(frame->hd.stream_id);
  if (s == nullptr || s->headers_too_large) return 0;
  s->header_bytes += name_len + value_len + 32;
  if (s->header_bytes > kMaxHeaderListSize) {
    s->headers_too_large = true;
    return 0;
  }
  try {
    const std::string_view n(reinterpret_cast<const char*>(name), name_len);
    const std::string_view v(reinterpret_cast<const char*>(value), value_len);
    if (n == ":method") {
      s->request.method = v;
    } else if (n == ":path") {
      s->request.target = v;
    } else if (n == "cookie") {
      // HTTP/2 lets a client send each cookie as a field of its own; joined with "; " they read
      // as the one field HTTP/1.1 would carry (RFC 9113, section 8.2.3).
      auto joined = std::find_if(s->request.headers.begin(), s->request.headers.end(),
                                 [](const auto& h) { return h.first == "cookie"; });
      if (joined == s->request.headers.end()) {
        s->request.headers.emplace_back(n, v);
      } else {
        joined->second.append("; ").append(v);
      }
    } else if (!n.empty() && n.front() != ':') {
      s->request.headers.emplace_back(n, v);
    }
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int Http2Connection::OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Http2Connection*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  Stream* s = self->Find(frame->hd.stream_id);
  if (s == nullptr) return 0;
  try {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self->ResolveStream(*s);
      // Too large by its declared length: answer now, without waiting for the body.
      if (s->too_large) self->Dispatch(*s);
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) self->Dispatch(*s);
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int Http2Connection::OnDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id,
                                 const std::uint8_t* data, std::size_t len, void* user) {
  auto* self = static_cast<Http2Connection*>(user);
  Stream* s = self->Find(id);
  if (s == nullptr || s->dispatched || s->discard_body) return 0;
  try {
    if (s->request.body.size() + len > s->limit) {
      s->too_large = true;
      self->Dispatch(*s);
      return 0;
    }
    s->request.body.append(reinterpret_cast<const char*>(data), len);
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int Http2Connection::OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
  static_cast<Http2Connection*>(user)->streams_.erase(id);
  return 0;
}

ssize_t Http2Connection::ReadBody(nghttp2_session*, std::int32_t, std::uint8_t* buf,
                                  std::size_t length, std::uint32_t* data_flags,
                                  nghttp2_data_source* source, void*) {
  auto* s = static_cast<Stream*>(source->ptr);
  const std::size_t n = std::min(length, s->reply.body.size() - s->sent);
  std::memcpy(buf, s->reply.body.data() + s->sent, n);
  s->sent += n;
  if (s->sent == s->reply.body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

}  // namespace

asio::awaitable<void> ServeHttp2(std::shared_ptr<SslStream> stream, ConnectionInfo info) {
  auto connection = std::make_shared<Http2Connection>(std::move(stream), std::move(info));
  co_await connection->Run();
}

}  // namespace platform::https::detail
