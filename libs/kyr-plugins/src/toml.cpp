/*
 * Parses TOML text into a tree of Value objects and writes strings back out as TOML literals.
 * parse() runs a one-pass recursive-descent Parser over a shared cursor, `pos_`. Headers choose
 * the table that later key lines fill, through `current_`, and values are built in an internal
 * Node tree that to_value() moves into the result once the whole text has been read. Parsing stops
 * at the first error, which fail() stores with its byte offset while false travels back up to
 * run(). write_string() works the other way: it scans the value first, then picks a quoting style
 * that the parser here reads back to the same string.
 */
#include "toml.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <unordered_map>

#include "kyr_core/utf8.hpp"
#include "text.hpp"

namespace kyr_plugins::toml {

namespace {

// How a table came to be; it decides who may still add to it. Tables that a
// longer header made implicitly may be defined once by a header of their own;
// tables made by dotted keys take more dotted keys but no header; inline tables
// are complete when they close.
enum class Origin : std::uint8_t { Implicit, Header, Dotted, Inline };

// Declared ahead because the two types refer to each other: Node holds pointers to members, while
// a member holds its Node by value and so needs the complete type.
struct MemberNode;

// The parse tree keeps stable addresses and a key index, which the plain
// Value tree handed out does not need.
struct Node {
  Kind kind = Kind::Table;
  Span span;
  std::string text;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<std::unique_ptr<Node>> items;
  std::vector<std::unique_ptr<MemberNode>> members;
  // The views point at the `key` strings inside the heap-allocated members, so a key must not
  // change while lookups are still needed. to_value() moves the keys out, after which this index
  // is stale.
  std::unordered_map<std::string_view, MemberNode*> index;
  // header() relies on this default: the tables it defines outright, and the elements of table
  // arrays, get no explicit origin.
  Origin origin = Origin::Header;
  bool table_array = false;  // made by [[…]] headers, so more headers may append to it
  // The root is 0 and a child is one more than its parent. In `a = [[1]]` the outer array has
  // depth 1, the inner one 2 and the number 3. Only containers are checked against max_depth, and
  // that check also bounds the recursion in value(), seal() and to_value().
  int depth = 0;

  MemberNode* find(std::string_view key) const {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
  }
  // Appends a member and returns its empty value for the caller to fill. The key must not be
  // present yet: emplace would keep the old index entry while the list gained a second member, so
  // callers use find() first.
  Node& add(std::string key, Span key_span);
};

struct MemberNode {
  std::string key;
  Span key_span;
  Node value;
};

Node& Node::add(std::string key, Span key_span) {
  auto member = std::make_unique<MemberNode>();
  member->key = std::move(key);
  member->key_span = key_span;
  member->value.depth = depth + 1;
  // The raw pointer is taken before ownership moves into the vector. The member itself stays where
  // it is on the heap when the vector grows, which keeps both the index and `current_` valid.
  MemberNode* added = member.get();
  members.push_back(std::move(member));
  index.emplace(added->key, added);
  return added->value;
}

struct KeyPart {
  std::string name;
  Span span;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}
// Deliberately wider than a number needs, so that `true`, `inf`, `0xFF`, `1e-5` and also a
// malformed `12abc` are read as one token and judged as a whole.
bool is_number_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.'; }
// Tab is left out because TOML allows it raw in strings and comments. Line feed and carriage
// return do count, so callers deal with line breaks before they ask.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

std::string control_message(unsigned char c, std::string_view where) {
  char code[8];
  std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
  return "control character U+" + std::string(code) + " is not allowed in " + std::string(where);
}

// Keys shown in messages stay on one line.
std::string shown(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (is_control(static_cast<unsigned char>(c)) || c == '\t') {
      char code[12];
      std::snprintf(code, sizeof code, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// Digits of one base with single underscores between them.
bool digits_ok(std::string_view part, bool (*digit)(char)) {
  // Checking both ends first also keeps the neighbour lookups below in range: an underscore can
  // then be neither the first nor the last character. `1_000` passes, while `_1`, `1_`, `1__0` and
  // an empty part fail.
  if (part.empty() || !digit(part.front()) || !digit(part.back())) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '_') {
      if (!digit(part[i - 1]) || !digit(part[i + 1])) return false;
    } else if (!digit(part[i])) {
      return false;
    }
  }
  return true;
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_binary_digit(char c) { return c == '0' || c == '1'; }

std::string without_underscores(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (char c : part)
    if (c != '_') out += c;
  return out;
}

// `month` must be 1 to 12, since it indexes the table; datetime() tests the month before it calls
// this. By the century rule 2000 and 2024 give 29 days for February, but 1900 gives 28.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return days[month - 1];
}

// Consumes the node: texts and keys are moved, not copied, so the parse tree is of no use
// afterwards. Members keep the order in which they first appeared in the text.
Value to_value(Node& node) {
  Value value;
  value.kind = node.kind;
  value.span = node.span;
  value.text = std::move(node.text);
  value.integer = node.integer;
  value.number = node.number;
  value.boolean = node.boolean;
  value.items.reserve(node.items.size());
  for (auto& item : node.items) value.items.push_back(to_value(*item));
  value.members.reserve(node.members.size());
  for (auto& member : node.members) {
    value.members.push_back({std::move(member->key), member->key_span, to_value(member->value)});
  }
  return value;
}

// Tables that dotted keys made inside an inline table close with it.
void seal(Node& table) {
  table.origin = Origin::Inline;
  for (auto& member : table.members) {
    if (member->value.kind == Kind::Table && member->value.origin == Origin::Dotted) seal(member->value);
  }
}

// Meant for a single run(), which empties the tree it built. The text is held as a view and must
// outlive the run. Except for digits(), a parsing step that returns false has already recorded the
// error, and callers pass the false on without replacing it.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Value, ParseError> run() {
    // Checking the encoding up front lets the string readers copy bytes from 0x80 up without
    // looking at them again.
    if (const std::size_t bad = kyr_core::find_invalid_utf8(s_); bad != std::string_view::npos) {
      return std::unexpected(ParseError{"invalid UTF-8", bad});
    }
    // A byte order mark is stepped over rather than cut off, so spans and error offsets still
    // count from the start of the caller's text.
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    // Reading `*error_` without a test depends on each failing path having gone through fail().
    if (!document()) return std::unexpected(std::move(*error_));
    return to_value(root_);
  }

 private:
  bool document() {
    while (true) {
      skip_ws();
      if (at_end()) return true;
      const char c = peek();
      if (c == '[') {
        if (!header()) return false;
      } else if (c != '#' && c != '\n' && c != '\r') {
        if (!keyval(*current_)) return false;
      }
      if (!end_of_line()) return false;
    }
  }

  // Returns false so that a caller can record the error and leave in one statement.
  bool fail(std::string message, std::size_t at) {
    error_ = ParseError{std::move(message), at};
    return false;
  }
  bool too_deep(std::size_t at) {
    return fail("arrays and tables may not be nested more than " + std::to_string(max_depth) + " deep", at);
  }

  bool at_end() const { return pos_ >= s_.size(); }
  // Past the end this yields NUL, which matches none of the character classes, so scanning loops
  // stop by themselves. A NUL byte in the text looks the same, so code that must tell the two
  // apart asks at_end().
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool starts_with(std::string_view prefix) const { return s_.substr(pos_).starts_with(prefix); }

  void skip_ws() {
    while (peek() == ' ' || peek() == '\t') ++pos_;
  }

  // A comment up to, not including, its line break.
  bool comment() {
    ++pos_;
    for (; !at_end(); ++pos_) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      // A carriage return ends the comment only as part of CR LF; a lone one falls through to the
      // control character error.
      if (c == '\n' || (c == '\r' && peek(1) == '\n')) break;
      if (is_control(c)) return fail(control_message(c, "a comment"), pos_);
    }
    return true;
  }

  bool line_break() {
    if (peek() == '\n') {
      ++pos_;
      return true;
    }
    // Only LF and CR LF count as line breaks. Callers come here on either character, so the
    // failure below means a lone carriage return.
    if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
      return true;
    }
    return fail("a carriage return must be followed by a line feed", pos_);
  }

  // Blanks, comments and line breaks, as arrays and inline tables allow them.
  bool skip_layout() {
    while (true) {
      const char c = peek();
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (c == '\n' || c == '\r') {
        if (!line_break()) return false;
      } else if (c == '#') {
        if (!comment()) return false;
      } else {
        return true;
      }
    }
  }

  // Reaching the end of the text is as good as a line break, so the last line needs none.
  bool end_of_line() {
    skip_ws();
    if (peek() == '#' && !comment()) return false;
    if (at_end()) return true;
    if (peek() == '\n' || peek() == '\r') return line_break();
    return fail("expected a line break", pos_);
  }

  // Reads one part of a dotted key. A quoted part may be empty or contain dots, a bare one may
  // not. The span includes the quotes, while the name has them removed and escapes resolved.
  bool simple_key(KeyPart& part) {
    const std::size_t start = pos_;
    const char c = peek();
    if (c == '"') {
      if (!basic_string(part.name)) return false;
    } else if (c == '\'') {
      if (!literal_string(part.name)) return false;
    } else if (is_bare_key_char(c)) {
      while (is_bare_key_char(peek())) ++pos_;
      part.name.assign(s_.substr(start, pos_ - start));
    } else {
      return fail("expected a key", pos_);
    }
    part.span = {start, pos_};
    return true;
  }

  // On success there is at least one part, which lets callers use parts.back() unchecked, and the
  // cursor is past any blanks after the key. `a . "b.c"` gives the two parts `a` and `b.c`.
  bool key(std::vector<KeyPart>& parts) {
    while (true) {
      parts.emplace_back();
      if (!simple_key(parts.back())) return false;
      skip_ws();
      if (peek() != '.') return true;
      ++pos_;
      skip_ws();
    }
  }

  // Walks all parts but the last from the root, creating missing tables, then defines the last
  // part and points `current_` at it. Headers are absolute: `[a.b]` means the same whatever table
  // came before.
  bool header() {
    const std::size_t start = pos_;
    const bool array = starts_with("[[");
    pos_ += array ? 2 : 1;
    skip_ws();
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    if (array) {
      if (!starts_with("]]")) return fail("expected `]]` at the end of an array-of-tables header", pos_);
      pos_ += 2;
    } else {
      if (peek() != ']') return fail("expected `]` at the end of a table header", pos_);
      ++pos_;
    }
    const Span span{start, pos_};

    Node* node = &root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const KeyPart& part = parts[i];
      MemberNode* member = node->find(part.name);
      if (!member) {
        Node& table = node->add(part.name, part.span);
        table.kind = Kind::Table;
        table.origin = Origin::Implicit;
        table.span = part.span;
        if (table.depth > max_depth) return too_deep(part.span.start);
        node = &table;
      } else if (member->value.kind == Kind::Table && member->value.origin != Origin::Inline) {
        node = &member->value;
      } else if (member->value.kind == Kind::Array && member->value.table_array) {
        // A path through an array of tables means its newest element, so `[a.b]` after two `[[a]]`
        // headers goes into the second one. The list is not empty, because the code that creates
        // it adds an element in the same call or fails.
        node = member->value.items.back().get();
      } else {
        return fail("key `" + shown(part.name) + "` is already defined", part.span.start);
      }
    }

    const KeyPart& last = parts.back();
    MemberNode* member = node->find(last.name);
    if (array) {
      Node* list = nullptr;
      if (!member) {
        list = &node->add(last.name, last.span);
        list->kind = Kind::Array;
        list->table_array = true;
        list->span = span;
        if (list->depth > max_depth) return too_deep(last.span.start);
      } else if (member->value.kind == Kind::Array && member->value.table_array) {
        list = &member->value;
      } else {
        return fail("key `" + shown(last.name) + "` is already defined", last.span.start);
      }
      auto table = std::make_unique<Node>();
      table->kind = Kind::Table;
      table->span = span;
      // One `[[a]]` uses two levels, the list and its element, so the depth is checked again for
      // the element.
      table->depth = list->depth + 1;
      if (table->depth > max_depth) return too_deep(last.span.start);
      current_ = table.get();
      list->items.push_back(std::move(table));
      return true;
    }
    if (!member) {
      Node& table = node->add(last.name, last.span);
      table.kind = Kind::Table;
      table.span = span;
      if (table.depth > max_depth) return too_deep(last.span.start);
      current_ = &table;
      return true;
    }
    // With `[a.b]` first, `a` is implicit and one later `[a]` is accepted. That changes its
    // origin, so a second `[a]` ends in the error below. The span moves from the key part to the
    // full header.
    if (member->value.kind == Kind::Table && member->value.origin == Origin::Implicit) {
      member->value.origin = Origin::Header;
      member->value.span = span;
      current_ = &member->value;
      return true;
    }
    const char* what = member->value.kind == Kind::Table ? "table `" : "key `";
    return fail(what + shown(last.name) + "` is already defined", last.span.start);
  }

  // Used for key lines and for inline tables alike; `table` is where the dotted path starts. Its
  // own origin is not tested, which is why inline_table() can mark its node as inline before the
  // members are read.
  bool keyval(Node& table) {
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    if (peek() != '=') return fail("expected `=` after a key", pos_);
    ++pos_;
    // Only blanks are skipped, so the value has to start on the same line as the `=`.
    skip_ws();

    Node* node = &table;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const KeyPart& part = parts[i];
      MemberNode* member = node->find(part.name);
      if (!member) {
        Node& created = node->add(part.name, part.span);
        created.kind = Kind::Table;
        created.origin = Origin::Dotted;
        created.span = part.span;
        if (created.depth > max_depth) return too_deep(part.span.start);
        node = &created;
      } else if (member->value.kind == Kind::Table && member->value.origin == Origin::Dotted) {
        node = &member->value;
      } else {
        const char* what = member->value.kind == Kind::Table ? "table `" : "key `";
        return fail(what + shown(part.name) + "` is already defined", part.span.start);
      }
    }
    const KeyPart& last = parts.back();
    if (node->find(last.name)) return fail("duplicate key `" + shown(last.name) + "`", last.span.start);
    return value(node->add(last.name, last.span));
  }

  // Picks the reader from the first characters and sets the span, which covers quotes and
  // brackets. The reader sets the kind.
  bool value(Node& node) {
    const std::size_t start = pos_;
    const char c = peek();
    bool ok = false;
    if (c == '"') {
      node.kind = Kind::String;
      ok = starts_with("\"\"\"") ? multiline_string(node.text, '"') : basic_string(node.text);
    } else if (c == '\'') {
      node.kind = Kind::String;
      ok = starts_with("'''") ? multiline_string(node.text, '\'') : literal_string(node.text);
    } else if (c == '[') {
      ok = array(node);
    } else if (c == '{') {
      ok = inline_table(node);
    } else if (is_digit(c) && ((is_digit(peek(1)) && peek(2) == ':') ||
                               (is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-'))) {
      ok = datetime(node);
    } else {
      ok = scalar(node);
    }
    node.span = {start, pos_};
    return ok;
  }

  bool array(Node& node) {
    const std::size_t start = pos_;
    node.kind = Kind::Array;
    // Tested before any element is read, so deeply nested input fails here instead of exhausting
    // the stack.
    if (node.depth > max_depth) return too_deep(start);
    ++pos_;
    while (true) {
      if (!skip_layout()) return false;
      // An unclosed array is reported at its opening bracket, not at the end of the text where the
      // lack was noticed.
      if (at_end()) return fail("unterminated array", start);
      // This test ahead of the element accepts both `[]` and a trailing comma as in `[1, 2,]`. A
      // comma with no element before it reaches value() and fails there.
      if (peek() == ']') break;
      auto item = std::make_unique<Node>();
      item->depth = node.depth + 1;
      if (!value(*item)) return false;
      node.items.push_back(std::move(item));
      if (!skip_layout()) return false;
      if (at_end()) return fail("unterminated array", start);
      if (peek() == ']') break;
      if (peek() != ',') return fail("expected `,` or `]` in an array", pos_);
      ++pos_;
    }
    ++pos_;
    return true;
  }

  bool inline_table(Node& node) {
    const std::size_t start = pos_;
    node.kind = Kind::Table;
    node.origin = Origin::Inline;
    if (node.depth > max_depth) return too_deep(start);
    ++pos_;
    while (true) {
      if (!skip_layout()) return false;
      if (at_end()) return fail("unterminated inline table", start);
      // As in array(), this accepts `{}` and a trailing comma. Line breaks and comments between
      // members are accepted too.
      if (peek() == '}') break;
      if (!keyval(node)) return false;
      if (!skip_layout()) return false;
      if (at_end()) return fail("unterminated inline table", start);
      if (peek() == '}') break;
      if (peek() != ',') return fail("expected `,` or `}` in an inline table", pos_);
      ++pos_;
    }
    ++pos_;
    seal(node);
    return true;
  }

  // \b \t \n \f \r \e \" \\ \xHH \uHHHH \UHHHHHHHH
  bool escape(std::string& out) {
    // Points at the backslash, so errors mark the whole sequence instead of the digit that broke
    // it.
    const std::size_t start = pos_;
    ++pos_;
    int hex_digits = 0;
    switch (peek()) {
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1B';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        hex_digits = 2;
        break;
      case 'u':
        hex_digits = 4;
        break;
      case 'U':
        hex_digits = 8;
        break;
      default:
        return fail("invalid escape sequence", start);
    }
    ++pos_;
    if (hex_digits == 0) return true;
    char32_t code = 0;
    for (int i = 0; i < hex_digits; ++i, ++pos_) {
      const char c = peek();
      if (!is_hex_digit(c)) return fail("invalid escape sequence", start);
      // Setting bit 0x20 turns an upper-case hex letter into lower case, so `F` and `f` both give
      // 15. At most eight digits are read, which fit the 32 bits of `code`.
      code = code * 16 + static_cast<char32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return fail("escape sequence is not a Unicode scalar value", start);
    }
    kyr_core::append_utf8(out, code);
    return true;
  }

  bool basic_string(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;
    while (true) {
      // The end of the text is tested before the character, because peek() returns NUL there and
      // that would otherwise be reported as a control character.
      if (at_end() || peek() == '\n' || peek() == '\r') return fail("unterminated string", start);
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (is_control(c)) {
        return fail(control_message(c, "a string"), pos_);
      } else {
        out += static_cast<char>(c);
        ++pos_;
      }
    }
  }

  bool literal_string(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;
    while (true) {
      if (at_end() || peek() == '\n' || peek() == '\r') return fail("unterminated string", start);
      const auto c = static_cast<unsigned char>(peek());
      if (c == '\'') {
        ++pos_;
        return true;
      }
      if (is_control(c)) return fail(control_message(c, "a string"), pos_);
      out += static_cast<char>(c);
      ++pos_;
    }
  }

  // A run of delimiter characters inside a multi-line string: three to five
  // close it (the extra ones belong to the content), fewer are content.
  enum class Run { Content, Closed, Invalid };
  // Consumes the run unless it is too long. Five quotes append two to the content and close the
  // string, four append one, and two are plain content. With six or more the cursor stays put and
  // the string is refused.
  Run delimiter_run(char delimiter, std::string& out) {
    std::size_t run = 0;
    while (peek(run) == delimiter) ++run;
    if (run > 5) return Run::Invalid;
    out.append(run >= 3 ? run - 3 : run, delimiter);
    pos_ += run;
    return run >= 3 ? Run::Closed : Run::Content;
  }

  // A multi-line string between triple `delimiter`s: basic ('"'), where
  // backslashes escape and a line-ending backslash trims, or literal ('\''),
  // where every character stands for itself.
  bool multiline_string(std::string& out, char delimiter) {
    const bool basic = delimiter == '"';
    const std::size_t start = pos_;
    pos_ += 3;
    // A line break right after the opening delimiter is not part of the string. write_string()
    // relies on this when it starts multi-line text on a new line.
    if (peek() == '\n' || (peek() == '\r' && peek(1) == '\n')) {
      if (!line_break()) return false;
    }
    while (true) {
      if (at_end()) return fail("unterminated string", start);
      const auto c = static_cast<unsigned char>(peek());
      if (c == static_cast<unsigned char>(delimiter)) {
        const std::size_t at = pos_;
        const Run run = delimiter_run(delimiter, out);
        if (run == Run::Closed) return true;
        if (run == Run::Invalid) {
          return fail(basic ? "more than two quotes in a row must be escaped"
                            : "more than two quotes in a row end the string too early",
                      at);
        }
      } else if (basic && c == '\\') {
        // Looks ahead without moving the cursor, since blanks between the backslash and the line
        // break are allowed. If no line break follows, escape() sees the backslash in place and
        // rejects one followed by a blank.
        std::size_t next = pos_ + 1;
        while (next < s_.size() && (s_[next] == ' ' || s_[next] == '\t')) ++next;
        if (next < s_.size() && (s_[next] == '\n' || s_[next] == '\r')) {
          // A line-ending backslash swallows the line break and the blanks and
          // line breaks after it.
          pos_ = next;
          while (true) {
            if (peek() == ' ' || peek() == '\t') {
              ++pos_;
            } else if (peek() == '\n' || peek() == '\r') {
              if (!line_break()) return false;
            } else {
              break;
            }
          }
        } else if (!escape(out)) {
          return false;
        }
      } else if (c == '\n' || c == '\r') {
        if (!line_break()) return false;
        // CR LF in the source becomes a single line feed in the value.
        out += '\n';
      } else if (is_control(c)) {
        return fail(control_message(c, "a string"), pos_);
      } else {
        out += static_cast<char>(c);
        ++pos_;
      }
    }
  }

  // Reads exactly `count` digits. Unlike the other steps it records no error when it fails, so the
  // caller has to report one.
  bool digits(int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      if (!is_digit(peek())) return false;
      out = out * 10 + (peek() - '0');
    }
    return true;
  }

  // Offset date-time, local date-time, local date or local time; the seconds
  // may be left out.
  bool datetime(Node& node) {
    const std::size_t start = pos_;
    node.kind = Kind::Datetime;
    const auto invalid = [&] { return fail("invalid date-time", start); };
    bool has_date = false;
    // value() has already seen a colon at index 2 or a hyphen at index 4, so this one test
    // separates times from dates.
    if (peek(2) != ':') {
      int year = 0, month = 0, day = 0;
      if (!digits(4, year) || peek() != '-') return invalid();
      ++pos_;
      if (!digits(2, month) || peek() != '-') return invalid();
      ++pos_;
      if (!digits(2, day)) return invalid();
      if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return invalid();
      has_date = true;
      const char c = peek();
      // A blank counts as the separator only when a time really follows. In `1979-05-27 # note`
      // the date ends at the blank, and the comment is left to end_of_line().
      const bool time_follows =
          c == 'T' || c == 't' || (c == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
      if (!time_follows) {
        node.text.assign(s_.substr(start, pos_ - start));
        return delimited(start, "invalid date-time");
      }
      ++pos_;
    }
    int hour = 0, minute = 0, second = 0;
    if (!digits(2, hour) || peek() != ':') return invalid();
    ++pos_;
    if (!digits(2, minute)) return invalid();
    if (peek() == ':') {
      ++pos_;
      if (!digits(2, second)) return invalid();
      if (peek() == '.') {
        ++pos_;
        if (!is_digit(peek())) return invalid();
        while (is_digit(peek())) ++pos_;
      }
    }
    // Second 60 is let through for leap seconds.
    if (hour > 23 || minute > 59 || second > 60) return invalid();
    // Only a full date-time may carry an offset. In `07:32:00Z` the `Z` stays unread and
    // delimited() rejects it.
    if (has_date) {
      if (peek() == 'Z' || peek() == 'z') {
        ++pos_;
      } else if (peek() == '+' || peek() == '-') {
        ++pos_;
        int offset_hour = 0, offset_minute = 0;
        if (!digits(2, offset_hour) || peek() != ':') return invalid();
        ++pos_;
        if (!digits(2, offset_minute) || offset_hour > 23 || offset_minute > 59) return invalid();
      }
    }
    // The checked source text is kept as written, so separator, fraction length and omitted
    // seconds reach the caller unchanged.
    node.text.assign(s_.substr(start, pos_ - start));
    return delimited(start, "invalid date-time");
  }

  // A bare value must not run into other characters.
  bool delimited(std::size_t start, const char* message) {
    if (at_end()) return true;
    const char c = peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' || c == '}') return true;
    return fail(message, start);
  }

  bool scalar(Node& node) {
    const std::size_t start = pos_;
    while (is_number_char(peek())) ++pos_;
    const std::string_view token = s_.substr(start, pos_ - start);
    if (token.empty()) return fail("expected a value", start);
    if (!delimited(start, "invalid value")) return false;
    if (token == "true" || token == "false") {
      node.kind = Kind::Boolean;
      node.boolean = token == "true";
      return true;
    }
    return number(token, start, node);
  }

  bool number(std::string_view token, std::size_t start, Node& node) {
    const bool numeric = is_digit(token.front()) || token.front() == '+' || token.front() == '-';
    // The token's first character decides the wording: `12abc` is an invalid number, `abc` an
    // invalid value.
    const auto invalid = [&] { return fail(numeric ? "invalid number" : "invalid value", start); };
    const bool negative = token.front() == '-';
    const bool sign = negative || token.front() == '+';
    const std::string_view body = token.substr(sign ? 1 : 0);
    if (body == "inf" || body == "nan") {
      node.kind = Kind::Float;
      node.number = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      if (negative) node.number = -node.number;
      return true;
    }

    // Handled before the decimal path, which would take the `e` in `0x1e5` for an exponent. The
    // size test sends a bare `0x` on to the decimal path, where digits_ok() rejects it.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      if (sign) return invalid();
      const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
      const std::string_view part = body.substr(2);
      if (!digits_ok(part, base == 16 ? is_hex_digit : base == 8 ? is_octal_digit : is_binary_digit)) return invalid();
      const std::string plain = without_underscores(part);
      std::uint64_t magnitude = 0;
      const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), magnitude, base);
      if (error == std::errc::result_out_of_range) return fail("integer number overflowed", start);
      if (error != std::errc() || end != plain.data() + plain.size()) return invalid();
      // The magnitude is read as 64 unsigned bits, so 0x8000000000000000 parses but does not fit
      // the signed result. Beyond 64 bits from_chars itself reports the range error above.
      if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("u64 value was too large", start);
      }
      node.kind = Kind::Integer;
      node.integer = static_cast<std::int64_t>(magnitude);
      return true;
    }

    const std::size_t int_end = std::min(body.find_first_of(".eE"), body.size());
    const std::string_view int_part = body.substr(0, int_end);
    if (!digits_ok(int_part, is_digit)) return invalid();
    // `0` and `0.5` pass, `007` does not. An exponent may have leading zeros, as in `1e06`.
    if (int_part.size() > 1 && int_part[0] == '0') return fail("leading zeros are not allowed", start);
    std::string_view rest = body.substr(int_end);
    std::string_view fraction;
    std::string_view exponent;
    const bool has_fraction = rest.starts_with('.');
    if (has_fraction) {
      const std::size_t fraction_end = std::min(rest.find_first_of("eE"), rest.size());
      fraction = rest.substr(1, fraction_end - 1);
      // An empty fraction fails here and an empty integer part failed above, so neither `1.` nor
      // `.5` is a number.
      if (!digits_ok(fraction, is_digit)) return invalid();
      rest = rest.substr(fraction_end);
    }
    // What remains is either empty or starts with `e` or `E`, because both searches stop there.
    const bool has_exponent = !rest.empty();
    if (has_exponent) {
      exponent = rest.substr(1);
      const std::string_view exponent_digits =
          exponent.starts_with('+') || exponent.starts_with('-') ? exponent.substr(1) : exponent;
      if (!digits_ok(exponent_digits, is_digit)) return invalid();
    }

    if (!has_fraction && !has_exponent) {
      const std::string plain = without_underscores(int_part);
      std::uint64_t magnitude = 0;
      const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), magnitude);
      // The negative range reaches one further: -9223372036854775808 is accepted, the same digits
      // without the sign are not.
      const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
      if (error == std::errc::result_out_of_range || magnitude > limit) {
        return fail("integer number overflowed", start);
      }
      if (error != std::errc() || end != plain.data() + plain.size()) return invalid();
      node.kind = Kind::Integer;
      // Negating while still unsigned wraps around and gives the right bits even for the lowest
      // value, whose magnitude has no positive signed form.
      node.integer = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
      return true;
    }

    // A leading plus is dropped because from_chars does not accept one; a plus inside the exponent
    // is fine.
    const std::string plain = (negative ? "-" : "") + without_underscores(body);
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // from_chars gives the same error for too large and too small and leaves `value` unset, so the
    // digits have to tell which it was.
    if (error == std::errc::result_out_of_range) {
      if (overflows(without_underscores(int_part), without_underscores(fraction), without_underscores(exponent))) {
        return fail("floating-point number overflowed", start);
      }
      value = negative ? -0.0 : 0.0;  // too small for a double: it reads as zero
    } else if (error != std::errc() || end != plain.data() + plain.size()) {
      return invalid();
    }
    node.kind = Kind::Float;
    node.number = value;
    return true;
  }

  // Whether an out-of-range decimal float is too large rather than too small:
  // the decimal exponent of its first significant digit is positive.
  static bool overflows(const std::string& int_digits, const std::string& fraction, const std::string& exponent) {
    const std::string digits = int_digits + fraction;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return false;
    // The power of ten of the first nonzero digit before the exponent applies: 2 for `123.4` and
    // -4 for `0.0001`. So `1e400` comes to 0 + 400 and overflows, while `0.0001e-400` comes to
    // -404 and reads as zero.
    long long scale = static_cast<long long>(int_digits.size()) - 1 - static_cast<long long>(first);
    long long power = 0;
    std::string_view e = exponent;
    const bool negative = e.starts_with('-');
    if (e.starts_with('+') || e.starts_with('-')) e.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing the arithmetic, and the sign of the
    // result is what counts.
    for (char c : e) power = std::min(power * 10 + (c - '0'), 1'000'000'000LL);
    return scale + (negative ? -power : power) > 0;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  Node root_;
  // The table that key lines add to: the root until the first header, then the one defined last.
  // It points into this object or its tree, so a copied Parser would still point at the
  // original's.
  Node* current_ = &root_;
  std::optional<ParseError> error_;
};

// Writes the double-quoted form, on one line or between triple quotes. Bytes from 0x80 up are
// copied as they are, so the output is valid UTF-8 only if the value was.
void append_basic(std::string& out, std::string_view value, bool multiline) {
  out += multiline ? "\"\"\"" : "\"";
  // The parser drops the first line break after the opening quotes. Without this extra one, a
  // value that starts with a line feed would lose it.
  if (multiline && value.find('\n') != std::string_view::npos) out += '\n';
  int quotes = 0;  // unescaped double quotes just written
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      // In multi-line form each third quote in a row is escaped, so three become `""\"`. At most
      // two bare quotes can then stand before the closing three, which makes five, the longest run
      // delimiter_run() accepts.
      if (!multiline || quotes == 2) {
        out += "\\\"";
        quotes = 0;
      } else {
        out += '"';
        ++quotes;
      }
      continue;
    }
    quotes = 0;
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += multiline ? "\n" : "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
          out += code;
        } else {
          out += ch;
        }
    }
  }
  out += multiline ? "\"\"\"" : "\"";
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::String:
      return "string";
    case Kind::Integer:
      return "integer";
    case Kind::Float:
      return "float";
    case Kind::Boolean:
      return "boolean";
    case Kind::Datetime:
      return "datetime";
    case Kind::Array:
      return "array";
    case Kind::Table:
      // Falls out to the return below, which also gives the function a result for a value outside
      // the enumerators.
      break;
  }
  return "table";
}

// Searches in order and returns null when the key is missing. The result points into this value's
// own members and must not be used after they change or are destroyed.
const Value* Value::find(std::string_view key) const {
  for (const Member& member : members)
    if (member.key == key) return &member.value;
  return nullptr;
}

std::expected<Value, ParseError> parse(std::string_view text) { return Parser(text).run(); }

std::string write_string(std::string_view value) {
  bool control = false;
  bool newline = false;
  bool backslash = false;
  // The longest runs of each quote character decide which delimiters can hold the value without
  // escapes.
  std::size_t double_run = 0, single_run = 0, doubles = 0, singles = 0;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Carriage return counts as a control character here, which forces the escaped form. Written
    // raw, CR LF would come back as a lone line feed.
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) control = true;
    newline |= c == '\n';
    backslash |= c == '\\';
    doubles = c == '"' ? doubles + 1 : 0;
    singles = c == '\'' ? singles + 1 : 0;
    double_run = std::max(double_run, doubles);
    single_run = std::max(single_run, singles);
  }
  std::string out;
  out.reserve(value.size() + 8);
  // The forms are tried from the plainest up, and the order matters because later tests lean on
  // earlier ones having failed. Plain text, also with tabs or single quotes, stops here.
  if (!control && !newline && !backslash && double_run == 0) {
    append_basic(out, value, false);
  } else if (!control && !newline && single_run == 0) {
    out.append("'").append(value).append("'");
  } else if (!control && !backslash && double_run <= 2) {
    append_basic(out, value, true);
  } else if (!control && single_run <= 2) {
    out.append("'''").append(newline ? "\n" : "").append(value).append("'''");
  } else {
    // Whatever is left has control characters or long quote runs, and escapes can express all of
    // it.
    append_basic(out, value, newline);
  }
  return out;
}

}  // namespace kyr_plugins::toml
