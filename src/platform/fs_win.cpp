// Files and folders on Windows. Paths are UTF-8 and converted to UTF-16 for the wide API.

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/fs.h"

namespace platform::fs {
namespace {

// Converts in two passes, first asking for the length and then filling the string. Empty input
// returns early rather than making a zero-length call.
std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

Error OpError(const char* op, const std::string& path, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocates the buffer itself, and LocalFree releases it. When there is no system
  // text, the numeric code is used instead.
  std::string reason = n ? Narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  // System messages end with a period and a line break; these are stripped so the reason fits
  // after a colon.
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
    reason.pop_back();
  return Error(std::string(op) + " " + path + ": " + reason);
}

bool IsDir(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

Error WriteAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // WriteFile takes a DWORD count, so data goes out in chunks of at most 1 GiB. A short write
    // continues from where it stopped.
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return OpError("write", path, GetLastError());
    }
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::pair<std::string, Error> UserConfigDir() {
  const wchar_t* value = _wgetenv(L"AppData");
  // An empty variable is treated the same as an unset one.
  if (value == nullptr || *value == L'\0') return {"", Error("%AppData% is not defined")};
  return {Narrow(value), {}};
}

Error MakeDirs(const std::string& path, unsigned) {
  const std::wstring wide = Wide(path);
  if (IsDir(wide)) return {};
  const std::size_t slash = path.find_last_of("\\/");
  // Recursion stops at a drive root: for "C:\a\b" it creates "C:\a" and then "C:\a\b", never "C:".
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':') {
    if (Error err = MakeDirs(path.substr(0, slash), 0)) return err;
  }
  if (!CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    // A folder that another process created meanwhile counts as success.
    if (IsDir(wide)) return {};
    return OpError("mkdir", path, code);
  }
  return {};
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::pair<std::string, Error> ReadFile(const std::string& path) {
  // Sharing read and write lets the file be read while another handle has it open for writing.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {"", OpError("open", path, GetLastError())};
  std::string data;
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      return {"", OpError("read", path, code)};
    }
    if (n == 0) break;
    data.append(buffer, n);
  }
  CloseHandle(h);
  return {std::move(data), {}};
}

Error WriteFile(const std::string& path, std::string_view data, unsigned) {
  const std::wstring wide = Wide(path);
  // Fail where opening the file itself for writing would (a folder, a read-only file).
  HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_EXISTING only checks that the file can be opened for writing. A missing file
  // (ERROR_FILE_NOT_FOUND) goes on to be created.
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    // A folder of that name is reported as access denied rather than with whatever code the open
    // produced.
    return OpError("open", path, IsDir(wide) ? ERROR_ACCESS_DENIED : GetLastError());
  }

  static std::atomic<unsigned long> counter{0};
  HANDLE h = INVALID_HANDLE_VALUE;
  std::wstring temp;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    // The temporary sits beside the target. Its name combines the process id with the tick count
    // mixed with a counter, which makes collisions unlikely. CREATE_NEW refuses a name that
    // exists, and the loop tries up to 100 names.
    temp = wide + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64() ^ ++counter);
    // Share mode 0 keeps other handles off the temporary while it is written.
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return OpError("open", path, GetLastError());
    }
  }
  if (h == INVALID_HANDLE_VALUE) return OpError("open", path, ERROR_FILE_EXISTS);
  Error err = WriteAll(h, data, path);
  // The data is flushed to disk before the rename makes it visible under the real name.
  if (!err && !FlushFileBuffers(h)) err = OpError("sync", path, GetLastError());
  CloseHandle(h);
  // REPLACE_EXISTING lets the move overwrite the old file; WRITE_THROUGH returns only once the
  // move has reached the disk.
  if (!err && !MoveFileExW(temp.c_str(), wide.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = OpError("rename", path, GetLastError());
  }
  // On any failure the temporary is removed and the target is left untouched.
  if (err) DeleteFileW(temp.c_str());
  return err;
}

}  // namespace platform::fs
