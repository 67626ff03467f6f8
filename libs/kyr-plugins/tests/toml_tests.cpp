/*
 * Checks two functions against each other and against toml++: `toml::parse`, which turns text into
 * a tree of values with byte ranges, and `toml::write_string`, which picks a TOML literal for a
 * string. Accepted documents are checked for decoded values and source ranges, refused ones for
 * the message and, in the table of refusals, the byte offset. Written strings go back through
 * `toml::parse`, so writer and reader must agree. Inside this namespace `toml::` is the reader
 * under test, while toml++ needs the leading `::toml::`; dropping those colons would make the
 * comparison test the reader against itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "kyr_plugins/diag.hpp"
#include "toml.hpp"

namespace kyr_plugins {
namespace {

using toml::Kind;

// Cuts out the source text a value was read from, taking the span as a half-open byte range. The
// view points into `text`, so pass the same string that was parsed and keep it alive while the
// view is in use.
std::string_view literal(std::string_view text, const toml::Value& value) {
  return text.substr(value.span.start, value.span.end - value.span.start);
}

// Reads one document that holds the value kinds side by side, then compares the decoded value with
// the raw literal. The two differ on purpose: `text` has escapes resolved, while the span still
// covers quotes, backslashes and line breaks as written.
TEST(TomlReader, ReadsEveryKindWithTheRangeOfItsLiteral) {
  const std::string text =
      "s = \"a\\tb\\u00e9\\e\\x41\"  # comment\n"
      "l = 'C:\\path'\n"
      "m = \"\"\"\nline\\\n    joined\"\"\"\n"
      "n = '''\none\r\ntwo'''\n"
      "i = -0x10\n"
      "j = +1_000\n"
      "f = 6.25e-1\n"
      "g = -inf\n"
      "b = true\n"
      "d = 1979-05-27 07:32Z\n"
      "t = 07:32\n"
      "a = [1, 'two', [3],]\n"
      "e = {x = 1, y.z = 2,\n  w = 3}\n";
  // i is an error: hexadecimal integers take no sign.
  ASSERT_FALSE(toml::parse(text));
  std::string fixed = text;
  // The replacement is one byte shorter than `-0x10`, so later spans fit `fixed` and no longer fit
  // `text`. The literals below must therefore be cut from `fixed`.
  fixed.replace(fixed.find("-0x10"), 5, "0x10");
  const auto document = toml::parse(fixed);
  ASSERT_TRUE(document) << document.error().message;
  const toml::Value& root = *document;
  ASSERT_EQ(root.members.size(), 13u);

  const toml::Value& s = *root.find("s");
  EXPECT_EQ(s.kind, Kind::String);
  // The expected string is split in two because a C++ hex escape takes as many hex digits as
  // follow: `\x1BA` would be read as one escape instead of ESC and then the letter A.
  EXPECT_EQ(s.text,
            "a\tb\u00e9\x1B"
            "A");
  EXPECT_EQ(literal(fixed, s), "\"a\\tb\\u00e9\\e\\x41\"");
  EXPECT_EQ(root.find("l")->text, "C:\\path");
  // The line break right after the opening quotes is dropped, and the backslash at the end of
  // `line` removes the next break together with the indentation, which joins the two words.
  EXPECT_EQ(root.find("m")->text, "linejoined");
  EXPECT_EQ(literal(fixed, *root.find("m")), "\"\"\"\nline\\\n    joined\"\"\"");
  // The CR LF inside the literal is read as a single line feed, so a value does not depend on the
  // file's line endings.
  EXPECT_EQ(root.find("n")->text, "one\ntwo");
  EXPECT_EQ(root.find("i")->integer, 16);
  EXPECT_EQ(root.find("j")->integer, 1000);
  EXPECT_EQ(root.find("f")->kind, Kind::Float);
  // Exact comparison works here because 0.625 is 5/8, which a double holds without rounding.
  EXPECT_EQ(root.find("f")->number, 0.625);
  EXPECT_EQ(root.find("g")->number, -INFINITY);
  EXPECT_TRUE(root.find("b")->boolean);
  EXPECT_EQ(root.find("d")->kind, Kind::Datetime);
  EXPECT_EQ(root.find("d")->text, "1979-05-27 07:32Z");
  EXPECT_EQ(root.find("t")->text, "07:32");

  const toml::Value& a = *root.find("a");
  EXPECT_EQ(a.kind, Kind::Array);
  EXPECT_EQ(literal(fixed, a), "[1, 'two', [3],]");
  ASSERT_EQ(a.items.size(), 3u);
  EXPECT_EQ(literal(fixed, a.items[1]), "'two'");
  EXPECT_EQ(a.items[2].items[0].integer, 3);

  const toml::Value& e = *root.find("e");
  EXPECT_EQ(literal(fixed, e), "{x = 1, y.z = 2,\n  w = 3}");
  EXPECT_EQ(e.find("y")->find("z")->integer, 2);
  EXPECT_EQ(e.find("w")->integer, 3);
}

// Tables keep the place where they were first made: `a` comes before `param` in the key order
// because `[a.b]` created it, although its own header `[a]` is the last line.
TEST(TomlReader, TablesKeepKeyOrderAndTheirHeaders) {
  const std::string text =
      "top = 1\n"
      "\"quoted key\" = 2\n"
      "dotted.inner = 3\n"
      "[a.b]\n"
      "x = 1\n"
      "[[param]]\n"
      "id = 'p'\n"
      "[param.sub]\n"
      "  [[param]]\n"
      "id = 'q'\n"
      "[a]\n";
  const auto document = toml::parse(text);
  ASSERT_TRUE(document) << document.error().message;
  std::vector<std::string> keys;
  for (const toml::Member& m : document->members) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"top", "quoted key", "dotted", "a", "param"}));
  EXPECT_EQ(literal(text, document->members[1].value), "2");
  // The key's span starts at its opening quote, while `Member::key` holds the unquoted text.
  // Twelve bytes are the ten of `quoted key` and its two quotes.
  EXPECT_EQ(text.substr(document->members[1].key_span.start, 12), "\"quoted key\"");

  // A table made by a dotted key spans that key; [a] defined it after [a.b]
  // made it, so it spans its own header.
  EXPECT_EQ(document->find("dotted")->span.start, text.find("dotted"));
  EXPECT_EQ(document->find("a")->span.start, text.find("[a]\n"));
  EXPECT_EQ(document->find("a")->find("b")->span.start, text.find("[a.b]"));

  const toml::Value& params = *document->find("param");
  ASSERT_EQ(params.items.size(), 2u);
  EXPECT_EQ(params.items[0].span.start, text.find("[[param]]"));
  // Searching from one byte after the first match finds the second header. The expected start is
  // its bracket, so the two spaces of indentation before it lie outside the span.
  EXPECT_EQ(params.items[1].span.start, text.find("[[param]]", text.find("[[param]]") + 1));
  EXPECT_EQ(params.items[0].find("sub")->kind, Kind::Table);
  EXPECT_EQ(params.items[1].find("id")->text, "q");
}

TEST(TomlReader, AcceptsBomAndCrLf) {
  const auto document = toml::parse("\xEF\xBB\xBFk = 'v'\r\n# c\r\nm = \"\"\"\r\nx\r\ny\"\"\"\r\n");
  ASSERT_TRUE(document) << document.error().message;
  // Offsets count the byte order mark: three bytes for it and four for `k = ` put the value at
  // byte 7. Skipping the mark without counting it would shift each position by three.
  EXPECT_EQ(document->find("k")->span.start, 7u);
  EXPECT_EQ(document->find("m")->text, "x\ny");
  EXPECT_TRUE(toml::parse(""));
  EXPECT_TRUE(toml::parse("# only a comment"));
}

// One document that must be refused, with the exact message and the byte offset where it is
// reported. `text` is a `std::string` because two cases contain a NUL byte, which a plain C string
// would end at.
struct Refusal {
  const char* name;
  std::string text;
  std::string message;
  std::size_t offset;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw contents of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class TomlRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(TomlRefuses, WithAMessageAtTheOffendingByte) {
  const Refusal& r = GetParam();
  const auto document = toml::parse(r.text);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message, r.message);
  EXPECT_EQ(document.error().offset, r.offset);
}

// Offsets name the start of the offending piece. A duplicate is reported at the second key: in `a
// = 1\nb = 2\na = 3` two lines of six bytes put it at 12. A repeated header is reported at the key
// inside the brackets, so `[a]\n[a]` gives 5, and an unterminated string or array at its opening
// delimiter. The two hexadecimal overflows differ because 0xFFFFFFFFFFFFFFFF still fits 64
// unsigned bits and one more does not. The names become test names, so keep them unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, TomlRefuses,
    ::testing::Values(
        Refusal{"DuplicateKey", "a = 1\nb = 2\na = 3", "duplicate key `a`", 12},
        Refusal{"DuplicateKeySpelledDifferently", "a = 1\n\"a\" = 2", "duplicate key `a`", 6},
        Refusal{"DuplicateInInlineTable", "t = {x = 1, x = 2}", "duplicate key `x`", 12},
        Refusal{"TableTwice", "[a]\n[a]", "table `a` is already defined", 5},
        Refusal{"TableAfterDottedKeys", "a.b = 1\n[a]", "table `a` is already defined", 9},
        Refusal{"DottedKeysIntoAHeaderTable", "[a.b.c]\n[a]\nb.d = 1", "table `b` is already defined", 12},
        Refusal{"HeaderIntoAValue", "a = 1\n[a.b]", "key `a` is already defined", 7},
        Refusal{"HeaderIntoAnInlineTable", "a = {}\n[a.b]", "key `a` is already defined", 8},
        Refusal{"DottedKeyIntoAnInlineTable", "a = {b = 1}\na.c = 2", "table `a` is already defined", 12},
        Refusal{"ArrayOfTablesOverAStaticArray", "a = []\n[[a]]", "key `a` is already defined", 9},
        Refusal{"TableOverAnArrayOfTables", "[[a]]\n[a]", "key `a` is already defined", 7},
        Refusal{"NoValue", "a = \n", "expected a value", 4}, Refusal{"NoEquals", "a 1", "expected `=` after a key", 2},
        Refusal{"TwoValuesOnALine", "a = 1 b = 2", "expected a line break", 6},
        Refusal{"UnterminatedString", "a = \"abc\nb = 1", "unterminated string", 4},
        Refusal{"UnterminatedMultilineString", "a = '''abc", "unterminated string", 4},
        Refusal{"SixQuotesInAMultilineString", "a = \"\"\"x\"\"\"\"\"\"",
                "more than two quotes in a row must be escaped", 8},
        Refusal{"InvalidEscape", "a = \"\\q\"", "invalid escape sequence", 5},
        Refusal{"SurrogateEscape", "a = \"\\uD800\"", "escape sequence is not a Unicode scalar value", 5},
        Refusal{"ControlCharacterInString", "a = \"x\x01\"", "control character U+0001 is not allowed in a string", 6},
        Refusal{"DeleteInComment", "# \x7F", "control character U+007F is not allowed in a comment", 2},
        Refusal{"LoneCarriageReturn", "a = 1\rb = 2", "a carriage return must be followed by a line feed", 5},
        Refusal{"LeadingZero", "a = 012", "leading zeros are not allowed", 4},
        Refusal{"DoubleUnderscore", "a = 1__0", "invalid number", 4},
        Refusal{"SignedHex", "a = +0x1", "invalid number", 4},
        Refusal{"FractionWithoutDigits", "a = 1.", "invalid number", 4},
        Refusal{"BareWord", "a = yes", "invalid value", 4},
        Refusal{"IntegerOverflow", "a = 9223372036854775808", "integer number overflowed", 4},
        Refusal{"HexAboveTheSignedRange", "a = 0xFFFFFFFFFFFFFFFF", "u64 value was too large", 4},
        Refusal{"HexAboveSixtyFourBits", "a = 0x1_0000_0000_0000_0000", "integer number overflowed", 4},
        Refusal{"FloatOverflow", "a = 1e309", "floating-point number overflowed", 4},
        Refusal{"FebruaryThirtieth", "a = 2023-02-29", "invalid date-time", 4},
        Refusal{"OffsetOnALocalTime", "a = 07:32:00Z", "invalid date-time", 4},
        Refusal{"MissingArrayComma", "a = [1 2]", "expected `,` or `]` in an array", 7},
        Refusal{"UnterminatedArray", "a = [1,\n", "unterminated array", 4},
        Refusal{"LoneCommaInInlineTable", "a = {,}", "expected a key", 5},
        Refusal{"NewlineBeforeEquals", "a = {b\n= 1}", "expected `=` after a key", 6},
        Refusal{"InvalidUtf8InAComment", "a = 1 # \xC3\x28", "invalid UTF-8", 8},
        Refusal{"OverlongUtf8", "a = '\xC0\xAF'", "invalid UTF-8", 5},
        Refusal{"NulAfterAValue", std::string("a = 1\0", 6), "invalid value", 4},
        Refusal{"NulInAComment", std::string("a = 1 #\0", 8), "control character U+0000 is not allowed in a comment",
                7}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// toml++ reads TOML 1.0; on documents that 1.0 and 1.1 agree on, the two
// readers must agree on what reads and where each top-level value starts.
bool other_reader_accepts(std::string_view text) {
  // toml++ reports a syntax error by throwing `parse_error`, which becomes false here. Another
  // kind of exception passes through and fails the test instead of counting as a refusal.
  try {
    (void)::toml::parse(text);
    return true;
  } catch (const ::toml::parse_error&) {
    return false;
  }
}

TEST(TomlReader, AgreesWithASecondReaderOnTomlOneZero) {
  const std::vector<std::string> accepted = {
      "a = 1\nb.c.d = 'x'\n[e]\nf = [1, [2.5, 'x'], {g = true}]\n[[h]]\n[[h]]\ni = 1979-05-27T07:32:00.999-07:00\n",
      "[fruit]\napple.color = 'red'\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n",
      "[x.y.z.w]\n[x]\n",
      "'' = 1\n'a' . \"b\" = 2\n",
      "a = \"\"\"\"quoted\"\"\"\"\"\nb = ''''x'''''\n",
      "a = 0o17\nb = 0b1010\nc = -0.0\nd = +nan\ne = 1e-400\nf = 00:00:00\ng = 2024-02-29\n",
      "# \t comment\n\n  key   =   \"value\"  \n",
      "a = [\n  1, # one\n  2,\n]\n",
  };
  for (const std::string& text : accepted) {
    ASSERT_TRUE(other_reader_accepts(text)) << text;
    const auto document = toml::parse(text);
    ASSERT_TRUE(document) << text << "\n" << document.error().message;
    // The same text was accepted a few lines above, so this second parse is not expected to throw
    // and needs no handler.
    const ::toml::table other = ::toml::parse(text);
    for (const toml::Member& member : document->members) {
      const ::toml::node* node = other.get(member.key);
      ASSERT_NE(node, nullptr) << member.key;
      if (node->is_table() || node->is_array_of_tables()) continue;  // headers; spans are ours to choose
      // toml++ gives positions as line and column, so the byte offset is converted before the two
      // are compared.
      const LineColumn ours = diagnostic_at(text, member.value.span.start);
      EXPECT_EQ(ours.line, node->source().begin.line) << text << member.key;
      EXPECT_EQ(ours.column, node->source().begin.column) << text << member.key;
    }
  }
  // Here the readers need to agree only that the text is refused; their messages and positions are
  // not compared.
  const std::vector<std::string> refused = {
      "a = 1\na = 2",
      "[a]\n[a]",
      "a = {b = 1}\n[a]",
      "[a]\nb.c = 1\n[a.b]",
      "a.b = 1\na = 2",
      "a = 1979-13-01",
      "a = 24:00:00",
      "a = 1.e5",
      "a = _1",
      "a = 0x",
      "a = 'x\ny'",
      "a = \"\\ \"",
      "[a.]",
      "[ [a] ]",
      "a.'b\nc' = 1",
      "a = [1,,2]",
      "a = {b = 1}\na.c = 2",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(other_reader_accepts(text)) << text;
    EXPECT_FALSE(toml::parse(text)) << text;
  }
  // TOML 1.1 reads these: line breaks and trailing commas in inline tables,
  // the \e and \xHH escapes, times without seconds.
  const std::vector<std::string> new_in_one_one = {
      "a = {b = 1,\n}", "a = {\n  b = 1, # one\n  c = 2\n}",
      "a = {b = 1, }",  "a = \"\\e\"",
      "a = 07:32",      "a = 1979-05-27T07:32",
      "a = \"\\x41\"",
  };
  for (const std::string& text : new_in_one_one) {
    EXPECT_FALSE(other_reader_accepts(text)) << text;
    EXPECT_TRUE(toml::parse(text)) << text;
  }
}

TEST(TomlReader, HostileInputEndsInAnError) {
  // A failed ASSERT returns from the lambda and not from the test, so the inputs after it are
  // still tried.
  const auto refused_with = [](const std::string& text, std::string_view message) {
    const auto document = toml::parse(text);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message, message);
  };
  const std::string deep = "arrays and tables may not be nested more than 128 deep";
  // The brackets are never closed either, yet the expected message is the one about depth: the
  // limit has to stop the reader before it reaches the end of the input.
  refused_with("a = " + std::string(100000, '['), deep);
  std::string inline_tables = "a = ";
  for (int i = 0; i < 100000; ++i) inline_tables += "{b = ";
  refused_with(inline_tables, deep);
  // Each part of a dotted key opens a table, so the depth limit has to hold for keys, table
  // headers and array-of-tables headers as well as for brackets.
  std::string dotted = "a";
  for (int i = 0; i < 100000; ++i) dotted += ".a";
  refused_with(dotted + " = 1", deep);
  refused_with("[" + dotted + "]", deep);
  refused_with("[[" + dotted + "]]", deep);

  // Exactly at the limit still reads.
  EXPECT_TRUE(toml::parse("a = " + std::string(128, '[') + std::string(128, ']')));
  // One level more than the accepted document above, which pins the limit between 128 and 129.
  refused_with("a = " + std::string(129, '[') + std::string(129, ']'), deep);

  refused_with("a = 1" + std::string(100000, '0'), "integer number overflowed");
  refused_with("a = 1" + std::string(100000, '0') + ".5", "floating-point number overflowed");
  refused_with("a = 1e99999999999999999999999", "floating-point number overflowed");
  // Too small a number is not an error, unlike too large a one: it rounds to zero and the document
  // is accepted.
  const auto tiny = toml::parse("a = 0." + std::string(100000, '0') + "1");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->find("a")->number, 0.0);

  refused_with("a = '\xFF'", "invalid UTF-8");
  refused_with("\xED\xA0\x80 = 1", "invalid UTF-8");  // an encoded surrogate

  // The repeated key comes after 50000 distinct ones. Comparing each key with all earlier ones
  // would take about 1.25 billion comparisons; no time is asserted, so such a slowdown would show
  // only in how long the test runs.
  std::string many_keys;
  for (int i = 0; i < 50000; ++i) many_keys += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  const auto wide = toml::parse(many_keys + "k123 = 1\n");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message, "duplicate key `k123`");
}

// A string value and the exact literal, delimiters included, that `toml::write_string` must give
// for it.
struct Written {
  const char* name;
  std::string value;
  std::string literal;
};

void PrintTo(const Written& w, std::ostream* os) { *os << w.name; }

class TomlWriteString : public ::testing::TestWithParam<Written> {};

// Checks the chosen form first and then reads it back, so a wrong expectation in the table that is
// still valid TOML for another value is caught too.
TEST_P(TomlWriteString, ChoosesTheFirstFittingFormAndReadsBack) {
  const Written& w = GetParam();
  EXPECT_EQ(toml::write_string(w.value), w.literal);
  const auto document = toml::parse("k = " + w.literal);
  ASSERT_TRUE(document) << document.error().message;
  EXPECT_EQ(document->find("k")->text, w.value);
}

// The cases fix the order of preference. A basic string is used until a double quote or backslash
// would need escaping, then a literal one, then the multi-line forms. Tabs and carriage returns do
// not rule out a basic form; they are escaped in it. Up to two quotes may touch the closing
// delimiter, so `""'""` gets five on each side. When no form avoids escaping, a basic one is used:
// in a run of four double quotes over several lines the third is escaped, giving `""\""`.
INSTANTIATE_TEST_SUITE_P(
    Forms, TomlWriteString,
    ::testing::Values(Written{"Empty", "", "\"\""}, Written{"Plain", "My Effect", "\"My Effect\""},
                      Written{"TabIsEscapedInABasicString", "a\tb", "\"a\\tb\""},
                      Written{"NonAsciiUnchanged", "Größe €", "\"Größe €\""},
                      Written{"DoubleQuoteGivesLiteral", "say \"hi\"", "'say \"hi\"'"},
                      Written{"BackslashGivesLiteral", "C:\\x", "'C:\\x'"},
                      Written{"BothQuotesGiveMultilineBasic", "\"it's\"", "\"\"\"\"it's\"\"\"\""},
                      Written{"TwoQuotesAtBothEnds", "\"\"'\"\"", "\"\"\"\"\"'\"\"\"\"\""},
                      Written{"LineFeedStartsOnTheNextLine", "one\ntwo \"x\"", "\"\"\"\none\ntwo \"x\"\"\"\""},
                      Written{"LineFeedAndBackslashGiveMultilineLiteral", "a\\b\nc", "'''\na\\b\nc'''"},
                      Written{"BothQuotesAndBackslash", "'\"\\", "'''\'\"\\'''"},
                      Written{"CarriageReturnAlone", "a\rb", "\"a\\rb\""},
                      Written{"CarriageReturnAndLineFeed", "a\r\nb", "\"\"\"\na\\r\nb\"\"\""},
                      Written{"FourDoubleQuotesOverLinesGiveMultilineLiteral", "x\n\"\"\"\"", "'''\nx\n\"\"\"\"'''"},
                      Written{"RunsOfThreeOfBothQuotesOverLines", "x\n\"\"\"\"'''", "\"\"\"\nx\n\"\"\\\"\"'''\"\"\""},
                      Written{"ThreeSingleQuotesAndBackslash", "'''\\\"", "\"'''\\\\\\\"\""},
                      Written{"Controls", "\x01\x08\x0C\x1B\x7F", "\"\\u0001\\b\\f\\u001B\\u007F\""}),
    [](const ::testing::TestParamInfo<Written>& info) { return info.param.name; });

// Shares its name with the parameterised fixture, whose tests run under the prefix `Forms/`, so
// GoogleTest keeps the two as separate suites.
TEST(TomlWriteString, RandomValuesReadBackUnchanged) {
  const std::vector<std::string> pieces = {"a",  " ",    "\"",   "'", "\\", "\n",    "\r",
                                           "\t", "\x01", "\x7F", "é", "😀",  "\"\"\""};
  // The fixed seed, with plain remainders in place of a standard distribution, gives the same
  // values on every platform, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    std::string value;
    // Zero to eleven pieces, so the empty string turns up as well. Neighbouring quote pieces join
    // into longer runs than the table above covers.
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) value += pieces[random() % pieces.size()];
    const std::string written = toml::write_string(value);
    const auto document = toml::parse("k = " + written + " # after\n");
    ASSERT_TRUE(document) << written << ": " << document.error().message;
    ASSERT_EQ(document->find("k")->text, value) << written;
    // The literal starts at byte 4, after `k = `, so its span must end at 4 plus its length. The
    // comment placed after it shows that the reader stops at the closing delimiter and takes
    // nothing more.
    ASSERT_EQ(document->find("k")->span.end, 4 + written.size());
  }
}

}  // namespace
}  // namespace kyr_plugins
