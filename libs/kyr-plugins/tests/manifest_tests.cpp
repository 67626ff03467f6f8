/*
 * Tests parse_manifest, which turns manifest text into either a PluginManifest or a list of
 * diagnostics. Small builders write the text with its keys on known lines, so the case tables can
 * state the exact line and column of each problem; one parameterized test runs those tables. The
 * tests after them cover accepted manifests, parameter ids, the one-line form of a diagnostic,
 * extreme input and the two rules for plugin ids and versions. Adding or reordering a key in the
 * builders shifts the positions that the cases expect.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kyr_plugins/manifest.hpp"

namespace kyr_plugins {
namespace {

// The required top-level keys, one a line: api_version on line 1, id 2, name 3,
// author 4, version 5, category 6, sample_radius 7; a value starts in the
// column after "key = ". An empty text leaves its line out.
struct Top {
  // The members hold TOML source, quotes included, so a case can put a value of another type in a
  // key's place: .name = "5" writes the integer 5, and an empty string has to be given as a pair
  // of escaped quotes.
  std::string api_version = "1";
  std::string id = "\"sample.host.you.blur\"";
  std::string name = "\"Blur\"";
  std::string author = "\"You\"";
  std::string version = "\"1.0.0\"";
  std::string category = "\"Blurs\"";
  std::string sample_radius = "0";
};

std::string manifest(const Top& top, const std::string& rest = "") {
  std::string text;
  const std::pair<const char*, const std::string*> lines[] = {{"api_version", &top.api_version},
                                                              {"id", &top.id},
                                                              {"name", &top.name},
                                                              {"author", &top.author},
                                                              {"version", &top.version},
                                                              {"category", &top.category},
                                                              {"sample_radius", &top.sample_radius}};
  // A line left out moves those below it up by one, so a case that drops a key cannot use the line
  // numbers given above.
  for (const auto& [key, value] : lines)
    if (!value->empty()) text += std::string(key) + " = " + *value + "\n";
  return text + rest;
}

// A [[param]] table with one key a line, in the order given.
std::string param(std::vector<std::pair<std::string, std::string>> keys) {
  std::string text = "[[param]]\n";
  // Values go in as they are, without quoting or escaping. The value's column is the length of the
  // key plus 4: `default` has 7 letters, so its value starts in column 11.
  for (const auto& [key, value] : keys) text += key + " = " + value + "\n";
  return text;
}

// Lines 8 to 14: the table, then id (9, 6), label (10, 9), type (11, 8),
// default (12, 11), min (13, 7), max (14, 7).
std::string int_param(const std::string& id = "gain", const std::string& min = "0", const std::string& max = "10",
                      const std::string& default_value = "5") {
  // Quotes are put around the id alone. The numbers are raw TOML, which lets a case pass 1.5, '0'
  // or an integer too large to read.
  return param({{"id", '"' + id + '"'},
                {"label", "\"Gain\""},
                {"type", "\"int\""},
                {"default", default_value},
                {"min", min},
                {"max", max}});
}

// What one diagnostic must say and where it must point. The severity and the file are the same for
// all cases and are checked in the test itself.
struct Expected {
  std::string message;
  std::uint32_t line = 0;  // 0: no location
  std::uint32_t column = 0;
};

// One refused manifest. The diagnostics are the complete list in the order they are reported, so a
// problem that hides another is shown by the other's absence from the list.
struct Case {
  const char* name;
  std::string text;
  std::vector<Expected> diagnostics;
};

// GoogleTest finds this overload by the parameter's type and uses it to print the case; without
// it, it would fall back to dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Four instantiations below feed this one suite. Their prefixes have to differ, and within one of
// them the case names have to be unique and made of characters GoogleTest accepts, as they become
// part of the test names.
class ParseManifestRefuses : public ::testing::TestWithParam<Case> {};

TEST_P(ParseManifestRefuses, WithEveryProblemAtItsValue) {
  const Case& c = GetParam();
  const auto result = parse_manifest(c.text);
  ASSERT_FALSE(result) << c.text;
  const std::vector<Diagnostic>& got = result.error();
  // This has to be an ASSERT: the loop below indexes both lists with the same i and would run past
  // the end of the shorter one.
  ASSERT_EQ(got.size(), c.diagnostics.size()) << c.text << "\nfirst: " << got.front().message;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Adds the index to failure messages, which would otherwise not tell which diagnostic of a
    // case was wrong.
    SCOPED_TRACE(i);
    const Expected& want = c.diagnostics[i];
    EXPECT_EQ(got[i].message, want.message);
    EXPECT_EQ(got[i].severity, Severity::Error);
    EXPECT_EQ(got[i].file, DiagnosticFile::EffectToml);
    // Lines count from 1, so 0 is free to mean that there must be no location at all, as for a
    // missing top-level key, which has no place in the text.
    if (want.line == 0) {
      EXPECT_FALSE(got[i].location);
    } else {
      // Stops the test before the empty optional is dereferenced in the next two checks.
      ASSERT_TRUE(got[i].location);
      EXPECT_EQ(got[i].location->line, want.line);
      EXPECT_EQ(got[i].location->column, want.column);
    }
  }
}

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

std::string seed_params(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += param({{"id", "\"p" + std::to_string(i) + "\""}, {"label", "\"P\""}, {"type", "\"seed\""}});
  }
  return out;
}

// Both arguments are raw TOML: options may be a string or an array with a wrong entry, and the
// default may be negative or a string.
std::string choice(const std::string& options, const std::string& default_value = "0") {
  // Lines 8 to 13: options on line 12 (column 11), default on line 13 (column 11).
  return param({{"id", "\"mode\""},
                {"label", "\"Mode\""},
                {"type", "\"choice\""},
                {"options", options},
                {"default", default_value}});
}

// The order of the names is part of the expected message, so a key added to the parser has to be
// added here at the same place.
const std::string top_keys =
    "`api_version`, `id`, `name`, `author`, `version`, `category`, `description`, `sample_radius`, `param`";
const std::string param_keys = "`id`, `label`, `type`, `default`, `min`, `max`, `options`, `range`";
// Shared by the cases where the radius is out of range. The dash is the character –, not a hyphen,
// and has to match byte for byte.
const std::string radius_range = "`sample_radius` must be 0–1024, an int parameter id, or \"global\"";

INSTANTIATE_TEST_SUITE_P(
    Reading, ParseManifestRefuses,
    ::testing::Values(
        Case{"EmptyText", "", {{"missing field `api_version`"}}},
        Case{"FirstMissingKeyInKeyOrder", manifest({.id = "", .version = ""}), {{"missing field `id`"}}},
        Case{"MissingSampleRadius", manifest({.sample_radius = ""}), {{"missing field `sample_radius`"}}},
        Case{"UnknownTopLevelKey",
             manifest({}, "desc = \"x\"\n"),
             {{"unknown field `desc`, expected one of " + top_keys, 8, 1}}},
        Case{"UnknownKeyBeforeABadValueWins",
             "\"naïve\" = 1\n" + manifest({.name = "5"}),
             {{"unknown field `naïve`, expected one of " + top_keys, 1, 1}}},
        Case{"UnknownParamKey",
             manifest({}, int_param() + "step = 1\n"),
             {{"unknown field `step`, expected one of " + param_keys, 15, 1}}},
        Case{"NameAnInteger", manifest({.name = "5"}), {{"invalid type: integer `5`, expected a string", 3, 8}}},
        Case{
            "NameAFloat", manifest({.name = "2.0"}), {{"invalid type: floating point `2.0`, expected a string", 3, 8}}},
        Case{"NameABoolean", manifest({.name = "true"}), {{"invalid type: boolean `true`, expected a string", 3, 8}}},
        Case{"NameAnArray", manifest({.name = "['x']"}), {{"invalid type: sequence, expected a string", 3, 8}}},
        Case{"NameATable", manifest({.name = "{}"}), {{"invalid type: map, expected a string", 3, 8}}},
        Case{"CategoryADate",
             manifest({.category = "1979-05-27"}),
             {{"invalid type: datetime `1979-05-27`, expected a string", 6, 12}}},
        Case{"OptionsAString",
             manifest({}, choice("\"a\\nb\"")),
             {{"invalid type: string \"a\\nb\", expected a sequence", 12, 11}}},
        Case{"OptionAnInteger",
             manifest({}, choice("[\"a\", 1]")),
             {{"invalid type: integer `1`, expected a string", 12, 17}}},
        Case{"ParamAnInteger", manifest({}, "param = 3\n"), {{"invalid type: integer `3`, expected a sequence", 8, 9}}},
        Case{"ParamATable", manifest({}, "[param]\n"), {{"invalid type: map, expected a sequence", 8, 1}}},
        Case{"ParamEntryAnInteger",
             manifest({}, "param = [1]\n"),
             {{"invalid type: integer `1`, expected struct RawParam", 8, 10}}},
        Case{"ParamEntryAShortArray",
             manifest({}, "param = [[\"x\", \"X\", \"seed\"]]\n"),
             {{"invalid length 3, expected struct RawParam with 8 elements", 8, 10}}},
        Case{"ParamEntryArrayWithANumberForItsId",
             manifest({}, "param = [[1]]\n"),
             {{"invalid type: integer `1`, expected a string", 8, 11}}},
        Case{"MissingParamLabel",
             manifest({}, param({{"id", "\"x\""}, {"type", "\"seed\""}})),
             {{"missing field `label`", 8, 1}}},
        Case{"DuplicateKey", manifest({}, "name = \"Again\"\n"), {{"duplicate key `name`", 8, 1}}},
        Case{"SyntaxError", manifest({.api_version = " "}), {{"expected a value", 1, 16}}},
        Case{"IntegerOverflow",
             manifest({}, int_param("gain", "0", "10", "99999999999999999999")),
             {{"integer number overflowed", 12, 11}}},
        Case{"FloatOverflow",
             manifest({}, int_param("gain", "0", "10", "1e999")),
             {{"floating-point number overflowed", 12, 11}}},
        Case{"UnsignedOverflow",
             manifest({}, int_param("gain", "0", "10", "0xFFFFFFFFFFFFFFFF")),
             {{"u64 value was too large", 12, 11}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    TopLevel, ParseManifestRefuses,
    ::testing::Values(
        Case{"ApiVersionAString",
             manifest({.api_version = "\"1\""}),
             {{"`api_version` must be an integer, found string", 1, 15}}},
        Case{"ApiVersionTwo",
             manifest({.api_version = "2"}),
             {{"api_version 2 is not supported; this version of Brelva runs api_version 1", 1, 15}}},
        Case{"UpperCaseId",
             manifest({.id = "\"My.effect\""}),
             {{"id `My.effect` must be reverse-DNS: lowercase letters, digits and `-`, at least two dot-separated "
               "parts, at most 128 characters (e.g. `sample.host.you.my-effect`)",
               2, 6}}},
        Case{"BlankName", manifest({.name = "\"   \""}), {{"`name` must be 1–64 characters", 3, 8}}},
        Case{"NameOf65Characters",
             manifest({.name = '"' + std::string(65, 'n') + '"'}),
             {{"`name` must be 1–64 characters", 3, 8}}},
        Case{"BlankAuthor", manifest({.author = "''"}), {{"`author` must be 1–128 characters", 4, 10}}},
        Case{"VersionWithALeadingZero",
             manifest({.version = "\" 01.0.0 \""}),
             {{"version `01.0.0` must be semver MAJOR.MINOR.PATCH, e.g. `1.0.0`", 5, 11}}},
        Case{"LowerCaseCategory",
             manifest({.category = "\"adjustments\""}),
             {{"unknown category `adjustments`; expected one of Adjustments, Artistic, Blurs, Distort, Noise, Photo, "
               "Render, Stylize",
               6, 12}}},
        Case{"EveryTopLevelKeyWrongInOrder",
             manifest({.api_version = "3",
                       .id = "\"x\"",
                       .name = "\"\"",
                       .author = "\" \"",
                       .version = "\"1\"",
                       .category = "\"Blur\"",
                       .sample_radius = "-1"}),
             {{"api_version 3 is not supported; this version of Brelva runs api_version 1", 1, 15},
              {"id `x` must be reverse-DNS: lowercase letters, digits and `-`, at least two dot-separated parts, at "
               "most 128 characters (e.g. `sample.host.you.my-effect`)",
               2, 6},
              {"`name` must be 1–64 characters", 3, 8},
              {"`author` must be 1–128 characters", 4, 10},
              {"version `1` must be semver MAJOR.MINOR.PATCH, e.g. `1.0.0`", 5, 11},
              {"unknown category `Blur`; expected one of Adjustments, Artistic, Blurs, Distort, Noise, Photo, Render, "
               "Stylize",
               6, 12},
              {radius_range, 7, 17}}},
        Case{"CrLfLineEndings",
             [] {
               // The same manifest as BlankName with other line ends; the expected position is the
               // same, so the carriage returns must not move lines or columns.
               std::string text = manifest({.name = "\"   \""});
               // After the replacement the line feed sits at at + 1. The search goes on from at +
               // 2, because from at + 1 it would find the same line feed again and never end.
               for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
                 text.replace(at, 1, "\r\n");
               return text;
             }(),
             {{"`name` must be 1–64 characters", 3, 8}}},
        Case{"ColumnsCountCharacters",
             manifest({}, "param = [{id = \"ü\", label = \"\", type = \"seed\"}]\n"),
             {{"parameter id `ü` must be a WGSL identifier of at most 32 ASCII letters, digits and `_`", 8, 16},
              {"`label` must be 1–48 characters", 8, 29}}},
        Case{"ThirtyThreeParameters",
             manifest({}, seed_params(33)),
             {{"at most 32 parameters are allowed", 8 + 32 * 4, 1}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Rules for a single parameter. An unknown type ends its checks, so the empty options are not
// reported. Keys the type does not take come before keys it lacks. With min not below max the
// default is not judged, nor is it when the options are bad. Option length is measured before
// trimming: 46 letters and 4 blanks make 50, over 48. A parameter with a blank label or an invalid
// id, and the first of two with one id, can still be named by sample_radius without a second
// diagnostic.
INSTANTIATE_TEST_SUITE_P(
    Params, ParseManifestRefuses,
    ::testing::Values(
        Case{"UnknownTypeStopsTheParameter",
             manifest({}, param({{"id", "\"r\""}, {"label", "\"R\""}, {"type", "\"float\""}, {"options", "[]"}})),
             {{"unknown parameter type `float`; expected one of int, double, angle, bool, choice, pan, seed", 11, 8}}},
        Case{"KeysNotTakenThenKeysNeeded",
             manifest({}, param({{"id", "\"gain\""},
                                 {"label", "\"Gain\""},
                                 {"type", "\"int\""},
                                 {"options", "['a']"},
                                 {"default", "1"},
                                 {"min", "0"}})),
             {{"`options` is not used by `int` parameters", 12, 11}, {"parameter `gain` (int) needs `max`", 8, 1}}},
        Case{"EveryMissingKey",
             manifest({}, param({{"id", "\"c\""}, {"label", "\"C\""}, {"type", "\"choice\""}})),
             {{"parameter `c` (choice) needs `default`", 8, 1}, {"parameter `c` (choice) needs `options`", 8, 1}}},
        Case{"BlankLabel",
             manifest({.sample_radius = "\"r\""}, param({{"id", "\"r\""},
                                                         {"label", "\" \""},
                                                         {"type", "\"int\""},
                                                         {"default", "1"},
                                                         {"min", "0"},
                                                         {"max", "2"}})),
             {{"`label` must be 1–48 characters", 10, 9}}},
        Case{"MinNotBelowMax",
             manifest({}, int_param("gain", "10", "5", "7")),
             {{"`min` (10) must be less than `max` (5)", 8, 1}}},
        Case{"DefaultAboveMax",
             manifest({}, int_param("gain", "0", "10", "11")),
             {{"`default` (11) must be between `min` (0) and `max` (10)", 12, 11}}},
        Case{"IntDefaultAFloat",
             manifest({}, int_param("gain", "0", "10", "1.5")),
             {{"`default` must be an integer, found float", 12, 11}}},
        Case{"IntDefaultBeyond32BitsAndMinAString",
             manifest({}, int_param("gain", "'0'", "10", "3000000000")),
             {{"`default` is out of the 32-bit integer range", 12, 11},
              {"`min` must be an integer, found string", 13, 7}}},
        Case{"DoubleMinNan",
             manifest({}, param({{"id", "\"d\""},
                                 {"label", "\"D\""},
                                 {"type", "\"double\""},
                                 {"default", "inf"},
                                 {"min", "nan"},
                                 {"max", "1"}})),
             {{"`default` must be a number, found float", 12, 11}, {"`min` must be a number, found float", 13, 7}}},
        Case{"AngleDefaultOutsideFractionalBounds",
             manifest({}, param({{"id", "\"a\""},
                                 {"label", "\"A\""},
                                 {"type", "\"angle\""},
                                 {"default", "-0.25"},
                                 {"min", "0.5"},
                                 {"max", "1e16"}})),
             {{"`default` (-0.25) must be between `min` (0.5) and `max` (10000000000000000)", 12, 11}}},
        Case{"BoolDefaultAnInteger",
             manifest({}, param({{"id", "\"b\""}, {"label", "\"B\""}, {"type", "\"bool\""}, {"default", "1"}})),
             {{"`default` must be true or false, found integer", 12, 11}}},
        Case{"ChoiceWithoutOptions", manifest({}, choice("[]", "9")), {{"`options` must list 1–64 labels", 12, 11}}},
        Case{"ChoiceWith65Options",
             manifest({}, choice("[" + repeated("'o', ", 64) + "'o']")),
             {{"`options` must list 1–64 labels", 12, 11}}},
        Case{"ChoiceWithABlankOption",
             manifest({}, choice("['a', '   ', '']", "'x'")),
             {{"each option must be 1–48 characters", 12, 11}}},
        Case{"ChoiceOptionLongerThan48AsWritten",
             manifest({}, choice("['  " + std::string(46, 'o') + "  ']")),
             {{"each option must be 1–48 characters", 12, 11}}},
        Case{"ChoiceDefaultPastTheLast",
             manifest({}, choice("['a', 'b', 'c']", "3")),
             {{"`default` must be an option index from 0 to 2", 13, 11}}},
        Case{"ChoiceDefaultNegative",
             manifest({}, choice("['a', 'b', 'c']", "-1")),
             {{"`default` must be an option index from 0 to 2", 13, 11}}},
        Case{"ChoiceDefaultAString",
             manifest({}, choice("['a']", "'a'")),
             {{"`default` must be an integer, found string", 13, 11}}},
        Case{"PanRangeZero",
             manifest({}, param({{"id", "\"p\""}, {"label", "\"P\""}, {"type", "\"pan\""}, {"range", "0"}})),
             {{"`range` must be greater than 0", 12, 9}}},
        Case{"PanRangeAString",
             manifest({}, param({{"id", "\"p\""}, {"label", "\"P\""}, {"type", "\"pan\""}, {"range", "'2'"}})),
             {{"`range` must be a number, found string", 12, 9}}},
        Case{"PanWithADefault",
             manifest(
                 {},
                 param({{"id", "\"p\""}, {"label", "\"P\""}, {"type", "\"pan\""}, {"default", "1"}, {"range", "2"}})),
             {{"`default` is not used by `pan` parameters", 12, 11}}},
        Case{"SeedWithAMin",
             manifest({}, param({{"id", "\"s\""}, {"label", "\"S\""}, {"type", "\"seed\""}, {"min", "1"}})),
             {{"`min` is not used by `seed` parameters", 12, 7}}},
        Case{"ParamWrittenAsAnArrayHasEveryKey",
             manifest({}, "param = [[\"x\", \"X\", \"seed\", 1, 2, 3, [\"a\"], 4]]\n"),
             {{"`default` is not used by `seed` parameters", 8, 29},
              {"`min` is not used by `seed` parameters", 8, 32},
              {"`max` is not used by `seed` parameters", 8, 35},
              {"`options` is not used by `seed` parameters", 8, 38},
              {"`range` is not used by `seed` parameters", 8, 45}}},
        Case{"DuplicateIdsKeepTheFirstForTheRadius",
             manifest({.sample_radius = "\"a\""}, int_param("a") + param({{"id", "\"a\""},
                                                                          {"label", "\"A\""},
                                                                          {"type", "\"double\""},
                                                                          {"default", "0"},
                                                                          {"min", "0"},
                                                                          {"max", "1"}})),
             {{"duplicate parameter id `a`", 16, 6}}},
        Case{"InvalidIdStillDeclaredForTheRadius",
             manifest({.sample_radius = "\"1x\""}, int_param("1x")),
             {{"parameter id `1x` must be a WGSL identifier of at most 32 ASCII letters, digits and `_`", 9, 6}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    SampleRadius, ParseManifestRefuses,
    ::testing::Values(
        Case{"AboveTheLimit", manifest({.sample_radius = "1025"}), {{radius_range, 7, 17}}},
        Case{"Negative", manifest({.sample_radius = "-1"}), {{radius_range, 7, 17}}},
        Case{"AFloat",
             manifest({.sample_radius = "1.5"}),
             {{"`sample_radius` must be an integer or a string, found float", 7, 17}}},
        Case{"ATable",
             manifest({.sample_radius = "{}"}),
             {{"`sample_radius` must be an integer or a string, found table", 7, 17}}},
        Case{"GlobalIsCaseSensitive",
             manifest({.sample_radius = "\"Global\""}),
             {{"`sample_radius` names `Global`, which is not a declared parameter", 7, 17}}},
        Case{"IntParameterWithTooLargeAMax",
             manifest({.sample_radius = "\"r\""}, int_param("r", "0", "2000")),
             {{"radius parameter `r` must have `min` ≥ 0 and `max` ≤ 1024", 7, 17}}},
        Case{"IntParameterBelowZero",
             manifest({.sample_radius = "\"r\""}, int_param("r", "-1", "8")),
             {{"radius parameter `r` must have `min` ≥ 0 and `max` ≤ 1024", 7, 17}}},
        Case{"NotAnIntParameter",
             manifest({.sample_radius = "\"d\""}, param({{"id", "\"d\""},
                                                         {"label", "\"D\""},
                                                         {"type", "\"double\""},
                                                         {"default", "0"},
                                                         {"min", "0"},
                                                         {"max", "1"}})),
             {{"`sample_radius` names `d`, which is not an int parameter", 7, 17}}},
        Case{"NamesARefusedParameter",
             manifest({.sample_radius = "\"r\""}, param({{"id", "\"r\""}, {"label", "\"R\""}, {"type", "\"float\""}})),
             {{"unknown parameter type `float`; expected one of int, double, angle, bool, choice, pan, seed", 11, 8}}},
        Case{"NamesADroppedParameter",
             manifest({.sample_radius = "\"gain\""}, int_param("gain", "0", "10", "11")),
             {{"`default` (11) must be between `min` (0) and `max` (10)", 12, 11}}},
        Case{"NamesNothingDeclared",
             manifest({.sample_radius = "\"radius\""}, int_param()),
             {{"`sample_radius` names `radius`, which is not a declared parameter", 7, 17}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The seven keys of Top suffice: description and the parameters may be missing and then come out
// empty.
TEST(ParseManifest, MinimalManifest) {
  const auto result = parse_manifest(manifest({}));
  // The streamed part is evaluated only if the assertion fails, so error() is not touched on a
  // result that holds a manifest.
  ASSERT_TRUE(result) << result.error().front().message;
  const PluginManifest& m = *result;
  EXPECT_EQ(m.id, "sample.host.you.blur");
  EXPECT_EQ(m.name, "Blur");
  EXPECT_EQ(m.author, "You");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.description, "");
  EXPECT_EQ(m.category, PluginCategory::Blurs);
  EXPECT_TRUE(m.params.empty());
  EXPECT_EQ(m.sample_radius, (SampleRadius{SampleRadius::Fixed{0}}));
  EXPECT_EQ(m.api_version, 1u);
}

// The accepting counterpart of the case tables, with all seven parameter types in one text and
// many lengths and bounds exactly at their limits.
TEST(ParseManifest, KeepsEveryKindOfParameterTrimmed) {
  // The description stands before the first param() for a reason: after it, the key would belong
  // to that table and be refused as unknown. The third option has 44 letters and 4 blanks, 48
  // characters as written, which is the most that passes.
  const std::string text =
      manifest({.id = "\"" + std::string(63, 'a') + "." + std::string(64, 'b') + "\"",
                .name = "\"  " + repeated("é", 64) + "\t\"",
                .version = "\"\u3000 1.2.3-beta.1+build.5 \"",
                .category = "\"Stylize\"",
                .sample_radius = "\"radius\""},
               "description = \"\"\"\n  Blurs things.\n\"\"\"\n" +
                   param({{"id", "\"x1\""},
                          {"label", "\" Amount \""},
                          {"type", "\"double\""},
                          {"default", "0.5"},
                          {"min", "0"},
                          {"max", "1"}}) +
                   param({{"id", "\"Type\""},
                          {"label", "\"Turn\""},
                          {"type", "\"angle\""},
                          {"default", "0"},
                          {"min", "-180"},
                          {"max", "180.0"}}) +
                   param({{"id", "\"Bool\""}, {"label", "\"On\""}, {"type", "\"bool\""}, {"default", "true"}}) +
                   param({{"id", "\"mode\""},
                          {"label", "\"Mode\""},
                          {"type", "\"choice\""},
                          {"options", "[' fast ', 'good', \"  " + std::string(44, 'o') + "  \"]"},
                          {"default", "2"}}) +
                   param({{"id", "\"center\""}, {"label", "\"Center\""}, {"type", "\"pan\""}, {"range", "2"}}) +
                   param({{"id", "\"seed\""}, {"label", "\"Seed\""}, {"type", "\"seed\""}}) +
                   int_param("radius", "0", "1024", "4"));
  const auto result = parse_manifest(text);
  ASSERT_TRUE(result) << result.error().front().message;
  const PluginManifest& m = *result;
  // 63 + 1 + 64 characters, the longest id allowed.
  EXPECT_EQ(m.id.size(), 128u);
  EXPECT_EQ(m.name, repeated("é", 64));  // 64 characters, 128 bytes
  // The leading blank in the text is U+3000, a wide space outside ASCII, so trimming has to know
  // Unicode white space and not just the ASCII blanks.
  EXPECT_EQ(m.version, "1.2.3-beta.1+build.5");
  // TOML itself removes the first line break after the opening quotes; the indentation and the
  // last line break go by trimming.
  EXPECT_EQ(m.description, "Blurs things.");
  EXPECT_EQ(m.category, PluginCategory::Stylize);
  // An ASSERT, as the checks below index up to params[6].
  ASSERT_EQ(m.params.size(), 7u);
  // The members are in the order min, max, default, unlike the text, which gives the default
  // first.
  EXPECT_EQ(m.params[0], (PluginParam{"x1", "Amount", {PluginParamKind::Double{0, 1, 0.5}}}));
  // The text has -180 as an integer and 180.0 as a float; an angle takes both.
  EXPECT_EQ(m.params[1], (PluginParam{"Type", "Turn", {PluginParamKind::Angle{-180, 180, 0}}}));
  EXPECT_EQ(m.params[2], (PluginParam{"Bool", "On", {PluginParamKind::Bool{true}}}));
  const auto& mode = std::get<PluginParamKind::Choice>(m.params[3].kind.value);
  // Labels are kept trimmed, so the third is down to its 44 letters.
  EXPECT_EQ(*mode.options, (std::vector<std::string>{"fast", "good", std::string(44, 'o')}));
  // Indexes count from 0, so 2 is the last of the three options and the largest default allowed
  // here.
  EXPECT_EQ(mode.default_index, 2u);
  EXPECT_EQ(m.params[4].kind, (PluginParamKind{PluginParamKind::Pan{2}}));
  // Checks by position that the variant holds its seventh alternative. Reordering the alternatives
  // of the kind breaks this line although parsing is still right.
  EXPECT_EQ(m.params[5].kind.value.index(), 6u);
  EXPECT_EQ(m.params[6].kind, (PluginParamKind{PluginParamKind::Int{0, 1024, 4}}));
  // The radius refers to the parameter by its index, 6 for the seventh table, and carries that
  // parameter's max of 1024 along with it.
  EXPECT_EQ(m.sample_radius, (SampleRadius{SampleRadius::Param{6, 1024}}));

  // Copies of a choice share one list of labels.
  const PluginParam copy = m.params[3];
  // Compares the pointers and not the labels: a copy with equal labels in a list of its own would
  // fail.
  EXPECT_EQ(std::get<PluginParamKind::Choice>(copy.kind.value).options.get(), mode.options.get());
}

// 1024 is the last fixed radius that passes; the case AboveTheLimit refuses 1025.
TEST(ParseManifest, RadiusAtTheLimitsAndGlobal) {
  EXPECT_EQ(parse_manifest(manifest({.sample_radius = "1024"}))->sample_radius,
            (SampleRadius{SampleRadius::Fixed{1024}}));
  EXPECT_EQ(parse_manifest(manifest({.sample_radius = "\"global\""}))->sample_radius,
            (SampleRadius{SampleRadius::Global{}}));
  // "global" is the whole image even when an int parameter has that id.
  const auto shadowed = parse_manifest(manifest({.sample_radius = "\"global\""}, int_param("global")));
  // int_param gives bounds of 0 to 10, which would do for a radius parameter, so it is the
  // precedence of the word that decides here and not a refused parameter.
  ASSERT_TRUE(shadowed);
  EXPECT_EQ(shadowed->sample_radius, (SampleRadius{SampleRadius::Global{}}));
}

// Pairs each id with the rest of the message it must cause; an empty text means that the id is
// accepted.
TEST(ParseManifest, ParameterIds) {
  const std::string not_identifier = " must be a WGSL identifier of at most 32 ASCII letters, digits and `_`";
  const std::string reserved = " may not start with `kyr` or `_` (reserved)";
  const std::string keyword = " is a WGSL keyword";
  // The pairs lie on both sides of each rule: 32 letters pass and 33 do not, ky passes and kyr
  // does not. Case counts for keywords, so Type and Bool are accepted while type is refused. An id
  // starting with an underscore gets the message about reserved names, not the one about
  // identifiers.
  const std::pair<std::string, std::string> cases[] = {
      {"x1", ""},
      {"Type", ""},
      {"Bool", ""},
      {std::string(32, 'a'), ""},
      {"ky", ""},
      {"1x", not_identifier},
      {"a-b", not_identifier},
      {std::string(33, 'a'), not_identifier},
      {"", not_identifier},
      {"_x", reserved},
      {"kyr", reserved},
      {"kyrx", reserved},
      {"kyr_gain", reserved},
      {"default", keyword},
      {"type", keyword},
      {"filter", keyword},
      {"wgsl", keyword},
      {"vec2", keyword},
      {"f16", keyword},
      {"NULL", keyword},
  };
  for (const auto& [id, problem] : cases) {
    // The ids are put between quotes without escaping, so an id added to the list must not contain
    // a quote or a backslash.
    const auto result = parse_manifest(manifest({}, int_param(id)));
    if (problem.empty()) {
      EXPECT_TRUE(result) << id << ": " << result.error().front().message;
    } else {
      ASSERT_FALSE(result) << id;
      // One id gives one message, even where several rules could apply: the empty id is reported
      // just as not being an identifier.
      ASSERT_EQ(result.error().size(), 1u) << id;
      EXPECT_EQ(result.error()[0].message, "parameter id `" + id + "`" + problem);
    }
  }
}

// The one-line form is file, line, column, severity and message. Column 8 is where the value
// starts after `name = `.
TEST(ParseManifest, ShownAsOneLine) {
  const auto result = parse_manifest(manifest({.name = "\"\""}));
  ASSERT_FALSE(result);
  EXPECT_EQ(diagnostic_text(result.error()[0]), "effect.toml:3:8: error: `name` must be 1–64 characters");
}

// Input that is far too deep, not valid text or very long must still come back as diagnostics with
// the right message and place.
TEST(ParseManifest, HostileTextEndsInDiagnostics) {
  // The 5000 brackets are never closed. The depth limit has to be noticed while they are being
  // opened, before the parser could find that the closing ones are missing.
  const auto nested = parse_manifest(manifest({.sample_radius = std::string(5000, '[')}));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error()[0].message, "arrays and tables may not be nested more than 128 deep");

  // 0xC3 starts a two-byte UTF-8 sequence, but the quote that follows is no continuation byte.
  const auto binary = parse_manifest(manifest({.name = "\"\xC3\""}));
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error()[0].message, "invalid UTF-8");
  // The opening quote is in column 8, so the bad byte itself is in column 9.
  EXPECT_EQ(binary.error()[0].location, (LineColumn{3, 9}));

  // Many tables with one id: one diagnostic for the count, one per repeat.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "[[param]]\nid = 'a'\nlabel = 'A'\ntype = 'seed'\n";
  const auto crowded = parse_manifest(manifest({}, many));
  ASSERT_FALSE(crowded);
  // One for the count and 19999 for the repeats, as the first table with the id is no duplicate.
  // The count is reported once and does not end the checks of the tables past the limit.
  ASSERT_EQ(crowded.error().size(), 20000u);
  EXPECT_EQ(crowded.error()[0].message, "at most 32 parameters are allowed");
  EXPECT_EQ(crowded.error()[1].message, "duplicate parameter id `a`");
  EXPECT_EQ(crowded.error().back().location, (LineColumn{8 + 19999 * 4 + 1, 6}));
}

// Calls the rule directly, without a manifest around it.
TEST(PluginIdRule, ReverseDnsOfLowerCaseParts) {
  // A part may start with a digit or consist of one, and hyphens may stand inside it.
  for (const std::string id : {"a.b", "1.2", "sample.host.you.my-effect", "a-b.c0"}) {
    EXPECT_TRUE(is_valid_plugin_id(id)) << id;
  }
  // The limit is on the whole id, dot included: 63 + 1 + 64 passes, one letter more does not. A
  // single part may have 64 letters.
  EXPECT_TRUE(is_valid_plugin_id(std::string(63, 'a') + "." + std::string(64, 'a')));   // 128 bytes
  EXPECT_FALSE(is_valid_plugin_id(std::string(64, 'a') + "." + std::string(64, 'a')));  // 129
  // In order: no dot, an upper-case letter, an underscore, an empty part in the middle, at the
  // start and at the end, a hyphen at the start and at the end of a part, a blank, a letter
  // outside ASCII, and nothing at all.
  for (const std::string id : {"abc", "My.effect", "a_b.c", "a..b", ".a", "a.", "-a.b", "a-.b", "a .b", "é.b", ""}) {
    EXPECT_FALSE(is_valid_plugin_id(id)) << id;
  }
}

// The three numbers are checked strictly, the tail after them loosely.
TEST(VersionRule, SemverCoreWithAnyTail) {
  // A lone 0 is a valid number, a tail may be empty after its hyphen, and a plus may follow the
  // numbers directly.
  for (const std::string v : {"1.0.0", "0.10.0", "1.2.3-beta.1+build.5", "1.0.0-", "10.20.30+x"}) {
    EXPECT_TRUE(is_semver(v)) << v;
  }
  // The rule does not trim, so a leading blank is refused here, although parse_manifest accepts a
  // version with blanks around it because it trims first. In the tail, blanks and letters outside
  // ASCII are refused.
  for (const std::string v : {"01.0.0", "1.0", "1.0.0.0", "1.x.0", "1.0.0-be ta", "", "1..0", " 1.0.0", "1.0.0-é"}) {
    EXPECT_FALSE(is_semver(v)) << v;
  }
}

}  // namespace
}  // namespace kyr_plugins
