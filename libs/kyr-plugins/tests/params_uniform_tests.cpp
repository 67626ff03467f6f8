/*
 * Checks how parameter values are converted and laid out in the byte block that a plugin shader
 * reads as its uniform. Each test builds a parameter list and a value list matched by position,
 * calls pack_params_uniform, and reads the result back at fixed offsets with the small readers
 * below. A missing value, or one of an unsuitable kind, counts as zero before the parameter's
 * limits apply.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kyr_plugins/params_uniform.hpp"

namespace kyr_plugins {
namespace {

using kyr_effects::ChoiceValue;
using kyr_effects::ParamValue;
using kyr_effects::VectorValue;

PluginParam param(PluginParamKind kind) { return PluginParam{"p", "P", std::move(kind)}; }

std::uint32_t word(const std::vector<std::byte>& bytes, std::size_t offset) {
  // Copying with memcpy needs no aligned address; the caller keeps offset + 4 within the block.
  std::uint32_t w;
  std::memcpy(&w, bytes.data() + offset, 4);
  return w;
}
std::int32_t i32(const std::vector<std::byte>& bytes, std::size_t offset) {
  return static_cast<std::int32_t>(word(bytes, offset));
}
float f32(const std::vector<std::byte>& bytes, std::size_t offset) {
  float f;
  std::memcpy(&f, bytes.data() + offset, 4);
  return f;
}

TEST(PackParamsUniform, NoParametersGiveSixteenZeroBytes) {
  // The two surplus values leave no trace, and the block has 16 bytes even without a field.
  const auto bytes = pack_params_uniform({}, std::vector<ParamValue>{1, 2.0});
  EXPECT_EQ(bytes, std::vector<std::byte>(16, std::byte{0}));
}

struct IntCase {
  std::int32_t min, max;
  // Empty means that the value list is left empty, so the parameter has no entry at its position.
  std::optional<ParamValue> value;
  std::int32_t expected;
};

TEST(PackParamsUniform, IntValuesAreConvertedAndClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Conversion comes before clamping: 3.9 is cut towards zero to 3, NaN and a bool count as 0, and
  // the missing value becomes 0 and is then raised to the minimum 5.
  const IntCase cases[] = {
      {-100, 100, 250, 100},    {-100, 100, 3.9, 3}, {-100, 100, -3.9, -3},   {-100, 100, true, 0},
      {5, 10, std::nullopt, 5}, {-100, 100, nan, 0}, {-100, 100, 1e300, 100}, {-100, 100, -1e300, -100},
  };
  for (const IntCase& c : cases) {
    const std::vector<PluginParam> params = {param({PluginParamKind::Int{c.min, c.max, c.min}})};
    std::vector<ParamValue> values;
    if (c.value) values.push_back(*c.value);
    const auto bytes = pack_params_uniform(params, values);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(i32(bytes, 0), c.expected) << (c.value ? kyr_effects::debug_text(*c.value) : "none");
  }
}

TEST(PackParamsUniform, EveryKindAtItsSlot) {
  const auto options = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b", "c"});
  const std::vector<PluginParam> params = {
      param({PluginParamKind::Double{0, 1, 0.5}}),    // 0
      param({PluginParamKind::Angle{-180, 180, 0}}),  // 4
      param({PluginParamKind::Bool{false}}),          // 8
      param({PluginParamKind::Pan{2}}),               // 16 (aligned to 8)
      param({PluginParamKind::Choice{options, 0}}),   // 24
      param({PluginParamKind::Seed{}}),               // 28
      param({PluginParamKind::Double{-1, 1, 0}}),     // 32
  };
  const std::vector<ParamValue> values = {2.5, 90.0, true, VectorValue{5, -5}, ChoiceValue{70}, -1, 0};
  const auto bytes = pack_params_uniform(params, values);
  // The last field ends at byte 36, and the block is rounded up to a multiple of 16, so 48.
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(f32(bytes, 0), 1.0f);
  EXPECT_EQ(f32(bytes, 4), 90.0f);
  EXPECT_EQ(word(bytes, 8), 1u);
  EXPECT_EQ(word(bytes, 12), 0u);  // alignment gap
  // Pan{2} limits each axis to -2..2, so (5, -5) is stored as (2, -2).
  EXPECT_EQ(f32(bytes, 16), 2.0f);
  EXPECT_EQ(f32(bytes, 20), -2.0f);
  // Index 70 is past the three options and becomes the last one, 2.
  EXPECT_EQ(word(bytes, 24), 2u);
  EXPECT_EQ(word(bytes, 28), 0xFFFFFFFFu);
  EXPECT_EQ(f32(bytes, 32), 0.0f);  // Int 0 converted exactly
  for (std::size_t i = 36; i < 48; ++i) EXPECT_EQ(bytes[i], std::byte{0});
}

TEST(PackParamsUniform, MissingAndMismatchedValuesCountAsZero) {
  const auto options = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"});
  const std::vector<PluginParam> params = {
      param({PluginParamKind::Double{0.25, 1, 0.5}}),
      param({PluginParamKind::Bool{true}}),
      param({PluginParamKind::Choice{options, 1}}),
      param({PluginParamKind::Pan{1}}),
      param({PluginParamKind::Seed{}}),
  };
  const std::vector<ParamValue> values = {VectorValue{1, 1}, 3};  // the rest missing
  const auto bytes = pack_params_uniform(params, values);
  // The vector counts as 0 and is raised to the minimum 0.25; the default 0.5 plays no part.
  EXPECT_EQ(f32(bytes, 0), 0.25f);
  EXPECT_EQ(word(bytes, 4), 0u);
  EXPECT_EQ(word(bytes, 8), 0u);
  EXPECT_EQ(f32(bytes, 16), 0.0f);
  EXPECT_EQ(f32(bytes, 20), 0.0f);
  EXPECT_EQ(word(bytes, 24), 0u);
}

}  // namespace
}  // namespace kyr_plugins
