// Path joining and cleaning, shared by every platform.

#include <vector>

#include "platform/fs.h"

namespace platform::fs {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
// A drive ("C:") or UNC ("\\server\share") prefix stays as it is.
std::size_t VolumeLength(std::string_view p) {
  // "C:" counts as the volume even without a separator after it: "C:foo" keeps "C:" and cleans
  // "foo" as a relative path.
  if (p.size() >= 2 && p[1] == ':') return 2;
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    std::size_t i = 2;
    // For UNC the prefix runs through server and share and stops before the next separator:
    // "\\srv\sh\a" gives 8, covering "\\srv\sh".
    for (int parts = 0; parts < 2 && i < p.size(); ++parts) {
      while (i < p.size() && !IsSeparator(p[i])) ++i;
      if (parts == 0 && i < p.size()) ++i;
    }
    return i;
  }
  return 0;
}
#else
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
std::size_t VolumeLength(std::string_view) { return 0; }
#endif

// Lexical cleaning: one separator between parts, no "." parts, ".." resolved where it can be
// and dropped at the root.
std::string Clean(std::string_view path) {
  const std::size_t volume_length = VolumeLength(path);
  std::string volume(path.substr(0, volume_length));
  for (char& c : volume) {
    if (IsSeparator(c)) c = kSeparator;
  }
  std::string_view rest = path.substr(volume_length);
  // Decides whether a leading separator is kept and whether a ".." with nothing before it is
  // dropped or kept.
  const bool rooted = !rest.empty() && IsSeparator(rest.front());
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    const std::string_view part = rest.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // ".." cancels the last real part. On a relative path with nothing to cancel it is kept:
      // "../a/../.." cleans to "../..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    // j may equal rest.size(), so i passes the end and the loop stops.
    i = j + 1;
  }
  std::string out = volume;
  if (rooted) out.push_back(kSeparator);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(kSeparator);
    out.append(parts[k]);
  }
  // A relative path that cleans away entirely, such as "a/..", becomes ".".
  if (out.empty()) return std::string(1, '.');
  return out;
}

}  // namespace

std::string Join(std::string_view dir, std::string_view name) {
  // With one part empty, only the other is cleaned; two empty parts give an empty string, not ".".
  if (dir.empty()) return name.empty() ? std::string() : Clean(name);
  if (name.empty()) return Clean(dir);
  std::string joined(dir);
  joined.push_back(kSeparator);
  joined.append(name);
  return Clean(joined);
}

}  // namespace platform::fs
