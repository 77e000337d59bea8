// Decoding JSON objects into records, on top of Boost.JSON's SAX parser.
//
// The parser validates syntax and reports where the first value ends; everything about matching
// members to fields, types and text repair happens in the handler below. Strings reach their
// field with one copy: parts are appended straight into the target.

#include <boost/json/basic_parser_impl.hpp>
#include <cstring>
#include <string>

#include "platform/json/casefold.h"
#include "platform/json/json.h"
#include "platform/json/large_stack.h"
#include "platform/json/surrogates.h"
#include "platform/json/utf8.h"

namespace platform::json {
namespace {

namespace bj = boost::json;

constexpr std::size_t kMaxDepth = 10000;
// Up to this many nested containers the parser's recursion (under 100 bytes a level in release
// builds) fits any thread's stack; more go to a helper thread with kLargeStack.
constexpr std::size_t kShallowDepth = 1000;
constexpr std::size_t kLargeStack = std::size_t{64} << 20;

const char* FieldTypeName(const Field& f) {
  if (std::holds_alternative<std::string*>(f.target)) return "string";
  if (std::holds_alternative<bool*>(f.target)) return "bool";
  return "int64";
}

// The character at a syntax error, quoted the way an error message shows it.
std::string QuoteChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      return std::string("'\\x") + kHex[u >> 4] + kHex[u & 15] + "'";
  }
}

class Handler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Handler(std::string_view input, std::span<const Field> fields) : input_(input), fields_(fields) {}

  const std::string& type_error() const { return type_error_; }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code&) {
    if (depth_ == 0) {
      top_is_object_ = true;
    } else {
      Value("object");
    }
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    Value("array");
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(std::string_view part, std::size_t, bj::error_code&) {
    if (AtMembers()) key_.append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, bj::error_code&) {
    if (!AtMembers()) return true;
    if (key_.empty() && utf8::FirstInvalid(part) == part.size()) {
      field_ = Match(part);
      return true;
    }
    key_.append(part);
    utf8::Sanitize(key_);
    field_ = Match(key_);
    key_.clear();
    return true;
  }

  bool on_string_part(std::string_view part, std::size_t, bj::error_code&) {
    if (std::string* target = StringTarget()) {
      if (!in_string_) {
        target->clear();
        // A string that arrives in parts (it has escapes) is no longer than the rest of the
        // input; reserving that once spares a label of many megabytes repeated regrowth.
        if (part.data() >= input_.data() && part.data() < input_.data() + input_.size()) {
          target->reserve(static_cast<std::size_t>(input_.data() + input_.size() - part.data()));
        }
      }
      in_string_ = true;
      target->append(part);
    }
    return true;
  }
  bool on_string(std::string_view part, std::size_t, bj::error_code&) {
    if (std::string* target = StringTarget()) {
      if (in_string_) {
        target->append(part);
        if (target->capacity() > 2 * target->size() + 4096) target->shrink_to_fit();
      } else {
        target->assign(part);
      }
      in_string_ = false;
      utf8::Sanitize(*target);
      field_ = nullptr;
      return true;
    }
    Value("string");
    return true;
  }

  bool on_number_part(std::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t v, std::string_view text, bj::error_code&) {
    if (auto* target = Target<std::int64_t*>()) {
      *target = v;
      field_ = nullptr;
      return true;
    }
    Value("number", text);
    return true;
  }
  bool on_uint64(std::uint64_t, std::string_view text, bj::error_code&) {
    Value("number", text);
    return true;
  }
  bool on_double(double, std::string_view text, bj::error_code&) {
    Value("number", text);
    return true;
  }
  bool on_bool(bool v, bj::error_code&) {
    if (auto* target = Target<bool*>()) {
      *target = v;
      field_ = nullptr;
      return true;
    }
    Value("bool");
    return true;
  }
  bool on_null(bj::error_code&) {
    // null leaves the field as it is, at the top level too.
    field_ = nullptr;
    return true;
  }

  bool on_comment_part(std::string_view, bj::error_code&) { return true; }
  bool on_comment(std::string_view, bj::error_code&) { return true; }

 private:
  // Members of the top-level object are the only ones that reach fields.
  bool AtMembers() const { return depth_ == 1 && top_is_object_; }

  template <class T>
  T Target() const {
    if (!AtMembers() || field_ == nullptr) return nullptr;
    const T* p = std::get_if<T>(&field_->target);
    return p ? *p : nullptr;
  }
  std::string* StringTarget() const { return Target<std::string*>(); }

  const Field* Match(std::string_view name) const {
    for (const Field& f : fields_) {
      if (f.key == name) return &f;
    }
    for (const Field& f : fields_) {
      if (EqualFold(f.key, name)) return &f;
    }
    return nullptr;
  }

  // A value that no field takes as it is: a type error when it stands at the top level or is
  // meant for a field of another type. Decoding goes on; the first such error is the result.
  void Value(const char* kind, std::string_view number_text = {}) {
    if (depth_ == 0) {
      SetTypeError(std::string("cannot decode ") + kind + " into a value of type object");
    } else if (AtMembers() && field_ != nullptr) {
      std::string what = kind;
      if (!number_text.empty() && std::holds_alternative<std::int64_t*>(field_->target)) {
        what += " ";
        what += number_text;
      }
      SetTypeError("cannot decode " + what + " into field " + std::string(field_->key) +
                   " of type " + FieldTypeName(*field_));
    }
    if (AtMembers()) field_ = nullptr;
  }

  void SetTypeError(std::string message) {
    if (type_error_.empty()) type_error_ = std::move(message);
  }

  std::string_view input_;
  std::span<const Field> fields_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  const Field* field_ = nullptr;  // the field the next value of the top object is for
  bool in_string_ = false;        // parts of a string are being appended to the field
  std::string key_;               // a member name that arrives in parts
  std::string type_error_;
};

// True when offset `at` of a text that is valid JSON up to there lies inside a string.
bool InsideString(std::string_view input, std::size_t at) {
  bool inside = false;
  for (std::size_t i = 0; i < at; ++i) {
    if (input[i] == '"') {
      inside = !inside;
    } else if (inside && input[i] == '\\') {
      ++i;  // the escaped character cannot end the string
    }
  }
  return inside;
}

std::string SyntaxError(std::string_view input, std::size_t at, const bj::error_code& ec) {
  if (ec == bj::error::incomplete || at >= input.size()) return "unexpected end of JSON input";
  if (ec == bj::error::too_deep) return "exceeded max depth";
  std::string context;
  if (ec == bj::error::syntax && static_cast<unsigned char>(input[at]) < 0x20 &&
      InsideString(input, at)) {
    context = " in string literal";
  } else if (ec == bj::error::expected_hex_digit) {
    context = " in \\u hexadecimal character escape";
  }
  return "invalid character " + QuoteChar(input[at]) + context + " at offset " + std::to_string(at);
}

// An upper bound of the nesting depth: the number of opening brackets, counted only as far as
// `limit` is exceeded.
std::size_t OpeningBrackets(std::string_view s, std::size_t limit) {
  std::size_t count = 0;
  for (const char c : {'[', '{'}) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (count <= limit) {
      p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      ++count;
      ++p;
    }
  }
  return count;
}

struct Outcome {
  bj::error_code ec;
  std::size_t used = 0;
  std::string type_error;
};

Outcome Parse(std::string_view input, std::span<const Field> fields, std::size_t max_depth) {
  Outcome out;
  try {
    bj::parse_options options;
    options.max_depth = max_depth;
    // Invalid UTF-8 is repaired into U+FFFD by the handler, not refused.
    options.allow_invalid_utf8 = true;
    bj::basic_parser<Handler> parser(options, input, fields);
    out.used = parser.write_some(false, input.data(), input.size(), out.ec);
    out.type_error = parser.handler().type_error();
  } catch (const std::exception&) {
    // Only allocation can throw here.
    out.ec = bj::error::exception;
  }
  return out;
}

}  // namespace

Error Decode(std::string_view text, std::span<const Field> fields, Rule rule) {
  // The parser refuses escaped lone surrogates, which stand for U+FFFD here.
  std::string repaired;
  const std::string_view input = RepairLoneSurrogates(text, repaired) ? repaired : text;

  Outcome out;
  if (OpeningBrackets(input, kShallowDepth) <= kShallowDepth) {
    out = Parse(input, fields, kMaxDepth);
  } else if (!RunOnLargeStack([&] { out = Parse(input, fields, kMaxDepth); }, kLargeStack)) {
    // No helper thread: stay on this stack and accept only what surely fits on it.
    out = Parse(input, fields, kShallowDepth);
  }

  if (out.ec == bj::error::exception) return Error("out of memory decoding JSON");
  if (out.ec) return Error(SyntaxError(input, out.used, out.ec));
  if (rule == Rule::kWholeText && out.used < input.size()) {
    return Error("invalid character " + QuoteChar(input[out.used]) +
                 " after top-level value at offset " + std::to_string(out.used));
  }
  if (!out.type_error.empty()) return Error(out.type_error);
  return {};
}

}  // namespace platform::json
