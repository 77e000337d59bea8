/*
 * Decodes, encodes and repairs UTF-8 one sequence at a time. Decode is the only validator:
 * FirstInvalid walks a text with it to find the first bad byte. Sanitize copies the valid prefix,
 * then decodes the rest, using Append to write U+FFFD for each rejected byte. A rejected byte
 * always advances the walk by exactly one, so each invalid byte gives exactly one replacement.
 */
#include "platform/json/utf8.h"

#include <cstring>
#include <utility>

namespace platform::json::utf8 {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Rune Decode(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  const Rune bad{kReplacement, 1, false};
  std::size_t size = 0;
  char32_t cp = 0;
  // Second-byte bounds exclude overlong forms, surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are refused because they could only encode code points below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    cp = b0 & 0x0F;
    // After E0, a second byte below A0 would give a code point below 0x800; ED capped at 9F keeps
    // out D800 to DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    cp = b0 & 0x07;
    // F0 with a second byte below 90 would stay under 0x10000; F4 above 8F would exceed U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  // A truncated sequence consumes only its lead byte; "e2 82" at the end gives two errors, since
  // 82 then fails as a lead byte.
  if (s.size() < size) return bad;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return bad;
  cp = (cp << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Only the lead byte is rejected, so the byte that broke the sequence is decoded again as a
    // new start.
    if (!IsContinuation(b)) return bad;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, size, true};
}

// No check is made on `cp`; e.g. U+FFFD goes out as EF BF BD.
void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t FirstInvalid(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Label data is mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A byte with its high bit set stops the fast path, and the byte loop below handles it.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = Decode(s.substr(i));
    if (!r.valid) return i;
    i += r.size;
  }
  return n;
}

void Sanitize(std::string& s) {
  std::size_t i = FirstInvalid(s);
  if (i == s.size()) return;
  std::string out;
  // Each invalid byte grows to 3 bytes, so the 16 spare bytes cover only a few before the string
  // regrows.
  out.reserve(s.size() + 16);
  out.append(s, 0, i);
  const std::string_view view(s);
  while (i < view.size()) {
    const Rune r = Decode(view.substr(i));
    if (r.valid) {
      out.append(view.substr(i, r.size));
    } else {
      Append(out, kReplacement);
    }
    i += r.size;
  }
  s = std::move(out);
}

}  // namespace platform::json::utf8
