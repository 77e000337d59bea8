#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"

namespace platform::json {

// One field of a record that a JSON object is decoded into.
struct Field {
  std::string_view key;  // the field's JSON key
  std::variant<std::string*, bool*, std::int64_t*> target;
};

enum class Rule {
  kFirstValue,  // request bodies: white space, then the first value; what follows is not read
  kWholeText,   // config.json: exactly one value with optional white space around it
};

// Decodes an object (or the literal null) into `fields`. Members match a key exactly, else by
// Unicode simple case folding; unknown members are skipped; the later duplicate wins; null leaves
// a field as it is. Strings get one U+FFFD per invalid UTF-8 byte. Whole-number fields take only
// integers in the signed 64-bit range. Fields may have been written even when an error is
// returned, so decode into a scratch record.
Error Decode(std::string_view text, std::span<const Field> fields, Rule rule);

// Appends `s` as a JSON string with the HTML-safe escapes: < > & U+2028 U+2029 as \u escapes,
// \b \f \n \r \t, other controls as \u00xx, one \ufffd for each byte that is not valid UTF-8.
void AppendString(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

// Builds one compact JSON object; members come out in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter& String(std::string_view key, std::string_view value);
  ObjectWriter& Bool(std::string_view key, bool value);
  ObjectWriter& Int(std::string_view key, std::int64_t value);
  ObjectWriter& Raw(std::string_view key, std::string_view json);  // an already encoded value
  std::string Finish();  // the object; the writer is spent

 private:
  void Key(std::string_view key);
  std::string out_ = "{";
};

}  // namespace platform::json
