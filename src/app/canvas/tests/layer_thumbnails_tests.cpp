#include "app/canvas/layer_thumbnails.hpp"

#include <gtest/gtest.h>

#include "kyr_core/parallel.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/tests/shell_frames.hpp"

namespace brelva {
namespace {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

class CountingTexture final : public TileTexture {
 public:
  CountingTexture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba)
      : TileTexture(width, height), rgba(rgba.begin(), rgba.end()) {}
  std::uintptr_t handle() const override { return 1; }
  std::vector<std::uint8_t> rgba;
};

struct CountingMaker final : TileTextureMaker {
  std::vector<std::string> created;
  int replaced = 0;
  std::unique_ptr<TileTexture> create(std::string_view name, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> rgba) override {
    EXPECT_EQ(rgba.size(), std::size_t{width} * height * 4);
    created.emplace_back(name);
    return std::make_unique<CountingTexture>(width, height, rgba);
  }
  void replace(TileTexture& texture, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgba) override {
    ++replaced;
    static_cast<CountingTexture&>(texture).rgba.assign(rgba.begin(), rgba.end());
    texture.width = width;
    texture.height = height;
  }
  void replace_part(TileTexture&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::span<const std::uint8_t>) override {}
};

TEST(ThumbnailImage, SizeFitsTheBoxAndNeverEnlarges) {
  struct Case {
    std::uint32_t w, h;
    float scale;
    std::uint32_t out_w, out_h;
  };
  for (const Case& c : std::vector<Case>{{1920, 1080, 2, 80, 45},
                                         {1920, 1080, 1, 40, 23},
                                         {4000, 1000, 2, 80, 20},
                                         {10, 10, 2, 10, 10},
                                         {1000, 1, 2, 80, 1},
                                         {0, 0, 1, 1, 1}}) {
    const ThumbnailImage image = layer_thumbnail_image(Surface(c.w, c.h), thumbnail_box(c.scale));
    EXPECT_EQ(image.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(image.height, c.out_h) << c.w << "x" << c.h;
    EXPECT_EQ(image.rgba.size(), std::size_t{c.out_w} * c.out_h * 4);
  }
  EXPECT_EQ(thumbnail_box(1.5f).width, 60u);
  EXPECT_EQ(thumbnail_box(1.5f).height, 45u);
}

TEST(ThumbnailImage, AveragesByAlphaAndPremultiplies) {
  const ColorBgra red{0, 0, 255, 255};
  const auto pixel = [](const SampleGrid& grid) { return average_samples(grid).rgba; };
  EXPECT_EQ(pixel({1, 1, {red, red, red, red}}), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel({1, 1, {red, {}, {}, red}}), (std::vector<std::uint8_t>{127, 0, 0, 127}));
  const ColorBgra faint{9, 9, 9, 1};
  EXPECT_EQ(pixel({1, 1, {faint, faint, faint, {}}}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // A 2 × 1 surface into a 1 × 1 box samples columns 0 and 1 of row 0.
  Surface two(4, 2);
  two.pixels_mut()[0] = red;
  two.pixels_mut()[2] = red;
  const SampleGrid grid = thumbnail_samples(two, {2, 1});
  ASSERT_EQ(grid.width, 2u);
  ASSERT_EQ(grid.height, 1u);
  EXPECT_EQ(grid.samples[0], red);          // column trunc(0.25 / 2 × 4) = 0, row 0
  EXPECT_EQ(grid.samples[1], ColorBgra{});  // column trunc(0.75 / 2 × 4) = 1
  EXPECT_EQ(grid.samples[2], red);          // column trunc(1.25 / 2 × 4) = 2
  EXPECT_EQ(grid.samples[4], ColorBgra{});  // row trunc(0.75 × 2) = 1 of column 0
  two.pixels_mut()[4] = red;
  two.pixels_mut()[5] = red;
  EXPECT_EQ(average_samples(thumbnail_samples(two, {2, 1})).rgba[3], 191);  // three of four samples opaque
}

// A layer being painted has only the samples in its changed part taken
// again: the grid must equal one taken whole, wherever the change lies.
TEST(ThumbnailImage, SamplesTakenAgainInTheChangedPartEqualThoseTakenWhole) {
  Surface surface(1000, 700);
  for (std::uint32_t y = 0; y < surface.height(); ++y)
    for (std::uint32_t x = 0; x < surface.width(); ++x)
      surface.row_mut(y)[x] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255};
  const ThumbnailBox box{40, 30};
  struct Case {
    const char* name;
    RectI changed;
  };
  const Case cases[] = {
      {"a dab inside", {480, 300, 9, 9}},
      {"a dab between sample places", {1, 1, 4, 4}},
      {"across the bottom right corner", {990, 690, 40, 40}},
      {"a line across the whole width", {-5, 350, 1100, 2}},
      {"everything", {0, 0, 1000, 700}},
      {"nothing", {}},
  };
  std::uint8_t shade = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleGrid grid = thumbnail_samples(surface, box);
    shade += 40;
    const RectI inside = intersect(c.changed, RectI{0, 0, surface.width(), surface.height()});
    for (std::int32_t y = inside.y; y < inside.bottom(); ++y)
      for (std::int32_t x = inside.x; x < inside.right(); ++x)
        surface.row_mut(static_cast<std::uint32_t>(y))[static_cast<std::size_t>(x)] = {shade, shade, shade, shade};
    update_thumbnail_samples(grid, surface, box, c.changed);
    EXPECT_EQ(grid.samples, thumbnail_samples(surface, box).samples);
  }
  // Samples of another size, at another scale: taken whole.
  SampleGrid small = thumbnail_samples(surface, {20, 15});
  update_thumbnail_samples(small, surface, box, {0, 0, 1, 1});
  EXPECT_EQ(small.width, 40u);
  EXPECT_EQ(small.samples, thumbnail_samples(surface, box).samples);
}

struct LayerThumbnailsTest : ::testing::Test {
  DocumentWindow window{"w", kyr_doc::Document(64, 48)};
  CountingMaker maker;
  double now = 100.0;

  void SetUp() override {
    window.document.insert_layer(1, window.document.layers[0]);
    window.document.layers[1].mask = kyr_doc::LayerMask::from_bytes(64, 48, std::vector<std::uint8_t>(64 * 48, 200));
    window.document.insert_layer(2, window.document.layers[0]);
  }
  // Refreshes until the started build has landed.
  ThumbnailRefresh refresh_until_done() { return testing::build_layer_thumbnails(window, now, 1.0f, &maker); }
  LayerThumbnailCache& cache() { return *window.thumbnails.layers; }
};

TEST_F(LayerThumbnailsTest, MadeOncePerRevisionAndOnlyForChangedLayers) {
  EXPECT_EQ(refresh_until_done(), ThumbnailRefresh::Started);
  std::sort(maker.created.begin(), maker.created.end());
  EXPECT_EQ(maker.created,
            (std::vector<std::string>{"layer-thumb-0", "layer-thumb-1", "layer-thumb-2", "mask-thumb-1"}));
  EXPECT_EQ(cache().images_made, 4u);
  ASSERT_EQ(cache().mask_textures.size(), 3u);
  EXPECT_FALSE(cache().mask_textures[0]);
  EXPECT_EQ(cache().layer_textures[0]->width, 40u);
  EXPECT_EQ(cache().layer_textures[0]->height, 30u);

  // The same revision: nothing is made again, however often it is asked.
  now += 1.0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(refresh_until_done(), ThumbnailRefresh::UpToDate);
  EXPECT_EQ(cache().images_made, 4u);

  // Painting on layer 1: only its picture and its mask's, updated in place,
  // from the samples it had and those of the part painted.
  Surface& painted = *window.document.pixel_target(1, false);
  for (std::uint32_t y = 20; y < 30; ++y) std::ranges::fill(painted.row_mut(y).subspan(30, 12), ColorBgra{1, 2, 3, 255});
  window.mark_layer_dirty(1, {30, 20, 12, 10});
  EXPECT_EQ(refresh_until_done(), ThumbnailRefresh::Started);
  ASSERT_TRUE(cache().layer_samples.at(1));
  EXPECT_EQ(cache().layer_samples[1]->samples, thumbnail_samples(painted, {40, 30}).samples);
  EXPECT_NE(cache().layer_samples[1]->samples, cache().layer_samples[0]->samples);
  EXPECT_EQ(cache().images_made, 6u);
  EXPECT_EQ(maker.created.size(), 4u);
  EXPECT_EQ(maker.replaced, 2);

  // Within 0.25 seconds of that build another change waits for the rest.
  window.mark_layer_dirty(2, {0, 0, 4, 4});
  now += 0.1;
  const ThumbnailRefreshResult throttled = refresh_layer_thumbnails(window, now, 1.0f, &maker, nullptr);
  EXPECT_EQ(throttled.outcome, ThumbnailRefresh::Throttled);
  EXPECT_NEAR(throttled.wait, 0.15, 1e-9);
  now += 0.15;
  EXPECT_EQ(refresh_until_done(), ThumbnailRefresh::Started);
  EXPECT_EQ(cache().images_made, 7u);  // layer 2 has no mask: its entry stays absent
}

TEST_F(LayerThumbnailsTest, ANewLayerOrScaleRebuildsEverythingAtOnce) {
  refresh_until_done();
  window.document.insert_layer(3, window.document.layers[0]);
  window.mark_changed(ChangeScope::whole());
  now += 0.01;  // no throttling when the shape changed
  EXPECT_EQ(refresh_until_done(), ThumbnailRefresh::Started);
  EXPECT_EQ(cache().images_made, 4u + 5u);
  EXPECT_EQ(maker.created.back(), "layer-thumb-3");

  const ThumbnailRefresh scaled = refresh_layer_thumbnails(window, now, 2.0f, &maker, nullptr).outcome;
  EXPECT_EQ(scaled, ThumbnailRefresh::Started);
}

TEST_F(LayerThumbnailsTest, ChangesDuringABuildAreMadeByTheNext) {
  EXPECT_EQ(refresh_layer_thumbnails(window, now, 1.0f, &maker, nullptr).outcome, ThumbnailRefresh::Started);
  window.mark_layer_dirty(0, {0, 0, 4, 4});
  now += 1.0;
  // The frame that takes the first build in starts the next for the change.
  EXPECT_EQ(testing::layer_thumbnails_after_build(window, now, 1.0f, &maker), ThumbnailRefresh::Started);
  refresh_until_done();
  EXPECT_EQ(refresh_until_done(), ThumbnailRefresh::UpToDate);
  EXPECT_EQ(cache().images_made, 4u + 1u);  // layer 0; its mask entry stays absent
  EXPECT_EQ(cache().revision, window.pixel_revision);
}

TEST_F(LayerThumbnailsTest, ABuildOfManyLayersStartsInOneFrameAndPicturesThemAsTheyWereThen) {
  while (window.document.layers.size() < 24) window.document.insert_layer(0, window.document.layers[0]);
  window.mark_changed(ChangeScope::whole());
  const auto first_pixel = [&](std::size_t layer) {
    const auto& texture = static_cast<const CountingTexture&>(*cache().layer_textures.at(layer));
    return std::vector<std::uint8_t>(texture.rgba.begin(), texture.rgba.begin() + 4);
  };
  const std::vector<std::uint8_t> white{255, 255, 255, 255}, red{255, 0, 0, 255};
  // Every layer is handed over at once: no frame samples pixels.
  EXPECT_EQ(refresh_layer_thumbnails(window, now, 1.0f, &maker, nullptr).outcome, ThumbnailRefresh::Started);
  // Painting the whole bottom layer red while the job runs: the pictures show
  // the layers as they were when the build started; the next build shows the paint.
  kyr_core::Surface& bottom = *window.document.pixel_target(0, false);
  for (std::uint32_t y = 0; y < bottom.height(); ++y) std::ranges::fill(bottom.row_mut(y), ColorBgra{0, 0, 255, 255});
  window.mark_layer_dirty(0, {0, 0, 64, 48});
  ASSERT_TRUE(testing::layer_thumbnails_after_build(window, now, 1.0f, &maker));
  EXPECT_EQ(cache().images_made, window.document.layers.size() + 1);  // and the one mask
  EXPECT_EQ(first_pixel(0), white);
  now += 1.0;
  EXPECT_EQ(refresh_until_done(), ThumbnailRefresh::Started);
  EXPECT_EQ(first_pixel(0), red);
  EXPECT_EQ(first_pixel(1), white);
  EXPECT_EQ(bottom.at(0, 0), (ColorBgra{0, 0, 255, 255}));
}

TEST_F(LayerThumbnailsTest, PaintingRightAfterABuildStartsCopiesNoLayer) {
  refresh_until_done();
  // A stroke on layer 1: its build starts, and the next dab lands at once,
  // long before a job could have finished with a copy of the layer.
  kyr_core::Surface& layer = *window.document.pixel_target(1, false);
  layer.row_mut(1)[0] = {0, 0, 255, 255};  // its pixels its own, no longer those of the layer it was copied from
  window.mark_layer_dirty(1, {0, 0, 4, 4});
  now += 1.0;
  EXPECT_EQ(refresh_layer_thumbnails(window, now, 1.0f, &maker, nullptr).outcome, ThumbnailRefresh::Started);
  const ColorBgra* pixels = std::as_const(layer).pixels().data();
  layer.row_mut(0)[0] = {0, 0, 255, 255};
  EXPECT_EQ(std::as_const(layer).pixels().data(), pixels);
  refresh_until_done();
  EXPECT_EQ(cache().images_made, 6u);
}

TEST_F(LayerThumbnailsTest, WithoutAToolkitThePicturesAreStillTracked) {
  EXPECT_EQ(testing::build_layer_thumbnails(window, now, 1.0f, nullptr), ThumbnailRefresh::Started);
  EXPECT_EQ(cache().layer_textures.size(), 3u);
  EXPECT_FALSE(cache().layer_textures[0]);
}

}  // namespace
}  // namespace brelva
