#include <gtest/gtest.h>

#include "platform/json/json.h"

namespace {

using platform::json::ObjectWriter;
using platform::json::Quote;

TEST(Quote, WritesTheHtmlSafeEscapes) {
  struct {
    std::string in;
    std::string out;
  } const cases[] = {
      {"", R"("")"},
      {"plain text / 0-9", R"("plain text / 0-9")"},
      {"\"\\", R"("\"\\")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F", "\"\x7F\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(Quote, AppendStringKeepsWhatWasThere) {
  std::string out = "x=";
  platform::json::AppendString(out, "<");
  EXPECT_EQ(out, R"(x="\u003c")");
}

TEST(ObjectWriter, WritesMembersInOrderCompactly) {
  EXPECT_EQ(ObjectWriter().Finish(), "{}");
  ObjectWriter w;
  w.String("version", "1.0.0")
      .Bool("success", false)
      .Int("n", -9223372036854775807 - 1)
      .Raw("list", "[1,2]")
      .String("a<b", "\n");
  // Finish is called on an rvalue, which consumes the writer. Member names are escaped the same
  // way as values, as a<b shows.
  EXPECT_EQ(std::move(w).Finish(),
            R"({"version":"1.0.0","success":false,"n":-9223372036854775808,"list":[1,2],)"
            R"("a\u003cb":"\n"})");
}

}  // namespace
