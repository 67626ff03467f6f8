// The tolerant reader of the stored-text notation. It accepts everything the
// writer produces and the hand-edited forms: whitespace and nesting comments
// between tokens, trailing commas, record names, "+" and "_" in numbers,
// hexadecimal, octal and binary integers, exponents, raw strings.

#include <fmt/format.h>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kyr_core/utf8.hpp"
#include "kyr_settings/notation.hpp"

namespace kyr_settings {
namespace {

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
// A raw name may also begin with a digit or a sign, since parse_identifier applies this one test
// to each of its characters: r#1-a is the name 1-a.
bool is_raw_ident_char(char c) { return is_ident_char(c) || c == '.' || c == '+' || c == '-'; }

// The bytes of `run` that continue a UTF-8 sequence (10xxxxxx), eight at a time.
std::size_t continuation_bytes(std::string_view run) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (std::uint64_t word = 0; i + 8 <= run.size(); i += 8) {
    // The copy lets eight bytes be loaded from an address that need not be aligned for a 64-bit
    // word.
    std::memcpy(&word, run.data() + i, 8);
    // The shift brings bit 6 of each byte under its bit 7, so a top bit survives the mask only
    // where bit 7 is set and bit 6 clear: A9 counts, the lead byte C3 does not. Only the number of
    // bits matters, so the byte order of the machine does not.
    count += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & 0x8080808080808080u));
  }
  for (; i < run.size(); ++i) count += (static_cast<unsigned char>(run[i]) & 0xC0) == 0x80;
  return count;
}

// Moves `at` over the bytes [from, to) of the text: lines by line feeds, columns by characters.
// A tip's megabytes of base64 pass between two values, so the bytes are not looked at one by one.
void advance(TextPosition& at, std::string_view text, std::size_t from, std::size_t to) {
  to = std::min(to, text.size());
  if (from >= to) return;
  std::string_view run = text.substr(from, to - from);
  for (const void* feed = std::memchr(run.data(), '\n', run.size()); feed;
       feed = std::memchr(run.data(), '\n', run.size())) {
    ++at.line;
    at.column = 1;
    run.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(feed) - run.data()) + 1);
  }
  // Characters are bytes less continuation bytes, so "é" (C3 A9) moves the column by one. With no
  // line feed in the run the column grows from its former value, which lets one position be
  // carried forward in several calls.
  at.column += static_cast<std::uint32_t>(run.size() - continuation_bytes(run));
}

// Counts from the start of the text on each call, which is acceptable for an error; the values of
// a document go through position_of_cached instead.
TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition at;
  advance(at, text, 0, offset);
  return at;
}

// A recursive descent over one cursor, pos_. The parsing methods return false only after fail has
// filled error_, and their callers pass the false straight up to parse_document, which hands the
// error out. read_escape is the exception: its false records no error. Nothing resets the cursor
// or the counters, so an object reads one document.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_values) : s_(text), max_values_(max_values) {}

  std::expected<Value, SettingsError> parse_document() {
    Value value;
    // error_ may be dereferenced here because a false from either call means that fail has run. A
    // new failure path has to keep to that.
    if (!skip_space() || !parse_value(value, 0)) return std::unexpected(std::move(*error_));
    if (!skip_space()) return std::unexpected(std::move(*error_));
    // The value must be the whole text: "(1) 2" is refused at 1:5.
    if (pos_ != s_.size()) return std::unexpected(error(pos_, "unexpected text after the value"));
    return value;
  }

 private:
  SettingsError error(std::size_t offset, std::string_view what) const {
    const TextPosition at = position_of(s_, offset);
    return SettingsError{fmt::format("{}:{}: {}", at.line, at.column, what)};
  }
  bool fail(std::size_t offset, std::string_view what) {
    // The first error is kept, so a later one met on the way out cannot hide the cause. The false
    // result lets a caller fail and return in one statement.
    if (!error_) error_ = error(offset, what);
    return false;
  }
  bool at_end() const { return pos_ >= s_.size(); }
  // Past the end this gives '\0', so lookahead needs no bounds check, but a NUL byte in the text
  // looks the same. Where the difference matters, at_end has to be asked.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  // Whitespace, "//" line comments and nesting "/* */" block comments.
  bool skip_space() {
    // False means an unterminated block comment and nothing else. The end of the text, or a "/"
    // that opens no comment, counts as success and is left for the caller to judge.
    while (!at_end()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && peek(1) == '/') {
        while (!at_end() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        const std::size_t start = pos_;
        pos_ += 2;
        int depth = 1;
        while (depth > 0) {
          if (at_end()) return fail(start, "unterminated block comment");
          if (s_[pos_] == '/' && peek(1) == '*') {
            ++depth;
            pos_ += 2;
          } else if (s_[pos_] == '*' && peek(1) == '/') {
            --depth;
            pos_ += 2;
          } else {
            ++pos_;
          }
        }
      } else {
        return true;
      }
    }
    return true;
  }

  // Skips space before the character but not after it, so callers skip again before reading on.
  // `what` is the whole message, reported at the character found instead.
  bool expect(char c, std::string_view what) {
    if (!skip_space()) return false;
    if (peek() != c) return fail(pos_, what);
    ++pos_;
    return true;
  }

  // An identifier, plain or raw (r#name).
  bool parse_identifier(std::string& out) {
    // When no name character follows "r#", the plain branch below reads just "r" and leaves the
    // "#" standing.
    if (peek() == 'r' && peek(1) == '#' && is_raw_ident_char(peek(2))) {
      pos_ += 2;
      const std::size_t start = pos_;
      while (!at_end() && is_raw_ident_char(s_[pos_])) ++pos_;
      out.assign(s_.substr(start, pos_ - start));
      return true;
    }
    if (!is_ident_start(peek())) return fail(pos_, "expected an identifier");
    const std::size_t start = pos_;
    while (!at_end() && is_ident_char(s_[pos_])) ++pos_;
    // The name is taken from `start`, as in the raw branch, where that lies past the "r#": the
    // prefix never becomes part of a name.
    out.assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Tells a name from a raw string, both of which may begin with "r": r#name is an identifier,
  // r"a" and r#"a"# are not.
  bool at_identifier() const {
    return is_ident_start(peek()) &&
           !(peek() == 'r' && (peek(1) == '"' || (peek(1) == '#' && !is_raw_ident_char(peek(2)))));
  }

  bool parse_value(Value& out, int depth) {
    // Bounds the recursion, and with it the stack used by deeply nested text. The outermost value
    // has depth 0.
    if (depth >= kNestingLimit) return fail(pos_, "nesting deeper than 128 levels");
    // Containers, map keys and map values are all counted, so [1, 2] uses three of the allowance.
    // Exactly max_values_ values are still accepted.
    if (++values_ > max_values_) return fail(pos_, fmt::format("more than {} values", max_values_));
    out.at = position_of_cached(pos_);
    const char c = peek();
    if (c == '(') return parse_paren(out, depth);
    if (c == '[') return parse_list(out, depth);
    if (c == '{') return parse_map(out, depth);
    if (c == '"') return parse_string(out);
    // Must come before the test for a word, as "r" also starts an identifier; r#name passes this
    // test by and is read by parse_word.
    if (c == 'r' && (peek(1) == '"' || (peek(1) == '#' && (peek(2) == '"' || peek(2) == '#'))))
      return parse_raw_string(out);
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || (c == '.' && peek(1) >= '0' && peek(1) <= '9'))
      return parse_number(out);
    if (is_ident_start(c)) return parse_word(out, depth);
    // Asked only after the other cases, since peek has given '\0' here both at the end and for a
    // NUL byte.
    if (at_end()) return fail(pos_, "unexpected end of text");
    return fail(pos_, "expected a value");
  }

  // Positions are wanted for every value but computed incrementally, so a long
  // text is not rescanned from its start for each one.
  TextPosition position_of_cached(std::size_t offset) {
    // An offset before scanned_ would get the later position, so calls must come in rising order.
    // The lookahead in parse_paren moves pos_ back but asks for no position meanwhile, which keeps
    // this true.
    if (offset > scanned_) {
      advance(scanned_at_, s_, scanned_, offset);
      scanned_ = offset;
    }
    return scanned_at_;
  }

  // "(": unit, a tuple or a record of named fields.
  bool parse_paren(Value& out, int depth) {
    ++pos_;
    if (!skip_space()) return false;
    if (peek() == ')') {
      ++pos_;
      out.kind = Value::Kind::Unit;
      return true;
    }
    // A record when an identifier and ":" come first (but not "::").
    bool record = false;
    // Looks ahead over one name and the space behind it, then returns to `save`, so the loop below
    // reads the first item afresh. (a: 1) becomes a record and (a, 1) a tuple; for (r#"x"#) the
    // lookahead reads "r", finds "#" and settles on a tuple.
    if (at_identifier() || (peek() == 'r' && peek(1) == '#')) {
      const std::size_t save = pos_;
      std::string name;
      if (parse_identifier(name)) {
        if (!skip_space()) return false;
        record = peek() == ':';
      }
      // Since fail keeps the first error, one left over from the lookahead would be reported in
      // place of a real one later.
      error_.reset();
      pos_ = save;
    }
    // The first item decides for them all: (a: 1, 2) is then refused at the 2, where a field name
    // is due.
    out.kind = record ? Value::Kind::Record : Value::Kind::Tuple;
    while (true) {
      if (!skip_space()) return false;
      // Testing for ")" before each item is what allows a trailing comma. Both (1) and (1,) give a
      // tuple of one element; parentheses do not merely group.
      if (peek() == ')') {
        ++pos_;
        return true;
      }
      if (record) {
        std::string name;
        if (!parse_identifier(name)) return false;
        if (!expect(':', "expected \":\" after a field name")) return false;
        // names[i] belongs to items[i], as each round adds one of each. A repeated field name is
        // kept, not refused, at this stage.
        out.names.push_back(std::move(name));
      }
      if (!skip_space()) return false;
      Value item;
      if (!parse_value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      if (!skip_space()) return false;
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != ')') {
        return fail(pos_,
                    record ? "expected \",\" or \")\" after a field" : "expected \",\" or \")\" after an element");
      }
    }
  }

  bool parse_list(Value& out, int depth) {
    out.kind = Value::Kind::List;
    return parse_elements(out, depth, ']', false);
  }

  // Keys and values lie alternately in items: {1: "a", 2: "b"} gives 1, "a", 2, "b", so entry i is
  // at 2i and 2i + 1. A key may be any value, and repeated keys stay.
  bool parse_map(Value& out, int depth) {
    out.kind = Value::Kind::Map;
    return parse_elements(out, depth, '}', true);
  }

  // The elements of a list or the entries of a map up to `close`, a trailing "," allowed.
  bool parse_elements(Value& out, int depth, char close, bool entries) {
    ++pos_;
    while (true) {
      if (!skip_space()) return false;
      if (peek() == close) {
        ++pos_;
        return true;
      }
      Value item;
      if (!parse_value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      if (entries) {
        if (!expect(':', "expected \":\" after a map key")) return false;
        if (!skip_space()) return false;
        Value entry;
        if (!parse_value(entry, depth + 1)) return false;
        out.items.push_back(std::move(entry));
      }
      if (!skip_space()) return false;
      // A closing character is only seen here, not consumed; the top of the loop takes it, whether
      // or not a comma came before.
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != close) {
        return fail(pos_,
                    fmt::format("expected \",\" or \"{}\" after {}", close, entries ? "a map entry" : "an element"));
      }
    }
  }

  bool parse_string(Value& out) {
    const std::size_t start = pos_;
    ++pos_;
    out.kind = Value::Kind::String;
    std::string& text = out.text;
    while (true) {
      // A tip's pixels are one string of megabytes: the end of the plain
      // run is looked for with the library's vectorised search.
      const std::string_view rest = s_.substr(pos_);
      const void* quote = std::memchr(rest.data(), '"', rest.size());
      const std::size_t until = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - rest.data()) : rest.size();
      // The search stops at the quote. Running on to the end of the text would scan everything
      // behind the string again for each string without an escape.
      const void* escape = std::memchr(rest.data(), '\\', until);
      // The plain run ends at the nearest of backslash, quote and end of text. In "a\"b" the first
      // quote found is the escaped one, but the backslash before it ends the run; read_escape then
      // consumes that quote and the search starts anew at b.
      const std::size_t run =
          pos_ + (escape ? static_cast<std::size_t>(static_cast<const char*>(escape) - rest.data()) : until);
      text.append(s_.substr(pos_, run - pos_));
      pos_ = run;
      if (at_end()) return fail(start, "unterminated string");
      if (s_[pos_] == '"') {
        ++pos_;
        return true;
      }
      ++pos_;
      if (at_end()) return fail(start, "unterminated string");
      // An escape that cannot be read spoils this string alone: the reading
      // goes on to its closing quote, and the field holding it is set aside.
      if (!read_escape(text)) out.broken_escape = true;
    }
  }

  // The escape after a backslash, appended to `text`; false when it is none
  // the notation knows, its letter then skipped.
  bool read_escape(std::string& text) {
    const char e = peek();
    // Passed before the letter is judged, so after a failure reading resumes right behind it: \q1
    // leaves "1" in the text, and \xZZ leaves "ZZ".
    ++pos_;
    switch (e) {
      case '"':
      case '\'':
      case '\\':
      case '/':
        text += e;
        return true;
      case 'n':
        text += '\n';
        return true;
      case 'r':
        text += '\r';
        return true;
      case 't':
        text += '\t';
        return true;
      case '0':
        text += '\0';
        return true;
      case 'b':
        text += '\b';
        return true;
      case 'f':
        text += '\f';
        return true;
      case 'x': {
        // Past 7f a byte stands for itself: how a file name that is not UTF-8 is kept.
        const int high = hex_digit(peek());
        // Both digits are checked before the cursor moves, so a quote standing in place of a digit
        // still closes the string. Past the end, peek's '\0' is no hex digit either.
        const int low = hex_digit(peek(1));
        if (high < 0 || low < 0) return false;
        pos_ += 2;
        text += static_cast<char>(high * 16 + low);
        return true;
      }
      case 'u': {
        if (peek() != '{') return false;
        const std::size_t close = s_.find('}', pos_);
        // With pos_ on the "{", a distance of 7 leaves room for six digits, as in {10FFFF}, so v
        // cannot overflow its 32 bits.
        if (close == std::string_view::npos || close - pos_ > 7) return false;
        std::uint32_t v = 0;
        for (std::size_t k = pos_ + 1; k < close; ++k) {
          const int d = hex_digit(s_[k]);
          if (d < 0) return false;
          v = v * 16 + static_cast<std::uint32_t>(d);
        }
        // Empty braces, values past the last code point and surrogates have no UTF-8 form. pos_
        // still stands on the "{", so the rejected braces are read on as plain text.
        if (close == pos_ + 1 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        pos_ = close + 1;
        kyr_core::append_utf8(text, v);
        return true;
      }
      default:
        return false;
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // r"…", r#"…"#: nothing is escaped.
  bool parse_raw_string(Value& out) {
    const std::size_t start = pos_;
    ++pos_;
    std::size_t hashes = 0;
    while (peek() == '#') {
      ++hashes;
      ++pos_;
    }
    if (peek() != '"') return fail(start, "invalid raw string");
    ++pos_;
    // Only a quote followed by as many hashes as came before the opening one ends the string:
    // r##"a"#b"## holds a"#b. With no hashes the first quote ends it.
    const std::string closing = "\"" + std::string(hashes, '#');
    const std::size_t end = s_.find(closing, pos_);
    if (end == std::string_view::npos) return fail(start, "unterminated raw string");
    out.kind = Value::Kind::String;
    out.text.assign(s_.substr(pos_, end - pos_));
    pos_ = end + closing.size();
    return true;
  }

  bool parse_number(Value& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      ++pos_;
    }
    // The character behind is checked so that -info is not taken for infinity with letters left
    // over; it fails below for want of digits. An unsigned inf or NaN gets here from parse_word.
    if (s_.substr(pos_).starts_with("inf") && !is_ident_char(peek(3))) {
      pos_ += 3;
      out.kind = Value::Kind::Float;
      out.number = negative ? -HUGE_VAL : HUGE_VAL;
      out.number32 = negative ? -HUGE_VALF : HUGE_VALF;
      return true;
    }
    if (s_.substr(pos_).starts_with("NaN") && !is_ident_char(peek(3))) {
      pos_ += 3;
      out.kind = Value::Kind::Float;
      out.number = negative ? -std::nan("") : std::nan("");
      out.number32 = negative ? -std::nanf("") : std::nanf("");
      return true;
    }
    int base = 10;
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b')) {
      base = peek(1) == 'x' ? 16 : peek(1) == 'o' ? 8 : 2;
      // The prefix is dropped because from_chars is told the base separately and accepts no "0x"
      // itself.
      pos_ += 2;
    }
    std::string digits;
    bool is_float = false;
    // Appends one run of digits without its underscores and tells whether there was any digit. An
    // underscore counts only after a digit of the same run: 1_000 gives 1000, while 1._5 is
    // refused.
    auto take_digits = [&](int radix) {
      bool any = false;
      while (!at_end()) {
        const char c = s_[pos_];
        const int d = hex_digit(c);
        if (c == '_' && any) {
          ++pos_;
        } else if (d >= 0 && d < radix && !(radix == 10 && !(c >= '0' && c <= '9'))) {
          digits += c;
          any = true;
          ++pos_;
        } else {
          break;
        }
      }
      return any;
    };
    if (base != 10) {
      if (!take_digits(base)) return fail(start, "invalid number");
    } else {
      const bool whole = take_digits(10);
      if (peek() == '.' && !(peek(1) == '.')) {
        is_float = true;
        digits += '.';
        ++pos_;
        // "1." is completed to 1.0 and ".5" stands as it is, but a point with no digit on either
        // side is no number.
        if (!take_digits(10)) {
          if (!whole) return fail(start, "invalid number");
          digits += '0';
        }
      } else if (!whole) {
        return fail(start, "invalid number");
      }
      if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        digits += 'e';
        ++pos_;
        if (peek() == '+' || peek() == '-') digits += s_[pos_++];
        if (!take_digits(10)) return fail(start, "invalid number");
      }
    }
    // A number must end at a boundary, or 12ab, 1.2.3 and 0b12 would be read in part and the rest
    // reported as a stray token.
    if (is_ident_char(peek()) || peek() == '.') return fail(start, "invalid number");

    if (!is_float) {
      std::uint64_t magnitude = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
      if (ec == std::errc() && ptr == digits.data() + digits.size()) {
        out.kind = Value::Kind::Integer;
        // The sign is kept apart from the 64-bit magnitude, so the whole unsigned range is
        // available on both sides of zero. An integer -0 becomes plain 0.
        out.negative = negative && magnitude != 0;
        out.magnitude = magnitude;
        return true;
      }
      // Only decimal digits can go on to the float reading below: 18446744073709551616, one past
      // the 64-bit range, becomes a float, but the same value in hexadecimal is an error.
      if (base != 10) return fail(start, "integer too large");
      // A decimal integer beyond 64 bits reads as a float, as an exponent form would.
    }
    out.kind = Value::Kind::Float;
    const char* first = digits.data();
    const char* last = first + digits.size();
    double d = 0;
    float f = 0;
    auto r64 = std::from_chars(first, last, d);
    // On a range error from_chars leaves d untouched, at 0. strtod tells the two directions apart:
    // 1e400 becomes infinity, 1e-400 becomes 0.
    if (r64.ec == std::errc::result_out_of_range) d = std::strtod(digits.c_str(), nullptr);
    // The float is read from the digits rather than narrowed from d, which would round twice. Its
    // range is its own: 1e100 is finite in number and infinite in number32.
    auto r32 = std::from_chars(first, last, f);
    if (r32.ec == std::errc::result_out_of_range) f = std::strtof(digits.c_str(), nullptr);
    if ((r64.ec != std::errc() && r64.ec != std::errc::result_out_of_range) || r64.ptr != last) {
      return fail(start, "invalid number");
    }
    // The sign was taken off at the start, as from_chars accepts no leading "+". Negating here
    // turns -0.0 into a negative zero, unlike the integer -0.
    out.number = negative ? -d : d;
    out.number32 = negative ? -f : f;
    return true;
  }

  // true, false, None, Some(…), inf, NaN, or an identifier with an optional body.
  bool parse_word(Value& out, int depth) {
    const std::size_t start = pos_;
    std::string word;
    if (!parse_identifier(word)) return false;
    // The r# form turns the special words off: r#true is a Named value with the text "true", not a
    // boolean.
    const bool raw = s_.substr(start).starts_with("r#");
    if (!raw) {
      if (word == "true" || word == "false") {
        out.kind = Value::Kind::Bool;
        out.boolean = word == "true";
        return true;
      }
      if (word == "None") {
        // None leaves items empty while Some stores exactly one item; that is what tells the two
        // apart, the kind being the same.
        out.kind = Value::Kind::Option;
        return true;
      }
      if (word == "inf" || word == "NaN") {
        // Steps back to the first letter, because parse_number looks for the word itself and sets
        // both widths of the number.
        pos_ = start;
        return parse_number(out);
      }
      if (word == "Some") {
        if (!expect('(', "expected \"(\" after Some")) return false;
        if (!skip_space()) return false;
        Value inner;
        if (!parse_value(inner, depth + 1)) return false;
        if (!skip_space()) return false;
        // One trailing comma is allowed, as in Some(1,); a second value is not.
        if (peek() == ',') {
          ++pos_;
        }
        if (!expect(')', "expected \")\" after the value of Some")) return false;
        out.kind = Value::Kind::Option;
        out.items.push_back(std::move(inner));
        return true;
      }
    }
    out.kind = Value::Kind::Named;
    out.text = std::move(word);
    const std::size_t after = pos_;
    if (!skip_space()) return false;
    if (peek() == '(') {
      Value body;
      // The body does not go through parse_value, so its position is set here, and it does not
      // count towards max_values_.
      body.at = position_of_cached(pos_);
      // A body uses a nesting level of its own: in A(B(1)) A is at depth 0, its body at 1 and B at
      // 2. Name() stores a Unit body, whereas a bare Name has no items.
      if (!parse_paren(body, depth + 1)) return false;
      out.items.push_back(std::move(body));
    } else {
      // The space searched for a "(" is given back, so a name without a body ends at its last
      // character.
      pos_ = after;
    }
    return true;
  }

  // A view, so the text must outlive the parser; names and string contents are copied out of it.
  std::string_view s_;
  std::size_t max_values_;
  std::size_t values_ = 0;
  std::size_t pos_ = 0;
  // scanned_at_ is the position of this offset; the two have to change together.
  std::size_t scanned_ = 0;
  TextPosition scanned_at_;
  std::optional<SettingsError> error_;
};

}  // namespace

std::expected<Value, SettingsError> parse_notation(std::string_view text, std::size_t max_values) {
  return Parser(text, max_values).parse_document();
}

std::string describe_value(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Unit:
      return "a unit value";
    case Value::Kind::Bool:
      return fmt::format("the boolean `{}`", value.boolean);
    case Value::Kind::Integer:
      // Negative integers are stored as a flag and a magnitude, so the minus sign is written here.
      return value.negative ? fmt::format("the integer -{}", value.magnitude)
                            : fmt::format("the unsigned integer {}", value.magnitude);
    case Value::Kind::Float:
      return fmt::format("the floating point number {}", value.number);
    case Value::Kind::String: {
      // A stored text may be megabytes: the reason names its start.
      constexpr std::size_t shown = 64;
      // A text of 64 bytes is shown whole; one of 65 is cut to its first 64 and followed by its
      // full length.
      if (value.text.size() <= shown) return fmt::format("the string \"{}\"", value.text);
      return fmt::format("the string \"{}…\" of {} bytes", value.text.substr(0, shown), value.text.size());
    }
    case Value::Kind::Option:
      return "an option";
    case Value::Kind::List:
      return "a sequence";
    case Value::Kind::Tuple:
      return "a tuple";
    case Value::Kind::Record:
      return "a struct";
    case Value::Kind::Map:
      return "a map";
    case Value::Kind::Named:
      return fmt::format("the identifier `{}`", value.text);
  }
  return "a value";
}

// Gives a complaint about a value already read the same "line:column: text" form as the parser's
// own errors, from the position stored in the value, so the source text is not needed.
SettingsError error_at(const Value& at, std::string_view text) {
  return SettingsError{fmt::format("{}:{}: {}", at.at.line, at.at.column, text)};
}

// With "a string" expected and true found at 3:5, the message is: 3:5: Expected a string but found
// the boolean `true` instead.
SettingsError expected_but_found(std::string_view expectation, const Value& found) {
  return error_at(found, fmt::format("Expected {} but found {} instead", expectation, describe_value(found)));
}

}  // namespace kyr_settings
