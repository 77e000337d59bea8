#include "server/label_size.h"

#include <cmath>
#include <optional>

namespace server {
namespace {

// The dots value right after the first `command`, if it is a positive whole number.
std::optional<std::int64_t> firstValue(std::string_view zpl, std::string_view command) {
  const std::size_t at = zpl.find(command);
  if (at == std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (std::size_t i = at + command.size(); i < zpl.size() && zpl[i] >= '0' && zpl[i] <= '9'; ++i) {
    if (++digits > 9) return std::nullopt;  // no label is a billion dots long
    value = value * 10 + (zpl[i] - '0');
  }
  if (value <= 0) return std::nullopt;
  return value;
}

std::int64_t toMM(std::optional<std::int64_t> dots, std::int64_t dpi, std::int64_t fallback) {
  if (!dots) return fallback;
  const auto mm = static_cast<std::int64_t>(std::llround(double(*dots) * 25.4 / double(dpi)));
  return mm > 0 ? mm : 1;
}

}  // namespace

LabelSize labelSizeMM(std::string_view zpl, std::int64_t dpi) {
  if (dpi <= 0) return kDefaultLabelSize;
  return {toMM(firstValue(zpl, "^PW"), dpi, kDefaultLabelSize.widthMM),
          toMM(firstValue(zpl, "^LL"), dpi, kDefaultLabelSize.heightMM)};
}

}  // namespace server
