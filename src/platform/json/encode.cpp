// The JSON writer: compact objects with HTML-safe string escapes.

#include "platform/json/json.h"
#include "platform/json/utf8.h"

namespace platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII except the quote, the backslash and < > &.
constexpr bool IsPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendUnicodeEscape(std::string& out, char32_t unit) {
  out += "\\u";
  out.push_back(kHex[(unit >> 12) & 15]);
  out.push_back(kHex[(unit >> 8) & 15]);
  out.push_back(kHex[(unit >> 4) & 15]);
  out.push_back(kHex[unit & 15]);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && IsPlain(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:  // < > & and the other control characters
          AppendUnicodeEscape(out, c);
      }
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::Decode(s.substr(i));
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      AppendUnicodeEscape(out, r.cp);
    } else {
      out.append(s.data() + i, r.size);
    }
    i += r.size;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

void ObjectWriter::Key(std::string_view key) {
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

ObjectWriter& ObjectWriter::Raw(std::string_view key, std::string_view json) {
  Key(key);
  out_ += json;
  return *this;
}

std::string ObjectWriter::Finish() && {
  out_.push_back('}');
  return std::move(out_);
}

}  // namespace platform::json
