// ZPL to TSPL: reads text fields in the scalable font, Data Matrix codes and "~SD" line by line
// and drops everything else. Positions and sizes are copied as the digits written in the ZPL.

#include <charconv>

#include "translator/internal.h"
#include "translator/patterns.h"
#include "translator/text.h"
#include "translator/translator.h"

namespace translator {
namespace {

struct ZplPatterns {
  Pattern label{R"re((?s)\^XA(.*?)\^XZ)re"};
  Pattern fieldOrigin{R"re(\^FO\s*(\d+)\s*,\s*(\d+))re"};
  Pattern matrixSize{R"re(\^BXN,(\d+))re"};
  Pattern fieldData{R"re(\^FD(.*?)\^FS)re"};
  Pattern density{R"re(~SD(\d+))re"};
};

const ZplPatterns& patterns() {
  static const ZplPatterns compiled;
  return compiled;
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

// The origin of the most recent "^FO" of the label; empty until the first one.
struct Origin {
  std::string_view x;
  std::string_view y;
};

void appendQuoted(std::string& out, std::string_view data) {
  out += '"';
  out += data;
  out += "\"\n";
}

// The four tests run independently on every line, each behind a substring check that the
// pattern would need anyway, so most lines never reach the regex engine.
void translateLine(std::string_view line, Origin& origin, std::string& out) {
  const ZplPatterns& re = patterns();
  const re2::StringPiece text = piece(line);

  if (contains(line, "^FO")) {
    re2::StringPiece x, y;
    if (RE2::PartialMatch(text, re.fieldOrigin, &x, &y)) origin = {view(x), view(y)};
  }

  // Both field tests take the first "^FD...^FS" of the line; it is searched at most once.
  bool dataSearched = false;
  bool haveData = false;
  re2::StringPiece data;
  auto fieldData = [&]() {
    if (!dataSearched) {
      dataSearched = true;
      haveData = contains(line, "^FD") && RE2::PartialMatch(text, re.fieldData, &data);
    }
    return haveData;
  };

  if (contains(line, "^BX")) {
    re2::StringPiece size;
    if (contains(line, "^BXN,") && RE2::PartialMatch(text, re.matrixSize, &size) && fieldData()) {
      // Box width and height are ten times the module size: its digits and a zero.
      out += "DMATRIX ";
      out += origin.x;
      out += ',';
      out += origin.y;
      out += ',';
      out += view(size);
      out += "0,";
      out += view(size);
      out += "0,";
      appendQuoted(out, view(data));
    }
  }

  if (contains(line, "^A0N") && contains(line, "^FD") && fieldData()) {
    out += "TEXT ";
    out += origin.x;
    out += ',';
    out += origin.y;
    out += ",\"0\",0,1,1,";
    appendQuoted(out, view(data));
  }

  if (contains(line, "~SD")) {
    re2::StringPiece density;
    if (RE2::PartialMatch(text, re.density, &density)) {
      out += "DENSITY ";
      out += view(density);
      out += '\n';
    }
  }
}

}  // namespace

std::string itoa(std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return std::string(digits, end);
}

std::vector<std::string_view> splitLabels(std::string_view zpl) {
  std::vector<std::string_view> labels;
  re2::StringPiece rest = piece(zpl);
  re2::StringPiece label;
  while (RE2::FindAndConsume(&rest, patterns().label, &label)) labels.push_back(view(label));
  return labels;
}

std::string translateOneLabel(std::string_view label, std::int64_t widthMM, std::int64_t heightMM,
                              std::int64_t /*dpi: sizes and positions are copied, never scaled*/) {
  std::string out;
  out.reserve(64 + label.size());
  out += "SIZE ";
  out += itoa(widthMM);
  out += " mm, ";
  out += itoa(heightMM);
  out += " mm\nGAP 2 mm, 0 mm\nCODEPAGE UTF-8\nCLS\n";

  // Origins are views into the label, never carried over from another label.
  Origin origin;
  forEachLine(label, [&](std::string_view line) { translateLine(trimSpace(line), origin, out); });

  out += "PRINT 1,1\n";
  return out;
}

std::string TranslateZPLtoTSPL(std::string_view zpl, std::int64_t widthMM, std::int64_t heightMM,
                               std::int64_t dpi) {
  const std::vector<std::string_view> labels = splitLabels(zpl);
  std::string tspl;
  // Field lines come out about as long as they went in; each label adds its header and footer.
  tspl.reserve(zpl.size() + labels.size() * 96);
  for (std::string_view label : labels) tspl += translateOneLabel(label, widthMM, heightMM, dpi);
  return tspl;
}

}  // namespace translator
