// How a number field reads what is typed into it.

#include "app/core/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "app/core/shell_utils.hpp"
#include "app/sheets/layer_properties.hpp"

namespace brelva {
namespace {

TEST(TypedNumber, ReadsTheWholeTextClampedAndRoundedAsTheFieldShowsIt) {
  struct Case {
    const char* text;
    const char* format;
    double low, high;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"300", "%.0f px", 1, 65535, 300},
      {"  300  ", "%.0f px", 1, 65535, 300},
      {"+300", "%.0f px", 1, 65535, 300},
      // Clamped, never wrapped and never cut at the letter.
      {"1e9", "%.0f px", 1, 65535, 65535},
      {"-5", "%.0f px", 1, 65535, 1},
      {"\u22125", "%.0f px", 1, 65535, 1},
      {"99999999999999999999", "%.0f px", 1, 65535, 65535},
      {"1e999", "%.0f px", 1, 65535, 65535},
      {"-1e999", "%.0f px", 1, 65535, 1},
      {"1e-999", "%.2f", -1, 1, 0},
      // Rounded to the places shown; no "-0".
      {"12.6", "%.0f px", 1, 65535, 13},
      {"12.345", "%.2f", 0, 100, 12.35},
      {".5", "%.1f pt", 0, 10, 0.5},
      {"5.", "%.1f pt", 0, 10, 5},
      {"-0.2", "%.0f\u00b0", -180, 180, 0},
      // The field's own unit, before or after.
      {"300 px", "%.0f px", 1, 65535, 300},
      {"300px", "%.0f px", 1, 65535, 300},
      {"45\u00b0", "%.1f\u00b0", -180, 180, 45},
      {"50 %", "%.0f %%", 1, 1000, 50},
      {"50%", "%.0f%%", 0, 100, 50},
      {"x 12", "x %.0f", -100, 100, 12},
      {"\u03b3 1.5", "\u03b3 %.2f", 0.1, 10, 1.5},
      // No range: as typed.
      {"-123456", "%.0f", 0, 0, -123456},
      // Not a number: no value.
      {"", "%.0f px", 1, 65535, std::nullopt},
      {"   ", "%.0f px", 1, 65535, std::nullopt},
      {"-", "%.0f px", 1, 65535, std::nullopt},
      {"1,5", "%.1f", 0, 10, std::nullopt},
      {"12abc", "%.0f", 0, 100, std::nullopt},
      {"1e", "%.0f", 0, 100, std::nullopt},
      {"*2", "%.0f", 0, 100, std::nullopt},
      {"5-3", "%.0f", 0, 100, std::nullopt},
      {"inf", "%.0f", 0, 100, std::nullopt},
      {"nan", "%.0f", 0, 100, std::nullopt},
      {"0x10", "%.0f", 0, 100, std::nullopt},
      {"px", "%.0f px", 1, 65535, std::nullopt},
      {"1e999", "%.0f", 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + c.format);
    const std::optional<double> read = typed_number(c.text, c.format, c.low, c.high);
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (!read) continue;
    EXPECT_DOUBLE_EQ(*read, *c.expected);
    EXPECT_FALSE(std::signbit(*read) && *read == 0.0);
  }
}

// The three readers of typed numbers share one reading of the number
// itself, and each keeps its own unit and sign rules: the Layer Properties
// opacity (trailing "%" and blanks in any mix, a "+"), the brush editor's
// typed percentage (trailing "%" only, right after the number; no "+"),
// and a number field showing "%.1f%%" from 0 to 100.
TEST(TypedNumber, EachReaderTakesAndRefusesWhatItDid) {
  struct Case {
    const char* text;
    std::optional<int> opacity;
    std::optional<double> percent;
    std::optional<double> field;
  };
  const std::optional<int> no;
  const std::optional<double> none;
  const Case cases[] = {
      {"50", 128, 0.5, 50},
      {"50%", 128, 0.5, 50},
      {"50 %", 128, 0.5, 50},
      {" 50 % ", 128, none, 50},
      {"40% ", 102, none, 40},
      {"50%%", 128, 0.5, none},
      {" 50 %% ", 128, none, none},
      {"50 % %", 128, none, none},
      {" 7 ", 18, 0.07, 7},
      {"\t50\t", 128, 0.5, 50},
      // Held to the range by the opacity and the field; the percentage is clamped by its caller.
      {"-1", 0, -0.01, 0},
      {"101", 255, 1.01, 100},
      {"99.96", 255, 0.9996, 100},
      {"1e2", 255, 1.0, 100},
      // A point, whatever the locale; never a comma.
      {"12.5", 32, 0.125, 12.5},
      {"0.5", 1, 0.005, 0.5},
      {".5", 1, 0.005, 0.5},
      {"5.", 13, 0.05, 5},
      {",5", no, none, none},
      {"1,5", no, none, none},
      // Signs.
      {"+5", 13, none, 5},
      {"+-5", 0, none, none},
      {"--5", no, none, none},
      {"\u22125", no, none, 0},
      // Past a double's range: only the field takes it, at its end.
      {"1e400", no, none, 100},
      {"1e-400", no, none, 0},
      // No number.
      {"", no, none, none},
      {"%", no, none, none},
      {"abc", no, none, none},
      {"5x", no, none, none},
      {"5 0", no, none, none},
      {"%50", no, none, none},
      {"0x10", no, none, none},
      {"inf", no, none, none},
      {"-inf", no, none, none},
      {"nan", no, none, none},
  };
  const auto same = [](std::optional<double> read, std::optional<double> expected) {
    return read.has_value() == expected.has_value() && (!read || std::fabs(*read - *expected) < 1e-12);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::uint8_t> opacity = parse_opacity_percent(c.text);
    EXPECT_EQ(opacity ? std::optional<int>(*opacity) : no, c.opacity);
    EXPECT_TRUE(same(parse_percent(c.text), c.percent));
    EXPECT_TRUE(same(typed_number(c.text, "%.1f%%", 0, 100), c.field));
  }
}

TEST(TypedNumber, FormatsGiveTheirUnitsAndPlaces) {
  const NumberFormat pixels = read_number_format("%.0f px");
  EXPECT_EQ(pixels.before, "");
  EXPECT_EQ(pixels.after, "px");
  EXPECT_EQ(pixels.decimals, 0);
  const NumberFormat percent = read_number_format("%.0f %%");
  EXPECT_EQ(percent.after, "%");
  const NumberFormat pan = read_number_format("x %.2f");
  EXPECT_EQ(pan.before, "x");
  EXPECT_EQ(pan.decimals, 2);
  EXPECT_EQ(read_number_format("%d").decimals, 0);
  EXPECT_EQ(read_number_format("%f").decimals, 6);
}

}  // namespace
}  // namespace brelva
