#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace translator {

// ZPL labels (text fields, Data Matrix codes, density) to a TSPL program. Pure; thread-safe.
std::string TranslateZPLtoTSPL(std::string_view zpl, std::int64_t widthMM, std::int64_t heightMM,
                               std::int64_t dpi);

// A TSPL program (density, speed, text, Data Matrix) to ZPL labels. Pure; thread-safe.
std::string TranslateTSPLtoZPL(std::string_view tsplData);

}  // namespace translator
