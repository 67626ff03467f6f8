#include "kyr_doc/layer.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_doc {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

// Rows per job of the whole-surface loops here.
constexpr std::uint32_t layer_rows_per_job = 16;

// Renders the content's source through its transform at width × height.
void render_in_place(Layer::Text& c, std::uint32_t width, std::uint32_t height) {
  c.rendered = kyr_content::rasterize_text(c.source, c.transform, width, height);
  c.render_key = kyr_content::text_render_key(c.source, c.transform, width, height);
  c.font_missing = false;
}

void render_in_place(Layer::Vector& c, std::uint32_t width, std::uint32_t height) {
  c.rendered = kyr_content::render_shapes(c.source.shapes, c.transform, width, height);
  c.render_key = kyr_content::vector_render_key(c.source.shapes, c.transform, width, height);
  c.font_missing = false;
}

// The content that holds this kind of source.
template <typename Source>
using ContentOf = std::conditional_t<std::is_same_v<Source, TextSource>, Layer::Text, Layer::Vector>;

// Gives a parametric content a new source and transform and renders it at its
// current size; returns the old source and transform.
template <typename Content, typename Source>
std::pair<Source, Affine> replace_source(Content& c, Source source, const Affine& transform) {
  std::pair<Source, Affine> old{std::move(c.source), c.transform};
  c.source = std::move(source);
  c.transform = transform;
  render_in_place(c, c.rendered.width(), c.rendered.height());
  return old;
}

// out = from with alpha ← ⌊(alpha · m + 127) / 255⌋, m the mask value (red
// channel) of the same pixel; `out` may be `from`. It runs for every masked
// layer's row of every composite, so whole pixels are taken as 32-bit words
// and the quotient as (t + 1 + ⌊t / 256⌋) / 256, exact for every
// t = alpha · m + 127 ≤ 65152.
void mask_alpha_into(const ColorBgra* from, const ColorBgra* mask, ColorBgra* out, std::size_t n) {
  static_assert(std::endian::native == std::endian::little && sizeof(ColorBgra) == 4 && offsetof(ColorBgra, r) == 2 &&
                offsetof(ColorBgra, a) == 3);
  const auto one = [&](std::size_t i) {
    std::uint32_t p, m;
    std::memcpy(&p, from + i, 4);
    std::memcpy(&m, mask + i, 4);
    const std::uint32_t t = (p >> 24) * ((m >> 16) & 0xFF) + 127;
    p = (p & 0x00FFFFFF) | ((t + 1 + (t >> 8)) >> 8) << 24;
    std::memcpy(static_cast<void*>(out + i), &p, 4);
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time on the baseline vector unit: the compiler leaves
  // this loop scalar, since `out` may be `from`.
  const __m128i low = _mm_set1_epi32(0xFF), colour = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= n; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    // Both factors are bytes in the low half of each lane, so the 16-bit product is whole.
    const __m128i t = _mm_add_epi32(_mm_mullo_epi16(_mm_srli_epi32(p, 24), _mm_and_si128(_mm_srli_epi32(m, 16), low)),
                                    _mm_set1_epi32(127));
    const __m128i scaled = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(t, _mm_set1_epi32(1)), _mm_srli_epi32(t, 8)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_and_si128(p, colour), _mm_slli_epi32(scaled, 24)));
  }
#endif
  for (; i < n; ++i) one(i);
}

void apply_mask_to_alpha(std::span<ColorBgra> pixels, std::span<const ColorBgra> mask) {
  mask_alpha_into(pixels.data(), mask.data(), pixels.data(), std::min(pixels.size(), mask.size()));
}

}  // namespace

LayerMask LayerMask::from_bytes(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> values) {
  KYR_CHECK(values.size() == std::uint64_t{width} * height, "mask size");
  Surface surface(width, height);
  kyr_core::parallel_rows(height, layer_rows_per_job, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* from = values.data() + std::size_t{y} * width;
      auto row = surface.row_mut(y);
      for (std::uint32_t x = 0; x < width; ++x) row[x] = {from[x], from[x], from[x], 255};
    }
  });
  return LayerMask{Raster{std::move(surface)}, true, true};
}

LayerMask LayerMask::vector(VectorSource shapes, const Affine& transform, std::uint32_t width, std::uint32_t height) {
  Surface rendered = kyr_content::render_vector_mask(shapes.shapes, transform, width, height);
  return LayerMask{Vector{std::move(shapes), std::move(rendered), transform}, true, true};
}

const Surface& LayerMask::surface() const {
  if (const auto* raster = std::get_if<Raster>(&kind)) return raster->surface;
  return std::get<Vector>(kind).rendered;
}

std::optional<std::pair<VectorSource, Affine>> LayerMask::set_vector_shapes(VectorSource shapes,
                                                                            const Affine& transform) {
  auto* vector = std::get_if<Vector>(&kind);
  if (!vector) return std::nullopt;
  Surface rendered =
      kyr_content::render_vector_mask(shapes.shapes, transform, vector->rendered.width(), vector->rendered.height());
  std::pair<VectorSource, Affine> old{std::move(vector->shapes), vector->transform};
  vector->shapes = std::move(shapes);
  vector->transform = transform;
  vector->rendered = std::move(rendered);
  return old;
}

const Surface& Layer::content_surface() const {
  return std::visit(
      [](const auto& c) -> const Surface& {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Raster>) {
          return c.pixels;
        } else {
          return c.rendered;
        }
      },
      content);
}

Surface* Layer::pixel_target(bool on_mask) {
  if (on_mask) {
    if (!mask) return nullptr;
    auto* raster = std::get_if<LayerMask::Raster>(&mask->kind);
    return raster ? &raster->surface : nullptr;
  }
  auto* raster = std::get_if<Raster>(&content);
  return raster ? &raster->pixels : nullptr;
}

const Surface* Layer::pixel_target(bool on_mask) const { return const_cast<Layer*>(this)->pixel_target(on_mask); }

Surface Layer::replace_pixels(Surface pixels) {
  auto* raster = std::get_if<Raster>(&content);
  KYR_CHECK(raster != nullptr, "only raster layers take pixels");
  KYR_CHECK(pixels.width() == raster->pixels.width() && pixels.height() == raster->pixels.height(),
            "layer surfaces keep the document size");
  std::swap(raster->pixels, pixels);
  return pixels;
}

std::optional<LayerMask> Layer::replace_mask(std::optional<LayerMask> new_mask) {
  if (new_mask) {
    const Surface& surface = new_mask->surface();
    const Surface& layer = content_surface();
    KYR_CHECK(surface.width() == layer.width() && surface.height() == layer.height(), "masks keep the layer size");
  }
  std::swap(mask, new_mask);
  return new_mask;
}

std::optional<std::pair<LayerSource, Affine>> Layer::set_source(LayerSource source, const Affine& transform) {
  return std::visit(
      [&](auto& s) -> std::optional<std::pair<LayerSource, Affine>> {
        using Source = std::decay_t<decltype(s)>;
        auto* c = std::get_if<ContentOf<Source>>(&content);
        if (!c) return std::nullopt;
        auto [old_source, old_transform] = replace_source(*c, std::move(s), transform);
        return std::pair<LayerSource, Affine>{std::move(old_source), old_transform};
      },
      source);
}

std::optional<std::pair<TextSource, Affine>> Layer::set_text_source(TextSource source, const Affine& transform) {
  auto* text = std::get_if<Text>(&content);
  if (!text) return std::nullopt;
  return replace_source(*text, std::move(source), transform);
}

std::optional<RectI> Layer::edit_text(TextSource source, const kyr_content::TextLayout& shown,
                                      const kyr_content::TextLayout& layout) {
  auto* text = std::get_if<Text>(&content);
  if (!text || text->font_missing) return std::nullopt;
  // Everything but the string must stay for the unchanged lines to stay.
  std::string new_text = std::exchange(source.text, {});
  std::string old_text = std::exchange(text->source.text, {});
  const bool same_style = source == text->source;
  source.text = std::move(new_text);
  text->source.text = std::move(old_text);
  if (!same_style) return std::nullopt;
  const std::optional<RectI> area =
      kyr_content::redraw_text_change(text->rendered, source, shown, layout, text->transform);
  if (!area) return std::nullopt;
  text->source = std::move(source);
  text->render_key =
      kyr_content::text_render_key(text->source, text->transform, text->rendered.width(), text->rendered.height());
  return area;
}

std::optional<Affine> Layer::set_transform(const Affine& transform) {
  return std::visit(
      [&](auto& c) -> std::optional<Affine> {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Raster>) {
          return std::nullopt;
        } else {
          if (c.font_missing) return std::nullopt;
          const Affine old = c.transform;
          c.transform = transform;
          render_in_place(c, c.rendered.width(), c.rendered.height());
          return old;
        }
      },
      content);
}

std::optional<std::pair<LayerSource, Affine>> Layer::clone_source() const {
  return std::visit(
      [](const auto& c) -> std::optional<std::pair<LayerSource, Affine>> {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Raster>) {
          return std::nullopt;
        } else {
          return std::pair<LayerSource, Affine>{LayerSource{c.source}, c.transform};
        }
      },
      content);
}

Surface Layer::masked_pixels() const {
  Surface out = content_surface();
  if (!mask || !mask->enabled) return out;
  const Surface& values = mask->surface();
  kyr_core::parallel_rows(out.height(), layer_rows_per_job, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) apply_mask_to_alpha(out.row_mut(y), values.row(y));
  });
  return out;
}

std::span<const ColorBgra> Layer::composite_row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                std::vector<ColorBgra>& scratch) const {
  const Surface& surface = content_surface();
  KYR_CHECK(x0 <= x1 && x1 <= surface.width(), "row span outside the layer");
  const std::span<const ColorBgra> row = surface.row(y).subspan(x0, x1 - x0);
  if (!mask || !mask->enabled) return row;
  if (scratch.size() < row.size()) scratch.resize(row.size());
  const std::span<ColorBgra> out(scratch.data(), row.size());
  mask_alpha_into(row.data(), mask->surface().row(y).data() + x0, out.data(), row.size());
  return out;
}

LayerContent render_layer_source(LayerSource source, const Affine& transform, std::uint32_t width,
                                 std::uint32_t height) {
  return std::visit(
      [&](auto& s) -> LayerContent {
        ContentOf<std::decay_t<decltype(s)>> c;
        c.source = std::move(s);
        c.transform = transform;
        render_in_place(c, width, height);
        return c;
      },
      source);
}

void normalize_mask_region(Surface& mask, RectI rect) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), mask.width());
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), mask.height());
  if (x0 >= x1 || y0 >= y1) return;
  const auto rows = static_cast<std::uint32_t>(y1 - y0);
  kyr_core::parallel_rows(rows, layer_rows_per_job, [&](std::uint32_t j0, std::uint32_t j1) {
    for (std::uint32_t j = j0; j < j1; ++j) {
      auto row = mask.row_mut(static_cast<std::uint32_t>(y0) + j);
      for (auto p = row.begin() + x0; p != row.begin() + x1; ++p) {
        // Luminance weights summing to 256, scaled by alpha; 255·256·255 + 32640 fits easily.
        const std::uint32_t luma = 77u * p->r + 150u * p->g + 29u * p->b;
        const auto v = static_cast<std::uint8_t>((luma * p->a + 32640) / 65280);
        *p = {v, v, v, 255};
      }
    }
  });
}

bool text_source_eq(const TextSource& a, const TextSource& b) { return a == b; }

std::vector<Shape> copy_shape_list(std::span<const Shape> shapes) { return {shapes.begin(), shapes.end()}; }

}  // namespace kyr_doc
