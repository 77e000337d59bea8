/*
 * Tests platform::json::Decode, which fills a fixed list of named fields from JSON text under one
 * of two rules: kFirstValue stops after the first value, while kWholeText also rejects anything
 * after it except white space. A table of cases runs under both rules and covers syntax,
 * case-insensitive member matching, type mismatches, 64-bit integers and repair of bad UTF-8.
 * Separate tests pin down trailing text, exact error messages, the nesting limit on a small stack,
 * and very long strings. Each decode starts from a Record whose default values show which fields
 * were left alone.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <optional>
#include <string>

#include "platform/json/json.h"

namespace {

using platform::json::Decode;
using platform::json::Field;
using platform::json::Rule;

// The defaults are sentinels: a field that still holds one after decoding was never written.
struct Record {
  std::string code = "-";
  std::string ks = "-";
  bool flag = false;
  std::int64_t n = -1;
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{code=" << r.code << " ks=" << r.ks << " flag=" << r.flag << " n=" << r.n << "}";
}

// Each Field points into r, so Decode writes straight into the caller's Record; the array is used
// only while r is alive.
platform::Error DecodeInto(Record& r, std::string_view text, Rule rule) {
  const std::array<Field, 4> fields{
      {{"code", &r.code}, {"ks", &r.ks}, {"flag", &r.flag}, {"n", &r.n}}};
  return Decode(text, fields, rule);
}

Record With(std::string code, std::string ks = "-", bool flag = false, std::int64_t n = -1) {
  return Record{std::move(code), std::move(ks), flag, n};
}

struct Case {
  const char* name;
  std::string text;
  std::optional<Record> want;  // nullopt: a decoding error
};

// Prints only the case name, so a failing parameter is reported by name instead of by its whole
// text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A default Record, expected whenever the input decodes but sets no field.
const Record kUntouched{};

// Cases that come out the same under both rules.
const Case kCommonCases[] = {
    {"object", R"({"code":"123456","ks":"x","flag":true,"n":42})", With("123456", "x", true, 42)},
    {"empty object", "{}", kUntouched},
    {"leading white space", " \t\r\n{\"code\":\"1\"}", With("1")},
    {"form feed is not white space", "\f{}", std::nullopt},
    {"vertical tab is not white space", "\v{}", std::nullopt},
    {"empty", "", std::nullopt},
    {"white space only", " \n\t\r", std::nullopt},
    {"top-level null sets nothing", "null", kUntouched},
    {"top-level array", "[]", std::nullopt},
    {"top-level string", R"("code")", std::nullopt},
    {"top-level number", "1", std::nullopt},
    {"top-level bool", "true", std::nullopt},
    {"cut short", R"({"code":"1")", std::nullopt},
    {"cut short in a string", R"({"code":"1)", std::nullopt},
    {"trailing comma", R"({"code":"1",})", std::nullopt},
    {"single quotes", "{'code':'1'}", std::nullopt},
    {"comment", "{/*x*/}", std::nullopt},
    // Member matching.
    {"unknown members skipped", R"({"x":{"code":"no"},"y":[1,{"code":"no"}],"code":"yes"})",
     With("yes")},
    {"case-insensitive", R"({"CODE":"a","Flag":true})", With("a", "-", true)},
    {"later duplicate wins", R"({"code":"a","code":"b"})", With("b")},
    {"later case variant wins", R"({"code":"a","CODE":"b"})", With("b")},
    {"exact then variant", R"({"CODE":"a","code":"b"})", With("b")},
    {"escaped name", R"({"\u0063ode":"x"})", With("x")},
    {"kelvin sign and long s", R"({"\u212A\u017F":"v"})", With("-", "v")},
    {"kelvin sign raw", "{\"\xE2\x84\xAA\xC5\xBF\":\"v\"}", With("-", "v")},
    {"sharp s is not ss", "{\"\xC3\x9F\":\"v\",\"k\\u00dF\":\"v\"}", kUntouched},
    {"other letters do not match",
     "{\"c\xC3\xB6"
     "de\":\"x\"}",
     kUntouched},
    {"null member leaves the field", R"({"code":"a","code":null,"n":null})", With("a")},
    // Wrong types.
    {"number for text", R"({"code":1})", std::nullopt},
    {"bool for text", R"({"code":true})", std::nullopt},
    {"array for text", R"({"code":[]})", std::nullopt},
    {"object for text", R"({"code":{}})", std::nullopt},
    {"string for bool", R"({"flag":"true"})", std::nullopt},
    {"number for bool", R"({"flag":1})", std::nullopt},
    {"string for number", R"({"n":"1"})", std::nullopt},
    {"wrong type then syntax error", R"({"n":"1",})", std::nullopt},
    {"wrong type in an unknown member is fine", R"({"x":1,"y":"s","z":true})", kUntouched},
    // Whole numbers.
    {"minus zero", R"({"n":-0})", With("-", "-", false, 0)},
    {"int64 max", R"({"n":9223372036854775807})", With("-", "-", false, INT64_MAX)},
    {"int64 min", R"({"n":-9223372036854775808})", With("-", "-", false, INT64_MIN)},
    {"above int64", R"({"n":9223372036854775808})", std::nullopt},
    {"below int64", R"({"n":-9223372036854775809})", std::nullopt},
    {"fraction", R"({"n":1.0})", std::nullopt},
    {"half", R"({"n":1.5})", std::nullopt},
    {"exponent", R"({"n":1e2})", std::nullopt},
    {"exponent with sign", R"({"n":1E+2})", std::nullopt},
    {"leading zero", R"({"n":01})", std::nullopt},
    {"plus sign", R"({"n":+1})", std::nullopt},
    {"bare fraction", R"({"n":.5})", std::nullopt},
    // Strings.
    {"escapes", R"({"code":"\"\\\/\b\f\n\r\t\u00e9"})", With("\"\\/\b\f\n\r\t\xC3\xA9")},
    {"truncated sequence", "{\"code\":\"a\xE2\x82z\"}", With("a\uFFFD\uFFFDz")},
    {"overlong", "{\"code\":\"\xC0\xAF\"}", With("\uFFFD\uFFFD")},
    {"encoded surrogate", "{\"code\":\"\xED\xA0\x80\"}", With("\uFFFD\uFFFD\uFFFD")},
    {"stray continuation and bad lead", "{\"code\":\"\x80\xFF\"}", With("\uFFFD\uFFFD")},
    {"above U+10FFFF", "{\"code\":\"\xF4\x90\x80\x80\"}", With("\uFFFD\uFFFD\uFFFD\uFFFD")},
    {"valid multibyte", "{\"code\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
     With("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
    {"raw DEL is fine", "{\"code\":\"a\x7F\"}", With("a\x7F")},
    {"raw control character", "{\"code\":\"a\x01\"}", std::nullopt},
    {"raw line feed", "{\"code\":\"a\nb\"}", std::nullopt},
    {"lone high surrogate", R"({"code":"a\ud800b"})", With("a\uFFFDb")},
    {"lone low surrogate", R"({"code":"\udc00"})", With("\uFFFD")},
    {"surrogate pair", R"({"code":"\ud83d\ude00"})", With("\xF0\x9F\x98\x80")},
    {"high surrogate then letter", R"({"code":"\ud800\u0041"})", With("\uFFFDA")},
    {"high surrogate then pair", R"({"code":"\ud800\ud83d\ude00"})",
     With("\uFFFD\xF0\x9F\x98\x80")},
    {"escaped backslash before u", R"({"code":"\\ud800"})", With("\\ud800")},
    {"lone surrogate in a name", R"({"\ud800":"x","code":"y"})", With("y")},
    {"bad escape", R"({"code":"\x"})", std::nullopt},
    {"short unicode escape", R"({"code":"\u12"})", std::nullopt},
    {"invalid UTF-8 in a name",
     "{\"co\xFF"
     "de\":\"x\"}",
     kUntouched},
};

class DecodeBothRules : public testing::TestWithParam<Case> {};

TEST_P(DecodeBothRules, Decodes) {
  const Case& c = GetParam();
  // Every case in the table is meant to give the same result under either rule, so each one runs
  // under both.
  for (const Rule rule : {Rule::kFirstValue, Rule::kWholeText}) {
    Record r;
    const platform::Error err = DecodeInto(r, c.text, rule);
    if (c.want) {
      EXPECT_FALSE(err) << err.message();
      // The whole Record is compared, so a write into the wrong field fails even when the intended
      // field is right.
      EXPECT_EQ(r, *c.want);
    } else {
      EXPECT_TRUE(err);
      // An error must also carry a non-empty message.
      EXPECT_FALSE(err.message().empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeBothRules, testing::ValuesIn(kCommonCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name)) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes an underscore; for example, top-level null
                             // sets nothing becomes top_level_null_sets_nothing.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// What follows the first value: ignored in a request body, an error in config.json.
TEST(DecodeRules, TextAfterTheValue) {
  struct {
    std::string text;
    std::optional<Record> first_value;
    bool whole_text_ok;
  } const cases[] = {
      {"{\"code\":\"1\"} \n\t\r", With("1"), true},
      {"{\"code\":\"1\"} x", With("1"), false},
      {"{\"code\":\"1\"}{\"code\":\"2\"}", With("1"), false},
      {"{\"code\":\"1\"}}", With("1"), false},
      {"{\"code\":\"1\"}\f", With("1"), false},
      {"null junk", kUntouched, false},
      {"nullx", kUntouched, false},
      {"\xEF\xBB\xBF{}", std::nullopt, false},
  };
  // kFirstValue decodes the leading value and ignores what follows. kWholeText allows only space,
  // tab, CR and LF after it, so a form feed, more text or a second object fails there. The last
  // case fails under both rules because its first byte cannot start a value.
  for (const auto& c : cases) {
    Record first;
    const platform::Error first_err = DecodeInto(first, c.text, Rule::kFirstValue);
    // !first_err is true on success, so it must agree with whether a Record is expected.
    EXPECT_EQ(!first_err, c.first_value.has_value()) << c.text;
    if (c.first_value) {
      EXPECT_EQ(first, *c.first_value) << c.text;
    }
    Record whole;
    EXPECT_EQ(!DecodeInto(whole, c.text, Rule::kWholeText), c.whole_text_ok) << c.text;
  }
}

TEST(DecodeMessages, SayWhatWentWrong) {
  struct {
    std::string text;
    std::string message;
  } const cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"code\":", "unexpected end of JSON input"},
      {"{\"code\":x}", "invalid character 'x' at offset 8"},
      {"{\"code\":\"a\x01\"}", "invalid character '\\x01' in string literal at offset 10"},
      {"{\"code\":\"\\\"\x01\"}", "invalid character '\\x01' in string literal at offset 11"},
      {"\f{}", "invalid character '\\x0c' at offset 0"},
      {"{\"code\":\"\\\\\"\x01}", "invalid character '\\x01' at offset 12"},
      {"{\"code\":1}", "cannot decode number into field code of type string"},
      {"{\"n\":1.5}", "cannot decode number 1.5 into field n of type int64"},
      {"{\"n\":\"1\"}", "cannot decode string into field n of type int64"},
      {"{\"flag\":[]}", "cannot decode array into field flag of type bool"},
      {"[]", "cannot decode array into a value of type object"},
      {"{} x", "invalid character 'x' after top-level value at offset 3"},
  };
  for (const auto& c : cases) {
    Record r;
    // Offsets count bytes from zero: in {"code":x} the x is byte 8. Inside a string the message
    // says string literal. After an escaped backslash, the quote at offset 11 closes the string,
    // so the byte at 12 is reported outside it.
    EXPECT_EQ(DecodeInto(r, c.text, Rule::kWholeText).message(), c.message) << c.text;
  }
}

TEST(DecodeMessages, FirstTypeErrorIsKeptAndLaterFieldsStillDecode) {
  Record r;
  // Decoding goes on after a type mismatch: only the first error, the one for n, is reported, the
  // later flag mismatch is not, and code is still set.
  const platform::Error err =
      DecodeInto(r, R"({"n":"x","flag":1,"code":"set"})", Rule::kFirstValue);
  EXPECT_EQ(err.message(), "cannot decode string into field n of type int64");
  EXPECT_EQ(r.code, "set");
}

// Builds text nested levels deep in all; for example, Nested(3) gives {"x":[[]],"code":"deep"}.
std::string Nested(std::size_t levels) {
  // The object itself is one level; the rest are arrays in an unknown member.
  std::string s = "{\"x\":";
  s.append(levels - 1, '[');
  s.append(levels - 1, ']');
  s += ",\"code\":\"deep\"}";
  return s;
}

// Runs `fn` on a thread with a small stack, like a server thread on a platform with 1 MiB stacks.
template <class Fn>
void OnSmallStack(Fn fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB is well below the 1 MiB named above, so decoding that needs a lot of stack per level
  // would overflow here.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  (*static_cast<Fn*>(arg))();
                  return nullptr;
                },
                &fn),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(DecodeDepth, TenThousandLevelsAreAcceptedAndDeeperIsAnError) {
  OnSmallStack([] {
    Record ok;
    // The object plus 9999 nested arrays is exactly at the limit and decodes; one more level gives
    // the depth error.
    const platform::Error ok_err = DecodeInto(ok, Nested(10000), Rule::kFirstValue);
    EXPECT_FALSE(ok_err) << ok_err.message();
    EXPECT_EQ(ok.code, "deep");

    Record too_deep;
    EXPECT_EQ(DecodeInto(too_deep, Nested(10001), Rule::kFirstValue).message(),
              "exceeded max depth");
    // A million unclosed brackets or braces must come back as an error on the small stack rather
    // than run out of stack.
    EXPECT_TRUE(DecodeInto(too_deep, std::string(1000000, '['), Rule::kFirstValue));
    EXPECT_TRUE(DecodeInto(too_deep, std::string(1000000, '{'), Rule::kFirstValue));
  });
}

TEST(DecodeStrings, LongStringsArriveWhole) {
  // Long enough for the parser to hand it over in parts around the escapes.
  std::string data(3 << 20, 'A');
  for (std::size_t i = 0; i < data.size(); i += 4099) data[i] = '~';
  // A short string with an escape before it must not keep room for the whole rest of the input.
  std::string text = "{\"ks\":\"a\\tb\",\"code\":\"";
  std::string want;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // From offset 0, and every 70001 characters after that, the input gets a newline escape, an
    // escaped é, a lone high surrogate and two bytes of a cut-short sequence. want holds the
    // decoded form: a newline, the UTF-8 é, and three U+FFFD, one for the surrogate and two for
    // the bytes as in the truncated sequence case.
    if (i % 70001 == 0) {
      text += "\\n\\u00e9\\ud800\xE2\x82";
      want += "\n\xC3\xA9\uFFFD\uFFFD\uFFFD";
    }
    text += data[i];
    want += data[i];
  }
  text += "\"}";
  Record r;
  const platform::Error err = DecodeInto(r, text, Rule::kFirstValue);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(r.code.size(), want.size());
  EXPECT_TRUE(r.code == want);
  EXPECT_EQ(r.ks, "a\tb");
  // ks decodes to three bytes, and a capacity below 64 KiB shows its buffer was not sized from the
  // megabytes of input that follow.
  EXPECT_LT(r.ks.capacity(), std::size_t{1} << 16);
}

}  // namespace
