/*
 * Renders a rectangle of a source image row by row in parallel, and builds and applies the lookup
 * table for brightness and contrast. render_rows picks the output surface, passes its rows to a
 * body and returns nothing once cancelled; map_rows adds the matching source row.
 * brightness_contrast_table and map_color share a table layout chosen by the stored divide, so
 * they have to change together.
 */
#include "kyr_effects/util.hpp"

#include <algorithm>

#include "frame.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_effects/levels.hpp"

namespace kyr_effects {

namespace detail {

// A reused surface still holds its old pixels, so this suits only bodies that write every pixel.
// The sole-owner test keeps another holder of the same pixels from being drawn over.
Surface overwritten_output(const RenderContext& context) {
  Surface* reuse = context.reuse;
  if (reuse && reuse->width() == context.width && reuse->height() == context.height && reuse->owns_pixels_alone())
    return std::move(*reuse);
  return Surface(context.width, context.height);
}

std::optional<Surface> render_rows(const RenderContext& context, RowBody body, Progress progress, Output output) {
  // Widened to 64 bits before adding, since a 32-bit sum could wrap round and pass the test.
  KYR_CHECK(std::uint64_t{context.x} + context.width <= context.source.width() &&
                std::uint64_t{context.y} + context.height <= context.source.height(),
            "render rectangle outside the source");
  Surface out = output == Output::Overwritten ? overwritten_output(context) : Surface(context.width, context.height);
  if (context.width == 0 || context.height == 0) return out;
  std::atomic<std::uint32_t>* counter = progress == Progress::Counted ? context.progress : nullptr;
  // One row per chunk: the pool tests the flag before every row it starts.
  kyr_core::parallel_rows(
      context.height, 1,
      [&](std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t row = begin; row < end; ++row) {
          body(row, out.row_mut(row));
          if (counter) counter->fetch_add(1, std::memory_order_relaxed);
        }
      },
      &context.cancel);
  // Rows skipped after a cancel leave holes, so the whole surface is dropped, even if the flag was
  // set only after the last row.
  if (context.cancel.load(std::memory_order_relaxed)) return std::nullopt;
  return out;
}

std::span<const ColorBgra> source_row(const RenderContext& context, std::uint32_t row) {
  return context.source.row(context.y + row).subspan(context.x, context.width);
}

std::optional<Surface> map_rows(const RenderContext& context, PixelRowBody body) {
  return render_rows(context,
                     [&](std::uint32_t row, std::span<ColorBgra> out) { body(source_row(context, row), out); });
}

}  // namespace detail

BrightnessContrastTable brightness_contrast_table(std::int32_t brightness, std::int32_t contrast) {
  // 64-bit arithmetic: values from outside the sliders' range must not overflow.
  const std::int64_t b = brightness, c = contrast;
  std::int64_t multiply = 100, divide = 100 - c;
  if (c < 0) {
    multiply = c + 100;
    divide = 100;
  } else if (c == 0) {
    multiply = 1;
    divide = 1;
  } else if (c == 100) {
    divide = 0;
  }

  // Holds 256 results for each luma; with divide 0 only the first 256 entries are used, indexed by
  // luma alone.
  BrightnessContrastTable out{std::vector<std::uint8_t>(65536, 0), static_cast<std::int32_t>(divide)};
  if (divide == 0) {
    for (std::int64_t i = 0; i < 256; ++i) out.table[i] = i + b > 127 ? 255 : 0;
    return out;
  }
  for (std::int64_t i = 0; i < 256; ++i) {
    // Brightness enters outside the scaled term when only the contrast is
    // lowered, inside it when it is raised; C++ division truncates toward zero.
    const std::int64_t shift =
        divide == 100 ? (i - 127) * multiply / 100 + 127 - i + b : (i - 127 + b) * multiply / divide + 127 - i;
    // Luma 119, brightness -20, contrast 40: shift = -28 * 100 / 60 + 8 = -46 + 8 = -38, so 10
    // becomes 0 and 200 becomes 162.
    std::uint8_t* row = out.table.data() + i * 256;
    for (std::int64_t v = 0; v < 256; ++v)
      row[v] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v + shift, 0, 255));
  }
  return out;
}

kyr_core::ColorBgra map_color(const BrightnessContrastTable& table, kyr_core::ColorBgra color) {
  const std::uint32_t i = luma(color.b, color.g, color.r);
  if (table.divide == 0) {
    const std::uint8_t v = table.table[i];
    return {v, v, v, color.a};
  }
  // All three channels take the shift of the pixel's luma, so their differences survive except
  // where a value was clamped.
  const std::uint8_t* row = table.table.data() + i * 256;
  return {row[color.b], row[color.g], row[color.r], color.a};
}

}  // namespace kyr_effects
