/*
 * Feeds small sources to `tokenize` and checks what comes back: a token list with a side table of
 * literal values, or one error holding a message and a span. Token order and bracket decisions are
 * compared through `kinds`, which flattens a token list into one string. Literals and errors are
 * compared field by field in table-driven suites, where a new case is a new row. Spans are
 * half-open byte ranges in the source, so a non-ASCII character counts as more than one. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_print.hpp"
#include "wgsl/token.hpp"

namespace wgsl {
namespace {

// The tokens before the end of the file: names as written, template list
// brackets as <t and t>, everything else by its kind's name.
std::string kinds(std::string_view source) {
  // Tokens carry spans and not text, so `source` has to stay alive while names are cut out of it
  // below.
  auto tokens = tokenize(source);
  // A lexing failure becomes part of the returned string. An unexpected error then shows up as a
  // readable mismatch, and the missing token list is not touched.
  if (!tokens) return "error: " + tokens.error().message();
  std::string out;
  for (const Token& t : tokens->tokens) {
    // The end of the file is a token of its own in the list; stopping here keeps it out of the
    // expected strings.
    if (t.kind == TokenKind::EndOfFile) break;
    if (!out.empty()) out += ' ';
    if (t.kind == TokenKind::Ident) {
      // Cutting the name out by its span tests the span as well: an offset that is wrong by one
      // byte gives a different name.
      out += source.substr(t.span.start, t.span.size());
    } else if (t.kind == TokenKind::TemplateArgsStart) {
      out += "<t";
    } else if (t.kind == TokenKind::TemplateArgsEnd) {
      out += "t>";
    } else {
      // Punctuation and keywords come back in backquotes, an integer as the words `integer
      // literal`. A bare word in an expected string is therefore a name, and the value of a number
      // cannot be seen here.
      out += token_kind_name(t.kind);
    }
  }
  return out;
}

TEST(Lexer, PunctuationTakesTheLongestToken) {
  // Without blankspace only the longest match decides: `<<=` must not fall apart into `<<` and
  // `=`. `>>=` stays whole as well, because no template list is open at that point.
  EXPECT_EQ(kinds("a<<=b>>=c"), "a `<<=` b `>>=` c");
  // Longer operators stand before their own prefixes, such as `++`, `+=`, `+`. A lone `_` is a
  // token of its own, while `_x` in the next test is a name.
  EXPECT_EQ(kinds("-> -- -= - ++ += && &= & || |= | ^= ^ != ! == = %= % /= / *= * ~ @ . , : ; _"),
            "`->` `--` `-=` `-` `++` `+=` `&&` `&=` `&` `||` `|=` `|` `^=` `^` `!=` `!` `==` `=` `%=` `%` `/=` `/` "
            "`*=` `*` `~` `@` `.` `,` `:` `;` `_`");
  EXPECT_EQ(kinds("{}[]()"), "`{` `}` `[` `]` `(` `)`");
}

TEST(Lexer, KeywordsReservedWordsAndNames) {
  // `vec3` and `f32` come out without backquotes: names of built-in types are ordinary identifiers
  // to the lexer, not keywords.
  EXPECT_EQ(kinds("fn let var const_assert continuing vec3 f32 _x x_1"),
            "`fn` `let` `var` `const_assert` `continuing` vec3 f32 _x x_1");
  EXPECT_TRUE(is_keyword("override"));
  EXPECT_FALSE(is_keyword("f32"));
  // Reserved words are a set apart from the keywords. Using one as a name is an error of the lexer
  // itself, as the `class` row in `LexErrors` shows.
  EXPECT_TRUE(is_reserved_word("NULL"));
  EXPECT_TRUE(is_reserved_word("yield"));
  EXPECT_TRUE(is_reserved_word("binding_array"));
  EXPECT_FALSE(is_reserved_word("sampler"));
  // Unicode identifiers: letters of any script, combining marks after the first.
  EXPECT_EQ(kinds("Δέλτα  переменная 変数 e\u0301"), "Δέλτα переменная 変数 e\u0301");
}

TEST(Lexer, CommentsAndBlankspaceAreSkipped) {
  EXPECT_EQ(kinds("a // b c\nd"), "a d");
  EXPECT_EQ(kinds("a /* b /* nested */ c */ d"), "a d");
  EXPECT_EQ(kinds("a/**/b/*/**/*/c"), "a b c");
  // The end of the source ends a line comment too; no line break is needed.
  EXPECT_EQ(kinds("a // comment to the end"), "a");
  // Unicode line breaks end a line comment; the other blankspace characters separate tokens.
  EXPECT_EQ(kinds("a // x\u2028b\u0085c\u200Ed\u200Fe\u2029f\tg\vh\fi\rj"), "a b c d e f g h i j");
}

struct LiteralCase {
  const char* text;
  TokenKind kind;
  LiteralSuffix suffix;
  // Holds the expected value for both kinds. 32-bit integers are exact in a double, but
  // 9223372036854775807 rounds to 2^63 on both sides of the comparison, so that row does not pin
  // the last digits.
  double value;
};

// GoogleTest finds this overload through the namespace of the argument and uses it to show the
// parameter, so a failing row is identified by its source text and not by the raw bytes of the
// struct.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.text; }

class Literals : public testing::TestWithParam<LiteralCase> {};

TEST_P(Literals, HaveTheirKindSuffixAndValue) {
  const LiteralCase& c = GetParam();
  auto tokens = tokenize(c.text);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  // An assertion that ends the test, since the first token is read right after it.
  ASSERT_EQ(tokens->tokens.size(), 2u) << "one literal token, then the end";
  const Token& t = tokens->tokens[0];
  EXPECT_EQ(t.kind, c.kind);
  EXPECT_EQ(t.suffix, c.suffix);
  // The span takes in prefix and suffix: for `0x7fffffffi` it is all 11 bytes.
  EXPECT_EQ(t.span, (Span{0, static_cast<std::uint32_t>(std::string_view(c.text).size())}));
  // The token holds only an index; the value lies in the `literals` table of the same result.
  // Which of its two fields counts depends on the token's kind.
  const LiteralValue& v = tokens->literals[t.literal];
  if (c.kind == TokenKind::IntLiteral) {
    EXPECT_EQ(static_cast<double>(v.int_value), c.value);
  } else {
    // Compared exactly, without a tolerance. The rows with an `f` or `h` suffix use values that
    // 32-bit and 16-bit floats hold exactly, such as 0.25 and 1.5, so rounding to the narrower
    // type cannot disturb them.
    EXPECT_EQ(v.float_value, c.value);
  }
}

constexpr auto I = TokenKind::IntLiteral;
constexpr auto F = TokenKind::FloatLiteral;
// In hexadecimal, `f` is a digit before it can be a suffix: `0x1.f` is 1 + 15/16 = 1.9375 with no
// suffix, while `0x1p-2f` has one because the exponent is decimal. `0x1.8p1` is 1.5 * 2 = 3.
// Leading zeros are fine in `007.5`, though `007u` and `01f` are errors. The largest values of
// i32, u32, AbstractInt and f16 are here; the first ones beyond them are in `LexErrors`.
INSTANTIATE_TEST_SUITE_P(
    Lexer, Literals,
    testing::Values(
        LiteralCase{"0", I, LiteralSuffix::None, 0}, LiteralCase{"123", I, LiteralSuffix::None, 123},
        LiteralCase{"0i", I, LiteralSuffix::I, 0}, LiteralCase{"2147483647i", I, LiteralSuffix::I, 2147483647},
        LiteralCase{"4294967295u", I, LiteralSuffix::U, 4294967295.0}, LiteralCase{"0x1F", I, LiteralSuffix::None, 31},
        LiteralCase{"0XaBu", I, LiteralSuffix::U, 171}, LiteralCase{"0x7fffffffi", I, LiteralSuffix::I, 2147483647},
        LiteralCase{"9223372036854775807", I, LiteralSuffix::None, 9223372036854775807.0},
        LiteralCase{"0.5", F, LiteralSuffix::None, 0.5}, LiteralCase{".25", F, LiteralSuffix::None, 0.25},
        LiteralCase{"1.", F, LiteralSuffix::None, 1.0}, LiteralCase{"007.5", F, LiteralSuffix::None, 7.5},
        LiteralCase{"1e3", F, LiteralSuffix::None, 1000}, LiteralCase{"2.5E-2", F, LiteralSuffix::None, 0.025},
        LiteralCase{"1e+2f", F, LiteralSuffix::F, 100}, LiteralCase{"0f", F, LiteralSuffix::F, 0},
        LiteralCase{"12h", F, LiteralSuffix::H, 12}, LiteralCase{"1.5h", F, LiteralSuffix::H, 1.5},
        LiteralCase{"65504h", F, LiteralSuffix::H, 65504}, LiteralCase{"0x1.8p1", F, LiteralSuffix::None, 3},
        LiteralCase{"0x.8p0", F, LiteralSuffix::None, 0.5}, LiteralCase{"0x1p-2f", F, LiteralSuffix::F, 0.25},
        LiteralCase{"0xAp0h", F, LiteralSuffix::H, 10}, LiteralCase{"0x1.", F, LiteralSuffix::None, 1},
        LiteralCase{"0x1.f", F, LiteralSuffix::None, 1.9375},
        // Too small to represent: rounds to zero, which is no error.
        LiteralCase{"1e-400", F, LiteralSuffix::None, 0}, LiteralCase{"0x1p-2000", F, LiteralSuffix::None, 0},
        LiteralCase{"0.0000000000000000000000000000000000000000000000000001e-300f", F, LiteralSuffix::F, 0}));

struct LexErrorCase {
  const char* text;
  const char* message;
  Span span;
};

void PrintTo(const LexErrorCase& c, std::ostream* os) { *os << c.text; }

class LexErrors : public testing::TestWithParam<LexErrorCase> {};

TEST_P(LexErrors, GiveOneMessageAtTheSpan) {
  const LexErrorCase& c = GetParam();
  auto tokens = tokenize(c.text);
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(tokens.error().message(), c.message);
  EXPECT_EQ(tokens.error().span(), c.span);
}

// An unterminated comment is reported at its outermost opener, even if an inner one was closed.
// Invalid UTF-8 covers the first bad byte only, also for an overlong form (`C0 80`) or an encoded
// surrogate (`ED A0 80`). `65520h` lies halfway between 65504 and 65536 and rounds up out of the
// f16 range. In `2u32` the `u` is taken as the suffix and only `32` is rejected, hence the span
// from 2 to 4. The huge exponent of `0x1p99999999999999` exceeds 32 bits and must still end as too
// large.
INSTANTIATE_TEST_SUITE_P(
    Lexer, LexErrors,
    testing::Values(
        LexErrorCase{"a $ b", "unexpected character `$`", {2, 3}},
        LexErrorCase{"a \x01", "unexpected character `U+0001`", {2, 3}},
        LexErrorCase{"x \xC3\x97 y", "unexpected character `×`", {2, 4}},
        LexErrorCase{"ok \xFF", "the source text is not valid UTF-8", {3, 4}},
        LexErrorCase{"\xC0\x80", "the source text is not valid UTF-8", {0, 1}},
        LexErrorCase{"\xED\xA0\x80", "the source text is not valid UTF-8", {0, 1}},
        LexErrorCase{"a /* b /* c */", "unterminated block comment", {2, 4}},
        LexErrorCase{"let class = 1;", "`class` is a reserved word and cannot be used as a name", {4, 9}},
        LexErrorCase{"var __x: i32;", "names must not start with two underscores: `__x`", {4, 7}},
        LexErrorCase{"01", "leading zeros are not allowed in `01`", {0, 2}},
        LexErrorCase{"007u", "leading zeros are not allowed in `007u`", {0, 4}},
        LexErrorCase{"01f", "leading zeros are not allowed in `01f`", {0, 3}},
        LexErrorCase{"0x", "expected hexadecimal digits after `0x`", {0, 2}},
        LexErrorCase{"0x.p1", "expected hexadecimal digits after `0x`", {0, 2}},
        LexErrorCase{"2147483648i",
                     "integer literal `2147483648i` does not fit in i32 (the largest value is 2147483647)",
                     {0, 11}},
        LexErrorCase{"0x100000000u",
                     "integer literal `0x100000000u` does not fit in u32 (the largest value is 4294967295)",
                     {0, 12}},
        LexErrorCase{"9223372036854775808",
                     "integer literal `9223372036854775808` does not fit in AbstractInt (the largest value is "
                     "9223372036854775807)",
                     {0, 19}},
        LexErrorCase{"1e39f", "float literal `1e39f` is too large for f32", {0, 5}},
        LexErrorCase{"65520h", "float literal `65520h` is too large for f16", {0, 6}},
        LexErrorCase{"1e309", "float literal `1e309` is too large for AbstractFloat", {0, 5}},
        LexErrorCase{
            "0x1p99999999999999", "float literal `0x1p99999999999999` is too large for AbstractFloat", {0, 18}},
        LexErrorCase{"2u32", "invalid suffix `32` on numeric literal `2u`", {2, 4}},
        LexErrorCase{"1.5x", "invalid suffix `x` on numeric literal `1.5`", {3, 4}},
        LexErrorCase{"1ff", "invalid suffix `f` on numeric literal `1f`", {2, 3}}));

// Whether each `<` and `>` opens or closes a template list or compares.
struct TemplateCase {
  const char* text;
  // Written in the notation of the function `kinds`: `<t` and `t>` for list brackets, backquoted
  // signs for operators.
  const char* kinds;
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.text; }

class TemplateLists : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateLists, AreToldFromComparisons) { EXPECT_EQ(kinds(GetParam().text), GetParam().kinds); }

// A comma does not end a candidate list, so `f(a < b, c > d)` reads as one argument `a<b, c>`
// followed by `d`; parentheses around `a < b` make both signs comparisons. `==` does not end a
// candidate either, but plain `=` does. In `a<b<c>>=d` the single longest token `>>=` supplies two
// closing brackets and leaves `=` over.
INSTANTIATE_TEST_SUITE_P(
    Lexer, TemplateLists,
    testing::Values(
        TemplateCase{"vec3<f32>", "vec3 <t f32 t>"}, TemplateCase{"a < b", "a `<` b"},
        TemplateCase{"a<b>c", "a <t b t> c"},
        // The `>>` that closes two lists is split; so is a `>=` whose `>` closes one.
        TemplateCase{"array<vec2<u32>>", "array <t vec2 <t u32 t> t>"},
        TemplateCase{"x: vec2<i32>= y", "x `:` vec2 <t i32 t> `=` y"},
        TemplateCase{"a<b<c>>=d", "a <t b <t c t> t> `=` d"}, TemplateCase{"a<b>>c", "a <t b t> `>` c"},
        TemplateCase{"a<b>>=c", "a <t b t> `>=` c"},
        // Brackets nest: a `>` inside parentheses does not close the outer list.
        TemplateCase{"array<f32, (a > b)>", "array <t f32 `,` `(` a `>` b `)` t>"},
        TemplateCase{"f(a < b, c > d)", "f `(` a <t b `,` c t> d `)`"},
        TemplateCase{"f((a < b), c > d)", "f `(` `(` a `<` b `)` `,` c `>` d `)`"},
        // `&&` and `||` end a candidate, as do `;`, `{`, `:` and assignments.
        TemplateCase{"a < b || c > d", "a `<` b `||` c `>` d"}, TemplateCase{"a < b && c > d", "a `<` b `&&` c `>` d"},
        TemplateCase{"a < b; c > d", "a `<` b `;` c `>` d"}, TemplateCase{"a < b { c > d", "a `<` b `{` c `>` d"},
        TemplateCase{"a < b = c > d", "a `<` b `=` c `>` d"}, TemplateCase{"a < b += c > d", "a `<` b `+=` c `>` d"},
        TemplateCase{"a < b == c > d", "a <t b `==` c t> d"},
        // `<<` and `<=` after a name open nothing; a `<` after a non-name opens nothing.
        TemplateCase{"a << b > c", "a `<<` b `>` c"}, TemplateCase{"a <= b > c", "a `<=` b `>` c"},
        TemplateCase{"1 < b > c", "integer literal `<` b `>` c"},
        // Keywords are names here too: `var<private>`.
        TemplateCase{"var<private> x", "`var` <t private t> x"},
        TemplateCase{"ptr<function, array<i32, 4>>", "ptr <t function `,` array <t i32 `,` integer literal t> t>"}));

// Splitting `>>` puts an extra token into the list: `a`, `<t`, `b`, `t>`, `>`, `c` and the end
// make 7. The halves get the bytes 3 to 4 and 4 to 5, so later spans do not shift, and the end
// token is an empty span at the source's length.
TEST(Lexer, TemplateTokensAreMarkedInTheTokenList) {
  auto tokens = tokenize("a<b>>c");
  ASSERT_TRUE(tokens.has_value());
  const auto& t = tokens->tokens;
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[1].kind, TokenKind::TemplateArgsStart);
  EXPECT_EQ(t[3].kind, TokenKind::TemplateArgsEnd);
  EXPECT_EQ(t[3].span, (Span{3, 4}));
  EXPECT_EQ(t[4].kind, TokenKind::Greater);
  EXPECT_EQ(t[4].span, (Span{4, 5}));
  EXPECT_EQ(t[6].kind, TokenKind::EndOfFile);
  EXPECT_EQ(t[6].span, (Span{6, 6}));
}

}  // namespace
}  // namespace wgsl
