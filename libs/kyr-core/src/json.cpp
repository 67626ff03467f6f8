/*
 * Reads JSON text into a tree of values, picks typed fields out of that tree, and writes JSON text
 * back. Parsing is a single forward pass that stops at the first error and reports the place of
 * the last byte consumed. The field and `read_*` functions then work on the finished tree and hand
 * out pointers and views into it, so the tree must outlive their results. `Writer` does not depend
 * on the parser: callers issue begin, key, value and end calls in document order, and it supplies
 * the commas, indentation and escapes.
 */
#include "kyr_core/json.hpp"
#include "kyr_core/try.hpp"
#include "kyr_core/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kyr_core::json {

std::string Error::message() const {
  if (position.line == 0) return description;
  return fmt::format("{} at line {} column {}", description, position.line, position.column);
}

namespace {

// Whole values get ".0" so that they read as floating point again.
std::string with_fraction(std::string text) {
  // The "n" catches "nan" and "inf", and the "e" leaves exponent forms alone: "3" becomes "3.0"
  // but "1e+30" stays as it is.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Whether a decimal lexeme that the double range cannot hold is too large
// (rather than too small): the place of its first significant digit plus its
// exponent.
bool exceeds_range(std::string_view lexeme) {
  std::int64_t exponent = 0;
  const std::size_t e = lexeme.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = lexeme.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // The cap keeps an exponent of any length from overflowing: the largest intermediate result is
    // about ten billion, well inside 64 bits.
    for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // Without an exponent `e` is npos, and the whole lexeme is the mantissa.
  const std::string_view mantissa = lexeme.substr(0, e);
  std::int64_t place = 0;
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::size_t first = whole.find_first_of("123456789");
  if (first != std::string_view::npos) {
    // Counted back from the end of the whole part, so a sign or leading zeros do not matter:
    // "-120" gives 3, as the value is 0.12 times 10^3.
    place = static_cast<std::int64_t>(whole.size() - first);
  } else if (dot != std::string_view::npos) {
    const std::size_t nonzero = mantissa.find_first_of("123456789", dot);
    // Zeros right after the point count downwards: in "0.001" the dot is at 1 and the digit at 4,
    // which gives -2. A mantissa of zeros gets a place so low that even the capped exponent cannot
    // lift the sum above 0.
    place = nonzero == std::string_view::npos ? -1'000'000'000 : -static_cast<std::int64_t>(nonzero - dot - 1);
  }
  // The sign of the sum is enough because the caller has already found the number out of range: it
  // lies far above 1 or far below it, never near.
  return place + exponent > 0;
}

}  // namespace

// Members come in document order with repeated keys kept, since the parser appends them without
// looking for earlier ones.
std::span<const Member> Value::object() const { return members_; }

std::string Value::describe() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", boolean_);
    case Kind::Number:
      // An integer is shown as it was written, other numbers from their parsed double, so `1e2` is
      // described as `100.0`.
      if (integral_) return fmt::format("integer `{}`", text_);
      return fmt::format("floating point `{}`", with_fraction(format_f64(number_, false)));
    case Kind::String:
      return fmt::format("string \"{}\"", text_);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// A recursive-descent reader; the depth limit keeps hostile nesting off the
// stack.
class Parser {
 public:
  // Only a view of the text is held, so the text must outlive the parse. One parser serves one
  // document, as the position and counters are not reset.
  Parser(std::string_view text, Limits limits) : s_(text), limits_(limits) {}

  std::expected<Value, Error> document() {
    Value value;
    KYR_TRY(parse_value(value, 0));
    skip_ws();
    if (i_ < s_.size()) {
      // Stepping over the first surplus byte makes the reported place point at that byte rather
      // than at the one before it.
      ++i_;
      return std::unexpected(fail("trailing characters"));
    }
    return value;
  }

 private:
  using Result = std::expected<void, Error>;

  // The place of the last byte consumed.
  Position here() const {
    if (i_ == 0) return {line_, 0};
    // Columns count bytes, not characters, and start at 1 because `i_` is already past the byte
    // meant. In `[1,x` the `x` is consumed before the error is made, so `i_` is 4 and the column
    // is 4.
    return {line_, static_cast<std::uint32_t>(i_ - line_start_)};
  }
  Error fail(std::string description) const { return {std::move(description), here()}; }
  std::unexpected<Error> failed(std::string description) const { return std::unexpected(fail(std::move(description))); }

  // String bytes go through here so that a skipped string passes the same checks as a kept one
  // without building any text.
  void keep(std::string& out, char c) const {
    if (skipping_ == 0) out += c;
  }

  // Lines are counted only here. That is enough because a raw newline inside a string is refused
  // as a control character.
  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  // Stops before the first byte that differs, so an error for `nulx` points at column 3, the last
  // byte that matched. What follows the word is left to the caller to judge.
  bool consume_literal(std::string_view word) {
    for (char c : word) {
      if (i_ >= s_.size() || s_[i_] != c) return false;
      ++i_;
    }
    return true;
  }

  // Expects a fresh `out`, since each branch sets only the fields its kind uses. `depth` is the
  // number of arrays and objects already open around this value.
  Result parse_value(Value& out, std::size_t depth) {
    skip_ws();
    if (i_ >= s_.size()) return failed("EOF while parsing a value");
    // Skipped values are not charged to the limit, as they take no room in the tree. Containers
    // count as well as their contents: under a limit of 2, `[1,2]` fails at the `2`.
    if (skipping_ == 0) {
      if (values_ == limits_.values) return ++i_, failed(fmt::format("more than {} values", limits_.values));
      ++values_;
    }
    const char c = s_[i_];
    switch (c) {
      case 'n':
        if (!consume_literal("null")) return failed("expected ident");
        out.kind_ = Value::Kind::Null;
        break;
      case 't':
        if (!consume_literal("true")) return failed("expected ident");
        out.kind_ = Value::Kind::Bool;
        out.boolean_ = true;
        break;
      case 'f':
        if (!consume_literal("false")) return failed("expected ident");
        out.kind_ = Value::Kind::Bool;
        out.boolean_ = false;
        break;
      case '"':
        out.kind_ = Value::Kind::String;
        if (auto ok = parse_string(out.text_); !ok) return ok;
        break;
      case '[':
        // With a limit of 1, `[1]` passes and `[[1]]` fails at the second bracket. The test also
        // holds inside skipped members, which still recurse.
        if (depth >= limits_.depth) return ++i_, failed(fmt::format("values nested more than {} deep", limits_.depth));
        if (auto ok = parse_array(out, depth + 1); !ok) return ok;
        break;
      case '{':
        if (depth >= limits_.depth) return ++i_, failed(fmt::format("values nested more than {} deep", limits_.depth));
        if (auto ok = parse_object(out, depth + 1); !ok) return ok;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto ok = parse_number(out); !ok) return ok;
          break;
        }
        ++i_;
        return failed("expected value");
    }
    // Recorded after the value is read, so that later type and range errors can name a place
    // although the text is no longer at hand.
    out.end_ = here();
    return {};
  }

  // Checks the JSON grammar by hand before any conversion, because `std::from_chars` alone would
  // accept forms such as `1.` that JSON forbids. The caller guarantees that `i_` is at a minus
  // sign or a digit.
  Result parse_number(Value& out) {
    const std::size_t start = i_;
    const auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    bool integral = true;
    if (s_[i_] == '-') ++i_;
    if (!digit()) return ++i_, failed("invalid number");
    // A leading zero stands alone: `012` ends after the `0`, and the caller then refuses the `1`
    // as an unexpected byte.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (!digit()) return ++i_, failed("invalid number");
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return ++i_, failed("invalid number");
      while (digit()) ++i_;
    }
    const std::string_view lexeme = s_.substr(start, i_ - start);
    out.kind_ = Value::Kind::Number;
    if (skipping_ == 0) out.text_ = std::string(lexeme);
    out.negative_ = lexeme.front() == '-';
    if (integral) {
      // The sign is split off because an unsigned `from_chars` does not take one. This way `-5` is
      // kept as a negative flag with magnitude 5, and the full range up to 18446744073709551615
      // remains available.
      const std::string_view digits = out.negative_ ? lexeme.substr(1) : lexeme;
      std::uint64_t magnitude = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      // Integers beyond 64 bits are kept as floating point only.
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        out.integral_ = true;
        out.magnitude_ = magnitude;
      }
    }
    // Integers get a double too, so that the floating point readers accept `3` as well as `3.0`.
    double number = 0;
    const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), number);
    // `from_chars` reports too large and too small with the same code and leaves `number`
    // unchanged, so the lexeme itself must decide: `1e400` is an error, while `-1e-400` becomes
    // -0.0.
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow has no double.
      if (exceeds_range(lexeme)) return failed("number out of range");
      number = out.negative_ ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != lexeme.data() + lexeme.size()) {
      return failed("invalid number");
    }
    out.number_ = number;
    return {};
  }

  // Reads exactly four hex digits, shifting earlier ones up by four bits each time: `00e9` goes
  // through 0, 0, 0xE and ends as 0xE9. A bad digit is consumed first so that the error points at
  // it.
  Result parse_hex4(std::uint32_t& code) {
    code = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return failed("EOF while parsing a string");
      const char c = s_[i_++];
      std::uint32_t v;
      if (c >= '0' && c <= '9') {
        v = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return failed("invalid escape");
      }
      code = code << 4 | v;
    }
    return {};
  }

  // A skipped string is checked but not kept.
  Result parse_string(std::string& out) {
    ++i_;  // the opening quote
    out.clear();
    // Escapes only shorten the text: the bytes up to the next quote are room
    // enough for all but a string that holds escaped quotes.
    if (skipping_ == 0) out.reserve(std::min(s_.find('"', i_), s_.size()) - i_);
    for (;;) {
      if (i_ >= s_.size()) return failed("EOF while parsing a string");
      // Unsigned, because a plain `char` may be negative for bytes from 0x80 up, which would then
      // pass for control characters below.
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) {
        ++i_;
        return failed("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return failed("EOF while parsing a string");
        const char e = s_[i_++];
        switch (e) {
          case '"':
            keep(out, '"');
            break;
          case '\\':
            keep(out, '\\');
            break;
          case '/':
            keep(out, '/');
            break;
          case 'b':
            keep(out, '\b');
            break;
          case 'f':
            keep(out, '\f');
            break;
          case 'n':
            keep(out, '\n');
            break;
          case 'r':
            keep(out, '\r');
            break;
          case 't':
            keep(out, '\t');
            break;
          case 'u': {
            std::uint32_t code;
            if (auto ok = parse_hex4(code); !ok) return ok;
            // A low surrogate is valid only as the second half of a pair, and the branch below
            // consumes those, so one met here has no partner.
            if (code >= 0xDC00 && code <= 0xDFFF) return failed("lone leading surrogate in hex escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return failed("unexpected end of hex escape");
              }
              i_ += 2;
              std::uint32_t low;
              if (auto ok = parse_hex4(low); !ok) return ok;
              if (low < 0xDC00 || low > 0xDFFF) return failed("lone leading surrogate in hex escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            if (skipping_ == 0) append_utf8(out, code);
            break;
          }
          default:
            return failed("invalid escape");
        }
        continue;
      }
      // A length of 0 means malformed UTF-8. Otherwise the whole sequence is copied at once, so
      // the loop never looks at a byte in the middle of a character.
      const std::size_t length = utf8_sequence_length(s_, i_);
      if (length == 0) {
        ++i_;
        return failed("invalid unicode code point");
      }
      if (skipping_ == 0) out.append(s_.substr(i_, length));
      i_ += length;
    }
  }

  Result parse_array(Value& out, std::size_t depth) {
    ++i_;  // [
    out.kind_ = Value::Kind::Array;
    skip_ws();
    // The empty array is settled before the loop, where a value is required each time round. That
    // is what makes `[1,]` fail: after the comma, `]` is not a value.
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      // A new item each round, as `parse_value` would not clear what an earlier value had left
      // behind.
      Value item;
      if (auto ok = parse_value(item, depth); !ok) return ok;
      if (skipping_ == 0) out.items_.push_back(std::move(item));
      skip_ws();
      if (i_ >= s_.size()) return failed("EOF while parsing a list");
      const char c = s_[i_++];
      if (c == ']') return {};
      if (c != ',') return failed("expected `,` or `]`");
    }
  }

  Result parse_object(Value& out, std::size_t depth) {
    ++i_;  // {
    out.kind_ = Value::Kind::Object;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return failed("EOF while parsing an object");
      // This also refuses a trailing comma: in `{"a":1,}` the brace stands where a key must start.
      if (s_[i_] != '"') return ++i_, failed("key must be a string");
      Member member;
      if (auto ok = parse_string(member.key); !ok) return ok;
      // Taken before the value is read, so that a duplicate field is reported at its key and not
      // at the end of its value.
      member.key_end = here();
      skip_ws();
      if (i_ >= s_.size()) return failed("EOF while parsing an object");
      if (s_[i_++] != ':') return failed("expected `:`");
      // An empty key list keeps every member. Otherwise the list applies to kept objects at all
      // depths, so it must also name the nested keys that are wanted. Inside a skipped member the
      // test is switched off, because key text is not stored there and could not be compared.
      const bool skip = skipping_ == 0 && !limits_.keys.empty() &&
                        std::ranges::find(limits_.keys, std::string_view(member.key)) == limits_.keys.end();
      skipping_ += skip;
      auto ok = parse_value(member.value, depth);
      // Undone before the result is examined, so the count stays balanced on the error path too.
      skipping_ -= skip;
      if (!ok) return ok;
      // `skipping_` is back at its earlier value here, so the local flag is what tells a member
      // just left out from one to keep.
      if (skipping_ == 0 && !skip) out.members_.push_back(std::move(member));
      skip_ws();
      if (i_ >= s_.size()) return failed("EOF while parsing an object");
      const char c = s_[i_++];
      if (c == '}') return {};
      if (c != ',') return failed("expected `,` or `}`");
    }
  }

  std::string_view s_;
  Limits limits_;
  // Values charged to the limit so far; skipped ones are not included.
  std::size_t values_ = 0;
  // Above zero inside a member that is left out of the tree.
  std::size_t skipping_ = 0;
  // Index of the next unread byte, and therefore also the number of bytes consumed.
  std::size_t i_ = 0;
  // Index of the first byte of the current line, from which columns are measured.
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
};

std::expected<Value, Error> parse(std::string_view text) { return Parser(text, Limits{}).document(); }

std::expected<Value, Error> parse(std::string_view text, Limits limits) { return Parser(text, limits).document(); }

// Makes one slot for each name and points it at the matching member, so `object` must stay alive
// and unchanged while the result is used. Members that match no name are ignored.
std::expected<Fields, Error> Fields::read(const Value& object, std::span<const std::string_view> names,
                                          std::string_view expected) {
  if (object.kind() != Value::Kind::Object) return std::unexpected(type_error(object, expected));
  Fields fields;
  // Kept because a missing field has no place of its own; its error points at the end of the
  // object.
  fields.end_ = object.end();
  fields.slots_.reserve(names.size());
  for (std::string_view name : names) fields.slots_.push_back({name, nullptr});
  for (const Member& member : object.object()) {
    for (Slot& slot : fields.slots_) {
      if (slot.name != member.key) continue;
      // A null still fills its slot, so `{"a":null,"a":1}` is a duplicate. Repeats of names not
      // asked for go unnoticed.
      if (slot.value) return std::unexpected(Error{fmt::format("duplicate field `{}`", slot.name), member.key_end});
      slot.value = &member.value;
      break;
    }
  }
  return fields;
}

// A member that is present but null counts as found, and it is left to the `read_*` functions to
// refuse its type. A name that was not given to `read` is reported as missing.
std::expected<const Value*, Error> Fields::required(std::string_view name) const {
  for (const Slot& slot : slots_) {
    if (slot.name == name && slot.value) return slot.value;
  }
  return std::unexpected(Error{fmt::format("missing field `{}`", name), end_});
}

// An absent member and an explicit null give the same answer, a null pointer.
const Value* Fields::optional(std::string_view name) const {
  for (const Slot& slot : slots_) {
    if (slot.name == name) return slot.value && !slot.value->is_null() ? slot.value : nullptr;
  }
  return nullptr;
}

namespace {

// The number types the readers name, as the user reads them.
std::string_view expected_words(std::string_view expected) {
  if (expected == "u8") return "a whole number from 0 to 255";
  if (expected == "u16") return "a whole number from 0 to 65535";
  if (expected == "u32") return "a whole number from 0 to 4294967295";
  if (expected == "u64") return "a whole number from 0 to 18446744073709551615";
  if (expected == "f32") return "a number between -3.4e38 and 3.4e38";
  if (expected == "f64") return "a number";
  return expected;
}

}  // namespace

Error type_error(const Value& value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", value.describe(), expected_words(expected)), value.end()};
}

// For a value of the right kind but outside the range, where `type_error` is for the wrong kind.
// Reading `300` as u8 gives "invalid value: integer `300`, expected a whole number from 0 to 255".
Error value_error(const Value& value, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", value.describe(), expected_words(expected)), value.end()};
}

Error error_at(const Value& value, std::string description) { return {std::move(description), value.end()}; }

std::expected<bool, Error> read_bool(const Value& value) {
  if (value.kind() != Value::Kind::Bool) return std::unexpected(type_error(value, "a boolean"));
  return value.boolean();
}

std::expected<std::string_view, Error> read_string(const Value& value) {
  if (value.kind() != Value::Kind::String) return std::unexpected(type_error(value, "a string"));
  return std::string_view(value.string());
}

// `max` and `type` must agree, as the message takes its range from `type` alone. `1.0` and
// integers beyond 64 bits are type errors, since neither is marked as an integer.
std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max, std::string_view type) {
  if (value.kind() != Value::Kind::Number || !value.is_integer()) return std::unexpected(type_error(value, type));
  // Negative zero is let through: `-0` has the sign flag set but magnitude 0, and reads as 0.
  if ((value.is_negative() && value.magnitude() != 0) || value.magnitude() > max) {
    return std::unexpected(value_error(value, type));
  }
  return value.magnitude();
}

std::expected<double, Error> read_f64(const Value& value) {
  if (value.kind() != Value::Kind::Number) return std::unexpected(type_error(value, "f64"));
  return value.number();
}

std::expected<float, Error> read_f32(const Value& value) {
  if (value.kind() != Value::Kind::Number) return std::unexpected(type_error(value, "f32"));
  // A number that rounds beyond the float range would become infinite.
  const double limit = double{std::numeric_limits<float>::max()} + std::ldexp(1.0, 103);
  if (std::abs(value.number()) >= limit) return std::unexpected(value_error(value, "f32"));
  return static_cast<float>(value.number());
}

// Without a length any array is accepted, the empty one included. The span refers to the items
// inside `value`.
std::expected<std::span<const Value>, Error> read_array(const Value& value, std::optional<std::size_t> length) {
  if (value.kind() != Value::Kind::Array) {
    return std::unexpected(type_error(value, length ? fmt::format("an array of length {}", *length) : "a sequence"));
  }
  if (length && value.array().size() != *length) {
    return std::unexpected(Error{
        fmt::format("invalid length {}, expected an array of length {}", value.array().size(), *length), value.end()});
  }
  return value.array();
}

std::string format_f64(double value, bool fixed) {
  // Roomy enough for the longest fixed form, a tiny double with over 300 zeros after the point, so
  // the conversion status is not examined.
  char buffer[512];
  const auto result = fixed ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                            : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Needs its own overload: the shortest text for the float 0.1 is "0.1", but widened to double it
// would be "0.10000000149011612".
std::string format_f32(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void Writer::newline() {
  if (!pretty_) return;
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

// Writes what must precede a value. After a key that is nothing, because `key` has already placed
// the comma; in an array it is a comma for all but the first item, then the line break.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline();
}

void Writer::begin_object() {
  // Must come before the push, since it settles the comma in the enclosing level, not in the new
  // one.
  before_value();
  out_ += '{';
  levels_.push_back({true, true});
}

void Writer::end_object() {
  // Saved before the pop, which destroys the level. Popping ahead of `newline` lines the bracket
  // up with the parent, and an empty object stays `{}` on one line.
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, true});
}

void Writer::end_array() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  out_ += ']';
}

// Needs an open level, and one value must follow, as the flag set at the end suppresses the next
// separator.
void Writer::key(std::string_view name) {
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline();
  write_escaped(name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::string(std::string_view value) {
  before_value();
  write_escaped(value);
}

void Writer::write_escaped(std::string_view value) {
  out_ += '"';
  for (const char ch : value) {
    // Unsigned so that bytes of multi-byte UTF-8 characters do not look like control characters;
    // they are copied through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      default:
        if (c < 0x20) {
          out_ += fmt::format("\\u{:04x}", c);
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
}

void Writer::number(std::uint64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
}

void Writer::number(std::int64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
}

void Writer::number(double value) {
  // JSON has no infinity or NaN. A null keeps the text well formed, and the lowered `ok_` records
  // the loss. `null` does its own `before_value`, so the branch returns before the one below.
  if (!std::isfinite(value)) {
    ok_ = false;
    null();
    return;
  }
  before_value();
  out_ += with_fraction(format_f64(value, false));
}

void Writer::number(float value) {
  if (!std::isfinite(value)) {
    ok_ = false;
    null();
    return;
  }
  before_value();
  out_ += with_fraction(format_f32(value));
}

}  // namespace kyr_core::json
