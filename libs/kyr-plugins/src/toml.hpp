#pragma once
// A TOML 1.1 reader that keeps the byte range of every value, and the string
// form of the TOML writer. Plugin manifests are read and edited with it; the
// positions let problems point at the value that causes them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyr_plugins::toml {

enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Datetime, Array, Table };

// "string", "integer", "float", "boolean", "datetime", "array", "table".
std::string_view kind_name(Kind kind);

// Bytes [start, end) of the document.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Member;

// One value with the range of its literal: a string from its opening to past
// its closing delimiter, an array or inline table from bracket to bracket. A
// table opened by a header spans the header (the first header for an array of
// tables); a table that only a dotted key or a longer header made spans that
// key.
struct Value {
  Kind kind = Kind::Table;
  Span span;
  std::string text;  // String: the decoded content; Datetime: as written
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Table, in the order the keys first appear

  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;  // decoded
  Span key_span;
  Value value;
};

struct ParseError {
  std::string message;
  std::optional<std::size_t> offset;
};

// Arrays and tables nest at most this deep (the root table is depth 0).
inline constexpr int max_depth = 128;

// Reads a whole document into its root table. Refuses what TOML 1.1 refuses:
// invalid UTF-8, a key or table defined twice, numbers that do not fit 64 bits.
std::expected<Value, ParseError> parse(std::string_view text);

// value as a TOML string literal, in the first of these forms that can hold it
// without escapes: "…", '…', """…""", '''…'''; otherwise """…""" (when it has a
// line feed) or "…", with escapes.
std::string write_string(std::string_view value);

}  // namespace kyr_plugins::toml
