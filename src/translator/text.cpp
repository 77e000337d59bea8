#include "translator/text.h"

#include <array>

namespace translator {
namespace {

// UTF-8 forms of the White_Space characters outside ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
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
