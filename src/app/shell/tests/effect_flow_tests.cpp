// The effect road without drawing: the effect sheet's live preview, the
// progress sheet, and what the sheet's controls do with the pointer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/canvas/canvas_tiles.hpp"
#include "app/effects/effect_controls.hpp"
#include "app/shell/effect_flow.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_doc/snapshot.hpp"

namespace brelva {
namespace {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;
using kyr_effects::AdjustmentKind;
using kyr_effects::EffectId;
using kyr_effects::EffectKind;
using kyr_effects::ParamValue;

// Renders the whole rectangle in the grey of its first value, once the gate
// is open; it notices the cancel flag only after that, like a render that
// is busy inside a row.
class GatedEffect final : public kyr_effects::Effect {
 public:
  mutable std::atomic<bool> open{false};
  mutable std::atomic<int> renders{0};
  mutable std::atomic<int> running{0};

  ~GatedEffect() override {
    open = true;
    while (running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::vector<kyr_effects::ParamSpec> params() const override { return {{kyr_effects::IntParam{0, 255, 0}, "Grey"}}; }
  kyr_effects::RenderOutcome render(const kyr_effects::RenderContext& context) const override {
    ++renders;
    ++running;
    struct Leave {
      std::atomic<int>& running;
      ~Leave() { --running; }
    } leave{running};
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Surface out(context.width, context.height);
    const auto grey = static_cast<std::uint8_t>(kyr_effects::param_int(context.values, 0));
    for (std::uint32_t y = 0; y < context.height; ++y) {
      if (context.cancel) return std::nullopt;
      for (ColorBgra& pixel : out.row_mut(y)) pixel = {grey, grey, grey, 255};
      if (context.progress) ++*context.progress;
    }
    return out;
  }
};

class ThrowingEffect final : public kyr_effects::Effect {
 public:
  std::vector<kyr_effects::ParamSpec> params() const override { return {}; }
  kyr_effects::RenderOutcome render(const kyr_effects::RenderContext&) const override {
    throw std::runtime_error("out of memory");
  }
};

struct EffectFlowTest : testing::ShellFrames {
  DocumentWindow& window() { return shell.state.windows.front(); }
  Surface& layer() { return *window().document.pixel_target(0, false); }

  void SetUp() override {
    shell.state.add_untitled_document(40, 30);
    Surface& pixels = layer();
    for (std::uint32_t y = 0; y < pixels.height(); ++y) {
      std::span<ColorBgra> row = pixels.row_mut(y);
      for (std::uint32_t x = 0; x < pixels.width(); ++x)
        row[x] = {static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8),
                  static_cast<std::uint8_t>((x * y) % 256), 255};
    }
  }

  // What the effect makes of the pixels as they are now, rendered directly.
  Surface direct(EffectId id, const std::vector<ParamValue>& values) {
    const Surface source = layer();
    const RectI whole{0, 0, source.width(), source.height()};
    const kyr_effects::RenderEnv env{whole, shell.state.env.primary, shell.state.env.secondary};
    const std::atomic<bool> cancel{false};
    kyr_effects::RenderOutcome outcome =
        kyr_effects::effect_by_id(id).render({source, values, env, cancel, 0, 0, source.width(), source.height()});
    return std::move(**outcome);
  }

  std::shared_ptr<EffectPreview> open_sheet(EffectId id) {
    apply_effect(shell, id);
    const auto* request = shell.sheet_request ? std::get_if<EffectSheet>(&*shell.sheet_request) : nullptr;
    if (!request) return nullptr;
    std::shared_ptr<EffectPreview> preview = request->preview;
    shell.sheet_request.reset();
    return preview;
  }

  // One frame of the sheet without a click.
  EffectPreview::Outcome step(EffectPreview& preview, SheetDecision decision = SheetDecision::None,
                              bool compare = false) {
    std::optional<EffectProgress> handover;
    const EffectPreview::Outcome outcome =
        preview.step(shell.state, shell.effect_memory, decision, compare, effect_clock_seconds(), handover);
    if (handover) this->handover = std::move(*handover);
    return outcome;
  }
  void until_shown(EffectPreview& preview) {
    ASSERT_TRUE(testing::step_until([&] { step(preview); }, [&] {
      const auto* shown = std::get_if<PreviewShown>(&preview.preview);
      return shown && shown->values == preview.values;
    })) << "the preview of the sheet's values never showed";
  }
  void finish(EffectProgress& progress) {
    ASSERT_TRUE(testing::step_until([] {}, [&] { return progress.poll(shell.state); })) << "the render never ended";
  }
  // A preview of a test effect over the whole layer, its first render running.
  EffectPreview preview_of(const kyr_effects::Effect& effect, std::vector<ParamValue> values) {
    std::optional<EffectStart> start = take_effect_target(shell.state);
    EffectPreview preview{kyr_effects::EffectRef::builtin(effect),
                          "Test",
                          effect.params(),
                          std::move(values),
                          std::monostate{},
                          EffectKind::GaussianBlur,
                          start->target,
                          start->env};
    preview.start_job();
    return preview;
  }

  std::optional<EffectProgress> handover;
};

TEST_F(EffectFlowTest, ConfirmingTheSheetEqualsRenderingTheEffectDirectlyAsOneStep) {
  kyr_effects::CurvesConfig curves;
  curves.points[0] = {{0, 30}, {128, 200}, {255, 240}};
  kyr_effects::LevelsConfig levels;
  levels.in_low = {20, 30, 40};
  levels.gamma = {1.4f, 0.8f, 1.0f};
  const std::vector<std::pair<EffectId, std::vector<ParamValue>>> cases{
      {EffectKind::GaussianBlur, {std::int32_t{3}}},
      {EffectKind::Pixelate, {std::int32_t{5}}},
      {AdjustmentKind::Curves, {curves}},
      {AdjustmentKind::Levels, {levels}},
  };
  for (const auto& [id, values] : cases) {
    SCOPED_TRACE(kyr_effects::effect_name(id));
    const Surface expected = direct(id, values);
    const std::size_t steps = window().history.undo().size();
    std::shared_ptr<EffectPreview> preview = open_sheet(id);
    ASSERT_TRUE(preview);
    preview->values = values;
    until_shown(*preview);
    EXPECT_EQ(layer(), expected);  // the preview is in the layer already
    EXPECT_EQ(step(*preview, SheetDecision::Confirm), EffectPreview::Outcome::Close);
    EXPECT_EQ(layer(), expected);
    ASSERT_EQ(window().history.undo().size(), steps + 1);
    EXPECT_EQ(window().history.undo().back().title, kyr_effects::effect_name(id));
    EXPECT_EQ(shell.effect_memory->values.at(id), values);
    EXPECT_EQ(shell.state.last_effect_name, kyr_effects::effect_name(id));
    // Undo puts the pixels from before back exactly.
    ASSERT_TRUE(window().step_history(kyr_doc::StepDirection::Undo));
    ASSERT_TRUE(window().step_history(kyr_doc::StepDirection::Redo));
    EXPECT_EQ(layer(), expected);
  }
}

TEST_F(EffectFlowTest, ConfirmingBeforeThePreviewFinishedHandsTheRenderToTheProgressSheet) {
  std::shared_ptr<EffectPreview> preview = open_sheet(EffectKind::GaussianBlur);
  ASSERT_TRUE(preview);
  preview->values = {std::int32_t{6}};
  const Surface expected = direct(EffectKind::GaussianBlur, preview->values);
  ASSERT_EQ(step(*preview, SheetDecision::Confirm), EffectPreview::Outcome::HandOver);
  ASSERT_TRUE(handover);
  finish(*handover);
  EXPECT_EQ(layer(), expected);
  EXPECT_EQ(window().history.undo().size(), 1u);
  // Repeat runs the remembered values again at once, without a sheet.
  EXPECT_TRUE(run_effect_job(shell, shell.effect_memory->last,
                             stored_effect_settings(shell.effect_memory, shell.effect_memory->last)));
  ASSERT_TRUE(shell.sheet_request && std::holds_alternative<ProgressSheet>(*shell.sheet_request));
  finish(*std::get<ProgressSheet>(*shell.sheet_request).progress);
  EXPECT_EQ(window().history.undo().size(), 2u);
}

// The old pixels the step records are compressed on a worker while the
// effect renders; the step must hold exactly what compressing them while
// recording gives, with and without a selection, and the layer must hold the
// render blended exactly as before.
TEST_F(EffectFlowTest, AnEffectRecordedFromTilesCompressedOnAWorkerHoldsTheSameBytes) {
  const EffectId invert = AdjustmentKind::InvertColors;
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "with a selection" : "without a selection");
    if (selected) window().document.replace_selection(kyr_core::Mask::from_rect(40, 30, {5, 4, 20, 11}));
    const Surface before = layer();
    Surface expected = selected ? before : direct(invert, {});
    if (selected) {
      const Surface inverted = direct(invert, {});
      for (std::uint32_t y = 4; y < 15; ++y)
        for (std::uint32_t x = 5; x < 25; ++x) expected.row_mut(y)[x] = inverted.at(x, y);
    }
    const RectI area = window().document.selection_bounds();
    ASSERT_TRUE(run_effect_job(shell, invert, {}));
    ASSERT_TRUE(shell.sheet_request && std::holds_alternative<ProgressSheet>(*shell.sheet_request));
    EffectProgress& progress = *std::get<ProgressSheet>(*shell.sheet_request).progress;
    ASSERT_TRUE(progress.target.history_tiles);
    finish(progress);
    shell.sheet_request.reset();
    EXPECT_EQ(layer(), expected);

    const auto& patch = std::get<kyr_doc::PixelPatch>(window().history.undo().back().entry.kind);
    kyr_doc::BlobStore reference;
    const kyr_doc::PixelPatch captured = kyr_doc::capture_tiles(reference, before, 0, false, area);
    ASSERT_EQ(patch.tiles.size(), captured.tiles.size());
    for (std::size_t i = 0; i < patch.tiles.size(); ++i) {
      EXPECT_EQ(patch.tiles[i].rect, captured.tiles[i].rect);
      const auto& made = std::get<kyr_doc::Blob::InMemory>(window().history.blobs.find(patch.tiles[i].blob)->data);
      const auto& want = std::get<kyr_doc::Blob::InMemory>(reference.find(captured.tiles[i].blob)->data);
      EXPECT_TRUE(std::ranges::equal(made.bytes, want.bytes));
    }
    ASSERT_TRUE(window().step_history(kyr_doc::StepDirection::Undo));
    EXPECT_EQ(layer(), before);
    ASSERT_TRUE(window().step_history(kyr_doc::StepDirection::Redo));
    EXPECT_EQ(layer(), expected);
  }
}

// Keeps each tile's bytes.
struct PixelTexture final : TileTexture {
  PixelTexture() : TileTexture(0, 0) {}
  std::uintptr_t handle() const override { return 1; }
  std::vector<std::uint8_t> rgba;
};
struct PixelMaker final : TileTextureMaker {
  std::unique_ptr<TileTexture> create(std::string_view, std::uint32_t w, std::uint32_t h,
                                      std::span<const std::uint8_t> rgba) override {
    auto texture = std::make_unique<PixelTexture>();
    replace(*texture, w, h, rgba);
    return texture;
  }
  void replace(TileTexture& texture, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) override {
    static_cast<PixelTexture&>(texture).rgba.assign(rgba.begin(), rgba.end());
    texture.width = w;
    texture.height = h;
  }
  void replace_part(TileTexture&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::span<const std::uint8_t>) override {
    ADD_FAILURE() << "a preview's tiles are made whole";
  }
};

// A preview's worker blends the render into the layer and makes the tiles in
// view itself: the layer must hold what blending on this thread gives, and
// the next frame must show the tiles the canvas would have made, with nothing
// left for the pool.
TEST_F(EffectFlowTest, APreviewBlendedAndTiledOnItsWorkerEqualsTheCanvasPath) {
  struct Case {
    const char* what;
    bool selected;
    std::uint32_t level;
  };
  for (const Case c : {Case{"whole layer", false, 0}, Case{"soft selection", true, 0},
                       Case{"soft selection, coarse view", true, 1}}) {
    SCOPED_TRACE(c.what);
    shell.state.windows.clear();
    SetUp();
    if (c.selected) {
      window().document.selection = kyr_core::Mask::from_rect(40, 30, RectI{5, 5, 20, 10});
      window().document.selection->row_mut(8)[10] = 128;
    }
    // The canvas has shown the image at the case's level.
    PixelMaker maker;
    const std::vector<TileCell> cells{{0, 0, c.level}};
    const kyr_core::PointF middle{20, 15};
    const auto fill = [&] {
      return run_tile_fill(window().tiles, cells, middle, window().document, nullptr, maker);
    };
    ASSERT_TRUE(testing::fill_tiles(window(), cells, middle, maker));

    std::shared_ptr<EffectPreview> preview = open_sheet(EffectKind::GaussianBlur);
    ASSERT_TRUE(preview);
    preview->values = {std::int32_t{3}};
    until_shown(*preview);
    const Surface written = layer();
    EXPECT_TRUE(fill().complete);
    const TileUpload wanted = render_tile_upload({cells[0], true, tile_clamped_rect(cells[0], 40, 30)},
                                                 window().document, nullptr);
    EXPECT_EQ(static_cast<const PixelTexture&>(*window().tiles.textures.at(cells[0])).rgba, wanted.rgba);

    const Surface before = *preview->target.source;
    ASSERT_TRUE(apply_effect_to_layer(window(), preview->target, std::get<PreviewShown>(preview->preview).surface));
    EXPECT_EQ(written, layer());
    EXPECT_NE(written, before);
    step(*preview, SheetDecision::Cancel);
    EXPECT_EQ(layer(), before);
  }
}

// From the third render on, a preview writes into the pixels of the one
// shown before the last, which the layer has let go of, and shows what a
// render into fresh memory would (each form of the blur: copy, rows, bands).
TEST_F(EffectFlowTest, APreviewRendersIntoThePixelsOfThePreviewShownBeforeTheLast) {
  std::shared_ptr<EffectPreview> preview = open_sheet(EffectKind::GaussianBlur);
  ASSERT_TRUE(preview);
  const Surface source = *preview->target.source;
  const RectI whole{0, 0, source.width(), source.height()};
  const kyr_effects::RenderEnv env{whole, shell.state.env.primary, shell.state.env.secondary};
  std::vector<const kyr_core::ColorBgra*> shown_memory;
  for (const std::int32_t radius : {3, 12, 0, 12, 3}) {
    SCOPED_TRACE(radius);
    preview->values = {radius};
    until_shown(*preview);
    const std::atomic<bool> cancel{false};
    const std::vector<ParamValue> values{radius};
    kyr_effects::RenderOutcome fresh = kyr_effects::effect_by_id(EffectKind::GaussianBlur)
                                           .render({source, values, env, cancel, 0, 0, source.width(), source.height()});
    EXPECT_EQ(layer(), **fresh);
    shown_memory.push_back(std::as_const(layer()).pixels().data());
    // Kept until the next render: the pixels the layer showed before. While
    // kept, no fresh memory can come at their address.
    if (shown_memory.size() >= 2) {
      EXPECT_EQ(std::as_const(preview->spare).pixels().data(), shown_memory[shown_memory.size() - 2]);
    }
    if (shown_memory.size() >= 3) {
      EXPECT_EQ(shown_memory.back(), shown_memory[shown_memory.size() - 3]) << "rendered into fresh memory";
    }
  }
}

// The render after the sheet's first has no preview let go of yet: it writes
// into pixels made for it while the first preview is looked at, and shows
// what a render into fresh memory would.
TEST_F(EffectFlowTest, TheSecondPreviewRendersIntoPixelsMadeWhileTheFirstIsShown) {
  std::shared_ptr<EffectPreview> preview = open_sheet(EffectKind::GaussianBlur);
  ASSERT_TRUE(preview);
  until_shown(*preview);
  EXPECT_TRUE(preview->spare.is_empty());
  ASSERT_TRUE(testing::step_until([] {}, [&] { return preview->take_made_spare(); }))
      << "no pixels were made for the second render";
  const kyr_core::ColorBgra* made = std::as_const(preview->spare).pixels().data();
  preview->values = {std::int32_t{12}};
  until_shown(*preview);
  EXPECT_EQ(std::as_const(layer()).pixels().data(), made) << "rendered into fresh memory";
  const Surface& source = *preview->target.source;
  const kyr_effects::RenderEnv env{{0, 0, source.width(), source.height()}, shell.state.env.primary,
                                   shell.state.env.secondary};
  const std::atomic<bool> cancel{false};
  const std::vector<ParamValue> values{std::int32_t{12}};
  kyr_effects::RenderOutcome fresh = kyr_effects::effect_by_id(EffectKind::GaussianBlur)
                                         .render({source, values, env, cancel, 0, 0, source.width(), source.height()});
  EXPECT_EQ(layer(), **fresh);
}

// The Gaussian blur, noting the memory each render is offered for its output.
class OfferNotingBlur final : public kyr_effects::Effect {
 public:
  mutable std::atomic<const ColorBgra*> offered{nullptr};

  std::vector<kyr_effects::ParamSpec> params() const override { return blur().params(); }
  kyr_effects::RenderOutcome render(const kyr_effects::RenderContext& context) const override {
    offered = context.reuse && !context.reuse->is_empty() ? std::as_const(*context.reuse).pixels().data() : nullptr;
    return blur().render(context);
  }

 private:
  static kyr_effects::EffectRef blur() { return kyr_effects::effect_by_id(EffectKind::GaussianBlur); }
};

// With a soft selection the layer shows the result blended into a copy of
// the target: from the second render on the result is written into the
// last one's memory and blended into memory made earlier (pixels made for it
// while the first preview is shown, then the copy shown before the last),
// and the layer holds what blending a render into fresh memory gives.
TEST_F(EffectFlowTest, WithASelectionAPreviewRendersAndBlendsIntoMemoryOfEarlierPreviews) {
  window().document.selection = kyr_core::Mask::from_rect(40, 30, RectI{5, 4, 24, 18});
  window().document.selection->row_mut(9)[12] = 100;
  static OfferNotingBlur effect;  // outlives the renders the test leaves behind
  EffectPreview preview = preview_of(effect, {std::int32_t{3}});
  const Surface source = *preview.target.source;
  const RectI rect = preview.target.rect;
  ASSERT_EQ(rect, (RectI{5, 4, 24, 18}));
  const std::vector<std::int32_t> radii{3, 12, 0, 12, 3};
  for (std::size_t i = 0; i < radii.size(); ++i) {
    SCOPED_TRACE(radii[i]);
    const ColorBgra* last_result = nullptr;
    const ColorBgra* blend_memory = nullptr;
    if (i > 0) {
      last_result = std::as_const(std::get<PreviewShown>(preview.preview).surface).pixels().data();
      ASSERT_TRUE(testing::step_until([] {}, [&] { return preview.take_made_spare(); }))
          << "no memory was kept or made to blend the next render into";
      blend_memory = std::as_const(preview.spare_written).pixels().data();
      EXPECT_NE(blend_memory, std::as_const(layer()).pixels().data());
    }
    preview.values = {radii[i]};
    until_shown(preview);

    const std::atomic<bool> cancel{false};
    const std::vector<ParamValue> values{radii[i]};
    const kyr_effects::RenderOutcome fresh = kyr_effects::effect_by_id(EffectKind::GaussianBlur)
                                                 .render({source, values, preview.render_env, cancel,
                                                          static_cast<std::uint32_t>(rect.x),
                                                          static_cast<std::uint32_t>(rect.y), rect.width, rect.height});
    Surface expected = source;
    blend_effect_result(expected, preview.target, &*window().document.selection, **fresh);
    EXPECT_EQ(layer(), expected);
    if (i > 0) {
      EXPECT_EQ(effect.offered.load(), last_result) << "the last result's memory was not offered";
      EXPECT_EQ(std::as_const(std::get<PreviewShown>(preview.preview).surface).pixels().data(), last_result);
      EXPECT_EQ(std::as_const(layer()).pixels().data(), blend_memory) << "blended into fresh memory";
    }
  }
  step(preview, SheetDecision::Cancel);
  EXPECT_EQ(layer(), source);
}

// The tiles a preview's worker makes are made in the memory of the last
// preview's tiles, which the canvas gives back once it has uploaded them:
// tiles of three sizes, each in a buffer that holds it, the textures as
// each tile made alone.
TEST_F(EffectFlowTest, APreviewsTilesAreMadeInTheMemoryOfTheLastPreviewsTiles) {
  shell.state.windows.clear();
  shell.state.add_untitled_document(600, 300);
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 0; x < 600; ++x)
      layer().row_mut(y)[x] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>(x ^ y), 255};
  PixelMaker maker;
  std::vector<TileCell> cells;
  for (std::uint32_t row = 0; row < 2; ++row)
    for (std::uint32_t column = 0; column < 3; ++column) cells.push_back({column, row, 0});
  const kyr_core::PointF middle{300, 150};
  ASSERT_TRUE(testing::fill_tiles(window(), cells, middle, maker));

  std::shared_ptr<EffectPreview> preview = open_sheet(EffectKind::GaussianBlur);
  ASSERT_TRUE(preview);
  const auto buffers = [&] {
    std::multiset<const std::uint8_t*> memory;
    for (const std::vector<std::uint8_t>& buffer : *preview->tile_buffers) memory.insert(buffer.data());
    return memory;
  };
  std::multiset<const std::uint8_t*> last;
  for (const std::int32_t radius : {3, 12, 0, 5}) {
    SCOPED_TRACE(radius);
    preview->values = {radius};
    until_shown(*preview);
    ASSERT_TRUE(testing::fill_tiles(window(), cells, middle, maker));
    for (const TileCell& cell : cells) {
      const TileUpload alone = render_tile_upload({cell, true, tile_clamped_rect(cell, 600, 300)}, window().document,
                                                  nullptr);
      EXPECT_EQ(static_cast<const PixelTexture&>(*window().tiles.textures.at(cell)).rgba, alone.rgba);
    }
    const std::multiset<const std::uint8_t*> given_back = buffers();
    EXPECT_EQ(given_back.size(), cells.size()) << "the uploaded tiles' memory was not given back";
    if (!last.empty()) {
      EXPECT_EQ(given_back, last) << "tiles made in fresh memory";
    }
    last = given_back;
  }
}

// Closing the sheet, however it closes, lets go of every buffer kept for a
// next render.
TEST_F(EffectFlowTest, TheMemoryKeptForTheNextPreviewIsGivenBackWhenTheSheetCloses) {
  struct Case {
    const char* what;
    bool selected;
    SheetDecision decision;
    bool pending;
    EffectPreview::Outcome outcome;
  };
  for (const Case c : {Case{"cancelled", false, SheetDecision::Cancel, false, EffectPreview::Outcome::Close},
                       Case{"confirmed, selection", true, SheetDecision::Confirm, false, EffectPreview::Outcome::Close},
                       Case{"confirmed while rendering", false, SheetDecision::Confirm, true,
                            EffectPreview::Outcome::HandOver}}) {
    SCOPED_TRACE(c.what);
    shell.state.windows.clear();
    SetUp();
    if (c.selected) window().document.selection = kyr_core::Mask::from_rect(40, 30, RectI{5, 5, 20, 10});
    PixelMaker maker;
    const std::vector<TileCell> cells{{0, 0, 0}};
    ASSERT_TRUE(testing::fill_tiles(window(), cells, {20, 15}, maker));
    std::shared_ptr<EffectPreview> preview = open_sheet(EffectKind::GaussianBlur);
    ASSERT_TRUE(preview);
    for (const std::int32_t radius : {3, 6, 9}) {
      preview->values = {radius};
      until_shown(*preview);
      ASSERT_TRUE(testing::fill_tiles(window(), cells, {20, 15}, maker));
    }
    ASSERT_FALSE(preview->tile_buffers->empty());
    ASSERT_TRUE(!preview->spare.is_empty() || !preview->spare_written.is_empty());
    // The blur of so small a picture can end within the step that starts
    // it, before the confirm: a render held at its gate is still running.
    static GatedEffect held;  // outlives the render handed over
    if (c.pending) {
      preview->effect = kyr_effects::EffectRef::builtin(held);
      preview->values = {std::int32_t{12}};
    }
    EXPECT_EQ(step(*preview, c.decision), c.outcome);
    EXPECT_TRUE(preview->spare.is_empty());
    EXPECT_TRUE(preview->spare_written.is_empty());
    EXPECT_FALSE(preview->spare_coming);
    EXPECT_TRUE(preview->tile_buffers->empty());
    held.open = true;
    if (handover) finish(*handover);
    handover.reset();
  }
}

TEST_F(EffectFlowTest, ThreeQuickChangesAndConfirmRunAtMostTwoRendersAndCommitTheLastValues) {
  static GatedEffect effect;  // outlives the renders the test leaves behind
  EffectPreview preview = preview_of(effect, {std::int32_t{10}});
  for (const std::int32_t grey : {20, 30, 40}) {
    preview.values = {grey};
    EXPECT_EQ(step(preview), EffectPreview::Outcome::Keep);
  }
  EXPECT_EQ(preview.renders_started, 1u);  // the first is told to stop; none starts meanwhile
  ASSERT_EQ(step(preview, SheetDecision::Confirm), EffectPreview::Outcome::HandOver);
  effect.open = true;
  finish(*handover);
  EXPECT_EQ(preview.renders_started, 2u);
  EXPECT_LE(effect.renders.load(), 2);
  EXPECT_EQ(layer().at(7, 7), (ColorBgra{40, 40, 40, 255}));
  EXPECT_EQ(window().history.undo().size(), 1u);
  EXPECT_EQ(std::get<std::int32_t>(shell.effect_memory->values.at(EffectKind::GaussianBlur)[0]), 40);
}

// In the window, a render that the confirm itself starts waits until the
// frame after it, the first without the sheet, is on screen; the previews'
// renders never wait.
TEST_F(EffectFlowTest, ARenderStartedByTheConfirmBeginsOnceTheFrameWithoutTheSheetIsOnScreen) {
  static GatedEffect effect;  // outlives the renders the test leaves behind
  effect.open = true;
  shell.state.job_starts.hold_until_presented(true);
  const std::shared_ptr<void> restore(nullptr, [this](void*) { shell.state.job_starts.hold_until_presented(false); });
  EffectPreview preview = preview_of(effect, {std::int32_t{10}});
  until_shown(preview);
  const int renders = effect.renders.load();
  preview.values = {std::int32_t{20}};
  ASSERT_EQ(step(preview, SheetDecision::Confirm), EffectPreview::Outcome::HandOver);
  EXPECT_EQ(shell.state.job_starts.held(), 1u);
  shell.frame_drawn();  // the frame that still drew the sheet
  shell.per_frame_logic(toolkit);
  EXPECT_EQ(shell.state.job_starts.held(), 1u);
  EXPECT_EQ(effect.renders.load(), renders);
  shell.frame_drawn();
  EXPECT_EQ(shell.state.job_starts.held(), 0u);
  finish(*handover);
  EXPECT_EQ(effect.renders.load(), renders + 1);
  EXPECT_EQ(layer().at(7, 7), (ColorBgra{20, 20, 20, 255}));
}

TEST_F(EffectFlowTest, AnAnswerTakenBeforeTheCanvasIsInTheLayerAndANewerRenderStartsInTheStep) {
  static GatedEffect effect;  // outlives the renders the test leaves behind
  const auto take = [&](EffectPreview& preview) {
    bool taken = false;
    EXPECT_TRUE(testing::step_until([&] { taken = preview.take_answer(shell.state); }, [&] { return taken; }));
  };
  // The answer for the values shown: in the layer before the step, and the step starts nothing.
  EffectPreview preview = preview_of(effect, {std::int32_t{10}});
  EXPECT_TRUE(preview.render_due());
  EXPECT_FALSE(preview.take_answer(shell.state));  // still rendering
  effect.open = true;
  take(preview);
  EXPECT_EQ(layer().at(7, 7), (ColorBgra{10, 10, 10, 255}));
  EXPECT_FALSE(preview.render_due());
  EXPECT_EQ(step(preview), EffectPreview::Outcome::Keep);
  EXPECT_EQ(preview.renders_started, 1u);

  // Values changed while a render ran: whatever the old render answers, the
  // step after it renders the new values.
  effect.open = false;
  preview.values = {std::int32_t{20}};
  step(preview);
  preview.values = {std::int32_t{30}};
  step(preview);
  EXPECT_TRUE(preview.render_due());
  effect.open = true;
  take(preview);
  EXPECT_TRUE(preview.render_due());
  step(preview);
  EXPECT_EQ(preview.renders_started, 3u);
  until_shown(preview);
  EXPECT_EQ(layer().at(7, 7), (ColorBgra{30, 30, 30, 255}));
  step(preview, SheetDecision::Cancel);
}

TEST_F(EffectFlowTest, CancellingMidRenderLeavesTheLayerAndTheHistoryUntouched) {
  // A partial selection: the blend must still give the pixels back exactly.
  window().document.selection = kyr_core::Mask::from_rect(40, 30, RectI{5, 5, 20, 10});
  window().document.selection->row_mut(8)[10] = 128;
  const Surface before = layer();
  static GatedEffect effect;  // outlives the renders the test leaves behind
  effect.open = true;
  EffectPreview preview = preview_of(effect, {std::int32_t{90}});
  until_shown(preview);
  EXPECT_NE(layer(), before);
  preview.values = {std::int32_t{120}};
  step(preview);
  EXPECT_EQ(step(preview, SheetDecision::Cancel), EffectPreview::Outcome::Close);
  EXPECT_EQ(layer(), before);
  EXPECT_TRUE(window().history.undo().empty());
  EXPECT_FALSE(shell.effect_memory);

  // The progress sheet's Cancel: the render stops at its next row.
  effect.open = false;
  std::optional<EffectStart> start = take_effect_target(shell.state);
  EffectProgress progress{spawn_effect_job(nullptr, kyr_effects::EffectRef::builtin(effect), start->target.source,
                                           start->target.rect, {std::int32_t{200}}, start->env),
                          EffectKind::GaussianBlur, start->target, 0.0, std::nullopt};
  EXPECT_FALSE(progress.poll(shell.state));
  EXPECT_FALSE(progress.fraction());
  progress.job.request_cancel();
  progress.job.request_cancel();
  effect.open = true;
  finish(progress);
  EXPECT_EQ(layer(), before);
  EXPECT_TRUE(window().history.undo().empty());
}

TEST_F(EffectFlowTest, AWorkerThatFailsClosesTheSheetsWithTheError) {
  const Surface before = layer();
  static const ThrowingEffect effect;
  std::optional<EffectStart> start = take_effect_target(shell.state);
  EffectProgress progress{spawn_effect_job(nullptr, kyr_effects::EffectRef::builtin(effect), start->target.source,
                                           start->target.rect, {}, start->env),
                          EffectKind::Sharpen, start->target, 0.0, std::nullopt};
  finish(progress);
  EXPECT_EQ(layer(), before);
  EXPECT_TRUE(window().history.undo().empty());
  ASSERT_EQ(shell.state.error_notices.size(), 1u);
  EXPECT_EQ(shell.state.error_notices[0], "Sharpen failed: the background task stopped: out of memory");

  // The preview shows the failure and starts no new render for the same values.
  EffectPreview preview = preview_of(effect, {});
  ASSERT_TRUE(testing::step_until([&] { step(preview); }, [&] { return preview.error() != nullptr; }));
  EXPECT_EQ(preview.error()->message, "the background task stopped: out of memory");
  step(preview);
  step(preview);
  EXPECT_EQ(preview.renders_started, 1u);
  EXPECT_EQ(layer(), before);
}

TEST_F(EffectFlowTest, ClosingTheWindowUnderTheProgressSheetCancelsSilently) {
  static GatedEffect effect;  // outlives the renders the test leaves behind
  std::optional<EffectStart> start = take_effect_target(shell.state);
  EffectProgress progress{spawn_effect_job(nullptr, kyr_effects::EffectRef::builtin(effect), start->target.source,
                                           start->target.rect, {std::int32_t{1}}, start->env),
                          EffectKind::Sharpen, start->target, 0.0, std::nullopt};
  shell.state.windows.clear();
  EXPECT_TRUE(progress.poll(shell.state));
  EXPECT_TRUE(progress.job.cancel->load());
  effect.open = true;
}

TEST_F(EffectFlowTest, EffectsWithoutParametersRunAtOnceButCurvesAndLevelsOpenTheirSheet) {
  struct Case {
    EffectId id;
    bool sheet;
  };
  for (const Case c :
       {Case{AdjustmentKind::InvertColors, false}, Case{AdjustmentKind::Sepia, false},
        Case{AdjustmentKind::Curves, true}, Case{AdjustmentKind::Levels, true}, Case{EffectKind::Clouds, true}}) {
    SCOPED_TRACE(kyr_effects::effect_name(c.id));
    shell.sheet_request.reset();
    apply_effect(shell, c.id);
    ASSERT_TRUE(shell.sheet_request);
    EXPECT_EQ(std::holds_alternative<EffectSheet>(*shell.sheet_request), c.sheet);
    EXPECT_EQ(std::holds_alternative<ProgressSheet>(*shell.sheet_request), !c.sheet);
    // Its render ends before the next one starts, and before the program does.
    if (const auto* sheet = std::get_if<EffectSheet>(&*shell.sheet_request)) {
      EffectJob& job = std::get<EffectJob>(sheet->preview->preview);
      job.request_cancel();
      ASSERT_TRUE(testing::step_until([] {}, [&] { return job.try_recv().has_value(); }));
    } else {
      finish(*std::get<ProgressSheet>(*shell.sheet_request).progress);
    }
  }
  // Those that ran at once became the effect Repeat runs; the sheets remembered nothing.
  EXPECT_EQ(shell.effect_memory->last, EffectId(AdjustmentKind::Sepia));
  EXPECT_EQ(stored_effect_settings(shell.effect_memory, AdjustmentKind::Curves),
            std::vector<ParamValue>{kyr_effects::CurvesConfig{}});
  EXPECT_EQ(stored_effect_settings(shell.effect_memory, AdjustmentKind::Levels),
            std::vector<ParamValue>{kyr_effects::LevelsConfig::identity()});
}

TEST_F(EffectFlowTest, ALayerThatCannotTakePixelsIsRefusedWithANotice) {
  kyr_doc::Layer text;
  text.properties.name = "Words";
  text.content = kyr_doc::Layer::Vector{{}, Surface(40, 30), {}, 0, false};
  window().document.insert_layer(1, std::move(text));
  window().active_layer = 1;
  apply_effect(shell, EffectKind::GaussianBlur);
  EXPECT_FALSE(shell.sheet_request);
  EXPECT_EQ(shell.state.notices.size(), 1u);
}

TEST(EffectControls, ReseedVisitsEveryByteAndStartsAt177) {
  std::uint32_t count = 0;
  EXPECT_EQ(next_reseed(count), 177);
  EXPECT_EQ(next_reseed(count), 98);
  EXPECT_EQ(next_reseed(count), 19);
  std::set<std::int32_t> seen{177, 98, 19};
  for (int i = 3; i < 255; ++i) seen.insert(next_reseed(count));
  EXPECT_EQ(next_reseed(count), 0);
  seen.insert(0);
  EXPECT_EQ(seen.size(), 256u);
  count = 0xFFFFFFFF;
  EXPECT_EQ(next_reseed(count), 0);
}

TEST(EffectControls, DialAndPanFollowThePointer) {
  struct Dial {
    double dx, dy, min, max, expected;
  };
  for (const Dial d : {Dial{0, -10, -180, 180, 90}, Dial{0, 10, -180, 180, -90}, Dial{0, 10, 0, 360, 270},
                       Dial{0, 10, 0, 180, 180}, Dial{10, 1.76, 0, 180, 180}, Dial{10, -10, 0, 360, 45}})
    EXPECT_EQ(dial_angle(d.dx, d.dy, d.min, d.max), d.expected) << d.dx << "," << d.dy;
  struct Pan {
    double px, py;
    kyr_effects::VectorValue expected;
  };
  for (const Pan p : {Pan{100, 50, {-2, -2}}, Pan{170, 95, {0, 0}}, Pan{400, -30, {2, -2}}, Pan{240, 140, {2, 2}}})
    EXPECT_EQ(pan_value(p.px, p.py, 100, 50, 140, 90, 2), p.expected) << p.px << "," << p.py;
}

// The graph's bottom-left corner at (0, 256): a value v lies at x = v / 255 × 256.
constexpr CurveGraph graph{0.0f, 256.0f};
float at_x(int input) { return static_cast<float>(input) / 255.0f * 256.0f; }
float at_y(int output) { return 256.0f - static_cast<float>(output) / 255.0f * 256.0f; }

TEST(CurvesEditor, PointEditing) {
  using Points = std::vector<kyr_effects::CurvePoint>;
  const Points identity{{0, 0}, {255, 255}};
  struct Case {
    const char* what;
    kyr_effects::CurveMode mode;
    std::array<bool, 3> ticked;
    // Press (and drag to) or right-click at these values.
    int x, y;
    bool remove;
    std::optional<std::pair<int, int>> drag_to;
    std::optional<CurveGrab> grab;
    std::array<Points, 3> after;
  };
  const std::vector<Case> cases{
      {"a click on empty space adds to the luminosity list",
       kyr_effects::CurveMode::Luminosity,
       {true, true, true},
       100,
       60,
       false,
       std::nullopt,
       CurveGrab{0, 1},
       {Points{{0, 0}, {100, 60}, {255, 255}}, identity, identity}},
      {"an RGB click adds to every ticked list and grabs in the first",
       kyr_effects::CurveMode::Rgb,
       {false, true, true},
       100,
       60,
       false,
       std::nullopt,
       CurveGrab{1, 1},
       {identity, Points{{0, 0}, {100, 60}, {255, 255}}, Points{{0, 0}, {100, 60}, {255, 255}}}},
      {"nothing ticked adds nothing",
       kyr_effects::CurveMode::Rgb,
       {false, false, false},
       100,
       60,
       false,
       std::nullopt,
       std::nullopt,
       {identity, identity, identity}},
      {"a click near a point grabs it",
       kyr_effects::CurveMode::Luminosity,
       {true, true, true},
       3,
       2,
       false,
       std::nullopt,
       CurveGrab{0, 0},
       {identity, identity, identity}},
      {"the first point keeps input 0 when dragged",
       kyr_effects::CurveMode::Luminosity,
       {true, true, true},
       2,
       2,
       false,
       std::pair{80, 50},
       CurveGrab{0, 0},
       {Points{{0, 50}, {255, 255}}, identity, identity}},
      {"the last point keeps input 255",
       kyr_effects::CurveMode::Luminosity,
       {true, true, true},
       254,
       254,
       false,
       std::pair{100, 200},
       CurveGrab{0, 1},
       {Points{{0, 0}, {255, 200}}, identity, identity}},
      {"an added point cannot pass its neighbour",
       kyr_effects::CurveMode::Luminosity,
       {true, true, true},
       100,
       100,
       false,
       std::pair{255, 40},
       CurveGrab{0, 1},
       {Points{{0, 0}, {254, 40}, {255, 255}}, identity, identity}},
      {"dragging in RGB moves the grabbed list alone",
       kyr_effects::CurveMode::Rgb,
       {true, true, true},
       255,
       255,
       false,
       std::pair{0, 128},
       CurveGrab{0, 1},
       {Points{{0, 0}, {255, 128}}, identity, identity}},
      {"a right click on an end point removes nothing",
       kyr_effects::CurveMode::Luminosity,
       {true, true, true},
       0,
       0,
       true,
       std::nullopt,
       std::nullopt,
       {identity, identity, identity}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kyr_effects::CurvesConfig curves;
    curves.mode = c.mode;
    const std::vector<std::size_t> channels = curves_edited_channels(curves, c.ticked);
    if (c.remove) {
      EXPECT_FALSE(curves_remove_near(curves, channels, graph, at_x(c.x), at_y(c.y)));
    } else {
      const std::optional<CurveGrab> grab = curves_grab_or_add(curves, channels, graph, at_x(c.x), at_y(c.y));
      EXPECT_EQ(grab, c.grab);
      if (grab && c.drag_to) curves_drag(curves, *grab, graph, at_x(c.drag_to->first), at_y(c.drag_to->second));
    }
    EXPECT_EQ(curves.points, c.after);
    EXPECT_EQ(curves.mode, c.mode);
  }

  // An inner point goes on a right click, from the first edited list that has it.
  kyr_effects::CurvesConfig curves;
  curves.mode = kyr_effects::CurveMode::Rgb;
  const std::vector<std::size_t> all = curves_edited_channels(curves, {true, true, true});
  ASSERT_TRUE(curves_grab_or_add(curves, all, graph, at_x(128), at_y(90)));
  EXPECT_TRUE(curves_remove_near(curves, all, graph, at_x(128), at_y(90)));
  EXPECT_EQ(curves.points[0], identity);
  EXPECT_EQ(curves.points[1].size(), 3u);
  // Out of the graph the value is clamped.
  EXPECT_EQ(curve_value_at(graph, -40.0f, -40.0f), (kyr_effects::CurvePoint{0, 255}));
}

TEST(LevelsEditor, ValuesGoToTheTickedChannelsAndKeepTheirOrder) {
  struct Case {
    const char* what;
    std::array<bool, 3> ticked;  // blue, green, red
    LevelValues values;
    LevelValues expected;
    std::array<bool, 3> changed;
  };
  const std::vector<Case> cases{
      {"in_low past in_high raises in_high",
       {true, true, true},
       {200, 150, 0, 255, 1.0f},
       {200, 201, 0, 255, 1.0f},
       {true, true, true}},
      {"in_low 254 gives in_high 255",
       {true, true, true},
       {254, 10, 0, 255, 1.0f},
       {254, 255, 0, 255, 1.0f},
       {true, true, true}},
      {"out_low past out_high raises out_high",
       {false, true, false},
       {0, 255, 90, 40, 2.0f},
       {0, 255, 90, 91, 2.0f},
       {false, true, false}},
      {"only red ticked edits red alone",
       {false, false, true},
       {10, 240, 5, 250, 0.5f},
       {10, 240, 5, 250, 0.5f},
       {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kyr_effects::LevelsConfig levels;
    levels_write_ticked(levels, c.ticked, c.values);
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const LevelValues now{levels.in_low[ch], levels.in_high[ch], levels.out_low[ch], levels.out_high[ch],
                            levels.gamma[ch]};
      const LevelValues want = c.changed[ch] ? c.expected : LevelValues{};
      EXPECT_EQ(now.in_low, want.in_low);
      EXPECT_EQ(now.in_high, want.in_high);
      EXPECT_EQ(now.out_low, want.out_low);
      EXPECT_EQ(now.out_high, want.out_high);
      EXPECT_EQ(now.gamma, want.gamma);
    }
    const std::optional<LevelValues> first = levels_first_ticked(levels, c.ticked);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->in_high, c.expected.in_high);
  }
  EXPECT_FALSE(levels_first_ticked(kyr_effects::LevelsConfig{}, {false, false, false}));
}

}  // namespace
}  // namespace brelva
