#include "app/canvas/canvas_tiles.hpp"

#include "app/canvas/canvas_tile_pages.hpp"
#include "app/canvas/canvas_tile_parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "app/commands/command_queue.hpp"
#include "app/documents/document_jobs.hpp"
#include "app/documents/image_geometry.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "app/state.hpp"
#include "app/tests/fake_toolkit.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/layer.hpp"

namespace brelva {
namespace {

using kyr_core::RectI;

// Textures in memory: records what the canvas asked of the toolkit.
class FakeTexture final : public TileTexture {
 public:
  FakeTexture(std::uint32_t w, std::uint32_t h, std::uintptr_t id) : TileTexture(w, h), id_(id) {}
  std::uintptr_t handle() const override { return id_; }

 private:
  std::uintptr_t id_;
};

struct FakeMaker final : TileTextureMaker {
  std::vector<std::string> created;
  int whole_replacements = 0;
  std::vector<RectI> parts;
  std::unique_ptr<TileTexture> create(std::string_view name, std::uint32_t w, std::uint32_t h,
                                      std::span<const std::uint8_t> rgba) override {
    EXPECT_EQ(rgba.size(), std::size_t{w} * h * 4);
    created.emplace_back(name);
    return std::make_unique<FakeTexture>(w, h, created.size());
  }
  void replace(TileTexture&, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    ++whole_replacements;
  }
  void replace_part(TileTexture&, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                    std::span<const std::uint8_t> rgba) override {
    EXPECT_EQ(rgba.size(), std::size_t{w} * h * 4);
    parts.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), w, h});
  }
};

// A window of one white layer.
DocumentWindow& blank(AppState& state, std::uint32_t w, std::uint32_t h) { return state.add_untitled_document(w, h); }

// One canvas frame's tile step over the cells given, as the canvas runs it.
TilePlan frame(DocumentWindow& window, FakeMaker& maker, const std::vector<TileCell>& visible,
               std::optional<kyr_core::PointF> focus = std::nullopt) {
  TilePlan plan = plan_tile_jobs(window.tiles, visible, window.document.width, window.document.height, focus);
  const auto uploads = render_tile_uploads(plan.jobs, window.document, shown_mask_surface(window));
  apply_tile_uploads(window.tiles, uploads, maker, window.document.width, window.document.height);
  return plan;
}

std::vector<TileCell> all_cells(const DocumentWindow& window) {
  const auto range = visible_tile_range({-5, -5, 1e6f, 1e6f}, window.document.width, window.document.height);
  return tile_grid_cells(*range, window.document.width, window.document.height);
}

TEST(CanvasTiles, TheLastColumnAndRowAreClampedToTheImage) {
  const auto cells = tile_grid_cells({0, 5, 0, 5}, 300, 200);
  EXPECT_EQ(cells, (std::vector<TileCell>{{0, 0}, {1, 0}}));
  EXPECT_EQ(tile_clamped_rect({0, 0}, 300, 200), (RectI{0, 0, 256, 200}));
  EXPECT_EQ(tile_clamped_rect({1, 0}, 300, 200), (RectI{256, 0, 44, 200}));
  EXPECT_FALSE(visible_tile_range({300, 0, 400, 100}, 300, 200));
  const auto range = visible_tile_range({255.5f, 10, 600, 20}, 300, 200);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->column0, 0u);
  EXPECT_EQ(range->column1, 1u);
}

TEST(CanvasTiles, TheCheckerboardEndsWhereTheTilesEnd) {
  // A 1920 × 1080 image at fit zoom (its bottom edge between device pixels),
  // and an 800 × 600 one at 288 % overflowing the canvas.
  struct Case {
    std::uint32_t width, height;
    float zoom;
    kyr_core::PointF origin;
  };
  const kyr_core::RectF canvas{84, 93, 1000, 795};
  for (const Case c : {Case{1920, 1080, 0.4515625f, {108, 199}}, Case{800, 600, 2.88f, {-300, -200}}}) {
    ViewTransform view;
    view.zoom = c.zoom;
    view.origin = c.origin;
    kyr_core::RectF tiles{1e9f, 1e9f, -1e9f, -1e9f};
    for (const TileCell& cell : tile_grid_cells({0, 100, 0, 100}, c.width, c.height)) {
      const kyr_core::RectF r = tile_screen_rect(view, tile_clamped_rect(cell, c.width, c.height));
      tiles = {std::min(tiles.left, r.left), std::min(tiles.top, r.top), std::max(tiles.right, r.right),
               std::max(tiles.bottom, r.bottom)};
    }
    const kyr_core::RectF shown{std::max(tiles.left, canvas.left), std::max(tiles.top, canvas.top),
                                std::min(tiles.right, canvas.right), std::min(tiles.bottom, canvas.bottom)};
    double area = 0;
    for (const CheckerQuad& quad : checker_quads(tile_screen_rect(view, {0, 0, c.width, c.height}), canvas, 256)) {
      // Never past the tiles, nor a clip rectangle's rounding away from them.
      EXPECT_GE(quad.screen.left, shown.left);
      EXPECT_GE(quad.screen.top, shown.top);
      EXPECT_LE(quad.screen.right, shown.right);
      EXPECT_LE(quad.screen.bottom, shown.bottom);
      // The texture is cut with the quad: its squares stay where they were.
      EXPECT_FLOAT_EQ((quad.uv.right - quad.uv.left) * 256, quad.screen.width());
      EXPECT_FLOAT_EQ((quad.uv.bottom - quad.uv.top) * 256, quad.screen.height());
      area += double{quad.screen.width()} * quad.screen.height();
    }
    // And under every visible part of the image.
    EXPECT_NEAR(area, double{shown.width()} * shown.height(), 1.0) << c.width;
  }
}

TEST(CanvasTiles, MarksAreClippedToTheGridAndMergedPerTile) {
  TileCache cache;
  cache.mark_tiles_dirty({-10, -10, 20, 20});
  EXPECT_EQ(cache.dirty, (std::map<TileCell, RectI>{{{0, 0}, {0, 0, 10, 10}}}));
  cache.dirty.clear();
  for (const RectI nothing : {RectI{5, 5, 0, 9}, RectI{-30, 5, 20, 9}, RectI{5, -30, 9, 20}})
    cache.mark_tiles_dirty(nothing);
  EXPECT_TRUE(cache.dirty.empty());
  cache.mark_tiles_dirty({10, 10, 5, 5});
  cache.mark_tiles_dirty({100, 100, 5, 5});
  EXPECT_EQ(cache.dirty, (std::map<TileCell, RectI>{{{0, 0}, {10, 10, 95, 95}}}));
}

TEST(CanvasTiles, ADabReuploadsOnlyThePartOfTheTilesItTouched) {
  AppState state;
  DocumentWindow& window = blank(state, 600, 600);
  FakeMaker maker;
  frame(window, maker, all_cells(window));
  EXPECT_EQ(maker.created.size(), 9u);
  EXPECT_EQ(maker.created[4], "tile-1-1");

  // A dab across the corner of four tiles.
  window.mark_layer_dirty(0, {250, 250, 10, 10});
  const TilePlan plan = frame(window, maker, all_cells(window));
  ASSERT_EQ(plan.jobs.size(), 4u);
  EXPECT_EQ(plan.jobs[0], (TileJob{{0, 0}, false, {250, 250, 6, 6}}));
  EXPECT_EQ(plan.jobs[1], (TileJob{{0, 1}, false, {250, 256, 6, 4}}));
  EXPECT_EQ(maker.parts[0], (RectI{250, 250, 6, 6}));
  EXPECT_EQ(maker.parts[3], (RectI{0, 0, 4, 4}));
  EXPECT_EQ(maker.whole_replacements, 0);
  EXPECT_TRUE(window.tiles.dirty.empty());

  // A layer move changes the whole image: every tile is replaced whole.
  window.mark_changed(ChangeScope::whole());
  EXPECT_EQ(frame(window, maker, all_cells(window)).jobs.size(), 9u);
  EXPECT_EQ(maker.whole_replacements, 9);
  EXPECT_EQ(maker.created.size(), 9u);

  // An effect marks the rectangle it changed.
  kyr_core::Surface result(20, 300);
  ASSERT_TRUE(window.apply_effect_result("Blur", {300, 100, 20, 300}, result));
  const TilePlan effect = frame(window, maker, all_cells(window));
  ASSERT_EQ(effect.jobs.size(), 2u);
  EXPECT_EQ(effect.jobs[0], (TileJob{{1, 0}, false, {300, 100, 20, 156}}));
  EXPECT_EQ(effect.jobs[1], (TileJob{{1, 1}, false, {300, 256, 20, 144}}));
}

// Which tiles the checkerboard goes under: those whose texture lets it show.
std::vector<bool> backdrops(const DocumentWindow& window) {
  std::vector<bool> out;
  for (const TileDraw& draw : tile_draws(window.tiles, all_cells(window), window.document.width, window.document.height))
    out.push_back(draw.backdrop);
  return out;
}

TEST(CanvasTiles, TheCheckerboardGoesOnlyUnderTilesThatAreNotOpaque) {
  for (const auto& [bytes, opaque] : std::vector<std::pair<std::vector<std::uint8_t>, bool>>{
           {{0, 0, 0, 255, 9, 8, 7, 255}, true}, {{255, 255, 255, 254, 0, 0, 0, 255}, false}, {{}, true}})
    EXPECT_EQ(rgba_opaque(bytes), opaque);

  AppState state;
  DocumentWindow& window = blank(state, 600, 300);
  FakeMaker maker;
  // Tiles not made yet are the flat fill, which hides the board.
  EXPECT_EQ(backdrops(window), std::vector<bool>(6, false));
  frame(window, maker, all_cells(window));
  EXPECT_EQ(backdrops(window), std::vector<bool>(6, false));

  // A clear pixel in the second tile: only its part is uploaded, and the board shows there.
  kyr_core::Surface& pixels = *window.document.layers[0].pixel_target(false);
  pixels.row_mut(10)[300] = {0, 0, 0, 0};
  window.mark_layer_dirty(0, {300, 10, 1, 1});
  ASSERT_EQ(frame(window, maker, all_cells(window)).jobs.size(), 1u);
  EXPECT_EQ(maker.whole_replacements, 0);
  EXPECT_EQ(backdrops(window), (std::vector<bool>{false, true, false, false, false, false}));
  // Painted opaque again, a part cannot tell for the rest of the tile; the
  // whole tile made again can.
  pixels.row_mut(10)[300] = {1, 2, 3, 255};
  window.mark_layer_dirty(0, {300, 10, 1, 1});
  frame(window, maker, all_cells(window));
  EXPECT_EQ(backdrops(window)[1], true);
  window.mark_changed(ChangeScope::whole());
  frame(window, maker, all_cells(window));
  EXPECT_EQ(backdrops(window), std::vector<bool>(6, false));
}

TEST(CanvasTiles, TheBudgetSpreadsWorkOverFramesWithoutLosingUpdates) {
  AppState state;
  DocumentWindow& big = blank(state, 4096, 4096);
  FakeMaker maker;
  const auto cells = all_cells(big);
  ASSERT_EQ(cells.size(), 256u);
  for (int i = 0; i < 4; ++i) {
    const TilePlan plan = frame(big, maker, cells);
    EXPECT_EQ(plan.jobs.size(), 64u);
    EXPECT_EQ(plan.deferred, i < 3);
  }
  EXPECT_EQ(maker.created.size(), 256u);

  // 100 changed tiles with textures: 64 now, the other 36 next frame.
  std::vector<TileCell> visible(cells.begin(), cells.begin() + 100);
  for (const TileCell& cell : visible)
    big.tiles.mark_tiles_dirty(
        {static_cast<std::int32_t>(cell.column * 256 + 3), static_cast<std::int32_t>(cell.row * 256 + 3), 2, 2});
  EXPECT_EQ(frame(big, maker, visible).jobs.size(), 64u);
  EXPECT_EQ(big.tiles.dirty.size(), 36u);
  const TilePlan rest = frame(big, maker, visible);
  EXPECT_EQ(rest.jobs.size(), 36u);
  EXPECT_FALSE(rest.deferred);
  EXPECT_EQ(maker.parts.size(), 100u);
}

// Textures that keep their pixels, to compare with what the image shows.
class PixelTexture final : public TileTexture {
 public:
  PixelTexture(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba)
      : TileTexture(w, h), rgba(rgba.begin(), rgba.end()) {}
  std::uintptr_t handle() const override { return 1; }
  std::vector<std::uint8_t> rgba;
};

struct PixelMaker final : TileTextureMaker {
  std::unique_ptr<TileTexture> create(std::string_view, std::uint32_t w, std::uint32_t h,
                                      std::span<const std::uint8_t> rgba) override {
    return std::make_unique<PixelTexture>(w, h, rgba);
  }
  void replace(TileTexture& texture, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) override {
    static_cast<PixelTexture&>(texture).rgba.assign(rgba.begin(), rgba.end());
    texture.width = w;
    texture.height = h;
  }
  void replace_part(TileTexture& texture, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                    std::span<const std::uint8_t> rgba) override {
    auto& pixels = static_cast<PixelTexture&>(texture).rgba;
    for (std::uint32_t row = 0; row < h; ++row)
      std::copy_n(rgba.begin() + std::size_t{row} * w * 4, std::size_t{w} * 4,
                  pixels.begin() + (std::size_t{y + row} * texture.width + x) * 4);
  }
};

// Tiles laid out in pages as the window's maker lays them. A page starts
// with no pixels (all zero), as a texture made without them may.
struct PixelPage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  TilePageSlots slots;
  PixelPage(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(std::size_t{w} * h * 4) {}
  std::array<std::uint8_t, 4> texel(std::uint32_t x, std::uint32_t y) const {
    std::array<std::uint8_t, 4> out{};
    std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + x) * 4), 4, out.begin());
    return out;
  }
};

class PageTexture final : public TileTexture {
 public:
  PageTexture(std::shared_ptr<PixelPage> page, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
      : TileTexture(w, h), page(std::move(page)), x(x), y(y) {
    this->page->slots.filled[TilePageSlots::slot(x, y)] = true;
  }
  ~PageTexture() override { page->slots.filled[TilePageSlots::slot(x, y)] = false; }
  std::uintptr_t handle() const override { return 2; }
  Region region() const override {
    const auto w = static_cast<float>(page->width), h = static_cast<float>(page->height);
    return {static_cast<float>(x) / w, static_cast<float>(y) / h, static_cast<float>(x + width) / w,
            static_cast<float>(y + height) / h};
  }
  void write(std::uint32_t at_x, std::uint32_t at_y, std::uint32_t w, std::uint32_t h,
             std::span<const std::uint8_t> rgba) {
    PixelPage& into = *page;
    write_page_part(into.slots, {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), width, height},
                    into.width, into.height, {static_cast<std::int32_t>(at_x), static_cast<std::int32_t>(at_y), w, h},
                    rgba,
                    [&](std::uint32_t px, std::uint32_t py, std::uint32_t pw, std::uint32_t ph,
                        std::span<const std::uint8_t> texels) {
                      for (std::uint32_t row = 0; row < ph; ++row)
                        std::copy_n(texels.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * pw * 4),
                                    std::size_t{pw} * 4,
                                    into.rgba.begin() +
                                        static_cast<std::ptrdiff_t>((std::size_t{py + row} * into.width + px) * 4));
                    });
  }
  std::shared_ptr<PixelPage> page;
  std::uint32_t x, y;
};

struct PagedPixelMaker final : TileTextureMaker {
  std::unique_ptr<TileTexture> create(std::string_view, std::uint32_t w, std::uint32_t h,
                                      std::span<const std::uint8_t> rgba) override {
    auto texture = std::make_unique<PageTexture>(std::make_shared<PixelPage>(w, h), 0, 0, w, h);
    texture->write(0, 0, w, h, rgba);
    return texture;
  }
  void replace(TileTexture& texture, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) override {
    static_cast<PageTexture&>(texture).write(0, 0, w, h, rgba);
  }
  void replace_part(TileTexture& texture, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                    std::span<const std::uint8_t> rgba) override {
    static_cast<PageTexture&>(texture).write(x, y, w, h, rgba);
  }
  std::unique_ptr<TileTexture> create_tile(const TileCache& cache, TileCell cell, RectI rect, std::uint32_t image_width,
                                           std::uint32_t image_height, std::span<const std::uint8_t> rgba) override {
    const TilePagePlace place = tile_page_place(cell, rect, image_width, image_height);
    std::shared_ptr<PixelPage> page;
    for (const TileTexture* mate : page_mates(cache, cell))
      if (const auto* tile = dynamic_cast<const PageTexture*>(mate)) page = tile->page;
    if (!page) {
      page = std::make_shared<PixelPage>(place.page_width, place.page_height);
      page->slots = TilePageSlots::covering(place.covered_width, place.covered_height);
    }
    auto texture = std::make_unique<PageTexture>(std::move(page), place.x, place.y, rect.width, rect.height);
    texture->write(0, 0, rect.width, rect.height, rgba);
    return texture;
  }
};

// A texture's own texels, row by row, whichever fake made it.
std::vector<std::uint8_t> texture_texels(const TileTexture& texture) {
  if (const auto* pixels = dynamic_cast<const PixelTexture*>(&texture)) return pixels->rgba;
  const auto& paged = dynamic_cast<const PageTexture&>(texture);
  std::vector<std::uint8_t> out;
  for (std::uint32_t row = 0; row < texture.height; ++row) {
    const auto from =
        paged.page->rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{paged.y + row} * paged.page->width + paged.x) * 4);
    out.insert(out.end(), from, from + std::ptrdiff_t{texture.width} * 4);
  }
  return out;
}

// Where a tile's page neighbours have no pixels, the texels just past the
// part written repeat its edge: sides as far as the part reaches, corners
// only for a part that holds them, nothing past the page's end or beside a
// neighbour that has its pixels.
TEST(CanvasTiles, TheTexelsPastATilesEdgeRepeatItWhileItsPageNeighbourHasNoPixels) {
  // Texel (x, y) of the part reads (x, y, 7, 255).
  const auto part_texels = [](RectI part) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < part.height; ++y)
      for (std::uint32_t x = 0; x < part.width; ++x)
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
    return rgba;
  };
  // A run of `n` texels of the part from (x, y), stepping (dx, dy).
  const auto run = [](std::uint32_t x, std::uint32_t y, int dx, int dy, std::uint32_t n) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t i = 0; i < n; ++i)
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x + i * dx), static_cast<std::uint8_t>(y + i * dy), 7, 255});
    return rgba;
  };
  const auto none_filled = [](int, int) { return true; };
  const auto all_filled = [](int, int) { return false; };
  struct Case {
    const char* name;
    RectI tile;
    std::uint32_t page_width, page_height;
    RectI part;
    std::function<bool(int, int)> empty;
    std::vector<TexelWrite> expected;
  };
  const Case cases[] = {
      {"whole first tile, the others empty", {0, 0, 256, 256}, 512, 512, {0, 0, 256, 256}, none_filled,
       {{256, 0, 1, 256, run(255, 0, 0, 1, 256)}, {0, 256, 256, 1, run(0, 255, 1, 0, 256)},
        {256, 256, 1, 1, run(255, 255, 0, 0, 1)}}},
      {"whole first tile, the others filled", {0, 0, 256, 256}, 512, 512, {0, 0, 256, 256}, all_filled, {}},
      {"inside the tile", {0, 0, 256, 256}, 512, 512, {10, 10, 5, 5}, none_filled, {}},
      {"a dab on the right edge", {0, 0, 256, 256}, 512, 512, {250, 40, 6, 3}, none_filled,
       {{256, 40, 1, 3, run(5, 0, 0, 1, 3)}}},
      {"last tile of a narrow page, below filled", {256, 0, 44, 256}, 300, 512, {0, 0, 44, 256},
       [](int, int dy) { return dy == 0; },
       {{255, 0, 1, 256, run(0, 0, 0, 1, 256)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_edge_writes(c.tile, c.page_width, c.page_height, c.part, part_texels(c.part), c.empty), c.expected);
  }
}

TEST(CanvasTiles, WithNoTimeToSpareEveryFrameStillMakesProgressAndTheOldPicturesStayUp) {
  AppState state;
  DocumentWindow& window = blank(state, 2048, 1536);
  window.document.insert_layer(1, window.document.layers[0]);
  const auto cells = all_cells(window);
  PixelMaker maker;
  const kyr_core::PointF middle{1024, 768};
  const auto step = [&](double budget) {
    const std::size_t pending = window.tiles.dirty.size() + cells.size() - window.tiles.textures.size();
    const TilePlan plan = plan_tile_jobs(window.tiles, cells, window.document.width, window.document.height, middle);
    const bool more = run_tile_step(window.tiles, plan, window.document, nullptr, maker, budget);
    const std::size_t left = window.tiles.dirty.size() + cells.size() - window.tiles.textures.size();
    EXPECT_LT(left, pending);
    return more;
  };
  while (step(1.0)) {
  }
  ASSERT_EQ(window.tiles.textures.size(), cells.size());

  // A change of the whole image, then a dab on a tile that one of the first
  // frames already brought up to date, while the rest is still waiting.
  *window.document.pixel_target(1, false) = kyr_core::Surface::filled(2048, 1536, {200, 100, 50, 128});
  window.mark_changed(ChangeScope::whole());
  std::size_t frames = 0;
  while (step(0.0)) {
    // Every tile keeps a picture: a waiting one shows its old texture, never a hole.
    EXPECT_EQ(window.tiles.textures.size(), cells.size());
    if (++frames == 2) {
      window.document.pixel_target(1, false)->row_mut(10)[10] = {0, 0, 255, 255};
      window.mark_layer_dirty(1, {10, 10, 1, 1});
    }
    ASSERT_LT(frames, 100u);
  }
  EXPECT_GE(frames + 1, cells.size() / std::max<std::size_t>(kyr_core::pool_concurrency(), 1));
  EXPECT_TRUE(window.tiles.dirty.empty());

  // Settled, every texture holds what the image shows.
  const kyr_core::Surface image = kyr_doc::flatten_document(window.document, {0, 0, 2048, 1536});
  for (const TileCell& cell : cells) {
    const RectI rect = tile_clamped_rect(cell, 2048, 1536);
    std::vector<std::uint8_t> expected(std::size_t{rect.width} * rect.height * 4);
    premultiply_to_rgba(image.copy_rect(rect).pixels(), expected.data());
    EXPECT_EQ(static_cast<const PixelTexture&>(*window.tiles.textures.at(cell)).rgba, expected)
        << cell.column << "," << cell.row;
  }
}

TEST(CanvasTiles, ALargeImageFillsInFromWhereTheViewLooks) {
  AppState state;
  DocumentWindow& window = blank(state, 3072, 3072);
  const auto centre_distance = [](TileCell cell, kyr_core::PointF p) {
    const double dx = cell.column * 256.0 + 128 - p.x, dy = cell.row * 256.0 + 128 - p.y;
    return dx * dx + dy * dy;
  };
  // The whole image at fit, its middle; then a view scrolled to the lower
  // right, of which only the lower rows show.
  const std::vector<TileCell> all = all_cells(window);
  const std::vector<TileCell> lower_rows(all.begin() + 12 * 6, all.end());
  const struct {
    std::vector<TileCell> visible;
    kyr_core::PointF focus;
  } views[] = {{all, {1536, 1536}}, {lower_rows, {2600, 2900}}};
  for (const auto& [visible, focus] : views) {
    window.tiles.textures.clear();
    FakeMaker maker;
    std::size_t frames = 0;
    while (window.tiles.textures.size() < visible.size() && frames++ < 10) {
      const TilePlan plan = frame(window, maker, visible, focus);
      ASSERT_FALSE(plan.jobs.empty());
      // Everything made this frame lies nearer the focus than every tile still missing.
      double farthest_made = 0;
      for (const TileJob& job : plan.jobs) farthest_made = std::max(farthest_made, centre_distance(job.cell, focus));
      for (const TileCell& cell : visible)
        if (!window.tiles.textures.contains(cell)) {
          EXPECT_GE(centre_distance(cell, focus), farthest_made);
        }
    }
    EXPECT_EQ(window.tiles.textures.size(), visible.size());
    EXPECT_EQ(frames, (visible.size() + 63) / 64);
  }
}

TEST(CanvasTiles, ATileChangedOffScreenIsRebuiltWholeWhenItShowsAgain) {
  AppState state;
  DocumentWindow& window = blank(state, 512, 256);
  FakeMaker maker;
  frame(window, maker, all_cells(window));
  window.mark_layer_dirty(0, {300, 10, 4, 4});
  // Only the left tile is on screen: the right one loses its texture.
  EXPECT_TRUE(frame(window, maker, {{0, 0}}).jobs.empty());
  EXPECT_FALSE(window.tiles.textures.contains({1, 0}));
  const TilePlan back = frame(window, maker, all_cells(window));
  EXPECT_EQ(back.jobs, (std::vector<TileJob>{{{1, 0}, true, {256, 0, 256, 256}}}));
  EXPECT_EQ(maker.created.size(), 3u);
}

TEST(CanvasTiles, UploadsArePremultipliedRgbaOfTheCompositeOrTheShownMask) {
  std::uint8_t out[8];
  const kyr_core::ColorBgra pixels[] = {{0, 0, 255, 128}, {10, 20, 30, 0}};
  premultiply_to_rgba(pixels, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{128, 0, 0, 128, 0, 0, 0, 0}));

  AppState state;
  DocumentWindow& window = blank(state, 8, 8);
  window.document.layers[0].pixel_target(false)->row_mut(2)[3] = {1, 2, 3, 255};
  const TileJob job{{0, 0}, false, {3, 2, 1, 1}};
  auto uploads = render_tile_uploads({&job, 1}, window.document, nullptr);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].rect, (RectI{3, 2, 1, 1}));
  EXPECT_EQ(uploads[0].rgba, (std::vector<std::uint8_t>{3, 2, 1, 255}));

  EXPECT_EQ(shown_mask_surface(window), nullptr);
  window.document.layers[0].mask = kyr_doc::LayerMask::from_bytes(8, 8, std::vector<std::uint8_t>(64, 200));
  window.editing_mask = true;
  window.showing_mask = true;
  const kyr_core::Surface* mask = shown_mask_surface(window);
  ASSERT_NE(mask, nullptr);
  uploads = render_tile_uploads({&job, 1}, window.document, mask);
  EXPECT_EQ(uploads[0].rgba, (std::vector<std::uint8_t>{200, 200, 200, 255}));
}

// Against the arithmetic written out, for every channel and alpha and for
// lengths and sizes off the vector blocks.
TEST(CanvasTiles, PremultiplyingAndHalvingMatchTheirFormulasEverywhere) {
  std::vector<kyr_core::ColorBgra> pixels;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c)
      pixels.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                        static_cast<std::uint8_t>(c ^ 0x5A), static_cast<std::uint8_t>(a)});
  const auto scale = [](int c, int a) { return static_cast<std::uint8_t>((c * a * 2 + 255) / 510); };
  for (const std::size_t skip : {0u, 1u, 3u}) {
    const std::span<const kyr_core::ColorBgra> part = std::span(pixels).subspan(skip, pixels.size() - 2 * skip);
    std::vector<std::uint8_t> out(part.size() * 4);
    premultiply_to_rgba(part, out.data());
    for (std::size_t i = 0; i < part.size(); ++i) {
      const kyr_core::ColorBgra p = part[i];
      const std::vector<std::uint8_t> want{scale(p.r, p.a), scale(p.g, p.a), scale(p.b, p.a), p.a};
      ASSERT_EQ(std::vector<std::uint8_t>(out.begin() + 4 * i, out.begin() + 4 * i + 4), want) << i;
    }
  }

  std::mt19937 rng(7);
  for (const auto& [width, height] : {std::pair{13u, 7u}, std::pair{16u, 4u}, std::pair{6u, 9u}}) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    for (std::uint8_t& v : rgba) v = static_cast<std::uint8_t>(rng());
    const auto levels = tile_smaller_levels(rgba, width, height);
    ASSERT_FALSE(levels.empty());
    const std::uint32_t w = width / 2, h = height / 2;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (std::uint32_t c = 0; c < 4; ++c) {
          const auto at = [&](std::uint32_t px, std::uint32_t py) {
            return rgba[(std::size_t{py} * width + px) * 4 + c];
          };
          const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          ASSERT_EQ(levels[0][(std::size_t{y} * w + x) * 4 + c], (sum + 2) / 4) << width << " " << x << "," << y;
        }
  }
}

TEST(CanvasTiles, SmallerLevelsAverageTwoByTwoBlocksAndRoundTheirSidesDown) {
  // 4 × 4 pixels: each smaller copy averages 2 × 2 blocks, rounded.
  std::vector<std::uint8_t> rgba(4 * 4 * 4, 0);
  for (std::size_t i = 0; i < 16; ++i) rgba[i * 4] = static_cast<std::uint8_t>(i * 10);
  const auto levels = tile_smaller_levels(rgba, 4, 4);
  ASSERT_EQ(levels.size(), 2u);
  ASSERT_EQ(levels[0].size(), 2u * 2 * 4);
  EXPECT_EQ(levels[0][0], 25);                                     // (0 + 10 + 40 + 50 + 2) / 4
  EXPECT_EQ(levels[0][4], 45);                                     // (20 + 30 + 60 + 70 + 2) / 4
  EXPECT_EQ(levels[1], (std::vector<std::uint8_t>{75, 0, 0, 0}));  // (25 + 45 + 105 + 125 + 2) / 4

  const auto odd = tile_smaller_levels(std::vector<std::uint8_t>(3 * 5 * 4, 255), 3, 5);
  ASSERT_EQ(odd.size(), 1u);  // 1 × 2, then a side of 0
  EXPECT_EQ(odd[0], std::vector<std::uint8_t>(1 * 2 * 4, 255));
}

}  // namespace
}  // namespace brelva

namespace brelva {
namespace {

// Every texture holds the premultiplied composite of its tile, byte for byte.
void expect_tiles_show_the_image(const DocumentWindow& window, const std::vector<TileCell>& cells) {
  const std::uint32_t w = window.document.width, h = window.document.height;
  const kyr_core::Surface image = kyr_doc::flatten_document(window.document, {0, 0, w, h});
  for (const TileCell& cell : cells) {
    const RectI rect = tile_clamped_rect(cell, w, h);
    std::vector<std::uint8_t> expected(std::size_t{rect.width} * rect.height * 4);
    premultiply_to_rgba(image.copy_rect(rect).pixels(), expected.data());
    const auto found = window.tiles.textures.find(cell);
    ASSERT_NE(found, window.tiles.textures.end()) << cell.column << "," << cell.row;
    EXPECT_EQ(static_cast<const PixelTexture&>(*found->second).rgba, expected) << cell.column << "," << cell.row;
  }
}

// Two layers of gradients, the upper one multiplied at half opacity, so that
// every tile differs from its neighbours.
DocumentWindow& layered(AppState& state, std::uint32_t w, std::uint32_t h) {
  DocumentWindow& window = blank(state, w, h);
  for (int layer = 0; layer < 2; ++layer) {
    kyr_core::Surface pixels(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        pixels.row_mut(y)[x] = {static_cast<std::uint8_t>(x * (layer + 1)), static_cast<std::uint8_t>(y),
                                static_cast<std::uint8_t>((x + y) / 3), static_cast<std::uint8_t>(255 - (x + y) % 97)};
    if (layer == 0) {
      *window.document.pixel_target(0, false) = std::move(pixels);
    } else {
      kyr_doc::Layer top = window.document.layers[0];
      *top.pixel_target(false) = std::move(pixels);
      top.properties.blend_mode = kyr_core::BlendMode::Multiply;
      top.properties.opacity = 128;
      window.document.insert_layer(1, std::move(top));
    }
  }
  return window;
}

// A gray ramp across rows and columns, as a shown mask: every tile's differs.
kyr_core::Surface ramp_mask(std::uint32_t w, std::uint32_t h) {
  kyr_core::Surface mask(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto gray = static_cast<std::uint8_t>((x * 7 + y * 3) % 251);
      mask.row_mut(y)[x] = {gray, gray, gray, 255};
    }
  return mask;
}

TEST(CanvasTiles, TheFillFromThePoolEqualsTheImageWhateverOrderItsTilesFinishIn) {
  // Each order: the first fill, then edits while tiles are on their way (a
  // rectangle, the whole image, a dab of a tool, which the interface thread
  // takes over for a while), and at most one upload a frame, so that made
  // tiles wait and some of them go stale.
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    AppState state;
    DocumentWindow& window = layered(state, 1100, 700);
    const auto cells = all_cells(window);
    PixelMaker maker;
    TileFillOptions options;
    options.shuffle = seed;
    options.upload_budget = 0;
    std::size_t textured = 0;
    bool complete = false;
    for (int frame = 0; !complete; ++frame) {
      ASSERT_LT(frame, 100000);
      kyr_core::Surface& top = *window.document.pixel_target(1, false);
      if (frame == 3 + static_cast<int>(seed)) {
        for (std::uint32_t y = 100; y < 400; ++y) top.row_mut(y)[300 + seed] = {9, 9, 9, 255};
        window.mark_layer_dirty(1, {static_cast<std::int32_t>(300 + seed), 100, 1, 300});
      }
      if (frame == 12) {
        top = kyr_core::Surface::filled(1100, 700, {200, 100, 50, 128});
        window.mark_changed(ChangeScope::whole());
      }
      if (frame == 20) {
        top.row_mut(650)[1050] = {0, 0, 255, 255};
        window.mark_layer_dirty(1, {1050, 650, 1, 1});
        ++window.tiles.strokes;
      }
      const TileFillStatus status =
          run_tile_fill(window.tiles, cells, {550, 350}, window.document, nullptr, maker, options);
      // A tile once shown keeps a picture until its new one comes.
      EXPECT_GE(window.tiles.textures.size(), textured);
      textured = window.tiles.textures.size();
      complete = status.complete && frame > 20;
      if (!status.more_frames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    expect_tiles_show_the_image(window, cells);
  }
}

// Tiles laid out two by two in shared storage, as the toolkit's pages are:
// the first tile of a block makes the block's storage in the call, or, made
// elsewhere, finds it there after it was asked for twice.
struct BlockMaker final : TileTextureMaker {
  PixelMaker pixels;
  bool elsewhere = false;
  int storage_made = 0;
  std::map<TileCell, int> asked;
  static TileCell block(TileCell cell) { return {cell.column / 2, cell.row / 2, cell.level}; }
  static bool block_has_texture(const TileCache& cache, TileCell cell) {
    for (std::uint32_t c = cell.column / 2 * 2; c < cell.column / 2 * 2 + 2; ++c)
      for (std::uint32_t r = cell.row / 2 * 2; r < cell.row / 2 * 2 + 2; ++r)
        if (cache.textures.contains({c, r, cell.level})) return true;
    return false;
  }
  Storage tile_storage(const TileCache& cache, TileCell cell, std::uint32_t, std::uint32_t) override {
    if (block_has_texture(cache, cell)) return Storage::Made;
    if (!elsewhere) return Storage::MadeInCall;
    return ++asked[block(cell)] > 2 ? Storage::Made : Storage::Coming;
  }
  std::unique_ptr<TileTexture> create_tile(const TileCache& cache, TileCell cell, RectI rect, std::uint32_t,
                                           std::uint32_t, std::span<const std::uint8_t> rgba) override {
    if (!block_has_texture(cache, cell)) {
      ++storage_made;
      // Never before its storage is there.
      if (elsewhere) {
        EXPECT_GT(asked[block(cell)], 2) << cell.column << "," << cell.row;
      }
    }
    return pixels.create({}, rect.width, rect.height, rgba);
  }
  std::unique_ptr<TileTexture> create(std::string_view name, std::uint32_t w, std::uint32_t h,
                                      std::span<const std::uint8_t> rgba) override {
    return pixels.create(name, w, h, rgba);
  }
  void replace(TileTexture& texture, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) override {
    pixels.replace(texture, w, h, rgba);
  }
  void replace_part(TileTexture& texture, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                    std::span<const std::uint8_t> rgba) override {
    pixels.replace_part(texture, x, y, w, h, rgba);
  }
};

TEST(CanvasTiles, NewStorageIsMadeAtMostOnceAFrameOrWaitedForAndTheTilesOfStorageMadeGoOnBesideIt) {
  // From the pool's tiles, and from those made in the frame while a tool paints.
  for (const auto& [painting, elsewhere] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(elsewhere ? "made elsewhere" : "made in the call");
    SCOPED_TRACE(painting ? "painting" : "not painting");
    // Time to spare for every upload: only new storage holds tiles back.
    AppState state;
    DocumentWindow& window = layered(state, 1100, 700);
    const auto cells = all_cells(window);
    BlockMaker maker;
    maker.elsewhere = elsewhere;
    TileFillOptions options;
    options.upload_budget = 1.0;
    std::size_t most_in_a_frame = 0;
    for (int frame = 0;; ++frame) {
      ASSERT_LT(frame, 100000);
      maker.storage_made = 0;
      if (painting) ++window.tiles.strokes;
      const std::size_t before = window.tiles.textures.size();
      const TileFillStatus status =
          run_tile_fill(window.tiles, cells, {550, 350}, window.document, nullptr, maker, options);
      if (!elsewhere) {
        EXPECT_LE(maker.storage_made, 1) << "frame " << frame;
      }
      most_in_a_frame = std::max(most_in_a_frame, window.tiles.textures.size() - before);
      if (status.complete) break;
      if (!status.more_frames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 15 tiles in 6 blocks: some frame sent tiles into storage made before.
    EXPECT_GT(most_in_a_frame, 1u);
    expect_tiles_show_the_image(window, cells);
  }
}

TEST(CanvasTiles, WhileAToolPaintsNoCopyOfTheLayersGoesToThePool) {
  AppState state;
  DocumentWindow& window = layered(state, 600, 600);
  const auto cells = all_cells(window);
  PixelMaker maker;
  ASSERT_TRUE(testing::fill_tiles(window, cells, {300, 300}, maker));
  ASSERT_TRUE(testing::step_until([] {}, [&] { return !tile_fill_busy(window.tiles); }));

  // A dab, its frame, and the next dab: it writes where the layer's pixels
  // were, so nothing copied the layer in between.
  kyr_core::Surface& top = *window.document.pixel_target(1, false);
  const kyr_core::ColorBgra* pixels = top.pixels_mut().data();
  top.row_mut(5)[5] = {1, 2, 3, 255};
  window.mark_layer_dirty(1, {5, 5, 1, 1});
  ++window.tiles.strokes;
  const TileFillStatus status = run_tile_fill(window.tiles, cells, {300, 300}, window.document, nullptr, maker);
  EXPECT_TRUE(status.complete);
  EXPECT_FALSE(tile_fill_busy(window.tiles));
  EXPECT_EQ(top.pixels_mut().data(), pixels);
  expect_tiles_show_the_image(window, cells);
}

// The image's level `level` as `tile_smaller_levels` makes it from the
// premultiplied composite: (width >> level) × (height >> level) texels.
std::vector<std::uint8_t> image_level(const DocumentWindow& window, std::uint32_t level) {
  const std::uint32_t w = window.document.width, h = window.document.height;
  const kyr_core::Surface image = kyr_doc::flatten_document(window.document, {0, 0, w, h});
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  premultiply_to_rgba(image.pixels(), rgba.data());
  if (level == 0) return rgba;
  return tile_smaller_levels(rgba, w, h).at(level - 1);
}

// Every texture of `level` holds its texels of that level, byte for byte.
void expect_level_tiles_show_the_image(const DocumentWindow& window, std::uint32_t level,
                                       const std::vector<TileCell>& cells) {
  const std::uint32_t w = window.document.width, h = window.document.height;
  const std::vector<std::uint8_t> texels = image_level(window, level);
  const std::uint32_t level_width = w >> level;
  for (const TileCell& cell : cells) {
    const RectI rect = tile_clamped_rect(cell, w, h);
    std::vector<std::uint8_t> expected;
    for (std::int32_t y = rect.y; y < rect.bottom(); ++y) {
      const auto row = texels.begin() + (std::size_t(y) * level_width + std::size_t(rect.x)) * 4;
      expected.insert(expected.end(), row, row + std::ptrdiff_t{rect.width} * 4);
    }
    const auto found = window.tiles.textures.find(cell);
    ASSERT_NE(found, window.tiles.textures.end()) << cell.column << "," << cell.row << " level " << level;
    EXPECT_EQ(texture_texels(*found->second), expected) << cell.column << "," << cell.row << " level " << level;
  }
}

std::vector<TileCell> level_cells(const DocumentWindow& window, std::uint32_t level) {
  const auto range = visible_tile_range({-5, -5, 1e6f, 1e6f}, window.document.width, window.document.height, level);
  return tile_grid_cells(*range, window.document.width, window.document.height, level);
}

TEST(CanvasTiles, LevelsFollowTheScaleAndTheirEdgeTilesReachTheImagesEdge) {
  struct Case {
    double scale;
    std::uint32_t level;
  };
  for (const Case c : {Case{4.0, 0}, Case{1.0, 0}, Case{0.51, 0}, Case{0.5, 1}, Case{0.26, 1}, Case{0.25, 2},
                       Case{0.125, 3}, Case{0.1, 3}, Case{0.001, 6}})
    EXPECT_EQ(tile_level_for_scale(c.scale, 1100, 100), c.level) << c.scale;  // 100 >> 6 = 1 is the top

  // 1100 × 700 at level 2: 275 × 175 texels, one tile, drawn over the whole
  // image, the 0 to 3 pixels its sizes rounded away included.
  EXPECT_EQ(tile_clamped_rect({0, 0, 2}, 1100, 700), (RectI{0, 0, 256, 175}));
  EXPECT_EQ(tile_clamped_rect({1, 0, 2}, 1100, 700), (RectI{256, 0, 19, 175}));
  EXPECT_EQ(tile_image_rect({0, 0, 2}, 1100, 700), (RectI{0, 0, 1024, 700}));
  EXPECT_EQ(tile_image_rect({1, 0, 2}, 1101, 703), (RectI{1024, 0, 77, 703}));
  EXPECT_EQ(tile_image_rect({1, 1, 0}, 1101, 703), (RectI{256, 256, 256, 256}));
  // A view of the last image pixels, which no texel of level 2 averages, still finds the edge tile.
  const auto edge = visible_tile_range({1099.5f, 10, 1200, 20}, 1101, 703, 2);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->column0, 1u);
  EXPECT_EQ(edge->column1, 1u);
  EXPECT_FALSE(visible_tile_range({1101, 10, 1200, 20}, 1101, 703, 2));

  // An edit marks the texels it touches at the coarse levels shown, and only there.
  AppState state;
  DocumentWindow& window = blank(state, 1100, 700);
  window.tiles.coarse_levels = 1u << 2;
  window.mark_layer_dirty(0, {1021, 5, 10, 2});
  EXPECT_EQ(window.tiles.dirty.at({0, 0, 2}), (RectI{255, 1, 1, 1}));
  EXPECT_EQ(window.tiles.dirty.at({1, 0, 2}), (RectI{256, 1, 2, 1}));
  EXPECT_EQ(window.tiles.dirty.size(), 4u);  // and two tiles of level 0
}

// A tile made in the memory of another, larger or smaller and holding other
// pixels, is the tile made afresh, at every level and spread over the pool or not.
TEST(CanvasTiles, ATileMadeInUsedMemoryEqualsOneMadeAfresh) {
  AppState state;
  DocumentWindow& window = layered(state, 700, 530);
  for (const std::uint32_t level : {0u, 1u, 2u})
    for (const TileCell cell : {TileCell{0, 0, level}, TileCell{1, 1, level}})
      for (const bool spread : {false, true})
        for (const std::size_t used : {std::size_t{0}, std::size_t{1000}, std::size_t{256 * 256 * 4 + 40}}) {
          SCOPED_TRACE(::testing::Message() << "level " << level << " cell " << cell.column << "," << cell.row
                                            << (spread ? " spread" : "") << " used " << used);
          const TileJob job{cell, true, tile_clamped_rect(cell, 700, 530)};
          const TileUpload fresh = make_tile_upload(job, window.document, nullptr, spread);
          const TileUpload reused =
              make_tile_upload(job, window.document, nullptr, spread, std::vector<std::uint8_t>(used, 0xA5));
          EXPECT_EQ(reused.rect, fresh.rect);
          EXPECT_EQ(reused.rgba, fresh.rgba);
        }
}

// Tiles made together, neighbours a band of rows at a time, are each the
// tile made alone: in any order, at any level, beside parts of tiles and
// tiles of other levels, from the composite or from the shown mask.
TEST(CanvasTiles, UploadsOfJobsInAnyOrderEqualEachTileMadeAlone) {
  AppState state;
  DocumentWindow& window = layered(state, 700, 530);
  const kyr_core::Surface mask = ramp_mask(700, 530);
  std::vector<TileJob> jobs;
  for (const std::uint32_t level : {0u, 1u, 2u})
    for (const TileCell& cell : level_cells(window, level))
      jobs.push_back({cell, true, tile_clamped_rect(cell, 700, 530)});
  jobs.push_back({{1, 0, 0}, false, {300, 20, 17, 40}});
  jobs.push_back({{2, 1, 0}, false, {600, 300, 90, 5}});
  std::ranges::shuffle(jobs, std::mt19937(3));
  for (const kyr_core::Surface* source : std::array<const kyr_core::Surface*, 2>{nullptr, &mask}) {
    SCOPED_TRACE(source ? "mask" : "composite");
    const std::vector<TileUpload> together = render_tile_uploads(jobs, window.document, source);
    ASSERT_EQ(together.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const TileUpload alone = render_tile_upload(jobs[i], window.document, source);
      SCOPED_TRACE(::testing::Message() << "cell " << jobs[i].cell.column << "," << jobs[i].cell.row << " level "
                                        << jobs[i].cell.level << (jobs[i].whole ? "" : " part"));
      EXPECT_EQ(together[i].cell, alone.cell);
      EXPECT_EQ(together[i].rect, alone.rect);
      EXPECT_EQ(together[i].opaque, alone.opaque);
      EXPECT_EQ(together[i].rgba, alone.rgba);
    }
  }
}

TEST(CanvasTiles, TilesMadeTogetherEqualEachMadeAlone) {
  // Odd sizes, so that the last column and row of every level are cut short;
  // the composite and a shown mask; memory of tiles uploaded already.
  AppState state;
  DocumentWindow& window = layered(state, 1800, 530);
  const kyr_core::Surface mask = ramp_mask(1800, 530);
  for (const std::uint32_t level : {0u, 1u, 2u})
    for (const std::uint32_t row : {0u, (530u >> level) / canvas_tile_size})
      for (const kyr_core::Surface* shown : std::array<const kyr_core::Surface*, 2>{nullptr, &mask}) {
        const std::uint32_t columns = ((1800u >> level) + canvas_tile_size - 1) / canvas_tile_size;
        const std::uint32_t count = std::min(columns, tiles_made_together(level));
        SCOPED_TRACE(::testing::Message() << "level " << level << " row " << row << " of " << count
                                          << (shown ? " mask" : ""));
        std::vector<TileJob> jobs;
        for (std::uint32_t column = columns - count; column < columns; ++column) {
          const TileCell cell{column, row, level};
          jobs.push_back({cell, true, tile_clamped_rect(cell, 1800, 530)});
        }
        std::vector<std::vector<std::uint8_t>> used{std::vector<std::uint8_t>(1000, 0xA5)};
        const std::vector<TileUpload> together = make_tile_row_uploads(jobs, window.document, shown, used);
        ASSERT_EQ(together.size(), jobs.size());
        EXPECT_TRUE(used.empty());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
          const TileUpload alone = make_tile_upload(jobs[i], window.document, shown, false);
          EXPECT_EQ(together[i].cell, alone.cell);
          EXPECT_EQ(together[i].rect, alone.rect);
          EXPECT_EQ(together[i].opaque, alone.opaque);
          EXPECT_EQ(together[i].rgba, alone.rgba) << "tile " << i;
        }
      }
}

TEST(CanvasTiles, ACoarseLevelEqualsTheImageReducedWhateverOrderItsTilesFinishIn) {
  // Odd sizes, so that every level rounds a row or column away; edits while
  // the tiles are on their way: a rectangle, and a dab the interface thread makes.
  for (const std::uint32_t level : {1u, 2u, 3u})
    for (const std::uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " seed " << seed);
      AppState state;
      DocumentWindow& window = layered(state, 1101, 1603);
      const auto cells = level_cells(window, level);
      PixelMaker maker;
      TileFillOptions options;
      options.shuffle = seed;
      options.upload_budget = 0;
      bool complete = false;
      for (int frame = 0; !complete; ++frame) {
        ASSERT_LT(frame, 100000);
        kyr_core::Surface& top = *window.document.pixel_target(1, false);
        if (frame == 2) {
          for (std::uint32_t y = 100; y < 900; ++y) top.row_mut(y)[301 + seed] = {9, 9, 9, 255};
          window.mark_layer_dirty(1, {static_cast<std::int32_t>(301 + seed), 100, 1, 800});
        }
        if (frame == 6) {
          top.row_mut(1500)[1050] = {0, 0, 255, 255};
          window.mark_layer_dirty(1, {1050, 1500, 1, 1});
          ++window.tiles.strokes;
        }
        const TileFillStatus status =
            run_tile_fill(window.tiles, cells, {550, 800}, window.document, nullptr, maker, options);
        complete = status.complete && frame > 6;
        if (!status.more_frames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      expect_level_tiles_show_the_image(window, level, cells);
    }
}

TEST(CanvasTiles, AZoomInShowsTheCoarsePictureUnderTheFineTilesTillTheyCome) {
  AppState state;
  DocumentWindow& window = layered(state, 1100, 700);
  PixelMaker maker;
  const auto coarse = level_cells(window, 2);
  ASSERT_TRUE(testing::fill_tiles(window, coarse, {550, 350}, maker));

  // Zoomed in to level 0: every tile shows its own texture or its part of the
  // level-2 one, never nothing, whatever has arrived.
  const auto fine = all_cells(window);
  const TileTexture* overview = window.tiles.textures.at({0, 0, 2}).get();
  const std::vector<TileDraw> before = tile_draws(window.tiles, fine, 1100, 700);
  ASSERT_EQ(before.size(), fine.size());
  EXPECT_EQ(before[0].texture, overview);
  // Tile (1, 1) is image pixels 256 to 512 of the level-2 tile's 0 to 1024 and 0 to 700.
  const TileDraw& middle = before[static_cast<std::size_t>(std::ranges::find(fine, TileCell{1, 1, 0}) - fine.begin())];
  EXPECT_EQ(middle.texture, overview);
  EXPECT_FLOAT_EQ(middle.uv.u0, 0.25f);
  EXPECT_FLOAT_EQ(middle.uv.u1, 0.5f);
  EXPECT_FLOAT_EQ(middle.uv.v0, 256.0f / 700);
  EXPECT_FLOAT_EQ(middle.uv.v1, 512.0f / 700);
  TileFillOptions options;
  options.upload_budget = 0;
  for (int frame = 0;; ++frame) {
    ASSERT_LT(frame, 100000);
    const bool complete = run_tile_fill(window.tiles, fine, {550, 350}, window.document, nullptr, maker, options).complete;
    const std::vector<TileDraw> draws = tile_draws(window.tiles, fine, 1100, 700);
    ASSERT_EQ(draws.size(), fine.size());
    for (std::size_t i = 0; i < draws.size(); ++i) {
      EXPECT_EQ(draws[i].image, before[i].image);
      ASSERT_NE(draws[i].texture, nullptr);
      const auto own = window.tiles.textures.find(fine[i]);
      const TileCell under{fine[i].column >> 2, fine[i].row >> 2, 2};
      EXPECT_EQ(draws[i].texture, own != window.tiles.textures.end() ? own->second.get()
                                                                     : window.tiles.textures.at(under).get());
    }
    if (complete) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  expect_tiles_show_the_image(window, fine);
  // The coarse level stays for the next zoom out.
  EXPECT_TRUE(window.tiles.textures.contains({0, 0, 2}));
}

// The area the draws with a texture cover, in image pixels.
double textured_area(const std::vector<TileDraw>& draws) {
  double area = 0;
  for (const TileDraw& draw : draws)
    if (draw.texture) area += double{draw.image.width()} * draw.image.height();
  return area;
}

TEST(CanvasTiles, AfterASizeChangeTheOldPictureScaledCoversTheNewImageTillItsTilesCome) {
  for (const std::uint32_t level : {0u, 1u}) {
    SCOPED_TRACE(level);
    AppState state;
    DocumentWindow& window = layered(state, 700, 500);
    PixelMaker maker;
    ASSERT_TRUE(testing::fill_tiles(window, level_cells(window, level), {350, 250}, maker));
    ASSERT_TRUE(testing::step_until([] {}, [&] { return !tile_fill_busy(window.tiles); }));

    ASSERT_TRUE(kyr_doc::resize_image(window.document, window.history, 900, 300, kyr_core::ResizeMethod::Bilinear));
    image_operation_tail(window, resize_geometry(700, 500, 900, 300));
    // Twice in a row, as a Flatten right after: the first old picture stays.
    window.tiles.clear(kyr_doc::Affine::identity());
    const auto cells = level_cells(window, level);
    for (int frame = 0;; ++frame) {
      ASSERT_LT(frame, 100000);
      const std::vector<TileDraw> draws = tile_draws(window.tiles, cells, 900, 300);
      // Every tile has its own texture, or the old picture over the whole of it.
      double area = 0;
      for (const TileCell& cell : cells) {
        const RectI image = tile_image_rect(cell, 900, 300);
        area += static_cast<double>(image.width) * image.height;
      }
      EXPECT_NEAR(textured_area(draws), area, 1.0);
      for (const TileDraw& draw : draws)
        if (draw.texture) {
          EXPECT_GE(draw.image.left, 0);
          EXPECT_LE(draw.image.right, 900.001f);
          EXPECT_LE(draw.image.bottom, 300.001f);
        }
      if (run_tile_fill(window.tiles, cells, {450, 150}, window.document, nullptr, maker).complete) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(window.tiles.old_picture.textures.empty());
    expect_level_tiles_show_the_image(window, level, cells);
  }
}

// The frame that first shows a whole-image step has the whole canvas to draw
// anew: the pool starts the new tiles only from the frame after it.
TEST(CanvasTiles, TheFrameThatFirstShowsAWholeImageStepStartsNoTilesBesideIt) {
  AppState state;
  DocumentWindow& window = layered(state, 700, 500);
  PixelMaker maker;
  const auto fill_frame = [&] {
    return run_tile_fill(window.tiles, all_cells(window), {350, 250}, window.document, nullptr, maker);
  };
  // A picture's first frame starts its tiles at once: there is no old picture to show.
  fill_frame();
  EXPECT_TRUE(tile_fill_busy(window.tiles));
  ASSERT_TRUE(testing::fill_tiles(window, all_cells(window), {350, 250}, maker));
  ASSERT_TRUE(testing::step_until([] {}, [&] { return !tile_fill_busy(window.tiles); }));

  ASSERT_TRUE(kyr_doc::resize_image(window.document, window.history, 350, 250, kyr_core::ResizeMethod::Bilinear));
  image_operation_tail(window, resize_geometry(700, 500, 350, 250));
  // The resize itself, then its undo and redo.
  for (const std::optional<kyr_doc::StepDirection> step :
       {std::optional<kyr_doc::StepDirection>{}, std::optional(kyr_doc::StepDirection::Undo),
        std::optional(kyr_doc::StepDirection::Redo)}) {
    SCOPED_TRACE(step ? (*step == kyr_doc::StepDirection::Undo ? "undo" : "redo") : "resize");
    if (step) {
      ASSERT_TRUE(window.step_history(*step));
    }
    ASSERT_FALSE(window.tiles.old_picture.textures.empty());
    const TileFillStatus shown = fill_frame();
    EXPECT_FALSE(shown.complete);
    EXPECT_TRUE(shown.more_frames);
    EXPECT_FALSE(tile_fill_busy(window.tiles));
    EXPECT_EQ(unpictured_tiles(window.tiles, all_cells(window), window.document.width, window.document.height), 0u);
    fill_frame();
    EXPECT_TRUE(tile_fill_busy(window.tiles));
    ASSERT_TRUE(testing::fill_tiles(window, all_cells(window), {175, 125}, maker));
    expect_level_tiles_show_the_image(window, 0, all_cells(window));
  }
}

// A view that showed part of the image leaves an old picture of that part
// alone: after a step that brings the rest into view, the tiles it does not
// cover show the flat fill in the step's first frame, which starts no tiles,
// start with the next, and come before any it covers.
TEST(CanvasTiles, TilesTheOldPictureNeverHadInViewComeFirst) {
  AppState state;
  DocumentWindow& window = layered(state, 1400, 1000);
  PixelMaker maker;
  const auto seen = visible_tile_range({0, 0, 300, 300}, 1400, 1000);
  ASSERT_TRUE(testing::fill_tiles(window, tile_grid_cells(*seen, 1400, 1000), {150, 150}, maker));
  ASSERT_TRUE(testing::step_until([] {}, [&] { return !tile_fill_busy(window.tiles); }));

  ASSERT_TRUE(kyr_doc::resize_image(window.document, window.history, 700, 500, kyr_core::ResizeMethod::Bilinear));
  image_operation_tail(window, resize_geometry(1400, 1000, 700, 500));
  const auto cells = all_cells(window);
  ASSERT_EQ(cells.size(), 6u);
  ASSERT_EQ(unpictured_tiles(window.tiles, cells, 700, 500), 5u);
  // One upload a frame, in the order the fill gives them.
  TileFillOptions options;
  options.upload_budget = 0;
  const auto fill_frame = [&] {
    return run_tile_fill(window.tiles, cells, {350, 250}, window.document, nullptr, maker, options).complete;
  };
  fill_frame();
  EXPECT_FALSE(tile_fill_busy(window.tiles));
  const std::vector<TileDraw> first = tile_draws(window.tiles, cells, 700, 500);
  EXPECT_EQ(std::ranges::count_if(first, [](const TileDraw& draw) { return !draw.texture; }), 6);
  fill_frame();
  EXPECT_TRUE(tile_fill_busy(window.tiles));
  for (int frame = 0; !fill_frame(); ++frame) {
    ASSERT_LT(frame, 100000);
    if (window.tiles.textures.contains({0, 0, 0})) {
      EXPECT_EQ(unpictured_tiles(window.tiles, cells, 700, 500), 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  expect_level_tiles_show_the_image(window, 0, cells);
}

// A resize that the view follows (to half the size at twice the zoom)
// leaves the picture on screen where it was. The step's first frame draws
// the old picture as the frame before drew it, the same textures over the
// same screen rectangles with the same corners and nothing under them, so
// that the window's frame finds the canvas unchanged and draws only the
// panels; it starts no tiles beside it, and the canvas ends as the image.
TEST(CanvasTiles, AStepThatLeavesThePictureWhereItWasDrawsItsFirstFrameAsTheFrameBefore) {
  AppState state;
  DocumentWindow& window = blank(state, 1280, 768);
  kyr_core::Surface pixels(1280, 768);
  for (std::uint32_t y = 0; y < 768; ++y)
    for (std::uint32_t x = 0; x < 1280; ++x)
      pixels.row_mut(y)[x] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                              static_cast<std::uint8_t>((x * 7 + y) / 5), 255};
  *window.document.pixel_target(0, false) = std::move(pixels);
  PagedPixelMaker maker;
  ASSERT_TRUE(testing::fill_tiles(window, level_cells(window, 1), {640, 384}, maker));
  ASSERT_TRUE(testing::step_until([] {}, [&] { return !tile_fill_busy(window.tiles); }));
  ViewTransform view;
  view.origin = {31, 17};
  view.zoom = 0.3f;
  const auto on_screen = [&](const std::vector<TileDraw>& draws, const ViewTransform& at) {
    std::vector<std::tuple<const TileTexture*, std::array<float, 4>, std::array<float, 4>, bool, bool, bool>> seen;
    for (const TileDraw& draw : draws) {
      const kyr_core::RectF screen = image_part_screen_rect(at, draw.image);
      seen.emplace_back(draw.texture, std::array{screen.left, screen.top, screen.right, screen.bottom},
                        std::array{draw.uv.u0, draw.uv.v0, draw.uv.u1, draw.uv.v1}, draw.uv_swapped, draw.u_reversed,
                        draw.v_reversed);
    }
    return seen;
  };
  const auto before = on_screen(tile_draws(window.tiles, level_cells(window, 1), 1280, 768), view);
  ASSERT_EQ(before.size(), 6u);

  ASSERT_TRUE(kyr_doc::resize_image(window.document, window.history, 640, 384, kyr_core::ResizeMethod::Bilinear));
  image_operation_tail(window, resize_geometry(1280, 768, 640, 384));
  view.zoom *= 2;
  const auto cells = level_cells(window, 0);
  EXPECT_EQ(on_screen(tile_draws(window.tiles, cells, 640, 384), view), before);
  const TileFillStatus first = run_tile_fill(window.tiles, cells, {320, 192}, window.document, nullptr, maker);
  EXPECT_FALSE(first.complete);
  EXPECT_TRUE(first.more_frames);
  EXPECT_FALSE(tile_fill_busy(window.tiles));
  EXPECT_EQ(on_screen(tile_draws(window.tiles, cells, 640, 384), view), before);

  ASSERT_TRUE(testing::fill_tiles(window, cells, {320, 192}, maker));
  EXPECT_TRUE(window.tiles.old_picture.textures.empty());
  expect_level_tiles_show_the_image(window, 0, cells);
}

namespace geometry_frames {

struct Operation {
  const char* name;
  // Changes the document, records it, and says where its points went.
  kyr_doc::Affine (*apply)(DocumentWindow& window);
};

kyr_doc::Affine rotate(DocumentWindow& window, kyr_doc::RotateKind kind) {
  const kyr_doc::Affine geometry = rotation_geometry(kind, window.document.width, window.document.height);
  window.document.rotate_image(window.history, kind);
  return geometry;
}

kyr_doc::Affine flip(DocumentWindow& window, kyr_doc::FlipDirection direction) {
  const kyr_doc::Affine geometry = flip_geometry(direction, window.document.width, window.document.height);
  window.document.flip_image(window.history, direction);
  return geometry;
}

const Operation operations[] = {
    {"rotate clockwise", [](DocumentWindow& w) { return rotate(w, kyr_doc::RotateKind::Clockwise); }},
    {"rotate half", [](DocumentWindow& w) { return rotate(w, kyr_doc::RotateKind::Half); }},
    {"rotate counter-clockwise", [](DocumentWindow& w) { return rotate(w, kyr_doc::RotateKind::CounterClockwise); }},
    {"flip horizontal", [](DocumentWindow& w) { return flip(w, kyr_doc::FlipDirection::Horizontal); }},
    {"flip vertical", [](DocumentWindow& w) { return flip(w, kyr_doc::FlipDirection::Vertical); }},
    {"crop",
     [](DocumentWindow& w) {
       // Off the tile grid, so that no tile of the cropped image is one of the old.
       const RectI box{131, 77, 413, 301};
       w.document.selection = kyr_core::Mask::from_rect(w.document.width, w.document.height, box);
       EXPECT_TRUE(w.document.crop_to_selection(w.history));
       return crop_geometry(box);
     }},
    {"canvas size",
     [](DocumentWindow& w) {
       const kyr_doc::Affine geometry = canvas_size_geometry(w.document.width, w.document.height, 901, 655, 4);
       EXPECT_TRUE(w.document.resize_canvas(w.history, 901, 655, 4, kyr_core::ColorBgra{0, 0, 0, 255}));
       return geometry;
     }},
};

// The texel a draw shows at the fractions (fx, fy) across its image rectangle.
std::array<std::uint8_t, 4> shown_texel(const TileDraw& draw, double fx, double fy) {
  const auto c = tile_draw_corner_uvs(draw);
  const auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  const double u = lerp(lerp(c[0][0], c[1][0], fx), lerp(c[3][0], c[2][0], fx), fy);
  const double v = lerp(lerp(c[0][1], c[1][1], fx), lerp(c[3][1], c[2][1], fx), fy);
  const auto& texture = dynamic_cast<const PageTexture&>(*draw.texture);
  return texture.page->texel(static_cast<std::uint32_t>(u * texture.page->width),
                             static_cast<std::uint32_t>(v * texture.page->height));
}

// A renderer that filters reads, at a point on one of a draw's edges inside
// the image, the two texels of its page on either side of that edge.
// Neither may be a texel no tile wrote, nor one of a picture other than the
// image's there: each must be the composite `now` at the edge, just inside
// or just outside. Otherwise the edge shows as a line.
::testing::AssertionResult draw_edges_show_the_image(const TileDraw& draw, const std::vector<std::uint8_t>& now,
                                                     std::uint32_t w, std::uint32_t h) {
  const auto& texture = dynamic_cast<const PageTexture&>(*draw.texture);
  const PixelPage& page = *texture.page;
  const auto c = tile_draw_corner_uvs(draw);
  const auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  const auto composite = [&](std::int64_t x, std::int64_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
    return std::array<std::uint8_t, 4>{now[at], now[at + 1], now[at + 2], now[at + 3]};
  };
  const std::int64_t left = std::lround(draw.image.left), top = std::lround(draw.image.top);
  const std::int64_t right = std::lround(draw.image.right), bottom = std::lround(draw.image.bottom);
  // Off the middle, so that the point along the edge is no texel's edge.
  constexpr double along = 0.4371;
  struct Edge {
    double fx, fy;
    // The image pixel just inside and the step to the one just outside.
    std::int64_t x, y, dx, dy;
  };
  const auto across_x = static_cast<std::int64_t>(std::floor(draw.image.left + along * draw.image.width()));
  const auto across_y = static_cast<std::int64_t>(std::floor(draw.image.top + along * draw.image.height()));
  for (const Edge& edge : {Edge{0, along, left, across_y, -1, 0}, Edge{1, along, right - 1, across_y, 1, 0},
                           Edge{along, 0, across_x, top, 0, -1}, Edge{along, 1, across_x, bottom - 1, 0, 1}}) {
    const double u = lerp(lerp(c[0][0], c[1][0], edge.fx), lerp(c[3][0], c[2][0], edge.fx), edge.fy) * page.width;
    const double v = lerp(lerp(c[0][1], c[1][1], edge.fx), lerp(c[3][1], c[2][1], edge.fx), edge.fy) * page.height;
    // The edge crosses u when it runs down the image, unless the draw is turned.
    const bool edge_in_u = (edge.dx != 0) != draw.uv_swapped;
    // The image's own edge is no seam: what lies past it is not shown.
    const std::int64_t out_x = edge.x + edge.dx, out_y = edge.y + edge.dy;
    if (out_x < 0 || out_y < 0 || out_x >= w || out_y >= h) continue;
    const std::array<std::array<std::uint8_t, 4>, 2> allowed{composite(edge.x, edge.y), composite(out_x, out_y)};
    const auto k = std::lround(edge_in_u ? u : v);
    for (const std::int64_t at : {k - 1, k}) {
      const std::int64_t tx = edge_in_u ? at : static_cast<std::int64_t>(std::floor(u));
      const std::int64_t ty = edge_in_u ? static_cast<std::int64_t>(std::floor(v)) : at;
      // Past the page's edge the renderer reads its last texel again.
      if (tx < 0 || ty < 0 || tx >= page.width || ty >= page.height) continue;
      const std::array<std::uint8_t, 4> read = page.texel(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
      if (std::ranges::find(allowed, read) == allowed.end())
        return ::testing::AssertionFailure()
               << "a line along the edge through " << edge.x << ", " << edge.y << ": texel " << tx << ", " << ty
               << " of its page reads " << int(read[0]) << " " << int(read[1]) << " " << int(read[2]) << " "
               << int(read[3]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Each texture a frame draws shows the composite `now` inside it and along its edges.
::testing::AssertionResult textures_show_the_image(const std::vector<TileDraw>& draws,
                                                   const std::vector<std::uint8_t>& now, std::uint32_t w,
                                                   std::uint32_t h) {
  for (const TileDraw& draw : draws) {
    if (!draw.texture) continue;
    for (const auto& [fx, fy] : {std::pair{0.3137, 0.2871}, std::pair{0.6871, 0.7213}}) {
      const double x = draw.image.left + fx * draw.image.width(), y = draw.image.top + fy * draw.image.height();
      const std::size_t at = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
      const std::array<std::uint8_t, 4> expected{now[at], now[at + 1], now[at + 2], now[at + 3]};
      if (shown_texel(draw, fx, fy) != expected)
        return ::testing::AssertionFailure() << "another picture at " << x << ", " << y;
    }
    if (::testing::AssertionResult edges = draw_edges_show_the_image(draw, now, w, h); !edges) return edges;
  }
  return ::testing::AssertionSuccess();
}

// Frames till the tiles are whole, one upload each; in every one each point
// the canvas paints shows the document as it is now, and where the image
// before lay it shows a picture.
void expect_every_frame_shows_the_image_now(DocumentWindow& window, TileTextureMaker& maker, kyr_doc::Affine placed,
                                            std::uint32_t old_width, std::uint32_t old_height) {
  const std::uint32_t w = window.document.width, h = window.document.height;
  const std::vector<std::uint8_t> now = image_level(window, 0);
  const auto cells = level_cells(window, 0);
  kyr_core::RectF old_image{0, 0, static_cast<float>(old_width), static_cast<float>(old_height)};
  const kyr_content::Point p = placed.map({0, 0}), q = placed.map({double(old_width), double(old_height)});
  old_image = {static_cast<float>(std::min(p.x, q.x)), static_cast<float>(std::min(p.y, q.y)),
               static_cast<float>(std::max(p.x, q.x)), static_cast<float>(std::max(p.y, q.y))};
  double pictured = 0;
  for (const TileCell& cell : cells) {
    const RectI r = tile_image_rect(cell, w, h);
    const double x0 = std::max<double>(r.x, old_image.left), x1 = std::min<double>(r.right(), old_image.right);
    const double y0 = std::max<double>(r.y, old_image.top), y1 = std::min<double>(r.bottom(), old_image.bottom);
    if (x0 < x1 && y0 < y1) pictured += (x1 - x0) * (y1 - y0);
  }
  TileFillOptions options;
  options.upload_budget = 0;
  int partial_frames = 0;
  for (int frame = 0;; ++frame) {
    ASSERT_LT(frame, 100000);
    const std::vector<TileDraw> draws = tile_draws(window.tiles, cells, w, h);
    EXPECT_GE(textured_area(draws), pictured - 1.0) << "frame " << frame;
    std::size_t own = 0;
    for (const TileDraw& draw : draws)
      own += draw.texture && std::ranges::any_of(window.tiles.textures,
                                                 [&](const auto& t) { return t.second.get() == draw.texture; });
    ASSERT_TRUE(textures_show_the_image(draws, now, w, h)) << "frame " << frame;
    if (own > 0 && own < cells.size()) ++partial_frames;
    if (run_tile_fill(window.tiles, cells, {w / 2.0f, h / 2.0f}, window.document, nullptr, maker, options).complete)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The frames in between were seen, not skipped.
  EXPECT_GT(partial_frames, 0);
  expect_level_tiles_show_the_image(window, 0, cells);
}

// Along a side the image is at least a page long, a page is a whole page
// even where the image ends inside it, so that the texture any such page lets
// go of fits any other; along a shorter side it is cut at the image's edge.
// The texels just past the edge repeat it, as a filtering renderer reads
// them.
TEST(CanvasTiles, PagesAreWholeAlongSidesOfAPageOrMoreAndRepeatTheImagesEdgeJustPastIt) {
  struct Case {
    std::uint32_t width, height;
    TileCell cell;
    std::pair<std::uint32_t, std::uint32_t> extent;
  };
  const Case cases[] = {
      {2000, 2000, {7, 7, 0}, {512, 512}}, {2000, 2000, {0, 0, 0}, {512, 512}}, {300, 700, {1, 2, 0}, {300, 512}},
      {511, 512, {0, 0, 0}, {511, 512}},   {513, 40, {2, 0, 0}, {512, 40}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tile_page_extent(c.cell, c.width, c.height), c.extent) << c.width << " x " << c.height;

  AppState state;
  DocumentWindow& window = layered(state, 700, 300);
  PagedPixelMaker maker;
  ASSERT_TRUE(testing::fill_tiles(window, level_cells(window, 0), {350, 150}, maker));
  // The tiles from x = 512 on: a page 512 wide holding the image's last 188
  // columns, two tiles down; the texel beside the last of a tile's rows is
  // that tile's, not the corner of the tile below.
  for (const TileCell cell : {TileCell{2, 0, 0}, TileCell{2, 1, 0}}) {
    const auto& tile = dynamic_cast<const PageTexture&>(*window.tiles.textures.at(cell));
    ASSERT_EQ(tile.page->width, 512u);
    ASSERT_EQ(tile.page->height, 300u);
    for (std::uint32_t y = tile.y; y < tile.y + tile.height; ++y)
      ASSERT_EQ(tile.page->texel(188, y), tile.page->texel(187, y)) << "row " << y;
  }
}

TEST(CanvasTiles, AfterATurnFlipOrCropAndItsUndoAndRedoEveryFrameShowsOnlyTheImageAsItIsNow) {
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    AppState state;
    DocumentWindow& window = layered(state, 700, 500);
    PagedPixelMaker maker;
    ASSERT_TRUE(testing::fill_tiles(window, level_cells(window, 0), {350, 250}, maker));

    const kyr_doc::Affine geometry = operation.apply(window);
    image_operation_tail(window, geometry);
    {
      SCOPED_TRACE("operation");
      expect_every_frame_shows_the_image_now(window, maker, geometry, 700, 500);
    }
    const std::uint32_t w = window.document.width, h = window.document.height;
    ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Undo));
    {
      SCOPED_TRACE("undo");
      expect_every_frame_shows_the_image_now(window, maker, *inverted(geometry), w, h);
    }
    ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Redo));
    {
      SCOPED_TRACE("redo");
      expect_every_frame_shows_the_image_now(window, maker, geometry, 700, 500);
    }
  }
}

// The same through the commands, each change on a worker: while it runs the
// canvas shows the image as it was, whole; from its swap-in on, the picture
// moved as the change moved the pixels, then the new tiles, and never the two
// side by side. A history jump over two such changes moves the old picture
// by both.
TEST(CanvasTiles, OnAWorkerEveryFrameFromTheSwapInShowsOnlyTheImageAsItIsNow) {
  using kyr_doc::Affine;
  struct Change {
    const char* name;
    Command command;
    Affine (*geometry)(std::uint32_t width, std::uint32_t height);
  };
  const Change changes[] = {
      {"rotate clockwise", image_command::Rotate{kyr_doc::RotateKind::Clockwise},
       [](std::uint32_t w, std::uint32_t h) { return rotation_geometry(kyr_doc::RotateKind::Clockwise, w, h); }},
      {"rotate half", image_command::Rotate{kyr_doc::RotateKind::Half},
       [](std::uint32_t w, std::uint32_t h) { return rotation_geometry(kyr_doc::RotateKind::Half, w, h); }},
      {"flip vertical", image_command::Flip{kyr_doc::FlipDirection::Vertical},
       [](std::uint32_t w, std::uint32_t h) { return flip_geometry(kyr_doc::FlipDirection::Vertical, w, h); }},
  };
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  testing::FakeToolkit toolkit;
  inline_work_limit = 0;
  struct RestoreLimit {
    ~RestoreLimit() { inline_work_limit = inline_work_pixels; }
  } restore;
  const auto on_worker = [&](DocumentWindow& window, const Command& command) {
    execute_command(shell, toolkit, command);
    ASSERT_TRUE(window.busy);
    // The old image, untouched, till the swap-in.
    expect_level_tiles_show_the_image(window, 0, level_cells(window, 0));
    wait_for_document_job(window);
    ASSERT_FALSE(window.busy);
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    shell.state.windows.clear();
    DocumentWindow& window = layered(shell.state, 700, 500);
    PagedPixelMaker maker;
    ASSERT_TRUE(testing::fill_tiles(window, level_cells(window, 0), {350, 250}, maker));
    const std::size_t start = window.history.undo().size();

    const Affine geometry = change.geometry(700, 500);
    on_worker(window, change.command);
    {
      SCOPED_TRACE("change");
      expect_every_frame_shows_the_image_now(window, maker, geometry, 700, 500);
    }
    const std::uint32_t w = window.document.width, h = window.document.height;
    on_worker(window, edit_command::Undo{});
    {
      SCOPED_TRACE("undo");
      expect_every_frame_shows_the_image_now(window, maker, *inverted(geometry), w, h);
    }
    on_worker(window, edit_command::Redo{});
    {
      SCOPED_TRACE("redo");
      expect_every_frame_shows_the_image_now(window, maker, geometry, 700, 500);
    }

    // A mirror on top, then both undone in one jump and redone in another.
    const Affine mirror = flip_geometry(kyr_doc::FlipDirection::Horizontal, w, h);
    on_worker(window, image_command::Flip{kyr_doc::FlipDirection::Horizontal});
    expect_every_frame_shows_the_image_now(window, maker, mirror, w, h);
    on_worker(window, edit_command::HistoryJump{start});
    {
      SCOPED_TRACE("jump back over both");
      expect_every_frame_shows_the_image_now(
          window, maker, kyr_content::compose(*inverted(geometry), *inverted(mirror)), w, h);
    }
    on_worker(window, edit_command::HistoryJump{start + 2});
    {
      SCOPED_TRACE("jump forward over both");
      expect_every_frame_shows_the_image_now(window, maker, kyr_content::compose(mirror, geometry), 700, 500);
    }
  }
}

// A held Undo: step after step, each before the last one's tiles are all
// made. Every frame shows a whole picture of the image as it is now: the
// last whole one, moved by each step, stays up till the new tiles are all
// there, never the few tiles made in between with holes around them.
TEST(CanvasTiles, StepsInARowBeforeTheTilesAreWholeNeverLeaveATileWithoutAPicture) {
  AppState state;
  DocumentWindow& window = layered(state, 700, 500);
  PagedPixelMaker maker;
  ASSERT_TRUE(testing::fill_tiles(window, level_cells(window, 0), {350, 250}, maker));
  TileFillOptions options;
  options.upload_budget = 0;
  // Frames, each looked at, till some of the tiles have come but not all.
  const auto frames_till_some_tiles = [&] {
    const std::uint32_t w = window.document.width, h = window.document.height;
    const std::vector<std::uint8_t> now = image_level(window, 0);
    const auto cells = level_cells(window, 0);
    for (int frame = 0;; ++frame) {
      ASSERT_LT(frame, 100000);
      ASSERT_EQ(unpictured_tiles(window.tiles, cells, w, h), 0u) << "frame " << frame;
      ASSERT_TRUE(textures_show_the_image(tile_draws(window.tiles, cells, w, h), now, w, h)) << "frame " << frame;
      const auto made = std::ranges::count_if(cells, [&](TileCell cell) { return window.tiles.textures.contains(cell); });
      if (made > 0) {
        ASSERT_LT(static_cast<std::size_t>(made), cells.size());
        return;
      }
      ASSERT_FALSE(
          run_tile_fill(window.tiles, cells, {w / 2.0f, h / 2.0f}, window.document, nullptr, maker, options).complete);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // The turns, mirrors and the crop: the image after each lies inside the one before.
  const std::span<const Operation> steps(operations, 6);
  for (const Operation& operation : steps) {
    SCOPED_TRACE(operation.name);
    image_operation_tail(window, operation.apply(window));
    frames_till_some_tiles();
  }
  for (const char* direction : {"undo", "redo"}) {
    SCOPED_TRACE(direction);
    for (std::size_t step = 0; step < steps.size(); ++step) {
      SCOPED_TRACE(step);
      ASSERT_TRUE(window.step_history(direction[0] == 'u' ? kyr_doc::StepDirection::Undo
                                                          : kyr_doc::StepDirection::Redo));
      frames_till_some_tiles();
    }
  }
  const auto cells = level_cells(window, 0);
  ASSERT_TRUE(testing::fill_tiles(window, cells, {206, 150}, maker));
  EXPECT_TRUE(window.tiles.old_picture.textures.empty());
  expect_level_tiles_show_the_image(window, 0, cells);
}

TEST(CanvasTiles, AnOperationThatDoesNotSayWhereThePixelsWentShowsTheFlatFillTillTheNewTilesCome) {
  AppState state;
  DocumentWindow& window = layered(state, 700, 500);
  PixelMaker maker;
  ASSERT_TRUE(testing::fill_tiles(window, level_cells(window, 0), {350, 250}, maker));
  window.document.rotate_image(window.history, kyr_doc::RotateKind::Half);
  image_operation_tail(window);
  const std::vector<TileDraw> draws = tile_draws(window.tiles, level_cells(window, 0), 700, 500);
  EXPECT_EQ(textured_area(draws), 0.0);
  EXPECT_EQ(unpictured_tiles(window.tiles, level_cells(window, 0), 700, 500), level_cells(window, 0).size());
  // Nor does its undo, though the image keeps its size.
  ASSERT_TRUE(testing::fill_tiles(window, level_cells(window, 0), {350, 250}, maker));
  ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Undo));
  EXPECT_EQ(textured_area(tile_draws(window.tiles, level_cells(window, 0), 700, 500)), 0.0);
}

}  // namespace geometry_frames

}  // namespace
}  // namespace brelva
