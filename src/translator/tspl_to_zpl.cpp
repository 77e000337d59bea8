// TSPL to ZPL: every stretch of the program between "PRINT " keywords becomes one ZPL label
// holding its DENSITY, SPEED, TEXT and DMATRIX commands; everything else is dropped.

#include "translator/internal.h"
#include "translator/patterns.h"
#include "translator/text.h"
#include "translator/translator.h"

namespace translator {
namespace {

constexpr std::string_view kPrint = "PRINT ";

void translateLine(std::string_view line, std::string& out) {
  // DENSITY and SPEED values are copied as written, without checking or mapping them.
  if (line.starts_with("DENSITY ")) {
    out += "~SD";
    out += line.substr(8);
    out += '\n';
  } else if (line.starts_with("SPEED ")) {
    out += "^PR";
    out += line.substr(6);
    out += '\n';
  } else if (line.starts_with("TEXT ")) {
    if (const auto text = parseTextCommand(line)) out += text->toZPL();
  } else if (line.starts_with("DMATRIX ")) {
    if (const auto matrix = parseDmatrixCommand(line)) out += matrix->toZPL();
  }
}

void translatePiece(std::string_view program, std::string& out) {
  program = trimSpace(program);
  if (program.empty()) return;
  out += "^XA\n^CI28\n";
  forEachLine(program, [&](std::string_view line) { translateLine(trimSpace(line), out); });
  out += "^XZ\n";
}

}  // namespace

const TsplPatterns& tsplPatterns() {
  static const TsplPatterns compiled;
  return compiled;
}

std::optional<textParts> parseTextCommand(std::string_view line) {
  // The pattern ends in a quote anchored at the end of the line.
  if (!line.ends_with('"')) return std::nullopt;
  std::string_view parts[3];
  if (!tsplPatterns().text.find(line, parts)) return std::nullopt;
  return textParts{parts[0], parts[1], parts[2]};
}

std::optional<dmatrixParts> parseDmatrixCommand(std::string_view line) {
  std::string_view parts[4];
  if (!tsplPatterns().dmatrix.find(line, parts)) return std::nullopt;
  return dmatrixParts{parts[0], parts[1], parts[2], parts[3]};
}

std::string textParts::toZPL() const {
  std::string zpl;
  zpl.reserve(32 + x.size() + y.size() + data.size());
  zpl += "^FO";
  zpl += x;
  zpl += ',';
  zpl += y;
  zpl += "^A0N,20,20^FD";
  zpl += data;
  zpl += "^FS\n";
  return zpl;
}

std::string dmatrixParts::toZPL() const {
  // The TSPL box width becomes the module size unchanged.
  std::string zpl;
  zpl.reserve(32 + x.size() + y.size() + size.size() + data.size());
  zpl += "^FO";
  zpl += x;
  zpl += ',';
  zpl += y;
  zpl += "^BXN,";
  zpl += size;
  zpl += ",200^FD";
  zpl += data;
  zpl += "^FS\n";
  return zpl;
}

std::string TranslateTSPLtoZPL(std::string_view tsplData) {
  std::string zpl;
  zpl.reserve(tsplData.size() + 64);
  // The keyword cuts wherever it stands, inside quoted content too.
  for (;;) {
    const std::size_t at = tsplData.find(kPrint);
    translatePiece(tsplData.substr(0, at), zpl);
    if (at == std::string_view::npos) break;
    tsplData.remove_prefix(at + kPrint.size());
  }
  return zpl;
}

}  // namespace translator
