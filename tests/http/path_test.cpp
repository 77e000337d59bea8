/*
 * Table tests for the path helpers. They cover how CleanPath handles dot segments, repeated
 * slashes and a missing leading slash, and that PercentDecode rejects incomplete or non-hex
 * escapes. They also check which bytes EscapePath keeps, the five characters HtmlEscape replaces,
 * and the fixed date format HttpDate produces.
 */
#include "platform/https/path.h"

#include <gtest/gtest.h>

namespace platform::https {
namespace {

TEST(CleanPath, Table) {
  // A trailing slash is kept only when the input ends with one, so "/health/" stays but
  // "/health/." loses it. ".." above the root stops at "/" ("/../.." gives "/"). "..." and "..b"
  // are ordinary names, not dot segments.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"health", "/health"},
      {"/health", "/health"},
      {"/health/", "/health/"},
      {"/health/.", "/health"},
      {"/health//", "/health/"},
      {"//health", "/health"},
      {"/..", "/"},
      {"/../..", "/"},
      {"//", "/"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/../../../c/", "/c/"},
      {"/a/./b/.", "/a/b"},
      {"/a/.../b", "/a/.../b"},
      {"/a/..b", "/a/..b"},
      {"/./", "/"},
  };
  // Streaming the input into the expectation names the failing row.
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(PercentDecode, Table) {
  EXPECT_EQ(PercentDecode("/%68ealth"), "/health");
  EXPECT_EQ(PercentDecode("/a%2fb%2F"), "/a/b/");
  // "+" stays literal because paths are not form-decoded.
  EXPECT_EQ(PercentDecode("/a+b"), "/a+b");
  EXPECT_EQ(PercentDecode("/%e2%82%ac"), "/\xe2\x82\xac");
  // Decoding may produce a NUL byte; the two-argument string constructor is needed because a plain
  // literal would stop at the NUL.
  EXPECT_EQ(PercentDecode("/%00"), std::string("/\0", 2));
  // A "%" not followed by two hex digits makes the whole result empty rather than partly decoded.
  for (const char* bad : {"/%", "/%4", "/%zz", "/%g0", "%"}) {
    EXPECT_FALSE(PercentDecode(bad).has_value()) << bad;
  }
}

TEST(EscapePath, KeepsPathCharactersOnly) {
  EXPECT_EQ(EscapePath("/a b/c"), "/a%20b/c");
  EXPECT_EQ(EscapePath("/$&+,:;=@-_.~"), "/$&+,:;=@-_.~");
  // Characters that would start a query or fragment, "%" itself and quotes are escaped, with
  // uppercase hex digits.
  EXPECT_EQ(EscapePath("/?#%\"<>'"), "/%3F%23%25%22%3C%3E%27");
  EXPECT_EQ(EscapePath("/\xe2\x82\xac"), "/%E2%82%AC");
}

TEST(HtmlEscape, FiveCharacters) {
  EXPECT_EQ(HtmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
}

TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(HttpDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace platform::https
