/*
 * Feeds malformed programs to `parse` and checks the single message it gives and the places its
 * labels point to. A row names a place by its text and `nth` turns that into byte offsets, so a
 * source can be edited without counting columns. The shared test body then compares the primary
 * span and, where the row asks for it, the label on a related place such as an unclosed bracket. A
 * last test follows one error through line and column lookup to the rendered report.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_print.hpp"
#include "wgsl/parser.hpp"

namespace wgsl {
namespace {

// A syntax error: the one message, and the primary span given as the text
// it covers and which occurrence of that text in the source it is.
struct ErrorCase {
  // Spans are compared as offsets into exactly this string, which is parsed as it stands with
  // nothing wrapped around it.
  const char* source;
  const char* message;
  // If this is empty, the test expects a zero-width span at the end of the source, the place of an
  // error that is found when the input runs out.
  const char* at;
  // Counts from 1 and counts plain substring matches, not tokens. In `fn f() { let fn = 1; }` the
  // first `fn` is the keyword that opens the function, so the row asks for the second.
  int occurrence = 1;
  const char* secondary = nullptr;  // the text under a second label, if any
  // Has no effect while `secondary` is null.
  int secondary_occurrence = 1;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.source; }

// Turns the n-th match of `needle` into a half-open byte span; an occurrence of zero gives the
// default span.
Span nth(std::string_view text, std::string_view needle, int occurrence) {
  std::size_t pos = std::string_view::npos;
  // `npos` doubles as the mark for not having searched yet. Later rounds resume one byte after the
  // last hit: in `fn f() { a = b = c; }` the first `=` is found at 11, the search goes on from 12
  // and finds 15, and the span is 15 to 16.
  for (int i = 0; i < occurrence; ++i) pos = text.find(needle, pos == std::string_view::npos ? 0 : pos + 1);
  // A text that does not occur in the source yields the default span, which then has to hold up in
  // the comparison like any other.
  if (pos == std::string_view::npos) return {};
  return {static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(pos + needle.size())};
}

class SyntaxErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(SyntaxErrors, GiveOneMessageAtTheRightSpan) {
  const ErrorCase& c = GetParam();
  const std::string_view source = c.source;
  auto m = parse(source);
  // Ends the test if the source parses after all, since there would be no error to read below.
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), c.message);
  const Span expected = std::string_view(c.at).empty()
                            ? Span{static_cast<std::uint32_t>(source.size()), static_cast<std::uint32_t>(source.size())}
                            : nth(source, c.at, c.occurrence);
  EXPECT_EQ(m.error().span(), expected);
  if (c.secondary != nullptr) {
    // The primary span counts as the first label, so a related place makes two. The size must be
    // certain before index 1 is read.
    ASSERT_EQ(m.error().labels().size(), 2u);
    EXPECT_EQ(m.error().labels()[1].span, nth(source, c.secondary, c.secondary_occurrence));
  } else {
    // Without a related place in the row, a second label is a failure too, so an error cannot gain
    // one unnoticed.
    EXPECT_EQ(m.error().labels().size(), 1u);
  }
}

// A missing closing bracket points at the token found instead, with the opener as second label. In
// `vec2(a < b, c > d)` the lexer has already made `a<b, c>` a template list, so the error falls on
// `d`. A forbidden mix of operators points at the second operator, with the whole left operation,
// such as `1 & 2`, as the related place. Surplus `var` arguments are reported at the first one too
// many; a wrong number of attribute arguments covers the attribute with its parentheses. `break
// if` gets different messages outside a `continuing` block and before its end.
INSTANTIATE_TEST_SUITE_P(
    Parser, SyntaxErrors,
    testing::Values(
        // Missing and unexpected tokens.
        ErrorCase{"fn f() { let a = 1 }", "expected `;`, found `}`", "}", 1},
        ErrorCase{"fn f() { return 1 }", "expected `;`, found `}`", "}", 1},
        ErrorCase{"fn f() { let a = (1 + 2; }", "expected `)`, found `;`", ";", 1, "(", 2},
        ErrorCase{"const a = f(1, 2;", "expected `,` or `)`, found `;`", ";", 1, "("},
        ErrorCase{"fn f() {", "expected `}`, found end of file", "", 1, "{"},
        ErrorCase{"fn f() { a[1; }", "expected `]`, found `;`", ";", 1, "["},
        ErrorCase{"struct S { a: f32 b: f32 }", "expected `,` or `}`, found `b`", "b", 1, "{"},
        ErrorCase{"struct S {}", "expected a member name, found `}`", "}"},
        ErrorCase{"const x = ;", "expected an expression, found `;`", ";"},
        ErrorCase{"const x = 1 +;", "expected an expression, found `;`", ";"},
        ErrorCase{"fn f(a) {}", "expected `:`, found `)`", ")"},
        ErrorCase{"fn (a: i32) {}", "expected a function name, found `(`", "("},
        ErrorCase{"fn f() -> {}", "expected a type, found `{`", "{"},
        ErrorCase{"fn f() { let fn = 1; }", "expected a name, found `fn`", "fn", 2},
        ErrorCase{"fn f() { let 1 = 2; }", "expected a name, found `1`", "1"},
        ErrorCase{"alias = f32;", "expected an alias name, found `=`", "="},
        ErrorCase{"diagnostic(off);", "expected `,`, found `)`", ")"},
        ErrorCase{"x", "expected a declaration, found `x`", "x"},
        ErrorCase{"@group(0);", "attributes are not allowed on an empty declaration", "@group(0)"},
        ErrorCase{"fn f() { if a {} else b(); }", "expected `{`, found `b`", "b"},
        ErrorCase{"fn f() { switch x {} }", "expected `case` or `default`, found `}`", "}"},
        ErrorCase{"fn f() { switch x { case: {} } }", "expected a case selector, found `:`", ":"},
        ErrorCase{"fn f() { 1 + 2; }", "expected a statement, found `1`", "1"},
        ErrorCase{"fn f() { a; }", "expected `=`, a compound assignment, `++` or `--`, found `;`", ";"},
        ErrorCase{"fn f() { a = b = c; }", "expected `;`, found `=`", "=", 2},
        ErrorCase{"fn f() { _ += 1; }", "expected `=`, found `+=`", "+="},
        ErrorCase{"fn f() { for (;; let j = 1) {} }",
                  "expected an assignment, increment, decrement or call, found `let`", "let"},
        ErrorCase{"fn f() { --a; }", "expected a statement, found `--`", "--"},
        // Template lists.
        ErrorCase{"const a: array<f32 4> = 1;", "expected `,` or `>`, found `4`", "4", 1, "<"},
        ErrorCase{"const a = vec2<>(1);", "expected a template argument, found `>`", ">"},
        ErrorCase{"fn f() { g<i32>; }", "expected `(`, found `;`", ";"},
        ErrorCase{"var<storage, read, extra> x: u32;",
                  "`var` takes an address space and an optional access mode, not 3 template arguments", "extra"},
        ErrorCase{"fn f() { let c = vec2(a < b, c > d); }", "expected `,` or `)`, found `d`", "d", 1, "(", 2},
        // Operators that need parentheses.
        ErrorCase{"const a = 1 & 2 | 3;", "`|` cannot follow a `&` operation without parentheses", "|", 1, "1 & 2"},
        ErrorCase{"const a = 1 < 2 < 3;", "`<` cannot follow a `<` operation without parentheses", "<", 2, "1 < 2"},
        ErrorCase{"const a = x << 1 + 2;", "`+` cannot follow a `<<` operation without parentheses", "+", 1, "x << 1"},
        ErrorCase{"const a = x + 1 << 2;", "`<<` cannot follow a `+` operation without parentheses", "<<", 1, "x + 1"},
        ErrorCase{"const a = p && q || r;", "`||` cannot follow a `&&` operation without parentheses", "||", 1,
                  "p && q"},
        ErrorCase{"const a = x & y && z;", "`&&` cannot follow a `&` operation without parentheses", "&&", 1, "x & y"},
        ErrorCase{"const a = x & y * z;", "`*` cannot follow a `&` operation without parentheses", "*", 1, "x & y"},
        // Declarations, attributes and directives out of place.
        ErrorCase{"let x = 1;", "`let` declarations are not allowed at module scope; use `const`", "let"},
        ErrorCase{"@group(0) struct S { a: f32 }", "attributes are not allowed on `struct` declarations", "@group(0)"},
        ErrorCase{"@id(0) const c = 1;", "attributes are not allowed on `const` declarations", "@id(0)"},
        ErrorCase{"@foo fn f() {}", "unknown attribute `@foo`", "@foo"},
        ErrorCase{"@binding fn f() {}", "attribute `@binding` takes 1 argument, not 0", "@binding"},
        ErrorCase{"@compute() fn f() {}", "attribute `@compute` takes no arguments", "@compute()"},
        ErrorCase{"@compute @workgroup_size(1, 2, 3, 4) fn f() {}",
                  "attribute `@workgroup_size` takes 1 to 3 arguments, not 4", "@workgroup_size(1, 2, 3, 4)"},
        ErrorCase{"struct S { @interpolate() a: f32 }", "attribute `@interpolate` takes 1 or 2 arguments, not 0",
                  "@interpolate()"},
        ErrorCase{"fn f() { @diagnostic(off, x) let a = 1; }",
                  "attributes are only allowed on compound, `if`, `switch`, `loop`, `for` and `while` statements",
                  "@diagnostic(off, x)"},
        ErrorCase{"enable f16; fn f() {} enable x;", "directives must come before all declarations", "enable", 2},
        // Loops.
        ErrorCase{"fn f() { break if x; }", "`break if` is only allowed as the last statement of a `continuing` block",
                  "break if"},
        ErrorCase{"fn f() { loop { continuing { break if a; x = 1; } } }",
                  "`break if` must be the last statement of a `continuing` block", "break if a;"},
        ErrorCase{"fn f() { loop { continuing {} x = 1; } }",
                  "a `continuing` block must be the last thing in a `loop` body", "x", 1, "continuing {}"},
        ErrorCase{"fn f() { continuing {} }", "a `continuing` block is only allowed at the end of a `loop` body",
                  "continuing"},
        // Lexical errors reach the parser's caller unchanged.
        ErrorCase{"fn f() { let a = 08; }", "leading zeros are not allowed in `08`", "08"},
        ErrorCase{"fn f() { let a = 1 # 2; }", "unexpected character `#`", "#"}));

TEST(SyntaxErrors, RenderPointsAtLineAndColumn) {
  // The two-byte `é` stands before the error on purpose: offsets in spans count bytes, while
  // columns must count characters.
  const Source source("effect.wgsl", "fn main() {\n  let café = (1 + 2;\n}\n");
  auto m = parse(source.text());
  ASSERT_FALSE(m.has_value());
  // Lines and columns start at 1. The `;` is the 20th character of the second line but its 21st
  // byte, so a column taken from bytes would be one too high.
  EXPECT_EQ(source.location(m.error().span().start), (Location{2, 20}));
  // Labels are printed with the primary one first, and the source line is repeated for the second
  // although both lie on it. The caret under `(` stands at column 14, which also relies on `é`
  // taking one place.
  EXPECT_EQ(m.error().render(source),
            "effect.wgsl:2:20: error: expected `)`, found `;`\n"
            " 2 |   let café = (1 + 2;\n"
            "   |                    ^ expected `)`\n"
            " 2 |   let café = (1 + 2;\n"
            "   |              ^ unclosed `(`\n");
}

}  // namespace
}  // namespace wgsl
