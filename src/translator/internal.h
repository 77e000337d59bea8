#pragma once

// The steps behind the two entry points, open to the tests and the benchmark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "translator/patterns.h"

namespace translator {

// The patterns of each direction, also open to the fuzz targets, which check that the patterns'
// searches find what a plain search of the whole text finds.

struct ZplPatterns {
  DelimitedPattern label{R"re((?s)\^XA(.*?)\^XZ)re", "^XA", "^XZ"};
  Pattern fieldOrigin{R"re(\^FO\s*(\d+)\s*,\s*(\d+))re", "^FO"};
  Pattern matrixSize{R"re(\^BXN,(\d+))re", "^BXN,"};
  DelimitedPattern fieldData{R"re(\^FD(.*?)\^FS)re", "^FD", "^FS"};
  Pattern density{R"re(~SD(\d+))re", "~SD"};
};
const ZplPatterns& zplPatterns();

struct TsplPatterns {
  Pattern text{R"re(TEXT\s+(\d+)\s*,\s*(\d+)\s*,.*"([^"]*)"$)re", "TEXT"};
  Pattern dmatrix{R"re(DMATRIX\s+(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*\d+\s*,\s*"([^"]*)")re",
                  "DMATRIX"};
};
const TsplPatterns& tsplPatterns();

// ZPL to TSPL.

// The texts between each "^XA" and the nearest "^XZ" after it, in order; views into zpl.
std::vector<std::string_view> splitLabels(std::string_view zpl);

// The complete TSPL program of one label: header, fields, density, print command.
std::string translateOneLabel(std::string_view label, std::int64_t widthMM, std::int64_t heightMM,
                              std::int64_t dpi);

// Decimal digits of n, with "-" in front when negative.
std::string itoa(std::int64_t n);

// TSPL to ZPL. The parts are views into the line they were parsed from.

struct textParts {
  std::string_view x;
  std::string_view y;
  std::string_view data;

  std::string toZPL() const;
};

struct dmatrixParts {
  std::string_view x;
  std::string_view y;
  std::string_view size;
  std::string_view data;

  std::string toZPL() const;
};

std::optional<textParts> parseTextCommand(std::string_view line);
std::optional<dmatrixParts> parseDmatrixCommand(std::string_view line);

}  // namespace translator
