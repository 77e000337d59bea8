#pragma once

#include <fmt/format.h>

#include <string_view>

namespace platform::log {

// Sets up the process-wide logger: standard error, lines prefixed with the local
// "YYYY/MM/DD HH:MM:SS file:line: ". Safe to call more than once.
void Init();

// Writes one whole line; a line feed is added unless the message ends with one. Thread-safe.
// `file` may be a full path: only its last component is written.
void Write(std::string_view file, int line, std::string_view message);

}  // namespace platform::log

#define VX_LOG(...) ::platform::log::Write(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
