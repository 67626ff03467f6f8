#include "kyr_doc/document.hpp"

#include <algorithm>

#include "kyr_core/blend.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_doc {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

void check_layer_size(const Layer& layer, std::uint32_t width, std::uint32_t height) {
  const Surface& content = layer.content_surface();
  KYR_CHECK(content.width() == width && content.height() == height, "layers must match the document size");
  if (layer.mask) {
    const Surface& mask = layer.mask->surface();
    KYR_CHECK(mask.width() == width && mask.height() == height, "layers must match the document size");
  }
}

// Whether the layer adds anything to the composite.
bool drawn(const Layer& layer) { return layer.properties.visible && layer.properties.opacity != 0; }

// Asks for the cache lines of pixels x0 to x1 of a layer's row y (and of its
// mask's) ahead of their turn. A composite reads each layer's span once, one
// layer after another, each far from the last in memory: without this every
// span of a many-layered stack begins with waits on memory that the
// processor's own prefetching only ends some lines in.
void prefetch_layer_span(const Layer& layer, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  const auto ask = [&](const Surface& surface) {
    const auto* at = reinterpret_cast<const char*>(surface.row(y).data() + x0);
    const auto* end = reinterpret_cast<const char*>(surface.row(y).data() + x1);
    for (; at < end; at += 64) __builtin_prefetch(at, 0, 3);
  };
  ask(layer.content_surface());
  if (layer.mask && layer.mask->enabled) ask(layer.mask->surface());
}

// Pixels of a layer's span composited between requests for the next layer's
// (a whole number of clear blocks).
constexpr std::uint32_t prefetch_piece = 256;

// Pixels a block of a source row is tested for being wholly transparent.
constexpr std::size_t clear_block = 32;
static_assert(prefetch_piece % clear_block == 0, "pieces keep the row's blocks");

bool transparent_block(std::span<const ColorBgra> pixels) {
  return std::ranges::all_of(pixels, [](ColorBgra p) { return p.a == 0; });
}

// `source` composited over `row`, as blend_row does it, but for the blocks
// where the source is wholly transparent: layers often are over most of the
// image. Over such a pixel every mode keeps a backdrop pixel that has
// coverage as it is and makes one that has none transparent black; `clean`
// says no pixel of the row has colour without coverage, so the blocks can be
// left alone, and is true after the call.
void blend_covered_blocks(kyr_core::BlendMode mode, std::span<ColorBgra> row, std::span<const ColorBgra> source,
                          std::uint8_t opacity, bool& clean) {
  const std::size_t n = row.size();
  const auto clear_at = [&](std::size_t i) {
    return transparent_block(source.subspan(i, std::min(clear_block, n - i)));
  };
  std::size_t at = 0;
  while (at < n) {
    std::size_t start = at;
    while (start < n && clear_at(start)) start += clear_block;
    start = std::min(start, n);
    if (start > at && !clean) {
      for (ColorBgra& p : row.subspan(at, start - at))
        if (p.a == 0) p = ColorBgra{};
    }
    std::size_t end = start;
    while (end < n && !clear_at(end)) end += clear_block;
    end = std::min(end, n);
    if (end > start)
      kyr_core::blend_row(mode, row.subspan(start, end - start), source.subspan(start, end - start), opacity);
    at = end;
  }
  clean = true;
}

}  // namespace

Document::Document(std::uint32_t width, std::uint32_t height) : width(width), height(height) {
  layers.push_back(Layer{LayerProperties{"Background", true, true, kyr_core::BlendMode::Normal, 255}, std::nullopt,
                         Layer::Raster{Surface::filled(width, height, ColorBgra::from_u32(0xFFFFFFFF))}});
}

void Document::insert_layer(std::size_t index, Layer layer) {
  KYR_CHECK(index <= layers.size(), "layer index out of range");
  check_layer_size(layer, width, height);
  layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Document::replace_layers(std::uint32_t new_width, std::uint32_t new_height, std::vector<Layer> new_layers) {
  for (const Layer& layer : new_layers) check_layer_size(layer, new_width, new_height);
  width = new_width;
  height = new_height;
  layers = std::move(new_layers);
  selection.reset();
  ++revision;
}

void Document::replace_selection(std::optional<kyr_core::Mask> new_selection) {
  selection = std::move(new_selection);
  ++revision;
}

RectI Document::selection_bounds() const { return selection ? selection->bounds() : RectI{0, 0, width, height}; }

Surface* Document::pixel_target(std::size_t layer, bool on_mask) {
  return layer < layers.size() ? layers[layer].pixel_target(on_mask) : nullptr;
}

Document document_from_layers(std::uint32_t width, std::uint32_t height, std::vector<Layer> layers) {
  for (const Layer& layer : layers) check_layer_size(layer, width, height);
  Document document;
  document.width = width;
  document.height = height;
  document.layers = std::move(layers);
  return document;
}

RowFlattener::RowFlattener(const Document& document) {
  for (const Layer& layer : document.layers) {
    if (drawn(layer)) stack_.push_back(&layer);
  }
}

std::span<const ColorBgra> RowFlattener::row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                             std::span<ColorBgra> out) {
  const std::span<ColorBgra> row = out.first(x1 - x0);
  // Whether no pixel of the row has colour without coverage.
  bool clean = false;
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    const LayerProperties& p = stack_[i]->properties;
    const Layer* next = i + 1 < stack_.size() ? stack_[i + 1] : nullptr;
    if (i == 0 && p.blend_mode == kyr_core::BlendMode::Normal && p.opacity == 255) {
      if (next) prefetch_layer_span(*next, y, x0, x1);
      const std::span<const ColorBgra> source = stack_[i]->composite_row(y, x0, x1, scratch_);
      // Masked layers lend their rows through the scratch; unmasked ones lend their own.
      if (stack_.size() == 1) return source;
      std::ranges::copy(source, row.begin());
      continue;
    }
    if (i == 0) {
      std::ranges::fill(row, ColorBgra{});
      clean = true;
    }
    // A piece of the span at a time, asking for the same piece of the next
    // layer before each: asked for all at once, the requests fill the
    // processor's queue of misses and it waits for them with nothing to
    // compute; a piece's worth at a time lets the memory work under the
    // blending.
    for (std::uint32_t c0 = x0; c0 < x1; c0 += prefetch_piece) {
      const std::uint32_t c1 = std::min(c0 + prefetch_piece, x1);
      if (next) prefetch_layer_span(*next, y, c0, c1);
      const std::span<const ColorBgra> source = stack_[i]->composite_row(y, c0, c1, scratch_);
      bool piece_clean = clean;
      blend_covered_blocks(p.blend_mode, row.subspan(c0 - x0, c1 - c0), source, p.opacity, piece_clean);
    }
    clean = true;
  }
  if (stack_.empty()) std::ranges::fill(row, ColorBgra{});
  return row;
}

namespace {

// `clear`: no colour left under a pixel of alpha 0.
Surface flatten_rows(const Document& document, RectI rect, bool clear) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), document.width);
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), document.height);
  if (x0 >= x1 || y0 >= y1) return {};
  Surface out(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
  if (std::ranges::none_of(document.layers, drawn)) return out;

  const auto cx0 = static_cast<std::uint32_t>(x0);
  const auto cx1 = static_cast<std::uint32_t>(x1);
  kyr_core::parallel_rows(out.height(), 8, [&](std::uint32_t j0, std::uint32_t j1) {
    RowFlattener flattener(document);
    for (std::uint32_t j = j0; j < j1; ++j) {
      const std::span<ColorBgra> row = out.row_mut(j);
      const std::span<const ColorBgra> made = flattener.row(static_cast<std::uint32_t>(y0) + j, cx0, cx1, row);
      // Cleared on the way while the row is at hand: a second pass over the
      // picture would read it all from memory again.
      if (clear)
        kyr_core::copy_clearing_hidden_color(made, row);
      else if (made.data() != row.data())
        std::ranges::copy(made, row.begin());
    }
  });
  return out;
}

}  // namespace

Surface flatten_document(const Document& document, RectI rect) { return flatten_rows(document, rect, false); }

Surface flatten_for_file(const Document& document) {
  return flatten_rows(document, {0, 0, document.width, document.height}, true);
}

Surface flatten_whole(const Document& document) {
  const Layer* only = nullptr;
  for (const Layer& layer : document.layers) {
    if (!drawn(layer)) continue;
    if (only) return flatten_document(document, {0, 0, document.width, document.height});
    only = &layer;
  }
  // What flatten_document copies unchanged into a transparent canvas.
  if (only && only->properties.blend_mode == kyr_core::BlendMode::Normal && only->properties.opacity == 255 &&
      !(only->mask && only->mask->enabled)) {
    return only->content_surface();
  }
  return flatten_document(document, {0, 0, document.width, document.height});
}

}  // namespace kyr_doc
