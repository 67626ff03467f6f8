// The document operations that work through the selection.

#include <algorithm>

#include "kyr_core/blend.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_doc/history.hpp"

namespace kyr_doc {

using kyr_core::ColorBgra;
using kyr_core::Mask;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

constexpr std::uint32_t selection_rows_per_job = 16;

// The selection as a history entry, taken out of the document; an entry of
// "none" without one. The id the store hands out is never given again, so
// later entries cannot overwrite these bytes.
HistoryEntry::Selection take_selection(Document& document, BlobStore& store) {
  HistoryEntry::Selection entry;
  if (document.selection) {
    // Stored before the selection is replaced, since that drops the mask these bytes are read
    // from.
    entry.selection = store_selection(store, *document.selection);
    document.replace_selection(std::nullopt);
  }
  return entry;
}

// Calls body(row of the surface inside rect, selection row inside rect) for
// every row of rect, which lies inside both, in parallel.
template <typename Body>
void for_selected_rows(Surface& surface, const Mask* selection, RectI rect, Body body) {
  // Surface and selection are indexed with the same x0 and y, so pixel (0, 0) of one lies on pixel
  // (0, 0) of the other.
  const auto x0 = static_cast<std::size_t>(rect.x);
  kyr_core::parallel_rows(rect.height, selection_rows_per_job, [&](std::uint32_t j0, std::uint32_t j1) {
    for (std::uint32_t j = j0; j < j1; ++j) {
      const auto y = static_cast<std::uint32_t>(rect.y) + j;
      const std::span<ColorBgra> row = surface.row_mut(y).subspan(x0, rect.width);
      // An empty span tells the body that there is no selection. It cannot be confused with an
      // empty rectangle, which has height 0 and so yields no rows.
      const std::span<const std::uint8_t> values =
          selection ? selection->row(y).subspan(x0, rect.width) : std::span<const std::uint8_t>{};
      body(row, values);
    }
  });
}

// The selection's rectangle clipped to the surface.
RectI clipped(RectI rect, const Surface& surface) {
  // Signed 64-bit values allow for a rectangle that starts left of or above the surface. With x =
  // -10 and width 50 on a surface 30 wide, x0 is 0 and x1 is min(40, 30) = 30, so 30 columns
  // remain.
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0), y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), surface.width());
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), surface.height());
  // Must come before the casts below, where a negative difference would become a huge unsigned
  // size.
  if (x0 >= x1 || y0 >= y1) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

// Every byte v becomes 255 − v; the bounds of the result are found in the
// same pass and preset, (0, 0, 0, 0) when nothing is left.
void invert_in_place(Mask& mask) {
  const std::uint32_t width = mask.width(), height = mask.height();
  // Per row: the first and one past the last column left nonzero (first = width when none).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(height, {width, 0});
  const std::span<std::uint8_t> bytes = mask.data_mut();
  kyr_core::parallel_rows(height, selection_rows_per_job, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = bytes.data() + std::size_t{y} * width;
      std::uint32_t first = width, last = 0;
      for (std::uint32_t x = 0; x < width; ++x) {
        // A partly selected 100 becomes 155 and stays selected; only a full 255 drops to 0 and out
        // of the bounds.
        row[x] = static_cast<std::uint8_t>(255 - row[x]);
        if (row[x] != 0) {
          first = std::min(first, x);
          last = x + 1;
        }
      }
      // Each row writes its own slot, so the jobs need no lock; the slots are merged once all rows
      // are done.
      spans[y] = {first, last};
    }
  });
  std::uint32_t x0 = width, x1 = 0, y0 = height, y1 = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Skips rows left all zero, which hold {width, 0}. A row with values left in columns 2 and 5
    // holds {2, 6}.
    if (spans[y].first >= spans[y].second) continue;
    x0 = std::min(x0, spans[y].first);
    x1 = std::max(x1, spans[y].second);
    y0 = std::min(y0, y);
    // Rows are visited in rising order, so the last assignment is the largest.
    y1 = y + 1;
  }
  mask.set_bounds(x0 < x1 ? RectI{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), x1 - x0, y1 - y0}
                          : RectI{});
}

}  // namespace

// Returns the layer index, or nullopt with nothing changed when there is no pixel target.
std::optional<std::size_t> Document::fill_selection(History& history, std::size_t layer, bool on_mask,
                                                    ColorBgra color) {
  Surface* target = pixel_target(layer, on_mask);
  if (!target) return std::nullopt;
  const RectI rect = clipped(selection_bounds(), *target);
  // Copies whole tiles around the rectangle, and must run before the first write because the
  // history entry needs the old pixels.
  PixelPatch patch = capture_tiles(history.blobs, *target, layer, on_mask, rect);
  const Mask* values = selection ? &*selection : nullptr;
  for_selected_rows(*target, values, rect, [&](std::span<ColorBgra> row, std::span<const std::uint8_t> m) {
    if (m.empty()) {
      // Without a selection the color replaces the pixel outright, alpha included; with one it is
      // blended in by the selection's value.
      std::ranges::fill(row, color);
      return;
    }
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = blend_pixel(kyr_core::BlendMode::Normal, row[x], color, m[x]);
  });
  if (on_mask) normalize_mask_region(*target, rect);
  history_push(history, "Fill Selection", HistoryIcon::Fill, std::move(patch));
  return layer;
}

// Clears the selected pixels and drops the selection as one history step. Does nothing and returns
// nullopt without a selection or a pixel target.
std::optional<std::size_t> Document::erase_selection(History& history, std::size_t layer, bool on_mask) {
  Surface* target = pixel_target(layer, on_mask);
  if (!target || !selection) return std::nullopt;
  // The bounds are read here because the mask is moved out of the document below.
  const RectI rect = clipped(selection->bounds(), *target);
  PixelPatch patch = capture_tiles(history.blobs, *target, layer, on_mask, rect);
  const Mask taken = std::move(*selection);
  HistoryEntry::Selection stored{store_selection(history.blobs, taken)};
  // Moving from the optional leaves it engaged around a moved-from mask, so it has to be reset
  // explicitly.
  selection.reset();
  ++revision;
  for_selected_rows(*target, &taken, rect, [](std::span<ColorBgra> row, std::span<const std::uint8_t> m) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      // Scales alpha by the unselected share, with 127 added to round to nearest; the color
      // channels stay. For a = 200 and m = 128 this is (200 * 127 + 127) / 255 = 100. At m = 0
      // alpha is unchanged, at m = 255 it becomes 0.
      row[x].a = static_cast<std::uint8_t>((std::uint32_t{row[x].a} * (255u - m[x]) + 127) / 255);
    }
  });
  if (on_mask) normalize_mask_region(*target, rect);
  replace_selection(std::nullopt);
  // Selection and pixels go into one group, so that a single history entry covers both changes.
  std::vector<HistoryEntry> children;
  children.emplace_back(std::move(stored));
  children.emplace_back(std::move(patch));
  history_push(history, "Erase Selection", HistoryIcon::EraseSelection, HistoryEntry::Group{std::move(children)});
  return layer;
}

void Document::invert_selection(History& history) {
  HistoryEntry::Selection entry;
  Mask mask;
  if (selection) {
    // The old bytes must reach the store first, because the inversion below overwrites them in
    // place.
    entry.selection = store_selection(history.blobs, *selection);
    mask = std::move(*selection);
    replace_selection(std::nullopt);
  } else {
    // With no selection, a new mask of the document's size is inverted, and the history entry
    // keeps no selection.
    mask = Mask(width, height);
  }
  invert_in_place(mask);
  replace_selection(std::move(mask));
  history_push(history, "Invert Selection", HistoryIcon::InvertSelection, std::move(entry));
}

std::optional<std::size_t> Document::selection_from_mask(History& history, std::size_t layer) {
  if (layer >= layers.size() || !layers[layer].mask) return std::nullopt;
  const Surface& surface = layers[layer].mask->surface();
  // The copy below indexes both buffers by y * width, so it needs exactly width × height pixels.
  // The product is taken in 64 bits because 70000 × 70000 would overflow 32.
  if (surface.pixels().size() != std::uint64_t{width} * height) return std::nullopt;
  kyr_core::PixelBuffer<std::uint8_t> values(surface.pixels().size());
  const std::span<const ColorBgra> pixels = surface.pixels();
  kyr_core::parallel_rows(height, selection_rows_per_job, [&](std::uint32_t y0, std::uint32_t y1) {
    // Rows are contiguous, so a job runs over one flat range: rows 16 to 31 at width 100 are
    // indices 1600 to 3199. The red channel alone carries the mask's value.
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) values[i] = pixels[i].r;
  });
  // Taken only after the checks above, so that a nullopt return leaves the old selection in place.
  HistoryEntry::Selection entry = take_selection(*this, history.blobs);
  replace_selection(Mask(width, height, std::move(values)));
  history_push(history, "Selection from Mask", HistoryIcon::MakeSelection, std::move(entry));
  return layer;
}

}  // namespace kyr_doc
