#include "platform/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <string>

namespace platform::log {
namespace {

spdlog::logger& Logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto l =
        std::make_shared<spdlog::logger>("vx", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    // %s is the short source-file name, %# the line; local time, no sub-second part. The line
    // end is a single LF everywhere: spdlog's default on Windows would be CR LF.
    l->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y/%m/%d %H:%M:%S %s:%#: %v", spdlog::pattern_time_type::local, "\n"));
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    return l;
  }();
  return *logger;
}

}  // namespace

void Init() { Logger(); }

void Write(std::string_view file, int line, std::string_view message) {
  // The sink ends every line itself; a message that already ends with a line feed keeps one.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // source_loc wants a NUL-terminated file name.
  const std::string path(file);
  Logger().log(spdlog::source_loc{path.c_str(), line, ""}, spdlog::level::info, message);
}

}  // namespace platform::log
