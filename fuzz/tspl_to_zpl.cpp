// Arbitrary bytes as TSPL: the translation must not crash, and its output must be a sequence of
// well-formed ZPL labels whose copied values come from the input.

#include <cstdint>
#include <string>

#include "check.h"
#include "translator/translator.h"

using fuzzcheck::allDigits;
using fuzzcheck::contains;
using fuzzcheck::require;

namespace {

// True for an empty string and for strings made only of space, tab, line feed, vertical tab, form
// feed or carriage return. The non-ASCII spaces among the tokens do not count, so input made only
// of them is not required to give empty output.
bool onlyAsciiSpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return true;
}

// Each search starts one past the last hit, so overlapping occurrences are counted too.
std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// "^FO<x>,<y>" + kind + "^FD<data>^FS": checks the digits and returns the data.
std::string_view fieldData(std::string_view line) {
  // Drops "^FO"; the caller passes only lines that start with it.
  line.remove_prefix(3);
  const std::size_t comma = line.find(',');
  require(comma != std::string_view::npos && comma > 0 && allDigits(line.substr(0, comma)),
          "field x digits");
  line.remove_prefix(comma + 1);
  const std::size_t caret = line.find('^');
  require(caret != std::string_view::npos && caret > 0 && allDigits(line.substr(0, caret)),
          "field y digits");
  line.remove_prefix(caret);
  if (line.starts_with("^BXN,")) {
    line.remove_prefix(5);
    const std::size_t comma2 = line.find(',');
    require(comma2 != std::string_view::npos && comma2 > 0 && allDigits(line.substr(0, comma2)),
            "module size digits");
    // The comma is kept so that the next check reads ",200^FD" as one piece.
    line.remove_prefix(comma2);
    require(line.starts_with(",200^FD"), "matrix quality");
    line.remove_prefix(7);
  } else {
    require(line.starts_with("^A0N,20,20^FD"), "text font");
    line.remove_prefix(13);
  }
  require(line.ends_with("^FS"), "field closed by ^FS");
  // The data is what lies between "^FD" and the closing "^FS".
  const std::string_view data = line.substr(0, line.size() - 3);
  require(!contains(data, "\""), "content holds no quote");
  return data;
}

// Sixteen tokens, the most expandTokens accepts: byte 0xF0 stands for "PRINT " and 0xFF for the
// last entry. The line ends and multi-byte spaces test line cutting and trimming.
constexpr std::string_view kTokens[] = {
    "PRINT ",   "PRINT 1,1\n",  "DENSITY ",     "SPEED ",       "TEXT ", "DMATRIX ",
    "\"",       "12,34,",       "60,60,",       "\"0\",0,1,1,", "\r\n",  "\n",
    "\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80", "\xc2\x85",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string tspl =
      fuzzcheck::expandTokens({reinterpret_cast<const char*>(bytes), size}, kTokens);
  const std::string zpl = translator::TranslateTSPLtoZPL(tspl);

  // The patterns' searches against plain searches, on the whole input.
  fuzzcheck::findsLikePlainSearch(translator::tsplPatterns().text, tspl);
  fuzzcheck::findsLikePlainSearch(translator::tsplPatterns().dmatrix, tspl);

  // Whitespace alone holds no command, so no label may be written.
  if (onlyAsciiSpace(tspl)) require(zpl.empty(), "blank input, no output");
  std::size_t labels = 0;
  // Each label must read "^XA", "^CI28", body lines, then "^XZ".
  enum { kStart, kCharset, kBody } expect = kStart;
  for (std::string_view line : fuzzcheck::writtenLines(tspl, zpl)) {
    switch (expect) {
      case kStart:
        require(line == "^XA", "label starts with ^XA");
        ++labels;
        expect = kCharset;
        break;
      case kCharset:
        require(line == "^CI28", "^CI28 follows ^XA");
        expect = kBody;
        break;
      case kBody:
        if (line == "^XZ") {
          expect = kStart;
        } else if (line.starts_with("~SD")) {
          require(contains(tspl, "DENSITY " + std::string(line.substr(3))), "density from input");
        } else if (line.starts_with("^PR")) {
          require(contains(tspl, "SPEED " + std::string(line.substr(3))), "speed from input");
        } else if (line.starts_with("^FO")) {
          // The data must appear in the input between quotes, that is, copied unchanged from a
          // quoted value.
          require(contains(tspl, "\"" + std::string(fieldData(line)) + "\""), "data from input");
        } else {
          require(false, "only ~SD, ^PR or ^FO inside a label");
        }
        break;
    }
  }
  require(expect == kStart, "every label is complete");
  // Counts every "PRINT " in the input, including ones inside quoted text, so this is an upper
  // bound.
  require(labels <= count(tspl, "PRINT ") + 1, "at most one label per PRINT and one more");
  return 0;
}
