/*
 * Checks the comparison of effect values and the return of saved pixels to a layer. The first test
 * works on plain values; the second builds a small document with one raster and one text layer and
 * restores into both.
 */
#include "app/panels/panel_support.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kyr_doc/document.hpp"

namespace brelva {
namespace {

using kyr_effects::ParamValue;

TEST(EffectOptionValueEq, NumbersCompareAsNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(effect_option_value_eq(ParamValue{nan}, ParamValue{nan}));
  EXPECT_TRUE(effect_option_value_eq(ParamValue{-0.0}, ParamValue{0.0}));
  // Equal numbers of different kinds are still different values: the integer 1 is not the double
  // 1.0.
  EXPECT_FALSE(effect_option_value_eq(ParamValue{std::int32_t{1}}, ParamValue{1.0}));
  EXPECT_TRUE(effect_option_value_eq(ParamValue{std::int32_t{3}}, ParamValue{std::int32_t{3}}));
  kyr_effects::CurvesConfig luminosity, rgb;
  rgb.mode = kyr_effects::CurveMode::Rgb;
  EXPECT_FALSE(effect_option_value_eq(ParamValue{luminosity}, ParamValue{rgb}));
  kyr_effects::LevelsConfig levels, gamma_nan;
  // A single NaN inside a configuration is enough to make it unequal to itself.
  gamma_nan.gamma[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(effect_option_value_eq(ParamValue{levels}, ParamValue{levels}));
  EXPECT_FALSE(effect_option_value_eq(ParamValue{gamma_nan}, ParamValue{gamma_nan}));
}

TEST(RestoreLayerSnapshot, PixelsGoBackIntoTheirRasterLayerOnly) {
  kyr_doc::Document document(4, 4);
  // The copy starts as the raster layer and then has its content replaced, giving a parametric
  // layer at index 1 to refuse the pixels.
  kyr_doc::Layer text = document.layers[0];
  text.content = kyr_doc::Layer::Text{{}, kyr_core::Surface(4, 4), {}, 0, false};
  document.insert_layer(1, text);
  const kyr_core::Surface red = kyr_core::Surface::filled(4, 4, {0, 0, 255, 255});
  const std::string name = document.layers[0].properties.name;
  restore_layer_snapshot({0, LayerSnapshot::Pixels{red}}, document.layers);
  EXPECT_EQ(document.layers[0].content_surface(), red);
  EXPECT_EQ(document.layers[0].properties.name, name);
  // The death check runs the statement in a child process, so the document here is unchanged for
  // the next check.
  EXPECT_DEATH(restore_layer_snapshot({1, LayerSnapshot::Pixels{red}}, document.layers),
               "only raster layers take pixels");
  EXPECT_DEATH(restore_layer_snapshot({0, LayerSnapshot::Pixels{kyr_core::Surface(2, 2)}}, document.layers),
               "layer surfaces keep the document size");
}

}  // namespace
}  // namespace brelva
