// Arbitrary bytes as ZPL, with arbitrary label sizes: the translation must not crash, and its
// output must be a sequence of well-formed TSPL labels whose copied content comes from the input.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "translator/translator.h"

using fuzzcheck::allDigits;
using fuzzcheck::contains;
using fuzzcheck::require;

namespace {

// A TEXT or DMATRIX line: keyword, "x,y," with digits that may be empty, the middle, and the
// content in quotes. Returns the content.
std::string_view fieldContent(std::string_view line, std::string_view keyword,
                              std::string_view middle) {
  line.remove_prefix(keyword.size());
  const std::size_t comma = line.find(',');
  // The x digits may be empty, since allDigits accepts an empty string.
  require(comma != std::string_view::npos && allDigits(line.substr(0, comma)), "field x");
  line.remove_prefix(comma + 1);
  const std::size_t comma2 = line.find(',');
  require(comma2 != std::string_view::npos && allDigits(line.substr(0, comma2)), "field y");
  line.remove_prefix(comma2 + 1);
  // An empty middle selects the DMATRIX layout.
  if (middle.empty()) {
    // DMATRIX: width "<digits>0," and height the same.
    const std::size_t w = line.find(',');
    // The width ends in '0'. For "60,60," w is 2, width becomes "60," and the rest must begin with
    // "60," again.
    require(
        w != std::string_view::npos && w >= 1 && allDigits(line.substr(0, w)) && line[w - 1] == '0',
        "matrix width");
    const std::string_view width = line.substr(0, w + 1);
    line.remove_prefix(w + 1);
    require(line.starts_with(width), "matrix height equals width");
    line.remove_prefix(width.size());
  } else {
    require(line.starts_with(middle), "text font and multipliers");
    line.remove_prefix(middle.size());
  }
  // Two quotes alone pass, so empty content is allowed.
  require(line.size() >= 2 && line.front() == '"' && line.back() == '"', "quoted content");
  return line.substr(1, line.size() - 2);
}

// Sixteen tokens, the most expandTokens accepts. They include a bare "^BX" and the shorter "^BXN,"
// so that incomplete matrix commands get reached.
constexpr std::string_view kTokens[] = {
    "^XA", "^XZ",  "^FO", "^A0N,30,30", "^FD",   "^FS",      "^BXN,",        "^BX",
    "~SD", "\r\n", "\n",  "\r",         "12,34", "\xc2\xa0", "\xe3\x80\x80", "\"",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider provider(bytes, size);
  // Any value, negative or zero included, goes straight into the translation; the sizes are not
  // checked against the output except through the SIZE line.
  const auto width = provider.ConsumeIntegral<std::int64_t>();
  const auto height = provider.ConsumeIntegral<std::int64_t>();
  const auto dpi = provider.ConsumeIntegral<std::int64_t>();
  const std::string zpl =
      fuzzcheck::expandTokens(provider.ConsumeRemainingBytesAsString(), kTokens);

  const std::string tspl = translator::TranslateZPLtoTSPL(zpl, width, height, dpi);

  // The patterns' searches against plain searches, on the whole input with its line feeds.
  const translator::ZplPatterns& patterns = translator::zplPatterns();
  // Each pattern's own search must agree with a plain unanchored search over the whole input.
  fuzzcheck::findsLikePlainSearch(patterns.label, zpl);
  fuzzcheck::findsLikePlainSearch(patterns.fieldData, zpl);
  fuzzcheck::findsLikePlainSearch(patterns.fieldOrigin, zpl);
  fuzzcheck::findsLikePlainSearch(patterns.matrixSize, zpl);
  fuzzcheck::findsLikePlainSearch(patterns.density, zpl);
  {
    // Every label, in order, as successive plain searches find them.
    const std::vector<std::string_view> labels = translator::splitLabels(zpl);
    re2::StringPiece rest(zpl.data(), zpl.size());
    re2::StringPiece label;
    std::size_t n = 0;
    // FindAndConsume moves rest past each match and sets label to the first group, so the loop
    // lists the labels left to right without overlap.
    while (RE2::FindAndConsume(&rest, patterns.label.re(), &label)) {
      // The bound check comes first so that labels[n] is never read past its end.
      require(n < labels.size() && fuzzcheck::samePlace(labels[n], label), "label where found");
      ++n;
    }
    // splitLabels must not return more labels than the searches find.
    require(n == labels.size(), "as many labels as found");
  }

  // A label needs a "^XA" with a "^XZ" somewhere after it.
  const std::size_t start = zpl.find("^XA");
  // "^XZ" is searched from after "^XA", so "^XA^XZ" counts as a label and "^XZ^XA" does not.
  const bool hasLabel =
      start != std::string::npos && zpl.find("^XZ", start + 3) != std::string::npos;
  // Together with the next line this makes output appear exactly when the input holds a label.
  require(hasLabel || tspl.empty(), "no label, no output");
  require(!hasLabel || !tspl.empty(), "a label gives output");

  // Built from the raw numbers, so a negative width prints with its minus sign, and every label
  // must repeat this same line.
  const std::string sizeLine =
      "SIZE " + std::to_string(width) + " mm, " + std::to_string(height) + " mm";
  // Each label must read SIZE, GAP, CODEPAGE, CLS, body lines, then "PRINT 1,1".
  enum { kSize, kGap, kCodepage, kCls, kBody } expect = kSize;
  for (std::string_view line : fuzzcheck::writtenLines(zpl, tspl)) {
    switch (expect) {
      case kSize:
        require(line == sizeLine, "label starts with SIZE");
        expect = kGap;
        break;
      case kGap:
        require(line == "GAP 2 mm, 0 mm", "GAP follows SIZE");
        expect = kCodepage;
        break;
      case kCodepage:
        require(line == "CODEPAGE UTF-8", "CODEPAGE follows GAP");
        expect = kCls;
        break;
      case kCls:
        require(line == "CLS", "CLS follows CODEPAGE");
        expect = kBody;
        break;
      case kBody:
        if (line == "PRINT 1,1") {
          expect = kSize;
        } else if (line.starts_with("DENSITY ")) {
          const std::string_view digits = line.substr(8);
          require(!digits.empty() && allDigits(digits), "density digits");
          // The density must have been copied from a "~SD" value in the input.
          require(contains(zpl, "~SD" + std::string(digits)), "density from the input");
        } else if (line.starts_with("TEXT ")) {
          const std::string_view data = fieldContent(line, "TEXT ", "\"0\",0,1,1,");
          // The text must have been copied from a "^FD...^FS" field in the input.
          require(contains(zpl, "^FD" + std::string(data) + "^FS"), "text from the input");
        } else if (line.starts_with("DMATRIX ")) {
          const std::string_view data = fieldContent(line, "DMATRIX ", "");
          require(contains(zpl, "^FD" + std::string(data) + "^FS"), "matrix from the input");
        } else {
          require(false, "only TEXT, DMATRIX, DENSITY or PRINT inside a label");
        }
        break;
    }
  }
  // Output ending inside a label would leave the state elsewhere than at SIZE.
  require(expect == kSize, "every label is complete");
  return 0;
}
