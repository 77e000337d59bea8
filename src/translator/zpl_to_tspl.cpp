// ZPL to TSPL: reads text fields in the scalable font, Data Matrix codes and "~SD" line by line
// and drops everything else. Positions and sizes are copied as the digits written in the ZPL.

#include <charconv>

#include "translator/internal.h"
#include "translator/patterns.h"
#include "translator/text.h"
#include "translator/translator.h"

namespace translator {
namespace {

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

// The four tests run independently on every line.
void translateLine(std::string_view line, Origin& origin, std::string& out) {
  const ZplPatterns& re = zplPatterns();

  std::string_view digits[2];
  if (re.fieldOrigin.find(line, digits)) origin = {digits[0], digits[1]};

  // Both field tests take the first "^FD...^FS" of the line.
  const std::optional<DelimitedPattern::Match> data = re.fieldData.find(line);

  if (contains(line, "^BX")) {
    std::string_view size;
    if (re.matrixSize.find(line, {&size, 1}) && data) {
      // Box width and height are ten times the module size: its digits and a zero.
      out += "DMATRIX ";
      out += origin.x;
      out += ',';
      out += origin.y;
      out += ',';
      out += size;
      out += "0,";
      out += size;
      out += "0,";
      appendQuoted(out, data->inner);
    }
  }

  // A field data match implies that the line holds "^FD".
  if (contains(line, "^A0N") && data) {
    out += "TEXT ";
    out += origin.x;
    out += ',';
    out += origin.y;
    out += ",\"0\",0,1,1,";
    appendQuoted(out, data->inner);
  }

  if (contains(line, "~SD")) {
    std::string_view density;
    if (re.density.find(line, {&density, 1})) {
      out += "DENSITY ";
      out += density;
      out += '\n';
    }
  }
}

}  // namespace

const ZplPatterns& zplPatterns() {
  static const ZplPatterns compiled;
  return compiled;
}

std::string itoa(std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return std::string(digits, end);
}

std::vector<std::string_view> splitLabels(std::string_view zpl) {
  std::vector<std::string_view> labels;
  while (const auto match = zplPatterns().label.find(zpl)) {
    labels.push_back(match->inner);
    zpl.remove_prefix(match->whole.data() + match->whole.size() - zpl.data());
  }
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
