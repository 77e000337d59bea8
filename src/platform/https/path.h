#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Pure text helpers of the HTTP server: request paths, redirects, dates.
namespace platform::https {

// Decodes %XX escapes ('+' stays '+'); nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view s);

// The canonical form of a path: a leading '/', no empty, "." or ".." segments (".." never climbs
// above the root), and a trailing '/' only when `p` had one.
std::string CleanPath(std::string_view p);

// Escapes a path for a Location header: keeps letters, digits, "-_.~" and "$&+,/:;=@".
std::string EscapePath(std::string_view p);

// Escapes & < > " ' for HTML text.
std::string HtmlEscape(std::string_view s);

// IMF-fixdate, e.g. "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HttpDate(std::time_t t);

// HttpDate of the current second, cached per thread.
const std::string& CurrentHttpDate();

// ASCII case-insensitive comparison (HTTP header names).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform::https
