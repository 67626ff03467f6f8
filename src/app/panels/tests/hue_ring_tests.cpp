#include "app/panels/hue_ring.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brelva {
namespace {

using kyr_core::PointF;

// The selector of the palette's default size, centred at (200, 200).
const HueRing ring{{200.0f, 200.0f}, 70.0f};

TEST(HueRing, RingWidthIsClamped) {
  EXPECT_FLOAT_EQ((HueRing{{}, 40.0f}.ring_width()), 8.0f);
  EXPECT_FLOAT_EQ((HueRing{{}, 70.0f}.ring_width()), 12.6f);
  EXPECT_FLOAT_EQ((HueRing{{}, 100.0f}.ring_width()), 16.0f);
  EXPECT_FLOAT_EQ(ring.triangle_radius(), 70.0f - 12.6f - 3.0f);
}

TEST(HueRing, HueAndPositionMapBothWays) {
  struct Case {
    float hue;
    PointF point;  // on the ring's middle circle
  };
  const float mid = 70.0f - 6.3f;
  const Case cases[] = {
      {0.0f, {200.0f, 200.0f - mid}},    // top
      {90.0f, {200.0f + mid, 200.0f}},   // right
      {180.0f, {200.0f, 200.0f + mid}},  // bottom
      {270.0f, {200.0f - mid, 200.0f}},  // left
  };
  for (const Case& c : cases) {
    const PointF p = hue_position(ring, c.hue, mid);
    EXPECT_NEAR(p.x, c.point.x, 1e-3f) << c.hue;
    EXPECT_NEAR(p.y, c.point.y, 1e-3f) << c.hue;
    EXPECT_NEAR(std::fmod(hue_at(ring, c.point), 360.0f), c.hue, 1e-3f) << c.hue;
  }
  EXPECT_NEAR(hue_at(ring, {200.0f - 1.0f, 200.0f - 1.0f}), 315.0f, 1e-3f);
}

TEST(HueRing, TriangleCornersAndEdgesGiveSaturationAndValue) {
  const HueTriangle t = hue_triangle(ring, 0.0f);
  // Pure hue at the top, white 120° on, black 240° on (clockwise on screen).
  EXPECT_NEAR(t.hue.x, 200.0f, 1e-3f);
  EXPECT_NEAR(t.hue.y, 200.0f - ring.triangle_radius(), 1e-3f);
  EXPECT_GT(t.white.x, 200.0f);
  EXPECT_LT(t.black.x, 200.0f);
  struct Case {
    PointF point;
    float saturation, value;
  };
  const PointF mid_hw{(t.hue.x + t.white.x) / 2, (t.hue.y + t.white.y) / 2};
  const Case cases[] = {
      {t.hue, 1.0f, 1.0f},
      {t.white, 0.0f, 1.0f},
      {t.black, 0.0f, 0.0f},
      {mid_hw, 0.5f, 1.0f},
      // Far outside beyond the white corner: clamped onto it.
      {{t.white.x + 50.0f, t.white.y + 30.0f}, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const auto [s, v] = saturation_value_at(t, c.point);
    EXPECT_NEAR(s, c.saturation, 1e-4f);
    EXPECT_NEAR(v, c.value, 1e-4f);
  }
  for (const auto& [s, v] : {std::pair{0.3f, 0.8f}, std::pair{1.0f, 0.5f}, std::pair{0.75f, 0.25f}}) {
    const auto [s2, v2] = saturation_value_at(t, saturation_value_position(t, s, v));
    EXPECT_NEAR(s2, s, 1e-4f);
    EXPECT_NEAR(v2, v, 1e-4f);
  }
}

TEST(HueRing, ThePressOriginChoosesThePart) {
  const float t = ring.triangle_radius(), inner = 70.0f - ring.ring_width();
  struct Case {
    float distance;
    HueRingPart part;
  };
  const Case cases[] = {{t + 0.99f, HueRingPart::Triangle},
                        {inner - 1.49f, HueRingPart::Ring},
                        {t + 1.2f, HueRingPart::Neither},
                        {0.0f, HueRingPart::Triangle},
                        {75.0f, HueRingPart::Ring}};
  for (const Case& c : cases) EXPECT_EQ(hue_ring_part(ring, {200.0f + c.distance, 200.0f}), c.part) << c.distance;
}

TEST(HueRing, DragsKeepTheirPartAndAlpha) {
  const Hsva red{0.0f, 1.0f, 1.0f, 128};
  // From the ring across the centre to the left: the hue turns to 270.
  const auto turned = hue_ring_drag(ring, red, {270.0f - 6.0f, 200.0f}, {150.0f, 201.0f - 1.0f});
  ASSERT_TRUE(turned);
  EXPECT_NEAR(turned->hue, 270.0f, 1.5f);
  EXPECT_EQ(turned->alpha, 128);
  EXPECT_FLOAT_EQ(turned->saturation, 1.0f);
  // From the triangle out across the ring: the hue stays, the marker clamps to the edge.
  const auto edge = hue_ring_drag(ring, red, {200.0f, 200.0f}, {200.0f, 20.0f});
  ASSERT_TRUE(edge);
  EXPECT_FLOAT_EQ(edge->hue, 0.0f);
  EXPECT_NEAR(edge->value, 1.0f, 1e-4f);
  EXPECT_FALSE(hue_ring_drag(ring, red, {200.0f + ring.triangle_radius() + 1.2f, 200.0f}, {200.0f, 200.0f}));
}

TEST(HueRing, ShownColourKeepsTheHueOfGreys) {
  EXPECT_NEAR(argb_to_hsva(0xFF00FF00).hue, 120.0f, 1e-4f);
  EXPECT_NEAR(argb_to_hsva(0xFF0000FF).hue, 240.0f, 1e-4f);
  EXPECT_NEAR(argb_to_hsva(0xFFFF00FF).hue, 300.0f, 1e-4f);
  const Hsva stored_red{0.0f, 0.4f, 0.5f, 255};
  const Hsva stored_green{120.0f, 0.0f, 0.5f, 255};
  // Mid grey after red was shown: the hue stays red, the marker on the white–black edge.
  const Hsva grey = shown_hsva(0xFF808080, stored_green);
  EXPECT_FLOAT_EQ(grey.hue, 120.0f);
  EXPECT_FLOAT_EQ(grey.saturation, 0.0f);
  // The stored values stand while they still make the colour.
  const Hsva white{200.0f, 0.0f, 1.0f, 255};
  EXPECT_EQ(shown_hsva(hsva_to_argb(white), white).hue, 200.0f);
  // A colour changed elsewhere shows its own values.
  EXPECT_NEAR(shown_hsva(0xFF0000FF, stored_red).hue, 240.0f, 1e-4f);
  EXPECT_EQ(shown_hsva(0x400000FF, std::nullopt).alpha, 0x40);
}

}  // namespace
}  // namespace brelva
