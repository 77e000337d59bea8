#include "platform/json/surrogates.h"

#include <cstring>
#include <vector>

namespace platform::json {
namespace {

constexpr std::size_t kEscapeSize = 6;  // \uXXXX

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at `at`, or -1.
long UnitAt(std::string_view s, std::size_t at) {
  if (at + kEscapeSize > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + kEscapeSize; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool IsHigh(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool RepairLoneSurrogates(std::string_view text, std::string& out) {
  // Every backslash inside a string starts an escape, and escapes are walked whole, so a
  // backslash that an earlier escape consumed ("\\") is never taken for the start of one. A
  // backslash outside a string is a syntax error wherever it stands; rewriting it changes nothing.
  std::vector<std::size_t> lone;
  std::size_t i = 0;
  while (i < text.size()) {
    const void* hit = std::memchr(text.data() + i, '\\', text.size() - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const long unit = UnitAt(text, i);
    if (unit < 0) {
      i += 2;  // a two-character escape, or a malformed one the parser will refuse
    } else if (IsHigh(unit) && IsLow(UnitAt(text, i + kEscapeSize))) {
      i += 2 * kEscapeSize;
    } else {
      if (IsHigh(unit) || IsLow(unit)) lone.push_back(i);
      i += kEscapeSize;
    }
  }
  if (lone.empty()) return false;
  out.assign(text);
  for (const std::size_t at : lone) out.replace(at, kEscapeSize, "\\ufffd");
  return true;
}

}  // namespace platform::json
