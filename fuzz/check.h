#pragma once

// What the two fuzz targets share: output invariants that hold for both directions, the check that
// each pattern's search agrees with a plain search, and the token expansion of raw input. A broken
// invariant aborts, which libFuzzer reports with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "translator/internal.h"

namespace fuzzcheck {

inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

inline bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

// Every line the translator writes ends with exactly one line feed. Content copied from the input
// never holds a line feed (the input is cut into lines first), so cutting the output at line feeds
// gives back exactly the written lines. No written line ends in a carriage return: the fixed lines
// end in other characters and copied values are trimmed or closed by a quote or "^FS". A carriage
// return can only come from copied content, so input without one gives output without one.
inline std::vector<std::string_view> writtenLines(std::string_view input, std::string_view output) {
  require(output.empty() || output.back() == '\n', "output ends with a line feed");
  require(!contains(output, "\r\n"), "no carriage return before a line feed");
  require(contains(input, "\r") || !contains(output, "\r"), "no carriage return of our own");
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const std::size_t lf = output.find('\n');
    lines.push_back(output.substr(0, lf));
    output.remove_prefix(lf + 1);
  }
  return lines;
}

// Random bytes seldom spell the commands that the translator reads. When the first byte is odd,
// every byte from 0xF0 up in the rest stands for one of the given tokens instead; when it is even,
// the rest is used as it is, so every byte sequence stays reachable.
template <std::size_t N>
std::string expandTokens(std::string_view raw, const std::string_view (&tokens)[N]) {
  static_assert(N <= 16);
  if (raw.empty()) return {};
  const bool expand = (static_cast<unsigned char>(raw.front()) & 1) != 0;
  raw.remove_prefix(1);
  if (!expand) return std::string(raw);
  std::string out;
  for (char c : raw) {
    const unsigned index = static_cast<unsigned char>(c) - 0xF0u;
    if (index < N) {
      out += tokens[index];
    } else {
      out += c;
    }
  }
  return out;
}

inline bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A pattern's own search (a substring search for its literal start, then an anchored run) must
// find exactly what a plain leftmost-first search of the whole text finds, at the same place.
inline bool samePlace(std::string_view a, re2::StringPiece b) {
  return a.data() == b.data() && a.size() == b.size();
}

inline void findsLikePlainSearch(const translator::Pattern& pattern, std::string_view text) {
  const int groups = pattern.re().NumberOfCapturingGroups();
  require(groups >= 1 && groups <= 4, "group count");
  std::string_view found[4];
  const bool matched = pattern.find(text, std::span(found, static_cast<std::size_t>(groups)));
  re2::StringPiece plain[5];
  const bool plainMatched = pattern.re().Match(translator::piece(text), 0, text.size(),
                                               RE2::UNANCHORED, plain, groups + 1);
  require(matched == plainMatched, "pattern matches where a plain search does");
  for (int i = 0; matched && i < groups; ++i) {
    require(samePlace(found[i], plain[i + 1]), "pattern sub-match where a plain search has it");
  }
}

inline void findsLikePlainSearch(const translator::DelimitedPattern& pattern,
                                 std::string_view text) {
  const auto found = pattern.find(text);
  re2::StringPiece plain[2];
  const bool plainMatched =
      pattern.re().Match(translator::piece(text), 0, text.size(), RE2::UNANCHORED, plain, 2);
  require(found.has_value() == plainMatched, "delimited pattern matches where a plain search does");
  if (found) {
    require(samePlace(found->whole, plain[0]) && samePlace(found->inner, plain[1]),
            "delimited match where a plain search has it");
  }
}

}  // namespace fuzzcheck
