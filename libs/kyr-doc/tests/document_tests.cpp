/*
 * Tests how documents are created, edited and flattened into one picture. Edits are checked
 * through the value they return, usually the old content, and through the state they leave; for
 * refused edits a copy taken beforehand is compared using document_difference. Death tests cover
 * broken size, kind and index rules by matching the message printed before the process ends.
 * Flattening is compared with reference_composite, a plain pixel-by-pixel version, and then the
 * row-wise and whole-canvas routes are compared with flatten_document.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "doc_test_support.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_doc/document.hpp"

namespace kyr_doc {
namespace {

using kyr_content::Affine;
using kyr_core::BlendMode;
using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;
using testing_support::document_difference;
using testing_support::fixture_document;
using testing_support::patterned;
using testing_support::patterned_mask;
using testing_support::patterned_selection;
using testing_support::sample_shapes;
using testing_support::sample_text;
using testing_support::white;

// Gives a visible layer without a mask that is not a background. The pixels must have the
// document's size by the time the layer is inserted, or insert_layer ends the process.
Layer raster_layer(Surface pixels, BlendMode mode = BlendMode::Normal, std::uint8_t opacity = 255) {
  Layer layer;
  layer.properties = {"Raster", true, false, mode, opacity};
  layer.content = Layer::Raster{std::move(pixels)};
  return layer;
}

// What compositing must give: the bottom remaining layer copied when it is
// opaque Normal, everything else blended pixel by pixel over it.
Surface reference_composite(const Document& d, RectI r) {
  // Sized from r without clipping, so callers pass a rectangle that already lies inside the
  // canvas.
  Surface out(r.width, r.height);
  bool first = true;
  for (const Layer& layer : d.layers) {
    const LayerProperties& p = layer.properties;
    // Skipping leaves first set, so the lowest layer that is really drawn counts as the bottom one
    // even when hidden layers lie beneath it.
    if (!p.visible || p.opacity == 0) continue;
    const Surface masked = layer.masked_pixels().copy_rect(r);
    // Copying and blending differ for pixels with colour but no alpha: {10, 20, 30, 0} survives a
    // copy, while blending it over nothing leaves a blank pixel.
    if (first && p.blend_mode == BlendMode::Normal && p.opacity == 255) {
      out = masked;
    } else {
      for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = 0; x < r.width; ++x)
          out.row_mut(y)[x] = kyr_core::blend_pixel(p.blend_mode, out.at(x, y), masked.at(x, y), p.opacity);
    }
    first = false;
  }
  return out;
}

TEST(Document, NewHasOneOpaqueWhiteBackground) {
  // A 0×0 document is valid too and still gets its one layer, with an empty surface.
  for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {300, 7}, {0, 0}}) {
    const Document d(w, h);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.dpi, 96.0);
    EXPECT_EQ(d.revision, 0u);
    EXPECT_FALSE(d.selection);
    ASSERT_EQ(d.layers.size(), 1u);
    const Layer& layer = d.layers[0];
    EXPECT_EQ(layer.properties, (LayerProperties{"Background", true, true, BlendMode::Normal, 255}));
    EXPECT_FALSE(layer.mask);
    ASSERT_TRUE(layer.is_raster());
    EXPECT_EQ(layer.content_surface(), Surface::filled(w, h, white));
    // Without a selection the bounds are those of the whole canvas.
    EXPECT_EQ(d.selection_bounds(), (RectI{0, 0, w, h}));
  }
}

TEST(Document, SelectionBoundsAndReplacement) {
  Document d(50, 40);
  d.replace_selection(kyr_core::Mask::from_rect(50, 40, {5, 6, 7, 8}));
  EXPECT_EQ(d.selection_bounds(), (RectI{5, 6, 7, 8}));
  EXPECT_EQ(d.revision, 1u);
  d.replace_selection(std::nullopt);
  EXPECT_EQ(d.selection_bounds(), (RectI{0, 0, 50, 40}));
  EXPECT_EQ(d.revision, 2u);

  d.replace_selection(patterned_selection(50, 40));
  std::vector<Layer> layers;
  layers.push_back(raster_layer(patterned(20, 10)));
  d.replace_layers(20, 10, std::move(layers));
  EXPECT_EQ(d.width, 20u);
  EXPECT_EQ(d.height, 10u);
  EXPECT_FALSE(d.selection);
  // Two replacements above, a third selection and then the layers make four. Replacing the layers
  // counts once, although it also changes the size and drops the selection made for the old one.
  EXPECT_EQ(d.revision, 4u);
  EXPECT_EQ(d.layers[0].content_surface(), patterned(20, 10));
}

// From the bottom, the stack grows from Background to Background, 1, then 2, Background, 1, and
// last 2, Background, 1, 3. An index equal to the layer count puts the layer on top.
TEST(Document, InsertLayerPlacesByIndexFromTheBottom) {
  Document d(8, 8);
  d.insert_layer(1, raster_layer(patterned(8, 8, 1)));
  d.insert_layer(0, raster_layer(patterned(8, 8, 2)));
  d.insert_layer(3, raster_layer(patterned(8, 8, 3)));
  ASSERT_EQ(d.layers.size(), 4u);
  EXPECT_EQ(d.layers[0].content_surface(), patterned(8, 8, 2));
  EXPECT_EQ(d.layers[1].properties.name, "Background");
  EXPECT_EQ(d.layers[2].content_surface(), patterned(8, 8, 1));
  EXPECT_EQ(d.layers[3].content_surface(), patterned(8, 8, 3));
}

TEST(DocumentDeath, LayersMustMatchTheDocumentSize) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // statement, instead of continuing from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* message = "layers must match the document size";
  // The pixels always fit the 8×8 document, so only the mask can cause the failure.
  auto masked = [](std::uint32_t mw, std::uint32_t mh) {
    Layer layer = raster_layer(patterned(8, 8));
    layer.mask = LayerMask{LayerMask::Raster{patterned_mask(mw, mh)}, true, true};
    return layer;
  };
  EXPECT_DEATH(Document(8, 8).insert_layer(0, raster_layer(patterned(8, 9))), message);
  EXPECT_DEATH(Document(8, 8).insert_layer(0, masked(9, 8)), message);
  // The first layer is valid and the second has a mask one row short, so the check has to reach
  // beyond the first layer.
  EXPECT_DEATH(
      {
        std::vector<Layer> layers;
        layers.push_back(masked(8, 8));
        layers.push_back(masked(8, 7));
        document_from_layers(8, 8, std::move(layers));
      },
      message);
  // The layer fits the document's present size but not the new 9×9, which shows that the new size
  // is the one that counts.
  EXPECT_DEATH(
      {
        std::vector<Layer> layers;
        layers.push_back(masked(8, 8));
        Document(8, 8).replace_layers(9, 9, std::move(layers));
      },
      message);
  // The new document has one layer, so 1 is the highest valid index and 2 is the first one out of
  // range.
  EXPECT_DEATH(Document(8, 8).insert_layer(2, raster_layer(patterned(8, 8))), "layer index out of range");
}

TEST(LayerDeath, SwappedPartsKeepTheirKindAndSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Document d = fixture_document();
  // The surface has the right size, so the text layer's kind is the only reason to fail. Each
  // statement runs in a child process, which leaves d unchanged for the next one.
  EXPECT_DEATH(d.layers[1].replace_pixels(Surface(300, 260)), "only raster layers take pixels");
  EXPECT_DEATH(d.layers[0].replace_pixels(Surface(300, 259)), "layer surfaces keep the document size");
  // Four bytes are right for a 2×2 mask, so from_bytes succeeds and the failure comes from
  // replace_mask.
  EXPECT_DEATH(d.layers[1].replace_mask(LayerMask::from_bytes(2, 2, std::vector<std::uint8_t>(4))),
               "masks keep the layer size");
}

TEST(Layer, ReplacePixelsAndMaskSwapThem) {
  Document d = fixture_document();
  Layer& layer = d.layers[0];
  const Surface old = layer.content_surface();
  EXPECT_EQ(layer.replace_pixels(patterned(300, 260, 42)), old);
  EXPECT_EQ(layer.content_surface(), patterned(300, 260, 42));

  std::optional<LayerMask> removed = layer.replace_mask(std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->surface(), patterned_mask(300, 260, 4));
  EXPECT_FALSE(layer.mask);
  // Nothing is returned because the layer had no mask at this point; the second check shows that
  // the old one is back in place.
  EXPECT_FALSE(layer.replace_mask(std::move(removed)));
  EXPECT_TRUE(layer.mask);
}

// set_source takes no size, so the layer has to render at the 300×260 it already has. It returns
// the previous source and transform as a pair, or nothing if it refuses.
TEST(Layer, SetSourceRendersAtTheRenderedSize) {
  Document d = fixture_document();
  Layer& text = d.layers[1];
  const Affine moved{1, 0, 0, 1, 60, 70};
  auto old = text.set_source(sample_text("New"), moved);
  ASSERT_TRUE(old);
  EXPECT_EQ(std::get<kyr_content::TextSource>(old->first), sample_text("Hello"));
  EXPECT_EQ(old->second, (Affine{1, 0, 0, 1, 5, 7}));
  const auto& content = std::get<Layer::Text>(text.content);
  EXPECT_EQ(content.rendered, kyr_content::rasterize_text(sample_text("New"), moved, 300, 260));
  EXPECT_EQ(content.render_key, kyr_content::text_render_key(sample_text("New"), moved, 300, 260));

  // A source of the other kind, or any source for a raster layer, changes nothing.
  const Document before = d;
  EXPECT_FALSE(d.layers[1].set_source(sample_shapes(), Affine{}));
  EXPECT_FALSE(d.layers[2].set_source(sample_text("x"), Affine{}));
  EXPECT_FALSE(d.layers[0].set_source(sample_text("x"), Affine{}));
  EXPECT_FALSE(d.layers[2].set_text_source(sample_text("x"), Affine{}));
  EXPECT_EQ(document_difference(d, before), "");

  auto vector_old = d.layers[2].set_source(sample_shapes(5), moved);
  ASSERT_TRUE(vector_old);
  EXPECT_EQ(std::get<kyr_content::VectorSource>(vector_old->first), sample_shapes());
  const auto& shapes = std::get<Layer::Vector>(d.layers[2].content);
  EXPECT_EQ(shapes.rendered, kyr_content::render_shapes(sample_shapes(5).shapes, moved, 300, 260));
  EXPECT_EQ(shapes.render_key, kyr_content::vector_render_key(sample_shapes(5).shapes, moved, 300, 260));
}

TEST(Layer, SetTransformRendersAgainUnlessTheFontIsMissing) {
  Document d = fixture_document();
  // A quarter turn with a shift, so stale pixels or a key left from the old transform would not
  // match.
  const Affine turned{0, 1, -1, 0, 200, 0};
  EXPECT_EQ(d.layers[1].set_transform(turned), (Affine{1, 0, 0, 1, 5, 7}));
  const auto& text = std::get<Layer::Text>(d.layers[1].content);
  EXPECT_EQ(text.rendered, kyr_content::rasterize_text(sample_text("Hello"), turned, 300, 260));
  EXPECT_EQ(text.render_key, kyr_content::text_render_key(sample_text("Hello"), turned, 300, 260));

  const Document before = d;
  // Rendering again would replace pixels that cannot be made without the font, so the call returns
  // nothing and changes nothing. A raster layer has no transform to set.
  EXPECT_FALSE(d.layers[3].set_transform(turned)) << "font missing";
  EXPECT_FALSE(d.layers[0].set_transform(turned)) << "raster";
  EXPECT_EQ(document_difference(d, before), "");
}

TEST(Layer, CloneSourceCopiesParametricSources) {
  const Document d = fixture_document();
  // Raster layers have no source, so the result is empty.
  EXPECT_FALSE(d.layers[0].clone_source());
  const auto text = d.layers[1].clone_source();
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<kyr_content::TextSource>(text->first), sample_text("Hello"));
  EXPECT_EQ(text->second, (Affine{1, 0, 0, 1, 5, 7}));
  const auto shapes = d.layers[2].clone_source();
  ASSERT_TRUE(shapes);
  EXPECT_EQ(std::get<kyr_content::VectorSource>(shapes->first), sample_shapes());
}

TEST(LayerMask, FromBytesMakesOpaqueGray) {
  const std::vector<std::uint8_t> values = {0, 1, 128, 255, 77, 200};
  const LayerMask mask = LayerMask::from_bytes(3, 2, values);
  EXPECT_TRUE(mask.enabled);
  EXPECT_TRUE(mask.linked);
  ASSERT_TRUE(std::holds_alternative<LayerMask::Raster>(mask.kind));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Multiplying by 0x010101 repeats the value in the three colour bytes below a full alpha: 77
    // is 0x4D and gives 0xFF4D4D4D.
    EXPECT_EQ(mask.surface().pixels()[i].to_u32(), 0xFF000000u + values[i] * 0x010101u) << i;
  }
}

TEST(LayerMaskDeath, FromBytesNeedsExactlyOneValuePerPixel) {
  // A 3×2 mask needs six values; one too few and one too many both end the process.
  EXPECT_DEATH(LayerMask::from_bytes(3, 2, std::vector<std::uint8_t>(5)), "mask size");
  EXPECT_DEATH(LayerMask::from_bytes(3, 2, std::vector<std::uint8_t>(7)), "mask size");
}

TEST(LayerMask, SetVectorShapes) {
  LayerMask mask = LayerMask::vector({}, Affine{}, 30, 20);
  EXPECT_EQ(mask.surface(), Surface::filled(30, 20, white)) << "an empty list reveals everything";
  const Affine t{1, 0, 0, 1, -10, 0};
  // Returns the old shapes and transform, here the empty list, and renders the mask again at its
  // own 30×20 size.
  auto old = mask.set_vector_shapes(sample_shapes(), t);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->first.shapes.empty());
  EXPECT_EQ(mask.surface(), kyr_content::render_vector_mask(sample_shapes().shapes, t, 30, 20));

  LayerMask raster = LayerMask::from_bytes(2, 1, std::vector<std::uint8_t>{3, 4});
  const Surface before = raster.surface();
  // A raster mask has no shapes to replace, so the call returns nothing and the pixels stay.
  EXPECT_FALSE(raster.set_vector_shapes(sample_shapes(), t));
  EXPECT_EQ(raster.surface(), before);
}

TEST(NormalizeMaskRegion, TurnsPixelsIntoOpaqueGray) {
  struct Case {
    ColorBgra pixel;
    std::uint8_t gray;
  };
  // Channels are in blue, green, red, alpha order, so the first pixel is pure red. The three pure
  // colours add up to white: 77 + 149 + 29 = 255. With no alpha the gray is 0 whatever the colour,
  // and the result is opaque in each case.
  const std::vector<Case> cases = {
      {{0, 0, 255, 255}, 77},  {{0, 255, 0, 255}, 149}, {{255, 0, 0, 255}, 29},      {{255, 255, 255, 255}, 255},
      {{255, 255, 255, 0}, 0}, {{10, 20, 30, 0}, 0},    {{255, 255, 255, 128}, 128},  // alpha weighs the luminance
  };
  Surface s(static_cast<std::uint32_t>(cases.size()), 1);
  for (std::size_t i = 0; i < cases.size(); ++i) s.row_mut(0)[i] = cases[i].pixel;
  normalize_mask_region(s, {0, 0, s.width(), 1});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::uint8_t v = cases[i].gray;
    EXPECT_EQ(s.at(static_cast<std::uint32_t>(i), 0), (ColorBgra{v, v, v, 255})) << cases[i].pixel;
  }
}

TEST(NormalizeMaskRegion, TouchesOnlyTheClippedRectangle) {
  const Surface original = patterned(20, 10);
  Surface s = original;
  // Clipped to the 20×10 surface, x from -5 to 5 becomes 0 to 5 and y from 8 to 58 becomes 8 to
  // 10, leaving ten pixels to change.
  normalize_mask_region(s, {-5, 8, 10, 50});
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) {
      const ColorBgra p = s.at(x, y);
      if (x < 5 && y >= 8) {
        EXPECT_TRUE(p.r == p.g && p.g == p.b && p.a == 255) << x << ", " << y;
      } else {
        EXPECT_EQ(p, original.at(x, y)) << x << ", " << y;
      }
    }
  // This rectangle starts just past the right edge and the next has no width, so neither may
  // change a pixel. Both lie within rows 0 to 7, the rows compared below.
  normalize_mask_region(s, {20, 0, 5, 5});
  normalize_mask_region(s, {3, 3, 0, 4});
  EXPECT_EQ(s.copy_rect({0, 0, 20, 8}), original.copy_rect({0, 0, 20, 8}));
}

TEST(Layer, MaskedPixelsAndCompositeRowApplyAnEnabledMask) {
  Layer layer = raster_layer(patterned(40, 3));
  const std::vector<std::uint8_t> values(120, 100);
  layer.mask = LayerMask::from_bytes(40, 3, values);
  const Surface masked = layer.masked_pixels();
  for (std::uint32_t x = 0; x < 40; ++x) {
    const ColorBgra before = layer.content_surface().at(x, 1);
    const ColorBgra after = masked.at(x, 1);
    // Adding 127 before dividing by 255 rounds to the nearest integer: alpha 200 gives 20127 / 255
    // = 78, for an exact 78.4.
    EXPECT_EQ(after.a, (before.a * 100 + 127) / 255);
    // Alpha is set to 0 on both sides so that only the colours are compared; the mask must not
    // change them.
    EXPECT_EQ((ColorBgra{after.b, after.g, after.r, 0}), (ColorBgra{before.b, before.g, before.r, 0}));
  }

  std::vector<ColorBgra> scratch;
  // The end column is exclusive, so 5 to 30 gives 25 pixels. The row points into scratch, so it is
  // checked before the next call reuses that buffer.
  const auto row = layer.composite_row(2, 5, 30, scratch);
  EXPECT_EQ(row.data(), scratch.data());
  EXPECT_TRUE(std::ranges::equal(row, masked.row(2).subspan(5, 25)));
  const auto shorter = layer.composite_row(0, 0, 3, scratch);
  EXPECT_EQ(shorter.size(), 3u);
  EXPECT_GE(scratch.size(), 25u) << "the scratch row is reused, not shrunk";

  // A disabled mask is as good as none: the layer lends its own row.
  layer.mask->enabled = false;
  EXPECT_EQ(layer.masked_pixels(), layer.content_surface());
  const auto own = layer.composite_row(2, 5, 30, scratch);
  EXPECT_EQ(own.data(), layer.content_surface().row(2).data() + 5);
}

// Every alpha against every mask value, at offsets off the vector blocks.
TEST(Layer, MaskedAlphaIsTheRoundedProductForEveryAlphaAndMaskValue) {
  // Alpha is x % 256 and the mask value is y. The three extra columns mean that a row starting at
  // x0 = 3 still has 256 pixels and so meets every alpha.
  constexpr std::uint32_t width = 259, height = 256;
  Surface pixels(width, height);
  std::vector<std::uint8_t> values(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      pixels.at(x, y) = {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y), 200,
                         static_cast<std::uint8_t>(x % 256)};
      values[std::size_t{y} * width + x] = static_cast<std::uint8_t>(y);
    }
  Layer layer = raster_layer(pixels);
  layer.mask = LayerMask::from_bytes(width, height, values);
  const Surface masked = layer.masked_pixels();
  std::vector<ColorBgra> scratch;
  for (const std::uint32_t x0 : {0u, 1u, 3u}) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const auto row = layer.composite_row(y, x0, width, scratch);
      for (std::uint32_t x = x0; x < width; ++x) {
        const ColorBgra before = pixels.at(x, y);
        // The rounding turns at one half: alpha 1 with mask 127 gives 254 / 255 = 0, and with mask
        // 128 gives 255 / 255 = 1.
        const ColorBgra want{before.b, before.g, before.r, static_cast<std::uint8_t>((before.a * y + 127) / 255)};
        // ASSERT stops at the first mismatch, where EXPECT could print many thousands.
        ASSERT_EQ(row[x - x0], want) << x << "," << y;
        ASSERT_EQ(masked.at(x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(Flatten, MatchesTheReferenceCompositeOfTheVisibleStack) {
  Document d = fixture_document();
  d.layers[3].properties.visible = true;
  for (const RectI r : {RectI{0, 0, 300, 260}, RectI{-20, 100, 100, 500}, RectI{250, 3, 50, 7}}) {
    SCOPED_TRACE(testing::PrintToString(r));
    // flatten_document clips for itself but the reference does not. For the second rectangle, x
    // -20 to 80 and y 100 to 600 become an 80×160 area at (0, 100).
    const RectI clipped = {std::max(r.x, 0), std::max(r.y, 0),
                           static_cast<std::uint32_t>(std::min<std::int64_t>(r.right(), 300) - std::max(r.x, 0)),
                           static_cast<std::uint32_t>(std::min<std::int64_t>(r.bottom(), 260) - std::max(r.y, 0))};
    EXPECT_EQ(flatten_document(d, r), reference_composite(d, clipped));
  }
}

// A layer clear over runs of the row (wider and narrower than the blocks the
// composite skips, at its ends and inside, and across the pieces a row is
// composited in) over a backdrop that has colour without coverage: every mode
// and opacity gives the reference composite.
TEST(Flatten, LayersClearOverRunsOfARowGiveTheReferenceComposite) {
  constexpr std::uint32_t width = 603, height = 4;
  Surface backdrop = patterned(width, height, 5);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; x += 3) backdrop.row_mut(y)[x].a = 0;
  Surface runs = patterned(width, height, 9);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (const std::uint32_t at = x % 301; at < 70 || (at >= 90 && at < 140) || at >= 171 || (y == 1 && at == 100))
        runs.row_mut(y)[x] = {7, 8, 9, 0};
  // Clear but coloured, so reading its colour without regard to its alpha would change the result.
  const Surface clear = Surface::filled(width, height, {40, 50, 60, 0});
  for (const BlendMode mode : kyr_core::all_blend_modes) {
    for (const std::uint8_t opacity : {255, 120}) {
      // The backdrop copied as the bottom layer, and blended into nothing.
      for (const std::uint8_t bottom_opacity : {255, 254}) {
        // Opacities are converted to int because a stream prints a std::uint8_t as a character.
        SCOPED_TRACE(testing::Message() << kyr_core::blend_mode_name(mode) << " at " << int{opacity} << " over "
                                        << int{bottom_opacity});
        Document d = document_from_layers(width, height, {});
        d.insert_layer(0, raster_layer(backdrop, BlendMode::Normal, bottom_opacity));
        d.insert_layer(1, raster_layer(clear, mode, opacity));
        d.insert_layer(2, raster_layer(runs, mode, opacity));
        d.insert_layer(3, raster_layer(clear, BlendMode::Multiply, 255));
        EXPECT_EQ(flatten_document(d, {0, 0, width, height}), reference_composite(d, {0, 0, width, height}));
        // A layer clear everywhere first: the runs then fall on a backdrop blended already.
        d.layers.erase(d.layers.begin() + 1);
        EXPECT_EQ(flatten_document(d, {0, 0, width, height}), reference_composite(d, {0, 0, width, height}));
      }
    }
  }
}

TEST(Flatten, CopiesAnOpaqueNormalBottomLayerUnchanged) {
  // Transparent pixels with colour would lose it if blended.
  Surface ghost = Surface::filled(4, 4, {10, 20, 30, 0});
  // An empty list gives a document with no layers at all, without the white Background that
  // Document(4, 4) would have.
  Document d = document_from_layers(4, 4, {});
  d.insert_layer(0, raster_layer(ghost));
  EXPECT_EQ(flatten_document(d, {0, 0, 4, 4}), ghost);
  // One step below full opacity the layer is blended instead of copied, and the colour of its
  // clear pixels is lost.
  d.layers[0].properties.opacity = 254;
  EXPECT_EQ(flatten_document(d, {0, 0, 4, 4}), Surface(4, 4));
}

TEST(Flatten, RowsOneAtATimeEqualTheSurface) {
  // The whole stack; a lone masked bottom layer, which lends the scratch; a
  // lone plain one, which lends its own row; one that blends into nothing.
  Document whole = fixture_document();
  whole.layers[3].properties.visible = true;
  Document masked = document_from_layers(300, 260, {});
  masked.insert_layer(0, fixture_document().layers[0]);
  ASSERT_TRUE(masked.layers[0].mask);
  Document plain = masked;
  plain.layers[0].mask.reset();
  Document faded = plain;
  faded.layers[0].properties.opacity = 200;
  Document none = plain;
  none.layers[0].properties.visible = false;
  const RectI rect{17, 9, 250, 200};
  const Document* stacks[] = {&whole, &masked, &plain, &faded, &none};
  for (std::size_t i = 0; i < std::size(stacks); ++i) {
    const Surface surface = flatten_document(*stacks[i], rect);
    RowFlattener flattener(*stacks[i]);
    // Filled with a marker colour so that pixels the flattener fails to write show up, above all
    // in the stack where nothing is drawn. The same buffer serves all the rows of a stack.
    std::vector<ColorBgra> out(rect.width, ColorBgra{1, 2, 3, 4});
    for (std::uint32_t j = 0; j < rect.height; ++j) {
      // Takes the canvas row, then the start and exclusive end columns, 17 + 250 = 267. The
      // returned span may point to a layer's own pixels instead of out, so the span is what gets
      // compared.
      const std::span<const ColorBgra> row = flattener.row(9 + j, 17, 267, out);
      ASSERT_TRUE(std::ranges::equal(row, surface.row(j))) << "stack " << i << " row " << j;
    }
  }
}

// The whole canvas flattened is the same picture either way; one layer drawn
// as it is lends its own pixels rather than a copy of them.
TEST(Flatten, TheWholeOfOneLayerDrawnAsItIsSharesItsPixels) {
  enum class Above { nothing, undrawn, drawn };
  const auto mask = [](bool enabled) {
    LayerMask made{LayerMask::Raster{patterned_mask(6, 5)}};
    made.enabled = enabled;
    return made;
  };
  const struct {
    const char* name;
    Above above;
    BlendMode mode;
    std::uint8_t opacity;
    std::optional<LayerMask> mask;
    // True only if the result must use the layer's own storage. That takes a single drawn layer,
    // Normal at opacity 255, with no enabled mask; one that is not drawn itself gives a blank
    // picture.
    bool shared;
  } cases[] = {
      {"alone", Above::nothing, BlendMode::Normal, 255, {}, true},
      {"below a hidden layer and one at opacity 0", Above::undrawn, BlendMode::Normal, 255, {}, true},
      {"below a drawn layer", Above::drawn, BlendMode::Normal, 255, {}, false},
      {"at opacity 254", Above::nothing, BlendMode::Normal, 254, {}, false},
      {"multiplied", Above::nothing, BlendMode::Multiply, 255, {}, false},
      {"with an enabled mask", Above::nothing, BlendMode::Normal, 255, mask(true), false},
      {"with a disabled mask", Above::nothing, BlendMode::Normal, 255, mask(false), true},
      {"at opacity 0 itself", Above::nothing, BlendMode::Normal, 0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A transparent pixel keeps its colour only when copied.
    Surface pixels = patterned(6, 5);
    pixels.row_mut(0)[0] = {10, 20, 30, 0};
    Document d = document_from_layers(6, 5, {});
    d.insert_layer(0, raster_layer(pixels, c.mode, c.opacity));
    d.layers[0].mask = c.mask;
    // Covers both ways for a layer to go undrawn: the first is switched off and the second has
    // opacity 0.
    if (c.above == Above::undrawn) {
      d.insert_layer(1, raster_layer(patterned(6, 5, 2)));
      d.layers[1].properties.visible = false;
      d.insert_layer(2, raster_layer(patterned(6, 5, 3), BlendMode::Normal, 0));
    } else if (c.above == Above::drawn) {
      d.insert_layer(1, raster_layer(patterned(6, 5, 2), BlendMode::Screen, 128));
    }
    const Surface whole = flatten_whole(d);
    EXPECT_EQ(whole, flatten_document(d, {0, 0, 6, 5}));
    // Equal pixels alone would not tell a shared surface from a copy, so the storage is checked
    // too.
    EXPECT_EQ(whole.shares_pixels_with(d.layers[0].content_surface()), c.shared);
  }
}

TEST(Flatten, EdgeCases) {
  Document d = fixture_document();
  // Starts exactly at the right edge; the next one ends at x = 0 and the third has no width. Edges
  // are exclusive, so none of them covers a pixel and the result is empty.
  EXPECT_TRUE(flatten_document(d, {300, 0, 10, 10}).is_empty());
  EXPECT_TRUE(flatten_document(d, {-10, -10, 10, 300}).is_empty());
  EXPECT_TRUE(flatten_document(d, {5, 5, 0, 9}).is_empty());

  Document hidden = d;
  for (std::size_t i = 0; i < hidden.layers.size(); ++i) {
    if (i % 2) {
      hidden.layers[i].properties.visible = false;
    } else {
      hidden.layers[i].properties.opacity = 0;
    }
  }
  // When the rectangle is inside the canvas but nothing is drawn, the result is a blank surface of
  // the requested size, not an empty one.
  EXPECT_EQ(flatten_document(hidden, {10, 20, 30, 40}), Surface(30, 40));

  // Disabling a mask composites the layer as if it had none; enabling it again
  // needs nothing else.
  Document unmasked = d;
  unmasked.layers[0].mask.reset();
  d.layers[0].mask->enabled = false;
  const Surface without = flatten_document(unmasked, {0, 0, 300, 260});
  EXPECT_EQ(flatten_document(d, {0, 0, 300, 260}), without);
  d.layers[0].mask->enabled = true;
  // Shows that the mask does change the picture; otherwise the equality above would hold even if
  // masks were ignored.
  EXPECT_NE(flatten_document(d, {0, 0, 300, 260}), without);
  EXPECT_EQ(flatten_document(d, {0, 0, 300, 260}), reference_composite(d, {0, 0, 300, 260}));
}

}  // namespace
}  // namespace kyr_doc
