/*
 * Builds the four-layer document that the tool tests start from and drives one tool against it.
 * Session turns a point and its modifiers into a ToolInput, lends the tool a new ToolContext for
 * each call and copies the dirty area of input events to last_dirty. A test takes state_of before
 * a gesture, and expect_undo_redo compares that snapshot with the document after one undo, then
 * checks one redo.
 */
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

namespace kyr_tools::testing {

using kyr_content::Affine;
using kyr_content::PathElement;
using kyr_core::ColorBgra;
using kyr_core::Surface;
using kyr_doc::Layer;
using kyr_doc::LayerMask;

namespace {

constexpr std::uint32_t width = 300, height = 270;

Surface grey_ramp(std::uint32_t seed) {
  Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto row = s.row_mut(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      // White around a textured block, so the mask has a box of its own.
      const bool inside = x >= 40 && x < 200 && y >= 30 && y < 150;
      // The seed shifts the pattern: at (40, 30) seed 4 gives 280 + 390 + 124 = 794, which is 26
      // modulo 256, while seed 9 gives 949, which is 181.
      const auto v = inside ? static_cast<std::uint8_t>((x * 7 + y * 13 + seed * 31) % 256) : std::uint8_t{255};
      row[x] = {v, v, v, 255};
    }
  }
  return s;
}

kyr_content::TextSource sample_text() {
  kyr_content::TextSource s;
  s.text = "Move";
  s.size_px = 40;
  s.fill = {20, 40, 200, 255};
  s.origin = {10, 20};
  return s;
}

kyr_content::VectorSource sample_shapes() {
  kyr_content::Shape rect;
  rect.path = {PathElement::move_to({20, 30}), PathElement::line_to({120, 30}), PathElement::line_to({120, 90}),
               PathElement::line_to({20, 90}), PathElement::close_path()};
  rect.fill = kyr_content::Fill{{0, 200, 0, 255}, kyr_core::FillRule::NonZero};
  return kyr_content::VectorSource{{rect}};
}

}  // namespace

// The unsigned products wrap modulo 2^32, so a pixel depends only on its position and the seed.
// Alpha comes out of the same hash, so `opaque` has to overwrite it after the colour is stored.
Surface patterned(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool opaque) {
  Surface s(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    auto row = s.row_mut(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      row[x] = ColorBgra::from_u32((x * 73856093u) ^ (y * 19349663u) ^ seed);
      if (opaque) row[x].a = 255;
    }
  }
  return s;
}

kyr_core::Mask rect_mask(kyr_core::RectI rect) { return kyr_core::Mask::from_rect(width, height, rect); }

kyr_doc::Document fixture_document() {
  std::vector<Layer> layers;

  Layer background;
  background.properties = {"Background", true, true, kyr_core::BlendMode::Normal, 255};
  background.content = Layer::Raster{patterned(width, height, 3, true)};
  layers.push_back(std::move(background));

  Layer paint;
  paint.properties = {"Paint", true, false, kyr_core::BlendMode::Normal, 255};
  paint.content = Layer::Raster{patterned(width, height, 11, false)};
  paint.mask = LayerMask{LayerMask::Raster{grey_ramp(4)}, true, true};
  layers.push_back(std::move(paint));

  Layer title;
  title.properties = {"Title", true, false, kyr_core::BlendMode::Normal, 255};
  title.content = kyr_doc::render_layer_source(sample_text(), Affine{1, 0, 0, 1, 5, 7}, width, height);
  title.mask = LayerMask{LayerMask::Raster{grey_ramp(9)}, true, true};
  layers.push_back(std::move(title));

  Layer shapes;
  shapes.properties = {"Shapes", true, false, kyr_core::BlendMode::Normal, 255};
  shapes.content = kyr_doc::render_layer_source(sample_shapes(), Affine{1, 0, 0, 1, 30, 40}, width, height);
  // The mask has a transform of its own. The layer's shape lands on (50, 70) to (150, 130), while
  // halving and adding 60 puts the mask's copy on (70, 75) to (120, 105), so mixing up the two
  // transforms changes the pixels.
  shapes.mask = LayerMask::vector(sample_shapes(), Affine{0.5, 0, 0, 0.5, 60, 60}, width, height);
  layers.push_back(std::move(shapes));

  return kyr_doc::document_from_layers(width, height, std::move(layers));
}

std::string first_difference(const Surface& a, const Surface& b) {
  // The loops take their bounds from `a`, so unequal sizes must return before `b` is read.
  if (a.width() != b.width() || a.height() != b.height()) return "sizes differ";
  for (std::uint32_t y = 0; y < a.height(); ++y)
    for (std::uint32_t x = 0; x < a.width(); ++x)
      if (a.at(x, y) != b.at(x, y))
        return "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(a.at(x, y).to_u32()) +
               " vs " + std::to_string(b.at(x, y).to_u32());
  return "equal";
}

// Each vector gets one entry per layer, with nullopt where there is no mask or no source, so index
// k means layer k in all three.
DocumentState state_of(const kyr_doc::Document& document) {
  DocumentState state;
  for (const Layer& layer : document.layers) {
    state.content.push_back(layer.content_surface());
    state.masks.push_back(layer.mask ? std::optional<Surface>(layer.mask->surface()) : std::nullopt);
    const auto source = layer.clone_source();
    state.transforms.push_back(source ? std::optional<Affine>(source->second) : std::nullopt);
  }
  state.selection = document.selection;
  return state;
}

Session::Session(ToolKind kind) : tool(create_tool(kind)) {}

ToolInput Session::input(kyr_core::PointF at, Modifiers modifiers) const {
  ToolInput in;
  in.position = at;
  in.handle_radius = 3;
  in.shift = modifiers.shift;
  in.command = modifiers.command;
  in.alt = modifiers.alt;
  in.secondary = modifiers.secondary;
  return in;
}

void Session::press(kyr_core::PointF at, Modifiers modifiers) {
  ToolContext ctx = context();
  tool->press(ctx, input(at, modifiers));
  // The context ends with this call, so its dirty area is copied out here. It covers this event
  // alone, not the whole gesture.
  last_dirty = ctx.dirty;
}

void Session::drag(kyr_core::PointF at, Modifiers modifiers) {
  ToolContext ctx = context();
  tool->drag(ctx, input(at, modifiers));
  last_dirty = ctx.dirty;
}

void Session::release(kyr_core::PointF at, Modifiers modifiers) {
  ToolContext ctx = context();
  tool->release(ctx, input(at, modifiers));
  last_dirty = ctx.dirty;
}

// Needs at least one point. Four points give a press, two drags and a release; two points give no
// drag, and a single point is both pressed and released. Writing the bound as k + 1 < size avoids
// subtracting from an unsigned size.
void Session::gesture(std::vector<kyr_core::PointF> points, Modifiers modifiers) {
  press(points.front(), modifiers);
  for (std::size_t k = 1; k + 1 < points.size(); ++k) drag(points[k], modifiers);
  release(points.back(), modifiers);
}

// Leaves last_dirty as the previous event set it, as do transform and commit.
bool Session::nudge(std::int32_t dx, std::int32_t dy) {
  ToolContext ctx = context();
  return tool->nudge(ctx, dx, dy);
}

bool Session::transform(const TransformCommand& command) {
  ToolContext ctx = context();
  return tool->transform_command(ctx, command);
}

bool Session::key(ToolKey key) {
  ToolContext ctx = context();
  const bool used = tool->key_with_modifiers(ctx, key, {});
  last_dirty = ctx.dirty;
  return used;
}

void Session::commit() {
  ToolContext ctx = context();
  tool->commit(ctx);
}

void Session::cancel() {
  ToolContext ctx = context();
  tool->cancel(ctx);
  last_dirty = ctx.dirty;
}

void Session::options_changed() {
  ToolContext ctx = context();
  tool->options_changed(ctx);
  last_dirty = ctx.dirty;
}

void expect_undo_redo(Session& session, const DocumentState& before) {
  // Taken before the undo, since the redo has to be compared with the state the tool left.
  const DocumentState after = state_of(session.document);
  session.undo();
  EXPECT_EQ(state_of(session.document), before);
  session.redo();
  EXPECT_EQ(state_of(session.document), after);
}

void Session::undo() {
  // A failed assertion returns from this function only: the reset is skipped, and the caller
  // carries on with its own comparisons.
  ASSERT_TRUE(history.step(document, kyr_doc::StepDirection::Undo));
  tool->reset();
}

void Session::redo() {
  ASSERT_TRUE(history.step(document, kyr_doc::StepDirection::Redo));
  tool->reset();
}

}  // namespace kyr_tools::testing
