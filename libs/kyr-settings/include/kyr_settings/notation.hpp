#pragma once
// The stored-text notation every persisted record is kept in: records of named
// fields, lists, tuples, maps, optional values, enumerations, strings, numbers
// and booleans. The writer produces one compact line; the reader is tolerant
// (whitespace, comments, trailing commas, record names, other number forms)
// and turns a whole text into a tree that keeps the written form of every
// value, so record readers can be strict where a record asks for it and
// lenient where it does not.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyr_settings {

// A read or write failure of stored text. The text reaches only the log.
struct SettingsError {
  std::string text;
  std::string message() const { return text; }
};

// Where a value starts in the stored text: 1-based line, 1-based column in characters.
struct TextPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

inline constexpr int kNestingLimit = 128;

struct Value {
  enum class Kind : std::uint8_t {
    Unit,  // ()
    Bool,
    Integer,  // negative, magnitude
    Float,
    String,
    Option,  // None (no items) or Some(items[0])
    List,    // [..]
    Tuple,   // (a,b)
    Record,  // (name:value,..): names parallel to items
    Map,     // {key:value,..}: items hold key, value, key, value, ..
    Named,   // an identifier (text), with an optional body in items[0] (Unit, Tuple or Record)
  };
  Kind kind = Kind::Unit;
  TextPosition at;
  bool boolean = false;
  bool negative = false;        // Integer: a value below zero
  // String: an escape in it could not be read, so `text` is not what was
  // stored; the field holding it is set aside rather than the whole record.
  bool broken_escape = false;
  std::uint64_t magnitude = 0;  // Integer: its absolute value
  double number = 0;            // Float, as a 64-bit float
  float number32 = 0;           // Float, read straight from the literal as a 32-bit float
  std::string text;             // String, or the identifier of Named
  std::vector<Value> items;
  std::vector<std::string> names;  // Record field names

  bool is_record_like() const { return kind == Kind::Record || kind == Kind::Map || kind == Kind::Unit; }
  const Value* body() const { return items.empty() ? nullptr : &items.front(); }
};

// Reads one whole stored text: exactly one top-level value, then only
// whitespace and comments. Errors name the line and column. A string may hold
// any bytes (a file name on Linux is bytes, written with \x escapes past 7f)
// and a broken escape marks it rather than failing the text: whether a string
// must be text is the reader of its field's concern.
// More values than `max_values` fail the text, so that no stored record costs
// more than a fraction of a second to read, whatever it holds.
inline constexpr std::size_t kDefaultMaxValues = std::size_t{1} << 18;
std::expected<Value, SettingsError> parse_notation(std::string_view text, std::size_t max_values = kDefaultMaxValues);

// "Expected {} but found {} instead", with the place in front.
SettingsError expected_but_found(std::string_view expectation, const Value& found);
// A failure at the value's place.
SettingsError error_at(const Value& at, std::string_view text);
// What the value is, as error texts say it ("a boolean", "the string \"x\"").
std::string describe_value(const Value& value);

// The notation writer in its only configuration: no layout, no header, no
// extensions, nesting limit 128. The first failure (nesting too deep, an
// invalid identifier, a text that is not UTF-8) sticks: nothing more is
// written and finish() returns it.
class NotationWriter {
 public:
  // The compact text written so far, or the first failure.
  std::expected<std::string, SettingsError> finish() &&;
  bool failed() const { return error_.has_value(); }
  // Room for a text of about this many bytes, so a large entry grows its buffer once.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  void fail(std::string text);

  // Containers. A record's type name is checked but never written.
  void begin_record(std::string_view record_name);
  void begin_struct_variant(std::string_view enum_name, std::string_view variant);
  void end_record();
  void begin_list();
  void end_list();
  void begin_tuple();
  void end_tuple();
  void begin_map();
  void end_map();
  // "Some(" and its closing ")"; a one-value variant "Name(" and ")".
  void begin_some();
  void begin_newtype_variant(std::string_view variant);
  void end_paren();

  // Separators: "," unless first in the open container, then the field name and ":".
  void field(std::string_view name);
  void element();
  void map_key_str(std::string_view key);  // "," unless first, quoted key, ":"

  // Scalars.
  void write_u64(std::uint64_t value);
  void write_i64(std::int64_t value);
  void write_f32(float value);
  void write_bool(bool value);
  void write_str(std::string_view value);
  // A file name as the system gives it: bytes that are not UTF-8 as \x escapes.
  void write_bytes(std::string_view value);
  void write_none();
  void write_identifier(std::string_view name);  // a unit variant or field name, r# when needed
  void raw(std::string_view text);               // punctuation the callers place themselves

 private:
  void open(char bracket);
  void close(char bracket);
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  std::optional<SettingsError> error_;
};

// Writes a read tree back in the compact form (floats in their 32-bit form).
void write_value(NotationWriter& writer, const Value& value);

// The float form: shortest decimal that reads back as the same 32-bit value, never an
// exponent, ".0" after a whole number, inf, -inf, NaN, -NaN.
void append_f32(std::string& out, float value);
// A quoted string with the notation's escapes; false when the text is not
// UTF-8, unless `bytes`, which writes each byte outside a UTF-8 sequence as "\xHH".
bool append_quoted(std::string& out, std::string_view text, bool bytes = false);
// Whether a name can be written without the r# prefix.
bool is_plain_identifier(std::string_view name);

// The plain field writers every stored record shares.
void write_u32_field(NotationWriter& writer, std::string_view name, std::uint32_t value);
void write_u8_field(NotationWriter& writer, std::string_view name, std::uint8_t value);
void write_f32_field(NotationWriter& writer, std::string_view name, float value);
void write_bool_field(NotationWriter& writer, std::string_view name, bool value);
void write_string_field(NotationWriter& writer, std::string_view name, std::string_view value);
void write_color4_field(NotationWriter& writer, std::string_view name, const std::array<std::uint8_t, 4>& bytes);

}  // namespace kyr_settings
