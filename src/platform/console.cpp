/*
 * Writes UTF-8 text to standard output without buffering. On a Windows console the text is
 * converted to UTF-16 for WriteConsoleW, while a redirected handle gets the raw bytes. Elsewhere
 * write() is repeated until every byte is out, retrying on EINTR.
 */
#include "platform/console.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace platform::console {

void Write(std::string_view text) {
  if (text.empty()) return;
#ifdef _WIN32
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD console_mode = 0;
  // GetConsoleMode succeeds only for a console handle, which tells a real console apart from a
  // file or pipe.
  if (GetConsoleMode(out, &console_mode)) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    DWORD written = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero write or any error other than EINTR ends the call silently.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
#endif
}

}  // namespace platform::console
