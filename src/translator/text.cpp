#include "translator/text.h"

#include <array>

namespace translator {
namespace {

// UTF-8 forms of the White_Space characters outside ASCII, spelt as bytes so that no compiler's
// execution character set gets a say: U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

constexpr bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // \t \n \v \f \r
}

// Length of the white-space character that s starts with, or 0.
std::size_t leadingSpace(std::string_view s) {
  const auto c = static_cast<unsigned char>(s.front());
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  for (std::string_view w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

// Length of the white-space character that s ends with, or 0. A UTF-8 sequence is decoded from
// its lead byte, and no encoding here is a suffix of another, so an exact suffix is the character.
std::size_t trailingSpace(std::string_view s) {
  const auto c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  for (std::string_view w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = leadingSpace(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const std::size_t n = trailingSpace(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace translator
