// Rulers, selection outline and start screen geometry.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/canvas/ruler_scale.hpp"
#include "app/canvas/scroll_bar.hpp"
#include "app/canvas/selection_outline.hpp"
#include "app/start_screen_layout.hpp"

namespace brelva {
namespace {

using kyr_settings::LengthUnit;

TEST(Rulers, StepsFollowTheOneTwoFiveSeries) {
  struct Case {
    LengthUnit unit;
    double dpi, zoom, major, minor;
  };
  // At 96 points per inch and zoom 4 the scale is 384: 0.1 spans 38.4 points, too few, and 0.2
  // spans 76.8. In the last case no step reaches 60 points, so it checks the 1e10 fallback and its
  // half.
  for (const Case& c :
       {Case{LengthUnit::Pixels, 96, 1, 100, 20}, Case{LengthUnit::Pixels, 96, 32, 2, 0.4},
        Case{LengthUnit::Inches, 96, 1, 1, 0.2}, Case{LengthUnit::Inches, 96, 4, 0.2, 0.04},
        Case{LengthUnit::Centimeters, 254, 1, 1, 0.2}, Case{LengthUnit::Pixels, 96, 1e-12, 1e10, 5e9}}) {
    const RulerSteps steps = ruler_steps(ruler_points_per_unit(c.unit, c.dpi) * c.zoom);
    EXPECT_NEAR(steps.major, c.major, c.major * 1e-9) << c.zoom;
    EXPECT_NEAR(steps.minor, c.minor, c.minor * 1e-9) << c.zoom;
  }
  EXPECT_EQ(ruler_label(-100.0), "-100");
  EXPECT_EQ(ruler_label(0.0), "0");
  EXPECT_EQ(ruler_label(0.4), "0.4");
  EXPECT_EQ(ruler_label(1.5), "1.5");
  // The double nearest 0.05 lies slightly above it, so one decimal rounds up.
  EXPECT_EQ(ruler_label(0.05), "0.1");
}

TEST(SelectionOutline, TracesPixelEdgesAndClosesAlongTheImageEdge) {
  // A 2 × 1 selection at (1, 1) inside a 4 × 3 mask.
  const kyr_core::Mask inner = kyr_core::Mask::from_rect(4, 3, {1, 1, 2, 1});
  EXPECT_EQ(selection_outline(inner),
            (std::vector<OutlineSegment>{{1, 1, 3, 1}, {1, 2, 3, 2}, {1, 1, 1, 2}, {3, 1, 3, 2}}));
  const kyr_core::Mask all = kyr_core::Mask::from_rect(4, 3, {0, 0, 4, 3});
  EXPECT_EQ(selection_outline(all),
            (std::vector<OutlineSegment>{{0, 0, 4, 0}, {0, 3, 4, 3}, {0, 0, 0, 3}, {4, 0, 4, 3}}));
  EXPECT_TRUE(selection_outline(kyr_core::Mask(4, 3)).empty());
  // A 4 × 4 frame round a 2 × 2 hole: rows alike, then a row like one further up.
  kyr_core::Mask ring = kyr_core::Mask::from_rect(4, 4, {0, 0, 4, 4});
  for (std::uint32_t y = 1; y < 3; ++y) std::ranges::fill(ring.row_mut(y).subspan(1, 2), std::uint8_t{0});
  // Row 2 equals row 1 and is skipped, yet the vertical runs at x 1 and 3 stay open across it and
  // end at 3. Row 3 looks like row 0 but differs from row 2, so it must still close the hole.
  EXPECT_EQ(selection_outline(ring), (std::vector<OutlineSegment>{{0, 0, 4, 0},
                                                                  {1, 1, 3, 1},
                                                                  {1, 3, 3, 3},
                                                                  {0, 4, 4, 4},
                                                                  {0, 0, 0, 4},
                                                                  {1, 1, 1, 3},
                                                                  {3, 1, 3, 3},
                                                                  {4, 0, 4, 4}}));
}

TEST(StartScreen, TheBlockIsCentredClampedAndKeptBelowTheTop) {
  // The block stays 320 wide even where the area has only 300.
  const kyr_core::RectF narrow = start_screen_block({0, 0, 300, 800}, 0);
  EXPECT_EQ(narrow.width(), 320.0f);
  EXPECT_EQ(narrow.height(), 150.0f);
  EXPECT_EQ(start_screen_block({0, 0, 2000, 800}, 3).width(), 1040.0f);
  EXPECT_EQ(start_screen_block({0, 0, 2000, 800}, 3).top, 400.0f - 158.0f);
  // The case above implies a height of 316. Centring that here would put the top at 200 - 158 =
  // 42, above the area, so the block is held 24 points below the area's top.
  EXPECT_EQ(start_screen_block({0, 100, 800, 300}, 3).top, 124.0f);
  // Both widths fit entries of 136 points with 10 between them: 1360 + 90 = 1450.
  EXPECT_EQ(recent_row_width(10), 1450.0f);
  EXPECT_EQ(recent_row_width(1), 136.0f);
  // Both sizes are the largest of their shape within 120 by 78: the first is doubled until its
  // width fills, the second shrunk until its height does.
  EXPECT_EQ(recent_thumbnail_size(60, 30), (kyr_core::PointF{120, 60}));
  EXPECT_EQ(recent_thumbnail_size(400, 400), (kyr_core::PointF{78, 78}));
}

TEST(StartScreen, FoldersInsideHomeStartWithATilde) {
  const std::filesystem::path home = "/home/ann";
  EXPECT_EQ(recent_file_name("/home/ann/Pictures/a.png"), "a.png");
  EXPECT_EQ(recent_folder_text("/home/ann/Pictures/Trips/a.png", home), "~/Pictures/Trips");
  EXPECT_EQ(recent_folder_text("/home/ann/a.png", home), "~/");
  EXPECT_EQ(recent_folder_text("/mnt/disk/a.png", home), "/mnt/disk");
  EXPECT_EQ(recent_folder_text("/home/ann/Pictures/a.png", std::nullopt), "/home/ann/Pictures");
  // Sharing the first letters of the home path is not enough; whole folder names have to match.
  EXPECT_EQ(recent_folder_text("/home/annex/a.png", home), "/home/annex");
  EXPECT_EQ(recent_file_name("/home/ann/.."), "/home/ann/..");
}

}  // namespace
}  // namespace brelva

namespace brelva {
namespace {

TEST(ScrollBars, ShownOnlyForContentLargerThanTheCanvasWithAThumbOfAtLeast24Points) {
  // 0.4 points of overflow is within the half point of tolerance.
  EXPECT_FALSE(scroll_thumb(789, 0, 800, -10, 800.4f));
  // The ratio is 789 / 1600, so the thumb takes half the track, and a canvas 800 points into the
  // content puts it at the end.
  const auto half = scroll_thumb(789, 0, 800, -800, 1600);
  ASSERT_TRUE(half);
  EXPECT_FLOAT_EQ(half->length, 394.5f);
  EXPECT_FLOAT_EQ(half->offset, 394.5f);
  const auto huge = scroll_thumb(789, 0, 800, 0, 800000);
  ASSERT_TRUE(huge);
  // By ratio alone the thumb would be 0.789 points long.
  EXPECT_EQ(huge->length, 24.0f);
  EXPECT_EQ(huge->offset, 0.0f);
  EXPECT_FALSE(scroll_thumb(20, 0, 800, 0, 1600));
}

TEST(ScrollBars, LieAlongTheBottomAndRightEdgesWithTheThumbWhereTheCanvasIs) {
  using kyr_core::RectF;
  // 800 × 600 at 288 % on a 916 × 702 canvas, scrolled to the image's left and 100 points down.
  const RectF canvas{84, 93, 1000, 795};
  // The image is 800 × 2.88 = 2304 by 600 × 2.88 = 1728, and its top sits 100 above the canvas's
  // 93.
  const RectF image{84, -7, 84 + 2304, -7 + 1728};
  const auto bars = scroll_bars_of(canvas, image);
  ASSERT_TRUE(bars[0] && bars[1]);
  // Tracks 3 points in from the edges and 14 short of the far corner.
  EXPECT_EQ(bars[0]->track, (RectF{87, 784, 986, 792}));
  EXPECT_EQ(bars[1]->track, (RectF{989, 96, 997, 781}));
  // The track is 986 - 87 = 899 long; the vertical one is 781 - 96 = 685.
  EXPECT_FLOAT_EQ(bars[0]->ratio, 899.0f / 2304);
  EXPECT_EQ(bars[0]->thumb.left, 87.0f);
  EXPECT_FLOAT_EQ(bars[0]->thumb.right, 87 + 916 * 899.0f / 2304);
  EXPECT_FLOAT_EQ(bars[1]->thumb.top, 96 + 100 * 685.0f / 1728);
  EXPECT_FLOAT_EQ(bars[1]->thumb.bottom - bars[1]->thumb.top, 702 * 685.0f / 1728);
  EXPECT_EQ(bars[1]->thumb.left, 989.0f);
  EXPECT_EQ(bars[1]->thumb.right, 997.0f);

  // Only the axis that overflows gets a bar.
  const auto wide = scroll_bars_of(canvas, {0, 200, 3000, 600});
  EXPECT_TRUE(wide[0]);
  // 400 points of height fit in 702.
  EXPECT_FALSE(wide[1]);
  const auto fits = scroll_bars_of(canvas, {100, 100, 900, 700});
  EXPECT_FALSE(fits[0] || fits[1]);
}

}  // namespace
}  // namespace brelva
