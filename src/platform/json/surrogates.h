#pragma once

#include <string>
#include <string_view>

namespace platform::json {

// An escaped UTF-16 surrogate without its partner ("\ud800" alone, "\udc00" first) decodes to
// U+FFFD, but the parser refuses it. When `text` holds such escapes, copies it into `out` with
// each of them replaced by the same-length escape "\ufffd" and returns true; otherwise leaves
// `out` alone and returns false. Runs in linear time and copies nothing in the common case.
bool RepairLoneSurrogates(std::string_view text, std::string& out);

}  // namespace platform::json
