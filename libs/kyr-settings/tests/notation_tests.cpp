/*
 * Checks a text notation in both directions: NotationWriter builds compact text call by call, and
 * parse_notation turns text into a tree of Value nodes. The helper compact() joins the two, so
 * text edited by hand can be compared with its shortest form. A writer remembers a failure and
 * reports it when finish() consumes it, while the reader returns an error that begins with line
 * and column. Both sides bound how deep values may nest. Strings can carry bytes that are not
 * UTF-8, but the writer escapes those only when asked to.
 */
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace std::string_literals;

#include "kyr_settings/notation.hpp"

using namespace kyr_settings;

namespace {

std::string f32_text(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

// A refused text fails the test here but still returns what was written so far, so the caller's
// comparison runs too.
std::string quote_text(std::string_view text) {
  std::string out;
  EXPECT_TRUE(append_quoted(out, text));
  return out;
}

// Reads the text and writes the tree again without spaces or comments. A parse error is recorded
// as a test failure and gives an empty string, because the tree must not be dereferenced then.
// finish() needs an rvalue, hence the move.
std::string compact(std::string_view text) {
  auto tree = parse_notation(text);
  EXPECT_TRUE(tree) << text << ": " << (tree ? "" : tree.error().message());
  if (!tree) return {};
  NotationWriter writer;
  write_value(writer, *tree);
  return std::move(writer).finish().value();
}

}  // namespace

TEST(NotationWriter, FloatsAreShortestAndNeverExponents) {
  const std::pair<float, std::string_view> cases[] = {
      {2.0f, "2.0"},
      {0.5f, "0.5"},
      {12.0f, "12.0"},
      {0.0000001f, "0.0000001"},
      {385.0f, "385.0"},
      {0.1f, "0.1"},
      {-0.0f, "-0.0"},
      {1e20f, "100000000000000000000.0"},
      {-1.5f, "-1.5"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "-NaN"},
  };
  // A whole number keeps its ".0" so that it reads back as a float and not as an integer. The NaN
  // rows work because the texts are compared, not the values.
  for (const auto& [value, text] : cases) EXPECT_EQ(f32_text(value), text);
  // Every written float reads back bit for bit.
  for (const float value : {1e-45f, 3.4028235e38f, 1.17549435e-38f, 0.3f, 16777217.0f, 123456.789f}) {
    // The values include the smallest subnormal, the largest finite float and the smallest normal
    // one, where too few digits would change the value. The literal 16777217 is not a float and is
    // already rounded to 16777216 before it is written.
    const std::string text = f32_text(value);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    auto tree = parse_notation(text);
    ASSERT_TRUE(tree);
    // The comparison is exact and uses number32, the single precision reading of the number.
    EXPECT_EQ(tree->number32, value) << text;
  }
}

TEST(NotationWriter, StringEscapes) {
  // The s suffix keeps the text after the embedded NUL. As a plain literal converted to
  // string_view it would end at the NUL, and the last characters would never be tested.
  EXPECT_EQ(quote_text("a\"b\\c\td\ne\r\0f'g"s), R"~("a\"b\\c\td\ne\r\0f\'g")~");
  EXPECT_EQ(quote_text("Noto Sans 🎨 é"), "\"Noto Sans 🎨 é\"");
  // Characters that would not show on screen, here delete, a zero width space and a no-break
  // space, are written as code points in braces.
  EXPECT_EQ(quote_text("\x7f\u200b\u00a0"), R"~("\u{7f}\u{200b}\u{a0}")~");
  EXPECT_EQ(quote_text("e\u0301"), R"~("e\u{301}")~");  // a combining accent stands on its own
  std::string out;
  // Without a third argument, bytes that are not UTF-8 are refused.
  EXPECT_FALSE(append_quoted(out, "\xff\xfe"));
}

TEST(NotationWriter, IdentifiersAndNesting) {
  EXPECT_TRUE(is_plain_identifier("pen_width"));
  EXPECT_FALSE(is_plain_identifier("Some"));
  EXPECT_FALSE(is_plain_identifier("9lives"));
  NotationWriter raw;
  raw.begin_record("R");
  // A field named like a keyword gets the r# prefix, since a bare true would read as a boolean.
  // The record's own name "R" does not appear in the output.
  raw.field("true");
  raw.write_bool(true);
  raw.end_record();
  EXPECT_EQ(std::move(raw).finish().value(), "(r#true:true)");

  NotationWriter bad;
  bad.begin_record("R");
  // A name with a space has no written form. The call itself returns nothing to check, so the
  // failure shows at finish().
  bad.field("a b");
  EXPECT_FALSE(std::move(bad).finish());

  NotationWriter deep;
  // One level past the limit of 128 sets the failure at once, before finish() is called.
  for (int i = 0; i < 129; ++i) deep.begin_list();
  EXPECT_TRUE(deep.failed());
  NotationWriter limit;
  // Exactly 128 levels are allowed, provided that each is closed again.
  for (int i = 0; i < 128; ++i) limit.begin_list();
  for (int i = 0; i < 128; ++i) limit.end_list();
  EXPECT_TRUE(std::move(limit).finish());
}

TEST(NotationWriter, CompactFormsOfEveryKind) {
  NotationWriter writer;
  writer.begin_record("Settings");
  write_u32_field(writer, "primary", 4278190080u);
  write_f32_field(writer, "pen_width", 2.0f);
  write_string_field(writer, "font_family", "Noto Sans");
  writer.field("recent");
  writer.begin_list();
  writer.end_list();
  writer.field("new_size");
  writer.begin_tuple();
  // Tuple and list values must each be announced with element(), which places the comma between
  // them. Fields and map keys do this on their own.
  writer.element();
  writer.write_u64(800);
  writer.element();
  writer.write_u64(600);
  writer.end_tuple();
  writer.field("shortcuts");
  writer.begin_map();
  writer.map_key_str("File(New)");
  writer.write_none();
  writer.map_key_str("File(Open)");
  writer.begin_some();
  writer.write_str("Cmd+O");
  // Closes the parenthesis that begin_some opened. Leaving it out would put the next map key
  // inside the option.
  writer.end_paren();
  writer.end_map();
  const std::array<std::uint8_t, 4> grid = {0, 0, 0, 70};
  write_color4_field(writer, "grid_color", grid);
  writer.field("mode");
  // Only the variant name reaches the text, giving Smudge(length:1.0). The variant is closed with
  // end_record like a plain record.
  writer.begin_struct_variant("BrushMode", "Smudge");
  write_f32_field(writer, "length", 1.0f);
  writer.end_record();
  writer.end_record();
  EXPECT_EQ(
      std::move(writer).finish().value(),
      R"~((primary:4278190080,pen_width:2.0,font_family:"Noto Sans",recent:[],new_size:(800,600),)~"
      R"~(shortcuts:{"File(New)":None,"File(Open)":Some("Cmd+O")},grid_color:(0,0,0,70),mode:Smudge(length:1.0)))~");
}

TEST(NotationReader, HandEditedTextReadsLikeItsCompactForm) {
  const std::string edited = R"~(
    // the user's settings
    Settings(
      pen_width: 7.5, /* thicker /* nested */ than before */
      recent: [ "a", "b", ],
      new_size: (800, 600,),
      shortcuts: { "File(Open)": Some("Cmd+O"), },
      mode: Smudge(length: 1, rate: 0.5,),
    )
  )~";
  // Both comments, the nested one included, and the trailing commas are gone, but the record name
  // stays. The length is still 1 and not 1.0, because the tree remembers that it was written as an
  // integer.
  EXPECT_EQ(compact(edited),
            R"~(Settings(pen_width:7.5,recent:["a","b"],new_size:(800,600),shortcuts:{"File(Open)":Some("Cmd+O")},)~"
            R"~(mode:Smudge(length:1,rate:0.5)))~");
}

TEST(NotationReader, NumberForms) {
  // A point or an exponent makes a number a float even when its value is whole, as in 1e3.
  const std::pair<std::string_view, double> floats[] = {
      {"1e3", 1000}, {"+2.5", 2.5}, {"-0.25", -0.25}, {"1_000.5", 1000.5}, {"1.", 1}, {".5", 0.5}, {"2E-1", 0.2},
  };
  for (const auto& [text, value] : floats) {
    auto tree = parse_notation(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_EQ(tree->kind, Value::Kind::Float) << text;
    EXPECT_DOUBLE_EQ(tree->number, value) << text;
  }
  // Each row gives the text, its sign and its magnitude. The sign is kept apart, so -12 is
  // negative with magnitude 12, and the whole unsigned 64-bit range fits.
  const std::tuple<std::string_view, bool, std::uint64_t> integers[] = {
      {"0xf_f", false, 255},
      {"0o17", false, 15},
      {"0b101", false, 5},
      {"+7", false, 7},
      {"-12", true, 12},
      {"1_000", false, 1000},
      {"18446744073709551615", false, 18446744073709551615ull},
  };
  for (const auto& [text, negative, magnitude] : integers) {
    auto tree = parse_notation(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_EQ(tree->kind, Value::Kind::Integer) << text;
    EXPECT_EQ(tree->negative, negative) << text;
    EXPECT_EQ(tree->magnitude, magnitude) << text;
  }
  // Beyond 64 bits a decimal integer is a (huge) float; the record readers refuse it for integer fields.
  auto huge = parse_notation("99999999999999999999999");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->kind, Value::Kind::Float);
  // 1e400 is beyond even double precision. It reads as infinity and is not a syntax error, so
  // whoever uses the number has to check for it.
  auto overflow = parse_notation("1e400");
  ASSERT_TRUE(overflow);
  EXPECT_TRUE(std::isinf(overflow->number32));
  EXPECT_TRUE(std::isnan(parse_notation("NaN")->number32));
  // The sign is tested with signbit because a NaN compares unequal to everything, itself included.
  EXPECT_TRUE(std::signbit(parse_notation("-NaN")->number32));
  EXPECT_EQ(parse_notation("-inf")->number32, -std::numeric_limits<float>::infinity());
}

TEST(NotationReader, StringForms) {
  EXPECT_EQ(parse_notation(R"~("a\u{1f3a8}\x41\'\"")~")->text, "a🎨A'\"");
  EXPECT_EQ(parse_notation(R"~(r"C:\no\escapes")~")->text, R"~(C:\no\escapes)~");
  EXPECT_EQ(parse_notation(R"~(r#"say "hi""#)~")->text, R"~(say "hi")~");
  // A raw line break is allowed inside a quoted string and is kept.
  EXPECT_EQ(parse_notation("\"two\nlines\"")->text, "two\nlines");
}

TEST(NotationReader, TreeKeepsTheWrittenForm) {
  // The outer parentheses hold no field name and form a tuple of one, while the inner ones hold
  // names and form a record. The tree keeps both layers, so a reader must go through body() and
  // then its first item.
  auto tree = parse_notation(R"~(Image((width:2,height:2,data:"AID/QA==")))~");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->kind, Value::Kind::Named);
  EXPECT_EQ(tree->text, "Image");
  ASSERT_NE(tree->body(), nullptr);
  EXPECT_EQ(tree->body()->kind, Value::Kind::Tuple);
  EXPECT_EQ(tree->body()->items.at(0).kind, Value::Kind::Record);
  EXPECT_EQ(tree->body()->items.at(0).names, (std::vector<std::string>{"width", "height", "data"}));

  EXPECT_EQ(parse_notation("()")->kind, Value::Kind::Unit);
  EXPECT_EQ(parse_notation("Hue")->kind, Value::Kind::Named);
  EXPECT_EQ(parse_notation("None")->kind, Value::Kind::Option);
  EXPECT_EQ(parse_notation("Some(1)")->items.size(), 1u);
  // A map keeps keys and values as separate items, so one entry counts as two.
  EXPECT_EQ(parse_notation("{1:()}")->items.size(), 2u);
  // An identifier without a colon after it is a value, which makes this a tuple and not a record.
  EXPECT_EQ(parse_notation("(a)")->kind, Value::Kind::Tuple);
  // The letter r can also open a raw string or a raw identifier, so the reader has to look past
  // it, here where the text has already ended.
  EXPECT_EQ(parse_notation("r")->text, "r");  // a lone identifier at the very end
  EXPECT_EQ(parse_notation("r#x")->text, "x");
}

// Damaged texts the reader must refuse, each with an error that names the place.
TEST(NotationReader, DamagedTexts) {
  const std::string_view cases[] = {
      "",                         // nothing at all
      "(a:1",                     // truncated
      "Settings(",                // truncated after the name
      "[1 2]",                    // missing comma
      "[,]",                      // comma without element
      "(a:1,,b:2)",               // double comma
      "(a 1)",                    // missing colon
      "\"open",                   // unterminated string
      "/* open comment",          // unterminated comment
      "1 2",                      // text after the value
      "(a:1))",                   // text after the value
      "0x",                       // no digits
      "0x1_0000_0000_0000_0000",  // hexadecimal beyond 64 bits
      "1.0.0",                    // two points
      "1e",                       // exponent without digits
      "12abc",                    // letters after a number
      "Some",                     // Some without a value
      "Some(1,2)",                // Some with two values
      "{1}",                      // map entry without value
      "r#\"open\"",               // raw string without its closing hash
      "@",                        // no value starts so
  };
  for (const std::string_view text : cases) {
    auto tree = parse_notation(text);
    EXPECT_FALSE(tree) << "accepted: " << text;
    if (!tree) {
      // The message starts with its position, so a colon must be present in it.
      EXPECT_NE(tree.error().message().find(':'), std::string::npos) << tree.error().message();
    }
  }
  auto at = parse_notation("(\n  a: 1,\n  b: @)");
  ASSERT_FALSE(at);
  // The @ stands on the third line after two spaces, "b", a colon and a space, which makes it
  // column 6.
  EXPECT_EQ(at.error().message().substr(0, 4), "3:6:");
  // Columns count characters, not bytes, also past a long string.
  const std::string long_text = "[\"" + std::string(40, 'x') + "\xC3\xA9\",\n\"\xC3\xA9" + std::string(20, 'y') + "\", @]";
  // On the second line the quote is column 1, the accented letter 2, the y's 3 to 22, then quote,
  // comma and space, so @ is column 26. Counted in bytes it would be 27.
  auto after = parse_notation(long_text);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message().substr(0, 5), "2:26:");
  // The list itself counts as a value: with four elements it makes five and is over the limit,
  // with three it makes four and just fits.
  EXPECT_FALSE(parse_notation("[1,2,3,4]", 4));  // past the values it may hold
  EXPECT_TRUE(parse_notation("[1,2,3]", 4));
}

// A string holds the bytes it is given, escaped past 7f as the writer writes
// a file name that is not UTF-8; an escape that cannot be read marks its
// string alone, so the record around it still reads.
TEST(NotationReader, StringsHoldBytesAndMarkBrokenEscapes) {
  // The literal with the trailing "b" is split in two because a C++ hex escape takes every hex
  // digit that follows, and "\xfeb" would be read as one escape.
  const std::pair<std::string_view, std::string_view> bytes[] = {
      {R"~("\x80")~", "\x80"},
      {R"~("a\xff\xfeb")~", "a\xff\xfe" "b"},
      {"\"\xff\"", "\xff"},  // a raw byte that is not UTF-8
      {R"~("\xc3\xa9")~", "\xc3\xa9"},
  };
  for (const auto& [text, expected] : bytes) {
    const auto tree = parse_notation(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_EQ(tree->text, expected) << text;
    EXPECT_FALSE(tree->broken_escape) << text;
  }
  // In order: an unknown letter, a code point past 10FFFF, a surrogate, empty braces, digits
  // without braces, a letter that is no hex digit, and seven digits.
  for (const std::string_view escape : {R"~(\q)~", R"~(\u{110000})~", R"~(\u{d800})~", R"~(\u{})~", R"~(\u0000)~",
                                        R"~(\xg0)~", R"~(\u{1234567})~"}) {
    // The broken string has a neighbour in its own tuple and one in the outer list, which shows
    // that reading goes on correctly at both levels.
    const std::string text = fmt::format(R"~([("a{}b",1),"c"])~", escape);
    const auto tree = parse_notation(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_TRUE(tree->items[0].items[0].broken_escape) << text;
    EXPECT_EQ(tree->items[0].items[1].magnitude, 1u) << text;
    EXPECT_EQ(tree->items[1].text, "c") << text;
    // What cannot be read back as it was is not written.
    NotationWriter writer;
    write_value(writer, *tree);
    EXPECT_FALSE(std::move(writer).finish()) << text;
  }
}

TEST(NotationWriter, BytesThatAreNotUtf8AreEscapedAndReadBack) {
  // The last \xc3 starts a two-byte character that never comes, so it is escaped alone, while the
  // complete pair before it stays readable as é.
  const std::string name = "/tmp/bad\xff\xfename \xc3\xa9\xc3.png";
  std::string out;
  EXPECT_FALSE(append_quoted(out, name));
  // Emptied so that the comparison below sees only what the second call appends.
  out.clear();
  ASSERT_TRUE(append_quoted(out, name, true));
  EXPECT_EQ(out, R"~("/tmp/bad\xff\xfename é\xc3.png")~");
  EXPECT_EQ(parse_notation(out)->text, name);
}

TEST(NotationReader, NestingLimit) {
  // The counts lie on both sides of the limit of 128 without touching it: 127 levels read and 129
  // do not.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_notation(ok));
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_FALSE(parse_notation(deep));
  // Far deeper input fails the same way instead of exhausting the stack.
  const std::string hostile = std::string(100000, '(');
  EXPECT_FALSE(parse_notation(hostile));
}

TEST(NotationReader, ExpectationTexts) {
  auto tree = parse_notation("\n  7");
  ASSERT_TRUE(tree);
  // The message takes its position from the value, which sits in column 3 of the second line, and
  // describes the value as it was written.
  EXPECT_EQ(expected_but_found("a string", *tree).message(),
            "2:3: Expected a string but found the unsigned integer 7 instead");
}
