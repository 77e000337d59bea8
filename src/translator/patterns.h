#pragma once

#include <re2/re2.h>

#include <string_view>

namespace translator {

// A fixed pattern, compiled once and shared read-only between threads (RE2 allows that). Label
// data is matched byte by byte (Latin-1): every pattern is ASCII, so on valid UTF-8 the matches
// are those of a UTF-8 engine, and bytes that are not valid UTF-8 still match "." and negated
// classes instead of making a field vanish.
class Pattern : public RE2 {
 public:
  explicit Pattern(std::string_view pattern);
};

inline re2::StringPiece piece(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view view(re2::StringPiece s) { return {s.data(), s.size()}; }

}  // namespace translator
