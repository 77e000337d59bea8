#include "translator/patterns.h"

#include <cstdlib>

namespace translator {
namespace {

RE2::Options latin1() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

// The patterns are fixed in the source: one that does not compile, or does not have the shape its
// search relies on, is a programming error and must not go unnoticed.
void require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::string_view kDotAll = "(?s)";

// Whether every match of the pattern begins with prefix: the pattern must begin with it written as
// plain characters (escaped where they are special), followed by no quantifier, with no
// alternation anywhere.
bool beginsWithLiteral(std::string_view pattern, std::string_view prefix) {
  constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{})";
  if (pattern.find('|') != std::string_view::npos) return false;
  for (char c : prefix) {
    if (kSpecial.find(c) != std::string_view::npos) {
      if (!pattern.starts_with('\\') || pattern.size() < 2 || pattern[1] != c) return false;
      pattern.remove_prefix(2);
    } else {
      if (!pattern.starts_with(c)) return false;
      pattern.remove_prefix(1);
    }
  }
  return pattern.empty() ||
         std::string_view("*+?{").find(pattern.front()) == std::string_view::npos;
}

}  // namespace

Pattern::Pattern(std::string_view pattern, std::string_view prefix)
    : re_(piece(pattern), latin1()), prefix_(prefix) {
  require(re_.ok() && !prefix_.empty() && beginsWithLiteral(pattern, prefix));
}

bool Pattern::find(std::string_view text, std::span<std::string_view> groups) const {
  constexpr std::size_t kMaxGroups = 4;
  require(groups.size() <= kMaxGroups);
  re2::StringPiece match[kMaxGroups + 1];
  const int count = static_cast<int>(groups.size()) + 1;
  const std::size_t first = text.find(prefix_);
  if (first == std::string_view::npos) return false;
  bool found = re_.Match(piece(text), first, text.size(), RE2::ANCHOR_START, match, count);
  if (!found) {
    const std::size_t next = text.find(prefix_, first + 1);
    if (next == std::string_view::npos) return false;
    found = re_.Match(piece(text), next, text.size(), RE2::UNANCHORED, match, count);
  }
  if (found) {
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = view(match[i + 1]);
  }
  return found;
}

DelimitedPattern::DelimitedPattern(std::string_view pattern, std::string_view open,
                                   std::string_view close)
    : re_(piece(pattern), latin1()),
      open_(open),
      close_(close),
      dotAll_(pattern.starts_with(kDotAll)) {
  const std::string shape = (dotAll_ ? std::string(kDotAll) : std::string()) +
                            RE2::QuoteMeta(piece(open)) + "(.*?)" + RE2::QuoteMeta(piece(close));
  require(re_.ok() && !open_.empty() && pattern == shape);
}

std::optional<DelimitedPattern::Match> DelimitedPattern::find(std::string_view text) const {
  std::size_t at = text.find(open_);
  while (at != std::string_view::npos) {
    // The whole match is enough: it is open + sub-match 1 + close.
    re2::StringPiece whole;
    if (re_.Match(piece(text), at, text.size(), RE2::ANCHOR_START, &whole, 1)) {
      const std::string_view w = view(whole);
      return Match{w, w.substr(open_.size(), w.size() - open_.size() - close_.size())};
    }
    // No close after this open. Where "." takes every byte, no later open can have one either.
    // Otherwise the shortest text stops only at a line feed, so the next chance is an open after
    // the next line feed.
    if (dotAll_) return std::nullopt;
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) return std::nullopt;
    at = text.find(open_, lf + 1);
  }
  return std::nullopt;
}

}  // namespace translator
