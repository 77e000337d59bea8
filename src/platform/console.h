#pragma once

#include <string_view>

namespace platform::console {

// Writes UTF-8 text to standard output, unbuffered; failures are ignored. On a Windows console
// the text is written as Unicode, so box-drawing characters show whatever the code page.
void Write(std::string_view text);

}  // namespace platform::console
