#pragma once
// JSON for the program's own records: a document tree that remembers where
// each value ended in the text, readers of members and values whose errors
// name that place (" at line {} column {}"), and a writer that prints floats
// in their shortest round-trip form.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyr_core::json {

// 1-based line and column (in bytes) just past the token concerned; line 0
// when unknown.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(Position, Position) = default;
};

struct Error {
  std::string description;
  Position position;

  // The description, then " at line {} column {}" when the position is known.
  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Kind kind() const { return kind_; }
  Position end() const { return end_; }
  bool is_null() const { return kind_ == Kind::Null; }

  // Content by kind; the caller checks the kind first.
  bool boolean() const { return boolean_; }
  const std::string& string() const { return text_; }
  std::span<const Value> array() const { return items_; }
  std::span<const Member> object() const;

  // Numbers: the value as a double, and whether the text was an integer (no
  // fraction, no exponent) that fits 64 bits, with its sign and magnitude.
  double number() const { return number_; }
  bool is_integer() const { return integral_; }
  bool is_negative() const { return negative_; }
  std::uint64_t magnitude() const { return magnitude_; }
  // The number's text as it stood in the document.
  const std::string& number_text() const { return text_; }

  // How serde-style messages name a value: `integer `5``, `string "a"`, `map`.
  std::string describe() const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  bool integral_ = false;
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;
  double number_ = 0;
  Position end_;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  // Just past the key's closing quote.
  Position key_end;
  Value value;
};

// Parses one JSON value that only white space may follow. The text must be
// UTF-8; nesting deeper than max_depth is refused rather than recursed into.
inline constexpr std::size_t max_depth = 128;
std::expected<Value, Error> parse(std::string_view text);

// What a reader lets one document build. A tree costs far more than its text
// (a value of two bytes, `,0`, takes over a hundred), so a record of outside
// origin is read under a bound on its values that no record it can use comes
// near: past it the text is refused ("more than {} values") before the tree
// grows further, and nesting past `depth` is refused as above.
//
// A reader that knows every member name its record uses may list them in
// `keys`: a member of any other name, at any depth, is then checked as JSON
// and left out of the tree, its values and text costing nothing there.
struct Limits {
  std::size_t values = SIZE_MAX;
  std::size_t depth = max_depth;
  std::span<const std::string_view> keys = {};
};
std::expected<Value, Error> parse(std::string_view text, Limits limits);

// The members of one object that a record knows, each at most once; members
// of other names are skipped whatever they hold.
class Fields {
 public:
  // "invalid type: …, expected {expected}" when the value is not an object;
  // "duplicate field `{}`" when a known name occurs twice.
  static std::expected<Fields, Error> read(const Value& object, std::span<const std::string_view> names,
                                           std::string_view expected);
  static std::expected<Fields, Error> read(const Value& object, std::initializer_list<std::string_view> names,
                                           std::string_view expected) {
    return read(object, std::span(names.begin(), names.size()), expected);
  }

  // The member, or "missing field `{}`" at the end of the object.
  std::expected<const Value*, Error> required(std::string_view name) const;
  // The member; null when it is absent or null.
  const Value* optional(std::string_view name) const;

 private:
  struct Slot {
    std::string_view name;
    const Value* value = nullptr;
  };
  std::vector<Slot> slots_;
  Position end_;
};

// "invalid type: {what the value is}, expected {expected}" at the value's end.
Error type_error(const Value& value, std::string_view expected);
// "invalid value: {what the value is}, expected {expected}" at the value's end.
Error value_error(const Value& value, std::string_view expected);
// A description of the record's own at the value's end.
Error error_at(const Value& value, std::string description);

std::expected<bool, Error> read_bool(const Value& value);
std::expected<std::string_view, Error> read_string(const Value& value);
// An integer from 0 to max; `type` names it in messages ("u8", "u32").
std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max, std::string_view type);
// Any number.
std::expected<double, Error> read_f64(const Value& value);
std::expected<float, Error> read_f32(const Value& value);
// An array, of exactly `length` elements when one is given.
std::expected<std::span<const Value>, Error> read_array(const Value& value,
                                                        std::optional<std::size_t> length = std::nullopt);

// Builds JSON text. Pretty output indents by two spaces, puts every member
// and array element on a line of its own and writes empty containers as []
// and {}; compact output has no white space at all.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void string(std::string_view value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  void number(std::uint32_t value) { number(std::uint64_t{value}); }
  void number(int value) { number(std::int64_t{value}); }
  void number(std::uint8_t value) { number(std::uint64_t{value}); }
  // Shortest text that reads back to the same value, with ".0" on whole
  // values. JSON cannot hold a value that is not finite: it is written as
  // null and the writer reports failure.
  void number(double value);
  void number(float value);

  // Marks the output unusable, for a value the caller could not express.
  void fail() { ok_ = false; }
  // False once a value that is not finite was written, or after fail().
  bool ok() const { return ok_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();
  void write_escaped(std::string_view value);

  struct Level {
    bool is_object = false;
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool pretty_;
  bool after_key_ = false;
  bool ok_ = true;
};

// Shortest round-trip decimal of the value: fixed notation (never an
// exponent) when `fixed`, otherwise whichever notation is shorter.
std::string format_f64(double value, bool fixed);
std::string format_f32(float value);

}  // namespace kyr_core::json
