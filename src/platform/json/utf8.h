#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 helpers shared by the JSON decoder and encoder. Invalid input is treated one byte at a
// time: every byte that does not start a well-formed sequence counts as one error, so "e2 82"
// gives two and the encoded surrogate "ed a0 80" three.
namespace platform::json::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t cp;       // kReplacement when `size` is 1 and the byte is invalid
  std::size_t size;  // bytes taken, at least 1
  bool valid;
};

// Decodes the sequence at the start of `s`, which must not be empty.
Rune Decode(std::string_view s);

// Appends the UTF-8 form of a valid code point.
void Append(std::string& out, char32_t cp);

// Offset of the first byte that is not part of valid UTF-8, or s.size().
std::size_t FirstInvalid(std::string_view s);

// Replaces every invalid byte with U+FFFD in place; cheap when `s` is already valid.
void Sanitize(std::string& s);

}  // namespace platform::json::utf8
