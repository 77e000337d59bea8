#pragma once

// The translators' regular expressions, compiled once and shared read-only between threads (RE2
// allows that).
//
// Label data is matched byte by byte (Latin-1): every pattern is ASCII, so on valid UTF-8 the
// matches are those of a UTF-8 engine, and bytes that are not valid UTF-8 still match "." and
// negated classes instead of making a field vanish.
//
// Every pattern begins with a literal, so a match can only start where that literal stands. A plain
// substring search finds the first such place and the engine runs anchored there, which is much
// cheaper than a search (no search loop and, for most patterns, no backtracking state) and almost
// always decides. Only when that attempt fails does a search run, from the next place on. Either
// way the match is the leftmost-first match of the whole text, and at most two engine runs keep
// the cost linear in the text.

#include <re2/re2.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace translator {

inline re2::StringPiece piece(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view view(re2::StringPiece s) { return {s.data(), s.size()}; }

// A pattern that begins with the literal `prefix`.
class Pattern {
 public:
  Pattern(std::string_view pattern, std::string_view prefix);

  // The leftmost-first match in text, as RE2::PartialMatch finds it; its sub-matches 1..n go to
  // groups (n = groups.size(), at most the pattern's group count).
  bool find(std::string_view text, std::span<std::string_view> groups) const;

  const RE2& re() const { return re_; }

 private:
  RE2 re_;
  std::string prefix_;
};

// A pattern of the form  open(.*?)close  with two literals, optionally with (?s).
class DelimitedPattern {
 public:
  struct Match {
    std::string_view whole;
    std::string_view inner;  // sub-match 1
  };

  DelimitedPattern(std::string_view pattern, std::string_view open, std::string_view close);

  // The leftmost-first match in text, as RE2::PartialMatch finds it.
  std::optional<Match> find(std::string_view text) const;

  const RE2& re() const { return re_; }

 private:
  RE2 re_;
  std::string open_;
  std::string close_;
  bool dotAll_;
};

}  // namespace translator
