/*
 * Splits WGSL source into tokens and a separate table of literal values, or returns the first
 * error. run checks the size and the UTF-8 encoding, then alternates between skipping blanks and
 * comments and handing the next character to lex_number, lex_word or lex_punct. Their tokens go
 * through emit, which decides as they arrive whether `<` and `>` are template brackets and may
 * change the kind of a token already stored. A failure is recorded in error_, which ends the loop.
 * Tokens carry byte offsets into the source rather than text.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "unicode.hpp"
#include "wgsl/token.hpp"

namespace wgsl {

namespace {

using detail::decode_utf8;
using detail::quoted;

struct Keyword {
  std::string_view text;
  TokenKind kind;
};

// Searched from front to back, so the order is free here, unlike in kReservedWords. The kinds must
// lie between KwAlias and KwWhile, the range that is_keyword tests.
constexpr std::array kKeywords{
    Keyword{"alias", TokenKind::KwAlias},
    Keyword{"break", TokenKind::KwBreak},
    Keyword{"case", TokenKind::KwCase},
    Keyword{"const", TokenKind::KwConst},
    Keyword{"const_assert", TokenKind::KwConstAssert},
    Keyword{"continue", TokenKind::KwContinue},
    Keyword{"continuing", TokenKind::KwContinuing},
    Keyword{"default", TokenKind::KwDefault},
    Keyword{"diagnostic", TokenKind::KwDiagnostic},
    Keyword{"discard", TokenKind::KwDiscard},
    Keyword{"else", TokenKind::KwElse},
    Keyword{"enable", TokenKind::KwEnable},
    Keyword{"false", TokenKind::KwFalse},
    Keyword{"fn", TokenKind::KwFn},
    Keyword{"for", TokenKind::KwFor},
    Keyword{"if", TokenKind::KwIf},
    Keyword{"let", TokenKind::KwLet},
    Keyword{"loop", TokenKind::KwLoop},
    Keyword{"override", TokenKind::KwOverride},
    Keyword{"requires", TokenKind::KwRequires},
    Keyword{"return", TokenKind::KwReturn},
    Keyword{"struct", TokenKind::KwStruct},
    Keyword{"switch", TokenKind::KwSwitch},
    Keyword{"true", TokenKind::KwTrue},
    Keyword{"var", TokenKind::KwVar},
    Keyword{"while", TokenKind::KwWhile},
};

// The reserved words of WGSL, sorted for binary search.
// clang-format off
constexpr std::string_view kReservedWords[] = {
    "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment", "async", "attribute",
    "auto", "await", "become", "binding_array", "cast", "catch", "class", "co_await", "co_return", "co_yield",
    "coherent", "column_major", "common", "compile", "compile_fragment", "concept", "const_cast", "consteval",
    "constexpr", "constinit", "crate", "debugger", "decltype", "delete", "demote", "demote_to_helper", "do",
    "dynamic_cast", "enum", "explicit", "export", "extends", "extern", "external", "fallthrough", "filter",
    "final", "finally", "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp", "impl", "implements",
    "import", "inline", "instanceof", "interface", "layout", "lowp", "macro", "macro_rules", "match", "mediump",
    "meta", "mod", "module", "move", "mut", "mutable", "namespace", "new", "nil", "noexcept", "noinline",
    "nointerpolation", "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset", "partition",
    "pass", "patch", "pixelfragment", "precise", "precision", "premerge", "priv", "protected", "pub", "public",
    "readonly", "ref", "regardless", "register", "reinterpret_cast", "require", "resource", "restrict", "self",
    "set", "shared", "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "std", "subroutine",
    "super", "target", "template", "this", "thread_local", "throw", "trait", "try", "type", "typedef", "typeid",
    "typename", "typeof", "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual",
    "volatile", "wgsl", "where", "with", "writeonly", "yield",
};
// clang-format on
static_assert(std::ranges::is_sorted(kReservedWords));

// An exact match, including case. On nullopt, lex_word goes on to the reserved words and then to
// an ordinary name.
std::optional<TokenKind> keyword_kind(std::string_view word) {
  for (const Keyword& k : kKeywords) {
    if (k.text.size() == word.size() && k.text == word) return k.kind;
  }
  return std::nullopt;
}

// These tests accept any char value, also the bytes above 0x7F that may be negative, and do not
// depend on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Decides only which routine takes over; the later characters of a word are judged by
// is_xid_continue.
bool is_ascii_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Blankspace above ASCII: U+0085, U+200E, U+200F, U+2028, U+2029.
bool is_unicode_blank(char32_t c) { return c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029; }
// Line breaks above ASCII end a line comment: U+0085, U+2028, U+2029.
bool is_unicode_line_break(char32_t c) { return c == 0x85 || c == 0x2028 || c == 0x2029; }

// Good for one run, which moves its tables out at the end. It views the source without owning it,
// so the text must stay alive meanwhile.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  std::expected<Tokens, Error> run();

 private:
  // Reading past the end gives NUL, so lookahead needs no bounds test. A NUL in the text looks the
  // same, which is why the loops that must find the real end compare positions with the size.
  char at(std::size_t p) const { return p < src_.size() ? src_[p] : '\0'; }
  // The casts lose nothing, since run refuses any source whose offsets would not fit in 32 bits.
  Span span(std::size_t a, std::size_t b) const {
    return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
  }
  // Later failures are dropped, so the error reported is the first one met in the text.
  void fail(std::string message, Span where) {
    if (!error_) error_.emplace(std::move(message), where);
  }
  void push(TokenKind kind, std::size_t start, std::size_t end) { emit({kind, LiteralSuffix::None, span(start, end)}); }
  void emit(Token t);

  bool skip_blank_and_comments();
  bool lex_word();
  bool lex_number();
  bool lex_punct();
  bool check_literal_end(std::size_t literal_start);

  // Template list discovery, run on the tokens as they come: the open `<`
  // candidates (index in tokens_ and bracket depth) and the bracket depth.
  struct Pending {
    std::size_t index;
    std::size_t depth;
  };
  std::vector<Pending> pending_;
  // Counts open parentheses and square brackets. Braces are not counted; an opening one sets this
  // back to 0.
  std::size_t depth_ = 0;

  std::string_view src_;
  std::size_t pos_ = 0;
  std::vector<Token> tokens_;
  // A numeric token stores the index of its entry here.
  std::vector<LiteralValue> literals_;
  std::optional<Error> error_;
};

// Keywords count as well because a template list can follow one, as in `var<private>`.
bool is_name_or_keyword(TokenKind kind) { return kind == TokenKind::Ident || is_keyword(kind); }

// Marks template lists: a `<` straight after a word opens a candidate list,
// which the first `>` at the same bracket depth closes; `;`, `{`, `:` and
// assignments drop every candidate, `&&`, `||` and closing brackets those at
// or above the current depth. A `>>`, `>=` or `>>=` that closes a list is
// split into the closing `>` and the rest.
void Lexer::emit(Token t) {
  // In `a < b && c > d` the `<` is dropped at the `&&`, so the later `>` finds no partner and both
  // stay comparisons.
  auto drop_at_or_above = [&] {
    while (!pending_.empty() && pending_.back().depth >= depth_) pending_.pop_back();
  };
  // Goes round again when part of a token is left over. In `vec2<vec3<f32>>` the `>>` first closes
  // the inner list, and the remaining `>` then comes back as a token of its own and closes the
  // outer one.
  for (;;) {
    switch (t.kind) {
      case TokenKind::Less:
        // The token is appended after the switch, so the current size is the index it is about to
        // get.
        if (!tokens_.empty() && is_name_or_keyword(tokens_.back().kind)) pending_.push_back({tokens_.size(), depth_});
        break;
      case TokenKind::Greater:
      case TokenKind::GreaterEqual:
      case TokenKind::ShiftRight:
      case TokenKind::ShiftRightEqual:
        // The depth must be equal: in `array<f32, (a > b)>` the inner `>` is at depth 1 and cannot
        // close the list opened at depth 0.
        if (!pending_.empty() && pending_.back().depth == depth_) {
          // Only now is the stored `<` known to open a list; until this point it was kept as a
          // less-than.
          tokens_[pending_.back().index].kind = TokenKind::TemplateArgsStart;
          pending_.pop_back();
          Token end = t;
          end.kind = TokenKind::TemplateArgsEnd;
          // The closing bracket covers one character, and the rest of the token starts right after
          // it.
          end.span.end = t.span.start + 1;
          tokens_.push_back(end);
          if (t.kind == TokenKind::Greater) return;
          t.kind = t.kind == TokenKind::GreaterEqual ? TokenKind::Equal
                   : t.kind == TokenKind::ShiftRight ? TokenKind::Greater
                                                     : TokenKind::GreaterEqual;
          t.span.start += 1;
          continue;
        }
        break;
      case TokenKind::ParenLeft:
      case TokenKind::BracketLeft:
        ++depth_;
        break;
      case TokenKind::ParenRight:
      case TokenKind::BracketRight:
        // Dropping comes before the depth goes down. The other way round, the `)` in `array<f32,
        // (1 + 2)>` would also drop the outer candidate at depth 0.
        drop_at_or_above();
        // The depth may already be 0 at a closing bracket: in `fn f(a: i32)` the colon resets it
        // before the `)` arrives. Without the test the unsigned counter would wrap.
        if (depth_ > 0) --depth_;
        break;
      case TokenKind::AndAnd:
      case TokenKind::OrOr:
        drop_at_or_above();
        break;
      case TokenKind::Semicolon:
      case TokenKind::BraceLeft:
      case TokenKind::Colon:
      case TokenKind::Equal:
      case TokenKind::PlusEqual:
      case TokenKind::MinusEqual:
      case TokenKind::StarEqual:
      case TokenKind::SlashEqual:
      case TokenKind::PercentEqual:
      case TokenKind::AndEqual:
      case TokenKind::OrEqual:
      case TokenKind::XorEqual:
      case TokenKind::ShiftLeftEqual:
        // A template list cannot contain these tokens, so counting starts afresh. What follows is
        // matched relative to this point, even inside brackets that are still open: in `fn f(a:
        // array<f32, 2>)` the list opens and closes at depth 0.
        depth_ = 0;
        pending_.clear();
        break;
      default:
        break;
    }
    tokens_.push_back(t);
    return;
  }
}

// Leaves pos_ at the start of a token or at the end of the source and returns true. False means an
// unterminated block comment, with the error already recorded.
bool Lexer::skip_blank_and_comments() {
  while (pos_ < src_.size()) {
    const char c = src_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      ++pos_;
    } else if (c == '/' && at(pos_ + 1) == '/') {
      pos_ += 2;
      while (pos_ < src_.size()) {
        const char d = src_[pos_];
        // The line break itself is not consumed; the outer loop then skips it as blank space,
        // which holds for the breaks above ASCII too.
        if (d == '\n' || d == '\v' || d == '\f' || d == '\r') break;
        if (static_cast<unsigned char>(d) >= 0x80) {
          const auto [cp, len] = decode_utf8(src_, pos_);
          if (is_unicode_line_break(cp)) break;
          // Moves by the whole character, so the next look does not land in the middle of a
          // sequence.
          pos_ += len;
        } else {
          ++pos_;
        }
      }
    } else if (c == '/' && at(pos_ + 1) == '*') {
      // Block comments nest.
      const std::size_t open = pos_;
      std::size_t depth = 1;
      pos_ += 2;
      while (depth > 0) {
        if (pos_ >= src_.size()) {
          fail("unterminated block comment", span(open, open + 2));
          return false;
        }
        if (src_[pos_] == '/' && at(pos_ + 1) == '*') {
          ++depth;
          pos_ += 2;
        } else if (src_[pos_] == '*' && at(pos_ + 1) == '/') {
          --depth;
          pos_ += 2;
        } else {
          // Moving by single bytes is enough here: in UTF-8 the bytes of `/` and `*` do not occur
          // inside a longer sequence.
          ++pos_;
        }
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const auto [cp, len] = decode_utf8(src_, pos_);
      // Any other character above ASCII starts a token, or is an error that run's dispatch will
      // lead to.
      if (!is_unicode_blank(cp)) return true;
      pos_ += len;
    } else {
      return true;
    }
  }
  return true;
}

// Takes the longest run of word characters and then classifies it, with the tests going from
// special to general. The first character is accepted unchecked because run has already found that
// it can start a word.
bool Lexer::lex_word() {
  const std::size_t start = pos_;
  if (static_cast<unsigned char>(src_[pos_]) < 0x80) {
    ++pos_;
  } else {
    pos_ += decode_utf8(src_, pos_).length;
  }
  while (pos_ < src_.size()) {
    const char c = src_[pos_];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!detail::is_xid_continue(static_cast<char32_t>(c))) break;
      ++pos_;
    } else {
      const auto [cp, len] = decode_utf8(src_, pos_);
      if (!detail::is_xid_continue(cp)) break;
      pos_ += len;
    }
  }
  const std::string_view word = src_.substr(start, pos_ - start);
  // A lone underscore is a token of its own, used as the target of a phony assignment. `_a`
  // carries on as an ordinary name.
  if (word == "_") {
    push(TokenKind::Underscore, start, pos_);
    return true;
  }
  // Also catches `__` by itself. One leading underscore is allowed.
  if (word.starts_with("__")) {
    fail("names must not start with two underscores: " + quoted(word), span(start, pos_));
    return false;
  }
  if (const auto kind = keyword_kind(word)) {
    push(*kind, start, pos_);
    return true;
  }
  if (is_reserved_word(word)) {
    fail(quoted(word) + " is a reserved word and cannot be used as a name", span(start, pos_));
    return false;
  }
  push(TokenKind::Ident, start, pos_);
  return true;
}

// A literal may not run straight into a word: `1abc` or `2u32` would
// otherwise lex as a literal and a name and fail later with a puzzling message.
bool Lexer::check_literal_end(std::size_t literal_start) {
  // The token was already emitted when this runs, but a recorded error makes run throw away the
  // whole list.
  if (pos_ >= src_.size()) return true;
  const std::size_t start = pos_;
  std::size_t p = pos_;
  while (p < src_.size()) {
    const auto [cp, len] = decode_utf8(src_, p);
    if (!detail::is_xid_continue(cp)) break;
    p += len;
  }
  // The next character cannot continue a word, so the literal ends properly. For `2u32`,
  // lex_number stops after `2u`, and the rest is reported as suffix `32` on `2u`.
  if (p == start) return true;
  fail("invalid suffix " + quoted(src_.substr(start, p - start)) + " on numeric literal " +
           quoted(src_.substr(literal_start, start - literal_start)),
       span(start, p));
  return false;
}

// Whether a number whose significant digits begin `leading` positions above
// the radix point (negative: below) and whose exponent is `exponent` is huge
// rather than tiny; decides between overflow and underflow when the
// conversion reports the value out of range.
bool is_huge(long long leading, long long exponent) { return leading + exponent > 0; }

// Digit positions of a mantissa: how far the first nonzero digit sits above
// the radix point (in digits), or nothing when every digit is zero.
std::optional<long long> leading_position(std::string_view int_part, std::string_view frac_part) {
  const std::size_t nz = int_part.find_first_not_of('0');
  // Leading zeros do not count: `0012` has its first significant digit 2 positions above the
  // point.
  if (nz != std::string_view::npos) return static_cast<long long>(int_part.size() - nz);
  const std::size_t fz = frac_part.find_first_not_of('0');
  // Zeros right after the point count downwards: a fraction of `005` gives -2.
  if (fz != std::string_view::npos) return -static_cast<long long>(fz);
  return std::nullopt;
}

// Expects an optional sign followed by digits, which the caller has checked. The value stops
// growing at 1'000'000'000, so an exponent of any length cannot overflow, and the result is used
// only to tell huge from tiny.
long long parse_exponent(std::string_view text) {
  long long value = 0;
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  for (; i < text.size(); ++i) value = std::min<long long>(value * 10 + (text[i] - '0'), 1'000'000'000);
  return negative ? -value : value;
}

// First marks the byte ranges of the integer part, fraction and exponent, then takes the suffix,
// and converts last. An empty range means that the part is absent, and exp_end of 0 means no
// exponent. Every return of false follows a recorded error.
bool Lexer::lex_number() {
  const std::size_t start = pos_;
  bool is_float = false;
  bool hex = false;
  std::size_t int_begin = 0, int_end = 0, frac_begin = 0, frac_end = 0, exp_begin = 0, exp_end = 0;
  std::size_t p = pos_;
  if (src_[p] == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X')) {
    hex = true;
    p += 2;
    int_begin = p;
    while (is_hex_digit(at(p))) ++p;
    int_end = p;
    frac_begin = frac_end = p;
    // A point belongs to the number when there is a digit on at least one side, so `0x1.` and
    // `0x.8` are both floats.
    if (at(p) == '.' && (int_end > int_begin || is_hex_digit(at(p + 1)))) {
      is_float = true;
      ++p;
      frac_begin = p;
      while (is_hex_digit(at(p))) ++p;
      frac_end = p;
    }
    // Reached by `0x` alone, or when something other than a hex digit follows it.
    if (int_end == int_begin && frac_end == frac_begin) {
      fail("expected hexadecimal digits after " + quoted(src_.substr(start, 2)), span(start, p));
      return false;
    }
    if (at(p) == 'p' || at(p) == 'P') {
      // Looks ahead with q and moves p only once an exponent digit is found. In `0x1p` the `p` is
      // therefore left over, and check_literal_end reports it as an invalid suffix.
      std::size_t q = p + 1;
      if (at(q) == '+' || at(q) == '-') ++q;
      if (is_digit(at(q))) {
        is_float = true;
        // The range begins at the sign, if there is one, which parse_exponent expects.
        exp_begin = p + 1;
        while (is_digit(at(q))) ++q;
        exp_end = q;
        p = q;
      }
    }
  } else {
    int_begin = p;
    while (is_digit(at(p))) ++p;
    int_end = p;
    frac_begin = frac_end = p;
    if (at(p) == '.' && (int_end > int_begin || is_digit(at(p + 1)))) {
      is_float = true;
      ++p;
      frac_begin = p;
      while (is_digit(at(p))) ++p;
      frac_end = p;
    }
    if (at(p) == 'e' || at(p) == 'E') {
      // The same lookahead as for hexadecimal: `1e5` takes its exponent, while `1e` and `1e+`
      // leave the `e` to be refused as a suffix.
      std::size_t q = p + 1;
      if (at(q) == '+' || at(q) == '-') ++q;
      if (is_digit(at(q))) {
        is_float = true;
        exp_begin = p + 1;
        while (is_digit(at(q))) ++q;
        exp_end = q;
        p = q;
      }
    }
  }
  const std::string_view int_part = src_.substr(int_begin, int_end - int_begin);
  const std::string_view frac_part = src_.substr(frac_begin, frac_end - frac_begin);
  LiteralSuffix suffix = LiteralSuffix::None;
  // A hexadecimal float takes a suffix only after its exponent: `f` is a hex digit.
  const bool float_suffix_allowed = !hex || exp_end > 0;
  if ((at(p) == 'f' || at(p) == 'h') && float_suffix_allowed) {
    suffix = at(p) == 'f' ? LiteralSuffix::F : LiteralSuffix::H;
    // The suffix alone makes a float, so `1f` is one without a point or an exponent.
    is_float = true;
    // With a point or an exponent, `i` and `u` are not taken, so `1.0u` leaves its `u` for
    // check_literal_end to refuse.
    ++p;
  } else if ((at(p) == 'i' || at(p) == 'u') && !is_float) {
    suffix = at(p) == 'i' ? LiteralSuffix::I : LiteralSuffix::U;
    ++p;
  }
  // The suffix is a single character, and the conversion below must stop before it.
  const std::size_t digits_end = suffix == LiteralSuffix::None ? p : p - 1;
  pos_ = p;
  const std::string_view text = src_.substr(start, p - start);
  const Span where = span(start, p);

  // Decimal integers, and the integer part of `1f`, have no leading zeros.
  const bool plain_decimal = !hex && frac_end == frac_begin && exp_end == 0 && at(int_end) != '.';
  // `007` and `01f` fail here, whereas `0`, `01.5` and `01e2` pass.
  if (plain_decimal && int_part.size() > 1 && int_part[0] == '0') {
    fail("leading zeros are not allowed in " + quoted(text), where);
    return false;
  }

  // The index is that of the next free entry, so the value has to be appended below before any
  // other literal is.
  Token token{is_float ? TokenKind::FloatLiteral : TokenKind::IntLiteral, suffix, where,
              static_cast<std::uint32_t>(literals_.size())};
  LiteralValue literal;
  if (!is_float) {
    // The largest positive values suffice, because a minus sign is a separate token and no literal
    // is negative.
    const std::uint64_t limit = suffix == LiteralSuffix::I   ? 2147483647u
                                : suffix == LiteralSuffix::U ? 4294967295u
                                                             : 9223372036854775807u;
    std::uint64_t value = 0;
    bool too_large = false;
    const unsigned base = hex ? 16 : 10;
    for (char c : int_part) {
      // Setting bit 0x20 turns an upper-case letter into lower case, so `F` and `f` both give 15.
      const unsigned d = is_digit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
      // Tests before multiplying, so the value can neither pass the limit nor wrap. With suffix
      // `i` and 214748364 read so far, a digit 7 is allowed, as (2147483647 - 7) / 10 is
      // 214748364, but for 8 the quotient is 214748363 and the literal is too large.
      if (value > (limit - d) / base) {
        too_large = true;
        break;
      }
      value = value * base + d;
    }
    if (too_large) {
      const char* type = suffix == LiteralSuffix::I ? "i32" : suffix == LiteralSuffix::U ? "u32" : "AbstractInt";
      fail("integer literal " + quoted(text) + " does not fit in " + type + " (the largest value is " +
               std::to_string(limit) + ")",
           where);
      return false;
    }
    // Even the highest limit is the largest int64, so the cast keeps the value.
    literal.int_value = static_cast<std::int64_t>(value);
  } else {
    double value = 0;
    // from_chars does not accept a `0x` prefix in hex format, so a hexadecimal number is handed
    // over from its first digit or point.
    const char* first = src_.data() + (hex ? int_begin : start);
    const char* last = src_.data() + digits_end;
    const auto result = std::from_chars(first, last, value, hex ? std::chars_format::hex : std::chars_format::general);
    // from_chars gives this code for overflow and underflow alike and leaves value untouched, so
    // the direction is worked out from the digits. `1e400` has 1 + 400 > 0 and becomes infinity,
    // which is refused below; `1e-400` has 1 - 400 and becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
      const auto leading = leading_position(int_part, frac_part);
      const long long exponent = exp_end ? parse_exponent(src_.substr(exp_begin, exp_end - exp_begin)) : 0;
      // A binary exponent counts bits, four to a hex digit.
      const bool huge = leading && (hex ? is_huge(*leading * 4, exponent) : is_huge(*leading, exponent));
      value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != last) {
      fail("malformed float literal " + quoted(text), where);
      return false;
    }
    const double magnitude = std::fabs(value);
    const char* type = nullptr;
    // Values up to half an ulp above the largest finite f32 or f16 still round to it.
    if (suffix == LiteralSuffix::F && !(magnitude < 0x1.ffffffp127)) type = "f32";
    // The largest f16 is 65504 and the next step would be 65536. Their midpoint, 65520, ties to
    // even and would round up out of range, so it is the first value refused.
    if (suffix == LiteralSuffix::H && !(magnitude < 65520.0)) type = "f16";
    // Catches the infinity set above for a literal without a suffix; the two tests before it catch
    // it for `f` and `h`.
    if (suffix == LiteralSuffix::None && !std::isfinite(value)) type = "AbstractFloat";
    if (type != nullptr) {
      fail("float literal " + quoted(text) + " is too large for " + type, where);
      return false;
    }
    // The double is kept as parsed, not rounded to f32 or f16, whatever the suffix.
    literal.float_value = value;
  }
  literals_.push_back(literal);
  emit(token);
  return check_literal_end(start);
}

// Takes the longest operator that fits, looking up to two characters ahead. Each choice sets len
// through a comma expression next to the kind, so the two have to be changed together. Splitting a
// `>>` that closes template lists is left to emit.
bool Lexer::lex_punct() {
  const std::size_t start = pos_;
  const char c = src_[pos_];
  const char n1 = at(pos_ + 1);
  const char n2 = at(pos_ + 2);
  TokenKind kind{};
  std::size_t len = 1;
  switch (c) {
    case '&':
      kind = n1 == '&' ? (len = 2, TokenKind::AndAnd) : n1 == '=' ? (len = 2, TokenKind::AndEqual) : TokenKind::And;
      break;
    case '|':
      kind = n1 == '|' ? (len = 2, TokenKind::OrOr) : n1 == '=' ? (len = 2, TokenKind::OrEqual) : TokenKind::Or;
      break;
    case '^':
      kind = n1 == '=' ? (len = 2, TokenKind::XorEqual) : TokenKind::Xor;
      break;
    case '-':
      kind = n1 == '>'   ? (len = 2, TokenKind::Arrow)
             : n1 == '-' ? (len = 2, TokenKind::MinusMinus)
             : n1 == '=' ? (len = 2, TokenKind::MinusEqual)
                         : TokenKind::Minus;
      break;
    case '+':
      kind = n1 == '+' ? (len = 2, TokenKind::PlusPlus) : n1 == '=' ? (len = 2, TokenKind::PlusEqual) : TokenKind::Plus;
      break;
    case '*':
      kind = n1 == '=' ? (len = 2, TokenKind::StarEqual) : TokenKind::Star;
      break;
    case '/':
      kind = n1 == '=' ? (len = 2, TokenKind::SlashEqual) : TokenKind::Slash;
      break;
    case '%':
      kind = n1 == '=' ? (len = 2, TokenKind::PercentEqual) : TokenKind::Percent;
      break;
    case '!':
      kind = n1 == '=' ? (len = 2, TokenKind::BangEqual) : TokenKind::Bang;
      break;
    case '=':
      kind = n1 == '=' ? (len = 2, TokenKind::EqualEqual) : TokenKind::Equal;
      break;
    case '<':
      if (n1 == '<') {
        kind = n2 == '=' ? (len = 3, TokenKind::ShiftLeftEqual) : (len = 2, TokenKind::ShiftLeft);
      } else {
        kind = n1 == '=' ? (len = 2, TokenKind::LessEqual) : TokenKind::Less;
      }
      break;
    case '>':
      if (n1 == '>') {
        // The third character matters only for the shift assignments; every other operator is at
        // most two long.
        kind = n2 == '=' ? (len = 3, TokenKind::ShiftRightEqual) : (len = 2, TokenKind::ShiftRight);
      } else {
        kind = n1 == '=' ? (len = 2, TokenKind::GreaterEqual) : TokenKind::Greater;
      }
      break;
    case '@':
      kind = TokenKind::At;
      break;
    case '{':
      kind = TokenKind::BraceLeft;
      break;
    case '}':
      kind = TokenKind::BraceRight;
      break;
    case '[':
      kind = TokenKind::BracketLeft;
      break;
    case ']':
      kind = TokenKind::BracketRight;
      break;
    case '(':
      kind = TokenKind::ParenLeft;
      break;
    case ')':
      kind = TokenKind::ParenRight;
      break;
    case ':':
      kind = TokenKind::Colon;
      break;
    case ',':
      kind = TokenKind::Comma;
      break;
    case '.':
      kind = TokenKind::Period;
      break;
    case ';':
      kind = TokenKind::Semicolon;
      break;
    case '~':
      kind = TokenKind::Tilde;
      break;
    default: {
      // Decodes the whole character, so that the message and the span do not cut a multi-byte one
      // apart.
      const auto [cp, clen] = decode_utf8(src_, pos_);
      std::string shown(src_.substr(pos_, clen));
      // Control characters would be invisible in the message, so they are shown by code: 0x07
      // becomes `U+0007`.
      if (cp < 0x20 || cp == 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        shown = std::string("U+00") + kHex[(cp >> 4) & 15] + kHex[cp & 15];
      }
      fail("unexpected character `" + shown + "`", span(start, start + clen));
      return false;
    }
  }
  pos_ += len;
  push(kind, start, pos_);
  return true;
}

std::expected<Tokens, Error> Lexer::run() {
  // The limit itself is refused as well, which leaves room for the end offset used by the
  // end-of-file token.
  if (src_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error("the source text is too large (4 GiB or more)", {}));
  }
  // The result is the offset of the offending byte, or the size when there is none. This goes
  // first because the scanning below decodes characters without testing for malformed ones.
  if (const std::size_t bad = detail::find_invalid_utf8(src_); bad != src_.size()) {
    return std::unexpected(Error("the source text is not valid UTF-8", span(bad, bad + 1)));
  }
  // Real code has about one token per three bytes; pages reserved beyond
  // what is used are never touched.
  tokens_.reserve(src_.size() / 2 + 1);
  // The results of the lex functions are not needed here, since a failure sets error_ and ends the
  // loop.
  while (!error_) {
    if (!skip_blank_and_comments()) break;
    if (pos_ >= src_.size()) break;
    const char c = src_[pos_];
    // A point starts a number only before a digit: `.5` is a literal, while in `a.x` it goes to
    // lex_punct.
    if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) {
      lex_number();
    } else if (is_ascii_ident_start(c) ||
               (static_cast<unsigned char>(c) >= 0x80 && detail::is_xid_start(decode_utf8(src_, pos_).code_point))) {
      lex_word();
    } else {
      lex_punct();
    }
  }
  // On failure, the tokens gathered so far are discarded together with the lexer.
  if (error_) return std::unexpected(std::move(*error_));
  // Even empty source yields this token. It has zero width and sits at the end of the text, so
  // messages about a missing token have a place to point to.
  tokens_.push_back({TokenKind::EndOfFile, LiteralSuffix::None, span(src_.size(), src_.size())});
  return Tokens{std::move(tokens_), std::move(literals_)};
}

}  // namespace

// Depends on the enum listing the keywords in one unbroken run from KwAlias to KwWhile. emit uses
// it to decide whether a `<` may open a template list.
bool is_keyword(TokenKind kind) { return kind >= TokenKind::KwAlias && kind <= TokenKind::KwWhile; }

// False for words that are merely reserved: `enum` is found by is_reserved_word and not here.
bool is_keyword(std::string_view word) { return keyword_kind(word).has_value(); }

// The binary search needs the order asserted next to the table. Case matters, which is why `NULL`
// and `null` are separate entries.
bool is_reserved_word(std::string_view word) { return std::ranges::binary_search(kReservedWords, word); }

// Gives the wording for messages: fixed tokens appear in backquotes as written in the source, and
// kinds with varying text get a plain description.
std::string_view token_kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::EndOfFile:
      return "end of file";
    case TokenKind::Ident:
      return "identifier";
    case TokenKind::IntLiteral:
      return "integer literal";
    case TokenKind::FloatLiteral:
      return "float literal";
    case TokenKind::KwAlias:
      return "`alias`";
    case TokenKind::KwBreak:
      return "`break`";
    case TokenKind::KwCase:
      return "`case`";
    case TokenKind::KwConst:
      return "`const`";
    case TokenKind::KwConstAssert:
      return "`const_assert`";
    case TokenKind::KwContinue:
      return "`continue`";
    case TokenKind::KwContinuing:
      return "`continuing`";
    case TokenKind::KwDefault:
      return "`default`";
    case TokenKind::KwDiagnostic:
      return "`diagnostic`";
    case TokenKind::KwDiscard:
      return "`discard`";
    case TokenKind::KwElse:
      return "`else`";
    case TokenKind::KwEnable:
      return "`enable`";
    case TokenKind::KwFalse:
      return "`false`";
    case TokenKind::KwFn:
      return "`fn`";
    case TokenKind::KwFor:
      return "`for`";
    case TokenKind::KwIf:
      return "`if`";
    case TokenKind::KwLet:
      return "`let`";
    case TokenKind::KwLoop:
      return "`loop`";
    case TokenKind::KwOverride:
      return "`override`";
    case TokenKind::KwRequires:
      return "`requires`";
    case TokenKind::KwReturn:
      return "`return`";
    case TokenKind::KwStruct:
      return "`struct`";
    case TokenKind::KwSwitch:
      return "`switch`";
    case TokenKind::KwTrue:
      return "`true`";
    case TokenKind::KwVar:
      return "`var`";
    case TokenKind::KwWhile:
      return "`while`";
    case TokenKind::And:
      return "`&`";
    case TokenKind::AndAnd:
      return "`&&`";
    case TokenKind::AndEqual:
      return "`&=`";
    case TokenKind::Arrow:
      return "`->`";
    case TokenKind::At:
      return "`@`";
    case TokenKind::Bang:
      return "`!`";
    case TokenKind::BangEqual:
      return "`!=`";
    case TokenKind::BraceLeft:
      return "`{`";
    case TokenKind::BraceRight:
      return "`}`";
    case TokenKind::BracketLeft:
      return "`[`";
    case TokenKind::BracketRight:
      return "`]`";
    case TokenKind::Colon:
      return "`:`";
    case TokenKind::Comma:
      return "`,`";
    case TokenKind::Equal:
      return "`=`";
    case TokenKind::EqualEqual:
      return "`==`";
    case TokenKind::Greater:
      return "`>`";
    case TokenKind::GreaterEqual:
      return "`>=`";
    case TokenKind::ShiftRight:
      return "`>>`";
    case TokenKind::ShiftRightEqual:
      return "`>>=`";
    case TokenKind::Less:
      return "`<`";
    case TokenKind::LessEqual:
      return "`<=`";
    case TokenKind::ShiftLeft:
      return "`<<`";
    case TokenKind::ShiftLeftEqual:
      return "`<<=`";
    case TokenKind::Minus:
      return "`-`";
    case TokenKind::MinusEqual:
      return "`-=`";
    case TokenKind::MinusMinus:
      return "`--`";
    case TokenKind::Or:
      return "`|`";
    case TokenKind::OrEqual:
      return "`|=`";
    case TokenKind::OrOr:
      return "`||`";
    case TokenKind::ParenLeft:
      return "`(`";
    case TokenKind::ParenRight:
      return "`)`";
    case TokenKind::Percent:
      return "`%`";
    case TokenKind::PercentEqual:
      return "`%=`";
    case TokenKind::Period:
      return "`.`";
    case TokenKind::Plus:
      return "`+`";
    case TokenKind::PlusEqual:
      return "`+=`";
    case TokenKind::PlusPlus:
      return "`++`";
    case TokenKind::Semicolon:
      return "`;`";
    case TokenKind::Slash:
      return "`/`";
    case TokenKind::SlashEqual:
      return "`/=`";
    case TokenKind::Star:
      return "`*`";
    case TokenKind::StarEqual:
      return "`*=`";
    case TokenKind::Tilde:
      return "`~`";
    case TokenKind::Underscore:
      return "`_`";
    case TokenKind::Xor:
      return "`^`";
    case TokenKind::XorEqual:
      return "`^=`";
    // Template brackets read the same as the comparison signs, because the source text does not
    // tell them apart.
    case TokenKind::TemplateArgsStart:
      return "`<`";
    case TokenKind::TemplateArgsEnd:
      return "`>`";
  }
  // Reached only by a value that is not an enumerator handled above.
  return "token";
}

// A fresh Lexer for each call, so nothing carries over. The spans in the result are byte offsets
// into source, which the caller still needs in order to read names.
std::expected<Tokens, Error> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace wgsl
