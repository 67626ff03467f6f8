/*
 * Pins down the numbers of the popup palette: rotation snapping, ring radii, placement, preset
 * choice, brush slots and recent-colour order. Each test builds its own settings, presets or
 * environment, so none depends on another having run. Expected values are written out, which means
 * a changed margin or ring width in the model has to be changed here too.
 */
#include "app/panels/popup_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace brelva {
namespace {

using kyr_brush::BrushPreset;
using kyr_core::ColorBgra;
using kyr_core::PointF;
using kyr_tools::ToolKind;

BrushPreset preset(std::string name, float size = 10.0f) {
  BrushPreset p;
  p.name = std::move(name);
  p.size = size;
  return p;
}

TEST(PopupRotation, SnapsNearQuarterHoursAndWraps) {
  // 17 and 184 lie within 4° of a multiple of 15 and snap; 20, 186 and 350 lie 5° or more away and
  // are only wrapped. The last case snaps to 360 before wrapping to 0.
  const std::pair<float, float> cases[] = {{17.0f, 15.0f},   {20.0f, 20.0f},    {184.0f, 180.0f},
                                           {186.0f, -174.0f}, {350.0f, -10.0f}, {359.995f, 0.0f}};
  for (const auto& [angle, rotation] : cases) EXPECT_NEAR(snapped_view_rotation(angle), rotation, 1e-3f) << angle;
  // Straight right of the centre is 90° clockwise from up.
  EXPECT_NEAR(popup_pointer_angle({0, 0}, {10, 0}), std::numbers::pi_v<float> / 2, 1e-5f);
  EXPECT_NEAR(popup_pointer_angle({0, 0}, {-10, 0}), 1.5f * std::numbers::pi_v<float>, 1e-5f);
}

TEST(PopupGeometry, RingsFollowTheSettings) {
  kyr_settings::PopupSettings settings;
  PopupGeometry g = popup_geometry({500, 400}, settings);
  // These follow from the default settings: 192.5 − 18 = 174.5 for the rotation ring, 70 + 3 = 73
  // and 73 + 20 = 93 for the recent ring.
  EXPECT_FLOAT_EQ(g.radius, 192.5f);
  EXPECT_FLOAT_EQ(g.selector_radius, 70.0f);
  EXPECT_FLOAT_EQ(g.rotation_inner, 174.5f);
  EXPECT_FLOAT_EQ(g.recent_inner, 73.0f);
  EXPECT_FLOAT_EQ(g.recent_outer, 93.0f);
  settings.show_recent = false;
  settings.show_rotation = false;
  // Half of 400 is 200, above the cap of 115.5, so the cap decides.
  settings.selector_size = 400.0f;
  g = popup_geometry({500, 400}, settings);
  // The preset ring spans from S + 3 to R; the selector is held to 0.6 R.
  EXPECT_FLOAT_EQ(g.selector_radius, 0.6f * 192.5f);
  EXPECT_FLOAT_EQ(g.recent_outer, g.selector_radius + 3.0f);
  EXPECT_FLOAT_EQ(g.rotation_inner, g.radius);
}

TEST(PopupPlacement, HeldInsideTheCanvas) {
  const kyr_core::RectF canvas{100, 50, 1100, 850};
  // The near corner is held at 100 + 192.5 + 20 and 50 + 192.5 + 20; the far corner below at 1100
  // − 212.5 and 850 − 192.5 − 56.
  EXPECT_EQ(clamp_popup_center({110, 60}, canvas, 192.5f), (PointF{312.5f, 262.5f}));
  EXPECT_EQ(clamp_popup_center({1100, 850}, canvas, 192.5f), (PointF{887.5f, 601.5f}));
  // Too narrow: centred horizontally; too low: 18 points above the middle.
  const kyr_core::RectF small{0, 0, 300, 300};
  // Both ranges are inverted here: 212.5 to 87.5 across has its middle at 150, and 212.5 to 51.5
  // down has it at 132.
  EXPECT_EQ(clamp_popup_center({10, 10}, small, 192.5f), (PointF{150.0f, 132.0f}));
}

TEST(PopupPresets, UserPresetsFirstInTagOrderUpToTheLimit) {
  const std::vector<BrushPreset> user{preset("Ink", 3.0f), preset("Soft")};
  const std::vector<BrushPreset> builtin{preset("Ink", 9.0f), preset("Chalk"), preset("Pencil")};
  kyr_settings::BrushTags tags;
  tags.tags["Favorites"] = {"Chalk", "Missing", "Ink", "Pencil", "Soft"};
  tags.popup_tag = "Favorites";
  // "Missing" takes no place in the limit of three, so Pencil still gets in and Soft is the one
  // left out.
  const auto found = popup_presets(user, builtin, tags, 3);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0]->name, "Chalk");
  // Comparing addresses also proves that the list refers to the caller's preset and not to a copy.
  EXPECT_EQ(found[1], &user[0]);  // the user's Ink, not the built-in one
  EXPECT_EQ(found[2]->name, "Pencil");
  EXPECT_TRUE(popup_presets(user, builtin, tags, 0).empty());
  tags.popup_tag = "favorites";  // the key is case-sensitive
  EXPECT_TRUE(popup_presets(user, builtin, tags, 10).empty());
}

TEST(PopupPresets, PickingFillsTheToolsSlotAndThePenWidth) {
  kyr_tools::Environment env;
  // 800 and 0.5 lie on either side of the pen width's range, so the two picks reach both ends of
  // the clamp.
  apply_brush_preset(env, ToolKind::Eraser, preset("Big", 800.0f));
  EXPECT_EQ(env.brushes.erase.name, "Big");
  EXPECT_FLOAT_EQ(env.pen_width, 500.0f);
  apply_brush_preset(env, ToolKind::Smudge, preset("Tiny", 0.5f));
  EXPECT_EQ(env.brushes.smudge.name, "Tiny");
  EXPECT_FLOAT_EQ(env.pen_width, 1.0f);
  // For a tool that doesn't paint, the two lookups differ on purpose: one gives no slot, the other
  // falls back to the paint slot.
  EXPECT_EQ(painting_slot(env, ToolKind::Text), nullptr);
  EXPECT_EQ(&current_brush(env, ToolKind::Text), &env.brushes.paint);
  EXPECT_EQ(&current_brush(env, ToolKind::CloneStamp), &env.brushes.clone);
}

TEST(PopupRecent, GreysFirstDarkerFirstThenByHue) {
  const ColorBgra red{0, 0, 255, 255}, blue{255, 0, 0, 255}, dark_grey{40, 40, 40, 255}, white{255, 255, 255, 255},
      green{0, 255, 0, 255};
  const std::vector<ColorBgra> recent{blue, white, red, dark_grey, green};
  // Both greys share hue key 0, so brightness alone puts the dark one before white; the rest
  // follow at hues 0, 120 and 240.
  EXPECT_EQ(recent_ring_order(recent, kyr_settings::RecentSort::Hue),
            (std::vector<ColorBgra>{dark_grey, white, red, green, blue}));
  EXPECT_EQ(recent_ring_order(recent, kyr_settings::RecentSort::LastUsed), recent);
  // Slot 0 starts at the bottom, the others follow clockwise.
  const float pi = std::numbers::pi_v<float>;
  // The angles sit 0.01 off the slot borders so that rounding can't tip them into a neighbour. At
  // 0.01 the turned angle is just past π, half the circle, hence slot 2 of four.
  EXPECT_EQ(recent_slot_at(pi + 0.01f, 4), 0u);
  EXPECT_EQ(recent_slot_at(1.5f * pi + 0.01f, 4), 1u);
  EXPECT_EQ(recent_slot_at(0.01f, 4), 2u);
  EXPECT_EQ(recent_slot_at(pi - 0.01f, 4), 3u);
  EXPECT_EQ(displayed_color(ColorBgra{255, 255, 255, 128}), (ColorBgra{128, 128, 128, 128}));
  EXPECT_EQ(displayed_color(ColorBgra{255, 255, 255, 0}), (ColorBgra{}));
}

}  // namespace
}  // namespace brelva
