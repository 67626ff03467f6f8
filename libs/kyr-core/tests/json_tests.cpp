/*
 * Pins down the JSON reader and writer: the values parsed, the exact error texts with line and
 * column, and the text written. Reading goes in two stages: parse() builds a tree of values that
 * remember where they end, then Fields and the read_ functions check names, types and ranges and
 * use those positions in their errors. The writer tests close the circle by parsing the written
 * numbers again.
 */
#include "kyr_core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace kyr_core::json {
namespace {

// If the text parses after all, the failure is recorded here and an empty string returned, so a
// table of cases runs on to its end.
std::string parse_error(std::string_view text) {
  auto value = parse(text);
  EXPECT_FALSE(value) << text;
  return value ? std::string() : value.error().message();
}

TEST(JsonParse, ReadsEveryKindWithEndPositions) {
  auto value = parse("{\n  \"a\": [1, -2.5e1, true, null],\n  \"b\": \"x\\u00e9\\ud83d\\ude00\\n\"\n}");
  ASSERT_TRUE(value) << value.error().message();
  ASSERT_EQ(value->kind(), Value::Kind::Object);
  const auto members = value->object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].key, "a");
  // Lines and columns count from 1, and an end is the last character itself, not the one after it:
  // here the key's closing quote.
  EXPECT_EQ(members[0].key_end, (Position{2, 5}));
  const auto items = members[0].value.array();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].is_integer());
  EXPECT_EQ(items[0].magnitude(), 1u);
  EXPECT_EQ(items[0].end(), (Position{2, 9}));
  EXPECT_FALSE(items[1].is_integer());
  EXPECT_EQ(items[1].number(), -25.0);
  EXPECT_TRUE(items[2].boolean());
  EXPECT_TRUE(items[3].is_null());
  EXPECT_EQ(members[1].value.string(), "x\u00e9\U0001F600\n");
  EXPECT_EQ(value->end(), (Position{4, 1}));
}

TEST(JsonParse, KeepsAllSixtyFourBitsOfIntegers) {
  auto value = parse("[18446744073709551615, 18446744073709551616, -0, 1e-400, 0.00001e-320]");
  ASSERT_TRUE(value);
  const auto items = value->array();
  EXPECT_TRUE(items[0].is_integer());
  EXPECT_EQ(items[0].magnitude(), std::numeric_limits<std::uint64_t>::max());
  // One more no longer fits: it is read as floating point only.
  EXPECT_FALSE(items[1].is_integer());
  // Minus zero passes as a whole number in spite of its sign.
  EXPECT_EQ(read_unsigned(items[2], 255, "u8").value(), 0u);
  // Too small for a double reads as zero.
  EXPECT_EQ(items[3].number(), 0.0);
  EXPECT_EQ(items[4].number(), 0.0);
}

TEST(JsonParse, RefusesMalformedTextWithItsPlace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1,\n 2", "EOF while parsing a list at line 2 column 2"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"nul", "expected ident at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;
}

TEST(JsonParse, RefusesNestingBeyondTheLimitWithoutRecursingIntoIt) {
  EXPECT_TRUE(parse(std::string(max_depth, '[') + std::string(max_depth, ']')));
  // None of the brackets is closed, so an error at column 129 shows that parsing stopped at the
  // first one too deep and did not run on to the end of the text.
  const std::string deep(1'000'000, '[');
  EXPECT_EQ(parse_error(deep), "values nested more than 128 deep at line 1 column 129");
}

TEST(JsonParse, LimitsCountEveryValueAndLevel) {
  // Five values: the array, two numbers, an object and its member.
  const std::string_view text = "[0, 0, {\"a\": null}]";
  EXPECT_TRUE(parse(text, Limits{.values = 5}));
  auto over = parse(text, Limits{.values = 4});
  ASSERT_FALSE(over);
  // The count is checked as a value begins: column 14 is the `n` of null, the fifth value. Keys
  // are not counted.
  EXPECT_EQ(over.error().message(), "more than 4 values at line 1 column 14");
  EXPECT_TRUE(parse("[[[]]]", Limits{.depth = 3}));
  auto deep = parse("[[[[]]]]", Limits{.depth = 3});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "values nested more than 3 deep at line 1 column 4");
}

TEST(JsonParse, MembersOfUnlistedNamesAreCheckedAndLeftOut) {
  constexpr std::string_view keys[] = {"a", "b"};
  // The names apply at every level, so `y` is dropped inside the kept `a`, and the `a` inside `x`
  // goes with its parent. The five are the root, `a`, its `b`, the outer `b` and the 5.
  const Limits limits{.values = 5, .keys = keys};
  // Five values kept; the six in `x` and the string in `y` neither counted nor kept.
  auto tree = parse(R"({"x": [1, {"a": 2}, [3, "four"]], "a": {"b": true, "y": "long text"}, "b": [5]})", limits);
  ASSERT_TRUE(tree) << tree.error().message();
  ASSERT_EQ(tree->object().size(), 2u);
  EXPECT_EQ(tree->object()[0].key, "a");
  ASSERT_EQ(tree->object()[0].value.object().size(), 1u);
  EXPECT_EQ(tree->object()[0].value.object()[0].key, "b");
  EXPECT_EQ(tree->object()[1].value.array()[0].number(), 5);
  // What is left out is still JSON, and nested no deeper than the limit.
  auto broken = parse(R"({"x": [1, 2}, "a": 1})", limits);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "expected `,` or `]` at line 1 column 12");
  EXPECT_FALSE(parse(R"({"x": [[[[]]]]})", Limits{.depth = 3, .keys = keys}));
}

TEST(JsonFields, ReportsDuplicateMissingAndWrongTypes) {
  auto value = parse("{\n\"a\": 1,\n\"skip\": {},\n\"skip\": 2,\n\"a\": 2\n}");
  ASSERT_TRUE(value);
  auto fields = Fields::read(*value, {"a"}, "struct R");
  ASSERT_FALSE(fields);
  // `skip` appears twice as well but is not a listed name, so only the second `a` is an error,
  // placed at the end of its key.
  EXPECT_EQ(fields.error().message(), "duplicate field `a` at line 5 column 3");

  value = parse("{\"a\": null, \"b\": 1.0,\n\"c\": 256, \"d\": \"s\"}");
  fields = Fields::read(*value, {"a", "b", "c", "d", "e"}, "struct R");
  ASSERT_TRUE(fields);
  // optional() treats null like a missing field, while required() below accepts null as present
  // and leaves the type check to the caller.
  EXPECT_EQ(fields->optional("a"), nullptr);
  EXPECT_EQ(fields->optional("e"), nullptr);
  // A missing field has no place of its own, so the error points at the object's closing brace.
  EXPECT_EQ(fields->required("e").error().message(), "missing field `e` at line 2 column 19");
  EXPECT_TRUE(fields->required("a"));
  // The way a number is written decides: 1.0 is a wrong type although its value is whole, while
  // 256 has the right type and a wrong value.
  EXPECT_EQ(read_unsigned(*fields->required("b").value(), 255, "u8").error().message(),
            "invalid type: floating point `1.0`, expected a whole number from 0 to 255 at line 1 column 20");
  EXPECT_EQ(read_unsigned(*fields->required("c").value(), 255, "u8").error().message(),
            "invalid value: integer `256`, expected a whole number from 0 to 255 at line 2 column 8");
  EXPECT_EQ(read_bool(*fields->required("d").value()).error().message(),
            "invalid type: string \"s\", expected a boolean at line 2 column 18");
  EXPECT_EQ(Fields::read(*fields->required("d").value(), {}, "struct Shape").error().description,
            "invalid type: string \"s\", expected struct Shape");
  EXPECT_EQ(read_array(*value, 2).error().description, "invalid type: map, expected an array of length 2");
  // 1e39 fits a double, so parse() accepts it and only the narrowing to float refuses it.
  EXPECT_EQ(read_f32(*parse("1e39")).error().description,
            "invalid value: floating point `1e+39`, expected a number between -3.4e38 and 3.4e38");
}

TEST(JsonWriter, PrettyLayoutAndShortestNumbers) {
  Writer w(true);
  w.begin_object();
  w.key("version");
  w.number(1u);
  w.key("dpi");
  // A whole double keeps its `.0`, unlike the unsigned 1 above, so it reads back as floating
  // point.
  w.number(96.0);
  w.key("list");
  w.begin_array();
  w.number(0.1);
  w.number(12.5f);
  // Floats are shortened at their own precision; widened to double first, this would come out as
  // 0.10000000149011612.
  w.number(0.1f);
  w.number(std::int64_t{-3});
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("obj");
  w.begin_object();
  w.end_object();
  w.key("s");
  w.string("q\"\\\n\x01é");
  w.end_object();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.text(),
            "{\n  \"version\": 1,\n  \"dpi\": 96.0,\n  \"list\": [\n    0.1,\n    12.5,\n    0.1,\n    -3\n  ],\n"
            "  \"empty\": [],\n  \"obj\": {},\n  \"s\": \"q\\\"\\\\\\n\\u0001é\"\n}");

  Writer compact(false);
  compact.begin_object();
  compact.key("a");
  compact.begin_array();
  compact.number(1.0);
  compact.null();
  compact.end_array();
  compact.end_object();
  EXPECT_EQ(compact.text(), "{\"a\":[1.0,null]}");
}

TEST(JsonWriter, NumbersReadBackExactly) {
  // Includes negative zero and the smallest and largest positive doubles, where rounding or a lost
  // sign would show first.
  const double doubles[] = {0.1, 1.0 / 3, -0.0, 5e-324, 1.7976931348623157e308, 123456789012345680.0, 1e21};
  for (double d : doubles) {
    Writer w(false);
    w.number(d);
    const auto back = parse(w.text());
    ASSERT_TRUE(back) << w.text();
    // -0.0 == 0.0 is true, so the comparison below could not notice a lost sign.
    EXPECT_EQ(std::signbit(back->number()), std::signbit(d));
    EXPECT_EQ(back->number(), d) << w.text();
    // An independent reader agrees.
    EXPECT_EQ(nlohmann::json::parse(w.text()).get<double>(), d);
  }
  for (float f : {0.1f, 3.4028235e38f, 1e-45f, 32.0f}) {
    Writer w(false);
    w.number(f);
    EXPECT_EQ(read_f32(*parse(w.text())).value(), f) << w.text();
  }
  // This form writes small values without an exponent and, unlike Writer, whole ones without `.0`.
  EXPECT_EQ(format_f64(1e-7, true), "0.0000001");
  EXPECT_EQ(format_f64(10.0, true), "10");
  EXPECT_EQ(format_f64(-0.25, true), "-0.25");
}

TEST(JsonWriter, NonFiniteNumbersFailTheWriter) {
  Writer w(false);
  w.begin_array();
  w.number(std::nan(""));
  w.end_array();
  // JSON has no NaN, so null takes its place and the text stays well formed; only ok() tells the
  // caller that a value was lost.
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.text(), "[null]");
}

}  // namespace
}  // namespace kyr_core::json
