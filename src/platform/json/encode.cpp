// The JSON writer: compact objects with HTML-safe string escapes.

#include <array>
#include <cstring>

#include "platform/json/json.h"
#include "platform/json/utf8.h"

namespace platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes an escape adds beyond the byte itself, 0 for bytes written as they are. Every byte of a
// multi-byte sequence counts as if it became \ufffd, which also bounds U+2028 and U+2029.
constexpr std::array<unsigned char, 256> kExtra = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
    t[static_cast<unsigned char>(c)] = 1;
  for (const char c : {'<', '>', '&'}) t[static_cast<unsigned char>(c)] = 5;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 5;
  return t;
}();

char* PutUnicodeEscape(char* p, char32_t unit) {
  *p++ = '\\';
  *p++ = 'u';
  *p++ = kHex[(unit >> 12) & 15];
  *p++ = kHex[(unit >> 8) & 15];
  *p++ = kHex[(unit >> 4) & 15];
  *p++ = kHex[unit & 15];
  return p;
}

char* PutShortEscape(char* p, char c) {
  *p++ = '\\';
  *p++ = c;
  return p;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  // Size the output once and write straight into it: a label can be tens of megabytes.
  std::size_t extra = 0;
  for (const char c : s) extra += kExtra[static_cast<unsigned char>(c)];
  const std::size_t start = out.size();
  // The 2 is for the quotes; the size is an upper bound that the final resize trims.
  out.resize(start + s.size() + extra + 2);
  char* p = out.data() + start;
  *p++ = '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && kExtra[static_cast<unsigned char>(s[run])] == 0) ++run;
    std::memcpy(p, s.data() + i, run - i);
    p += run - i;
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          p = PutShortEscape(p, '"');
          break;
        case '\\':
          p = PutShortEscape(p, '\\');
          break;
        case '\b':
          p = PutShortEscape(p, 'b');
          break;
        case '\f':
          p = PutShortEscape(p, 'f');
          break;
        case '\n':
          p = PutShortEscape(p, 'n');
          break;
        case '\r':
          p = PutShortEscape(p, 'r');
          break;
        case '\t':
          p = PutShortEscape(p, 't');
          break;
        default:  // < > & and the other control characters
          p = PutUnicodeEscape(p, c);
      }
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::Decode(s.substr(i));
    if (!r.valid) {
      p = PutUnicodeEscape(p, utf8::kReplacement);
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      p = PutUnicodeEscape(p, r.cp);
    } else {
      std::memcpy(p, s.data() + i, r.size);
      p += r.size;
    }
    i += r.size;
  }
  *p++ = '"';
  // Shrinks the buffer from the upper bound to the bytes written; e.g. "é" reserves 1+1+10 but
  // writes 4.
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

void ObjectWriter::Key(std::string_view key) {
  // out_ starts as "{", so a size above 1 means a member is already written and needs a comma
  // first.
  if (out_.size() > 1) out_.push_back(',');
  AppendString(out_, key);
  out_.push_back(':');
}

ObjectWriter& ObjectWriter::String(std::string_view key, std::string_view value) {
  Key(key);
  AppendString(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::Bool(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::Int(std::string_view key, std::int64_t value) {
  Key(key);
  out_ += std::to_string(value);
  return *this;
}

// `json` is appended unchecked; the caller must pass one complete encoded value.
ObjectWriter& ObjectWriter::Raw(std::string_view key, std::string_view json) {
  Key(key);
  out_ += json;
  return *this;
}

std::string ObjectWriter::Finish() {
  out_.push_back('}');
  // The buffer is moved out rather than copied, so the writer keeps no object afterwards.
  return std::move(out_);
}

}  // namespace platform::json
