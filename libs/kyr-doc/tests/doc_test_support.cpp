/*
 * Builds the repeatable pixels, sample sources and layered document that the tests share, and
 * finds the first mismatch between two documents. The patterns depend on nothing but size and
 * seed, so a test can call the same function again to get the pixels it expects instead of keeping
 * a copy. fixture_document combines them with rendered sources so that its layers differ in
 * content, mask and blending. document_difference goes from canvas to selection to layers; the
 * helpers below it return an empty string for equality, and callers put a prefix on what they pass
 * up, as in "layer 1: mask surface: pixel (3, 0) ...".
 */
#include "doc_test_support.hpp"

#include <fmt/format.h>

#include "kyr_content/render_key.hpp"

namespace kyr_doc::testing_support {

using kyr_content::Affine;
using kyr_content::PathElement;
using kyr_content::Point;
using kyr_content::Shape;
using kyr_content::TextSource;
using kyr_content::VectorSource;
using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

// Makes a temporary surface of the rectangle's size and pastes it at the rectangle's corner.
void fill(Surface& s, RectI rect, ColorBgra color) {
  s.paste(Surface::filled(rect.width, rect.height, color), rect.x, rect.y);
}

Surface patterned(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto row = s.row_mut(y);
    // Unsigned products wrap without error, so large coordinates are fine. At (0, 0) both products
    // are zero and the pixel is the seed itself: seed 3 gives 0x00000003, whose top byte, the
    // alpha, is 0. Alpha varies along with the colour, so tests using this pattern also meet
    // translucent pixels.
    for (std::uint32_t x = 0; x < width; ++x) row[x] = ColorBgra::from_u32((x * 73856093u) ^ (y * 19349663u) ^ seed);
  }
  return s;
}

Surface patterned_mask(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto row = s.row_mut(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      // The sum is reduced before the cast to a byte. With seed 4, (0, 0) gives 124 and (10, 5)
      // gives 70 + 65 + 124 = 259, which becomes 3.
      const auto v = static_cast<std::uint8_t>((x * 7 + y * 13 + seed * 31) % 256);
      row[x] = {v, v, v, 255};
    }
  }
  return s;
}

kyr_core::Mask patterned_selection(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  kyr_core::PixelBuffer<std::uint8_t> bytes(std::size_t{width} * height);
  // The index runs on across row ends, so rows start at different values: at width 300 and seed 7,
  // row 0 starts at 7 and row 1 at (3300 + 7) % 256 = 235.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 11 + seed) % 256);
  return kyr_core::Mask(width, height, std::move(bytes));
}

TextSource sample_text(std::string text) {
  TextSource s;
  s.text = std::move(text);
  s.size_px = 40;
  s.fill = {20, 40, 200, 255};
  s.origin = {10, 20};
  return s;
}

// The offset moves the whole rectangle to the right but only the first corner of the triangle, and
// that one downwards. An offset of 5 puts the rectangle at x 25 to 125 and the corner at (150,
// 25), so sources with different offsets compare unequal.
VectorSource sample_shapes(double offset) {
  Shape rect;
  rect.path = {PathElement::move_to({20 + offset, 30}), PathElement::line_to({120 + offset, 30}),
               PathElement::line_to({120 + offset, 90}), PathElement::line_to({20 + offset, 90}),
               PathElement::close_path()};
  rect.fill = kyr_content::Fill{{0, 200, 0, 255}, kyr_core::FillRule::EvenOdd};
  Shape triangle;
  triangle.path = {PathElement::move_to({150, 20 + offset}), PathElement::line_to({250, 200}),
                   PathElement::line_to({60, 180}), PathElement::close_path()};
  kyr_content::StrokeStyle stroke;
  stroke.color = {200, 0, 100, 180};
  stroke.width = 6;
  stroke.dash = {10, 4};
  triangle.stroke = stroke;
  triangle.antialias = false;
  return VectorSource{{rect, triangle}};
}

TextSource text_with_missing_font() {
  TextSource s = sample_text("Lost");
  s.installed = kyr_content::InstalledFont{"Brelva Test Family That Is Not Installed", 0x1234};
  return s;
}

// Tests rely on these layer positions, seeds, texts and transforms and rebuild the expected values
// from them, so a change here has to be repeated there.
Document fixture_document() {
  constexpr std::uint32_t w = 300, h = 260;
  std::vector<Layer> layers;

  Layer background;
  background.properties = {"Background", true, true, kyr_core::BlendMode::Normal, 255};
  background.content = Layer::Raster{patterned(w, h, 3)};
  background.mask = LayerMask{LayerMask::Raster{patterned_mask(w, h, 4)}, true, true};
  layers.push_back(std::move(background));

  Layer title;
  title.properties = {"Title", true, false, kyr_core::BlendMode::Normal, 255};
  title.content = render_layer_source(sample_text("Hello"), Affine{1, 0, 0, 1, 5, 7}, w, h);
  title.mask = LayerMask::vector(sample_shapes(), Affine{0.5, 0, 0, 0.5, 10, 10}, w, h);
  // Both flags are turned off here so that this mask differs from the Background's in its state as
  // well as its kind.
  title.mask->enabled = false;
  title.mask->linked = false;
  layers.push_back(std::move(title));

  Layer shapes;
  shapes.properties = {"Shapes", true, false, kyr_core::BlendMode::Multiply, 200};
  shapes.content = render_layer_source(sample_shapes(), Affine{1, 0.2, 0, 1, 0, 0}, w, h);
  layers.push_back(std::move(shapes));

  // Pixels no renderer here can make, under the key restoring such a text gives.
  Layer lost;
  // Starts hidden; tests that composite the whole stack switch it to visible first.
  lost.properties = {"Lost font", false, false, kyr_core::BlendMode::Screen, 90};
  const TextSource lost_source = text_with_missing_font();
  const Affine lost_transform{1, 0, 0, 1, 30, 40};
  // Filled in by hand instead of through render_layer_source, because the pixels must be a pattern
  // that did not come from the source. The key still has to be computed from the same source,
  // transform and size as the layer holds. The last value marks the font as missing, which makes
  // set_transform refuse the layer.
  lost.content = Layer::Text{lost_source, patterned(w, h, 5), lost_transform,
                             kyr_content::text_render_key(lost_source, lost_transform, w, h), true};
  lost.mask = LayerMask{LayerMask::Raster{patterned_mask(w, h, 6)}, true, false};
  layers.push_back(std::move(lost));

  Document document = document_from_layers(w, h, std::move(layers));
  // Assigned directly, not through replace_selection, which would raise the revision.
  document.selection = patterned_selection(w, h, 7);
  document.dpi = 300;
  return document;
}

namespace {

// Sizes are compared first because the loop uses a's bounds to index both surfaces. It then scans
// row by row from the top, so the pixel reported is the topmost mismatch, and the leftmost in its
// row.
std::string surface_difference(const Surface& a, const Surface& b) {
  if (a.width() != b.width() || a.height() != b.height()) {
    return fmt::format("size {}×{} vs {}×{}", a.width(), a.height(), b.width(), b.height());
  }
  for (std::uint32_t y = 0; y < a.height(); ++y) {
    for (std::uint32_t x = 0; x < a.width(); ++x) {
      if (a.at(x, y) != b.at(x, y)) {
        return fmt::format("pixel ({}, {}) {:08x} vs {:08x}", x, y, a.at(x, y).to_u32(), b.at(x, y).to_u32());
      }
    }
  }
  return "";
}

std::string mask_difference(const LayerMask& a, const LayerMask& b) {
  if (a.enabled != b.enabled) return "enabled";
  if (a.linked != b.linked) return "linked";
  // Must come before the std::get below, which throws when b holds the other kind.
  if (a.kind.index() != b.kind.index()) return fmt::format("kind {} vs {}", a.kind.index(), b.kind.index());
  if (const auto* va = std::get_if<LayerMask::Vector>(&a.kind)) {
    const auto& vb = std::get<LayerMask::Vector>(b.kind);
    if (va->shapes != vb.shapes) return "shapes";
    if (va->transform != vb.transform) return "transform";
  }
  if (std::string d = surface_difference(a.surface(), b.surface()); !d.empty()) return "surface: " + d;
  return "";
}

// Works for text and vector content alike, as both have these four fields. The rendered pixels are
// left to layer_difference, which compares them for raster layers too.
template <typename Content>
std::string parametric_difference(const Content& a, const Content& b) {
  if (a.source != b.source) return "source";
  if (a.transform != b.transform) return "transform";
  if (a.render_key != b.render_key) return fmt::format("render key {:x} vs {:x}", a.render_key, b.render_key);
  if (a.font_missing != b.font_missing) return "font_missing";
  return "";
}

std::string layer_difference(const Layer& a, const Layer& b) {
  const LayerProperties &pa = a.properties, &pb = b.properties;
  if (pa.name != pb.name) return fmt::format("name “{}” vs “{}”", pa.name, pb.name);
  if (pa.visible != pb.visible) return "visible";
  if (pa.is_background != pb.is_background) return "is_background";
  if (pa.blend_mode != pb.blend_mode) return "blend_mode";
  if (pa.opacity != pb.opacity) return fmt::format("opacity {} vs {}", pa.opacity, pb.opacity);
  // Once the kinds are known to match, std::get on b cannot throw in the branches below.
  if (a.content.index() != b.content.index()) {
    return fmt::format("content kind {} vs {}", a.content.index(), b.content.index());
  }
  if (const auto* ta = std::get_if<Layer::Text>(&a.content)) {
    if (std::string d = parametric_difference(*ta, std::get<Layer::Text>(b.content)); !d.empty()) return d;
  }
  if (const auto* va = std::get_if<Layer::Vector>(&a.content)) {
    if (std::string d = parametric_difference(*va, std::get<Layer::Vector>(b.content)); !d.empty()) return d;
  }
  if (std::string d = surface_difference(a.content_surface(), b.content_surface()); !d.empty()) {
    return "content: " + d;
  }
  // After this check either both masks exist or neither does, so testing a.mask is enough before
  // dereferencing both.
  if (a.mask.has_value() != b.mask.has_value()) return a.mask ? "mask vs none" : "none vs mask";
  if (a.mask) {
    if (std::string d = mask_difference(*a.mask, *b.mask); !d.empty()) return "mask " + d;
  }
  return "";
}

}  // namespace

std::string document_difference(const Document& a, const Document& b) {
  if (a.width != b.width || a.height != b.height) {
    return fmt::format("canvas {}×{} vs {}×{}", a.width, a.height, b.width, b.height);
  }
  if (a.dpi != b.dpi) return fmt::format("dpi {} vs {}", a.dpi, b.dpi);
  if (a.selection.has_value() != b.selection.has_value()) return "selection present in one only";
  if (a.selection) {
    if (a.selection->width() != b.selection->width() || a.selection->height() != b.selection->height()) {
      return "selection size";
    }
    if (!(*a.selection == *b.selection)) return "selection values";
    // Compared apart from the values, so bounds that disagree with equal values are reported as
    // well.
    if (a.selection->bounds() != b.selection->bounds()) return "selection bounds";
  }
  // The loop below indexes b with a's count, so the counts must agree first.
  if (a.layers.size() != b.layers.size()) {
    return fmt::format("{} layers vs {}", a.layers.size(), b.layers.size());
  }
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    if (std::string d = layer_difference(a.layers[i], b.layers[i]); !d.empty()) {
      return fmt::format("layer {}: {}", i, d);
    }
  }
  return "";
}

}  // namespace kyr_doc::testing_support
