#pragma once

#include <cstdint>
#include <string_view>

namespace server {

struct LabelSize {
  std::int64_t widthMM;
  std::int64_t heightMM;
};

inline constexpr LabelSize kDefaultLabelSize = {58, 40};

// The label size a ZPL job states for itself: the first print width (^PW) and label length (^LL),
// in dots, converted to whole millimetres at `dpi`. What the job does not state, or states
// unusably, falls back to 58 mm x 40 mm.
LabelSize labelSizeMM(std::string_view zpl, std::int64_t dpi);

}  // namespace server
