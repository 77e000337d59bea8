#pragma once

#include <cstddef>
#include <string_view>

namespace translator {

// Drops leading and trailing white space as Unicode defines it (the White_Space property),
// decoding UTF-8. Bytes that are not valid UTF-8 are never white space, so trimming stops at them
// and they are kept as they are.
std::string_view trimSpace(std::string_view s);

// Calls fn(line) for every piece of text cut at line feeds, the last piece included even when it
// is empty, so n line feeds give n + 1 calls.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  for (;;) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      fn(text);
      return;
    }
    fn(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
}

}  // namespace translator
