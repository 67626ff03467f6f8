// The compact writer of the stored-text notation: one line, no spaces, no
// record names, floats never in exponent form.

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <cctype>
#include <charconv>
#include <cmath>

#include "kyr_core/utf8.hpp"
#include "kyr_settings/notation.hpp"

namespace kyr_settings {
namespace {

// These words read as values or numbers when bare, so is_plain_identifier refuses them and
// write_identifier puts r# in front: a field named true becomes r#true.
constexpr std::string_view kReservedWords[] = {"true",   "false",  "Some", "None",   "inf",
                                               "inff32", "inff64", "NaN",  "NaNf32", "NaNf64"};

// Control, format, unassigned, private-use and separator characters other than
// the plain space are escaped, and so is every character that combines with
// the one before it, so the stored line shows each character on its own.
bool needs_escape(std::uint32_t cp) {
  // Printable ASCII leaves here without a Unicode lookup. The plain space is part of that range,
  // so the U_SPACE_SEPARATOR case below catches only the others, such as U+00A0.
  if (cp >= 0x20 && cp < 0x7F) return false;
  if (cp < 0x20 || cp == 0x7F) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Takes the shortest scientific digits and moves the decimal point by hand. A finite number comes
// out with a point and at least one digit on both sides, so 0 becomes 0.0 and 3 becomes 3.0.
void append_f32(std::string& out, float value) {
  if (std::isnan(value)) {
    // A NaN compares false with everything, so its sign can only be had from signbit; value < 0
    // works for the infinities below.
    out += std::signbit(value) ? "-NaN" : "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back as the same value, placed positionally:
  // 1e20 is a 1 and twenty zeros, not the float's exact binary expansion.
  char buffer[64];
  // Without a precision argument to_chars gives the fewest digits that round-trip. The longest
  // float needs about 15 characters, well inside the buffer, so the error code is not looked at.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so the one in 1e+20 is stepped over; a minus is
  // left for it to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // The mantissa has one digit before its point, hence the added 1: 1.25e+01 gives digits 125,
  // exponent 1 and point 2.
  const int point = exponent + 1;  // digits before the decimal point
  // 0.00123 arrives as 1.23e-03: digits 123, exponent -3, point -2, so two zeros go between "0."
  // and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1e20 has the single digit 1 and point 21, so twenty zeros are added, then ".0" to keep it a
    // float.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: 125 with point 2 splits into 12 and 5, giving 12.5.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

// Appends the text in double quotes with escapes. Bytes that are not UTF-8 become \x escapes when
// bytes is true; otherwise the call returns false and leaves a half-written string in out, which
// the caller has to cut off.
bool append_quoted(std::string& out, std::string_view text, bool bytes) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Runs of plain ASCII are copied in one piece; quotes, backslashes, control bytes and anything
    // from 0x7F up go on to the slower steps below.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '\'') {
      std::size_t run = i + 1;
      while (run < text.size()) {
        const auto d = static_cast<unsigned char>(text[run]);
        if (d < 0x20 || d >= 0x7F || d == '"' || d == '\\' || d == '\'') break;
        ++run;
      }
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    switch (c) {
      case '\0':
        out += "\\0";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\'':
        out += "\\'";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      default:
        break;
    }
    const kyr_core::DecodedChar decoded = kyr_core::decode_utf8(text, i);
    // A genuine U+FFFD takes three bytes in UTF-8, so a length of 1 marks a byte that does not
    // decode.
    if (decoded.cp == 0xFFFD && decoded.length == 1) {
      if (!bytes) return false;
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    const auto cp = static_cast<std::uint32_t>(decoded.cp);
    const std::size_t n = decoded.length;
    if (needs_escape(cp)) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return true;
}

bool is_plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  // The cast matters: the cctype functions are undefined for negative values, which a plain char
  // above 0x7F may hold.
  const auto start = static_cast<unsigned char>(name.front());
  if (!(std::isalpha(start) || start == '_')) return false;
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  for (const std::string_view word : kReservedWords) {
    if (name == word) return false;
  }
  return true;
}

namespace {

// A name that can be written at all, with r# where needed.
bool is_raw_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-')) return false;
  }
  return true;
}

}  // namespace

// The error is looked at first, because after a failure open and close do nothing and first_ may
// still hold entries. On success the text is moved out, so the writer is spent afterwards.
std::expected<std::string, SettingsError> NotationWriter::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  if (!first_.empty()) return std::unexpected(SettingsError{"a container was left open"});
  return std::move(out_);
}

// Keeps the first error only. Once it is set the open, close and write methods do nothing, so
// callers can write a whole tree unchecked and ask finish for the outcome.
void NotationWriter::fail(std::string text) {
  if (!error_) error_ = SettingsError{std::move(text)};
}

void NotationWriter::open(char bracket) {
  if (error_) return;
  // first_ has one entry per open container, so its size is the current depth, and the check comes
  // before the bracket is written.
  if (first_.size() >= static_cast<std::size_t>(kNestingLimit)) {
    fail("nesting deeper than 128 levels");
    return;
  }
  out_ += bracket;
  // True means that nothing has been written in this container yet; element reads it to decide on
  // the comma.
  first_.push_back(true);
}

// Must pair with an earlier open: pop_back needs an entry in first_, and neither the pairing nor
// the kind of bracket is checked here.
void NotationWriter::close(char bracket) {
  if (error_) return;
  out_ += bracket;
  first_.pop_back();
}

void NotationWriter::begin_record(std::string_view record_name) {
  // The record name is checked although it does not appear in the output, which starts with the
  // bare parenthesis.
  if (!is_raw_identifier(record_name)) fail(fmt::format("invalid record name \"{}\"", record_name));
  open('(');
}

void NotationWriter::begin_struct_variant(std::string_view enum_name, std::string_view variant) {
  if (!is_raw_identifier(enum_name)) fail(fmt::format("invalid enumeration name \"{}\"", enum_name));
  // The name goes directly before the parenthesis, as in Name(a:1); the enumeration name is only
  // checked.
  write_identifier(variant);
  open('(');
}

void NotationWriter::end_record() { close(')'); }
void NotationWriter::begin_list() { open('['); }
void NotationWriter::end_list() { close(']'); }
void NotationWriter::begin_tuple() { open('('); }
void NotationWriter::end_tuple() { close(')'); }
void NotationWriter::begin_map() { open('{'); }
void NotationWriter::end_map() { close('}'); }

void NotationWriter::begin_some() {
  if (error_) return;
  // No element call is needed for the single value inside, since there is nothing to separate;
  // end_paren closes it.
  out_ += "Some";
  open('(');
}

void NotationWriter::begin_newtype_variant(std::string_view variant) {
  write_identifier(variant);
  open('(');
}

void NotationWriter::end_paren() { close(')'); }

// Call before each item of a list, tuple or map. For [1,2] the first call only clears the flag and
// the second writes the comma. Outside a container it does nothing.
void NotationWriter::element() {
  if (error_ || first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

void NotationWriter::field(std::string_view name) {
  element();
  write_identifier(name);
  if (!error_) out_ += ':';
}

void NotationWriter::map_key_str(std::string_view key) {
  element();
  write_str(key);
  if (!error_) out_ += ':';
}

void NotationWriter::write_u64(std::uint64_t value) {
  if (error_) return;
  // Both the largest 64-bit unsigned value and the smallest signed one take 20 characters, so 24
  // are enough.
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void NotationWriter::write_i64(std::int64_t value) {
  if (error_) return;
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void NotationWriter::write_f32(float value) {
  if (!error_) append_f32(out_, value);
}

void NotationWriter::write_bool(bool value) {
  if (!error_) out_ += value ? "true" : "false";
}

void NotationWriter::write_str(std::string_view value) {
  if (error_) return;
  // On invalid UTF-8 the output is cut back to this mark, which removes the opening quote and
  // whatever followed it.
  const std::size_t mark = out_.size();
  if (!append_quoted(out_, value)) {
    out_.resize(mark);
    fail("a text is not valid UTF-8");
  }
}

void NotationWriter::write_bytes(std::string_view value) {
  // The result can be ignored: with bytes set, append_quoted has no path that returns false.
  if (!error_) append_quoted(out_, value, true);
}

void NotationWriter::raw(std::string_view text) {
  if (!error_) out_ += text;
}

void NotationWriter::write_none() {
  if (!error_) out_ += "None";
}

void NotationWriter::write_identifier(std::string_view name) {
  if (error_) return;
  if (is_plain_identifier(name)) {
    out_ += name;
  } else if (is_raw_identifier(name)) {
    out_ += "r#";
    out_ += name;
  } else {
    fail(fmt::format("invalid identifier \"{}\"", name));
  }
}

// Writes a parsed tree by calling itself for nested values. Failures stay in the writer and
// surface in finish, so nothing is returned here.
void write_value(NotationWriter& writer, const Value& value) {
  using Kind = Value::Kind;
  switch (value.kind) {
    case Kind::Unit:
      writer.begin_tuple();
      writer.end_tuple();
      return;
    case Kind::Bool:
      writer.write_bool(value.boolean);
      return;
    case Kind::Integer:
      // The sign is held apart from the magnitude, so -5 is written as "-" followed by 5.
      if (value.negative) {
        writer.raw("-");
      }
      writer.write_u64(value.magnitude);
      return;
    case Kind::Float:
      writer.write_f32(value.number32);
      return;
    case Kind::String:
      if (value.broken_escape) {
        writer.fail("a string holds an escape that could not be read");
        return;
      }
      // write_bytes lets a text that is not UTF-8 through as \x escapes, where write_str would
      // fail the whole output.
      writer.write_bytes(value.text);
      return;
    case Kind::Option:
      if (value.items.empty()) {
        writer.write_none();
      } else {
        writer.begin_some();
        write_value(writer, value.items.front());
        writer.end_paren();
      }
      return;
    case Kind::List:
    case Kind::Tuple:
      value.kind == Kind::List ? writer.begin_list() : writer.begin_tuple();
      for (const Value& item : value.items) {
        writer.element();
        write_value(writer, item);
      }
      value.kind == Kind::List ? writer.end_list() : writer.end_tuple();
      return;
    case Kind::Record:
      writer.begin_tuple();
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        // names and items run in parallel, so names needs an entry for every item.
        writer.field(value.names[i]);
        write_value(writer, value.items[i]);
      }
      writer.end_tuple();
      return;
    case Kind::Map:
      writer.begin_map();
      // A map's items alternate key and value, hence the step of 2. Keys go through write_value
      // and so may be of any kind, unlike those of map_key_str.
      for (std::size_t i = 0; i + 1 < value.items.size(); i += 2) {
        writer.element();
        write_value(writer, value.items[i]);
        writer.raw(":");
        write_value(writer, value.items[i + 1]);
      }
      writer.end_map();
      return;
    case Kind::Named:
      writer.write_identifier(value.text);
      // The body brings its own brackets: a tuple holding 1 gives Name(1), and no body gives the
      // bare Name.
      if (const Value* body = value.body()) write_value(writer, *body);
      return;
  }
}

void write_u32_field(NotationWriter& writer, std::string_view name, std::uint32_t value) {
  writer.field(name);
  writer.write_u64(value);
}

void write_u8_field(NotationWriter& writer, std::string_view name, std::uint8_t value) {
  writer.field(name);
  writer.write_u64(value);
}

void write_f32_field(NotationWriter& writer, std::string_view name, float value) {
  writer.field(name);
  writer.write_f32(value);
}

void write_bool_field(NotationWriter& writer, std::string_view name, bool value) {
  writer.field(name);
  writer.write_bool(value);
}

void write_string_field(NotationWriter& writer, std::string_view name, std::string_view value) {
  writer.field(name);
  writer.write_str(value);
}

// The four bytes are written as a tuple in array order, for example (255,0,0,128).
void write_color4_field(NotationWriter& writer, std::string_view name, const std::array<std::uint8_t, 4>& bytes) {
  writer.field(name);
  writer.begin_tuple();
  for (const std::uint8_t byte : bytes) {
    writer.element();
    writer.write_u64(byte);
  }
  writer.end_tuple();
}

}  // namespace kyr_settings
