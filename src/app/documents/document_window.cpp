/*
 * Keeps an open image's window in step with its document: applies history steps and effect
 * results, and turns changes into dirty tiles, stale thumbnails and raised revision counters.
 * Pixel edits of one layer pass through mark_layer_dirty, other changes through mark_changed,
 * which also repairs the active layer and mask flags. A history step has two halves:
 * take_history_steps touches only the document and history it is given, and show_steps then brings
 * the outcome into the window. Whole-image operations file how they moved the pixels in
 * image_geometries, where show_steps finds it. The blending, panning and zoom helpers keep no
 * state.
 */
#include "app/documents/document_window.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/documents/document_jobs.hpp"
#include "app/documents/image_geometry.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_doc/history_icon.hpp"
#include "kyr_doc/snapshot.hpp"

namespace brelva {

using kyr_core::RectI;

namespace {

std::atomic<std::uint64_t> window_id_counter{0};

// The result starts at or above 0 on both axes, so callers may cast its corner to unsigned.
RectI clip_to(RectI rect, std::uint32_t width, std::uint32_t height) { return intersect(rect, {0, 0, width, height}); }

}  // namespace

// Edges are compared in 64 bits and the right and bottom ones are exclusive, so rectangles that
// only touch give an empty one. Spans -10 to 20 and 0 to 100 overlap from 0 to 20, width 20.
RectI intersect(RectI a, RectI b) {
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t y0 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x1 = std::min(a.right(), b.right());
  const std::int64_t y1 = std::min(a.bottom(), b.bottom());
  if (x0 >= x1 || y0 >= y1) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

// Ids start at 1, as the counter holds the last one given out. Relaxed order is enough: the ids
// must differ, but they order no other memory.
std::uint64_t next_window_id() { return window_id_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

void TileCache::mark_tiles_dirty(RectI rect) {
  if (rect.is_empty() || rect.right() <= 0 || rect.bottom() <= 0) return;
  const std::int64_t tile = kyr_doc::tile_size;
  // The bound is the width of coarse_levels in bits. Level 0 is marked whatever the bits say; the
  // loop ends once no shown level is left at or above the current one.
  for (std::uint32_t level = 0; level < 64; ++level) {
    if (level > 0 && (coarse_levels >> level) == 0) break;
    if (level > 0 && ((coarse_levels >> level) & 1) == 0) continue;
    // The texels the rect touches: a texel of level L is the mean of a
    // 2^L-pixel square.
    const std::int64_t scale = std::int64_t{1} << level;
    // Starts round down and ends round up, so a texel touched only in part is marked too. Pixels
    // 250 to 260 at level 2 (scale 4) become texels 62 to 65. The clamp to 0 comes first because
    // division truncates towards zero.
    const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0) / scale;
    const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0) / scale;
    const std::int64_t x1 = (std::int64_t{rect.right()} + scale - 1) / scale;
    const std::int64_t y1 = (std::int64_t{rect.bottom()} + scale - 1) / scale;
    // Ends are exclusive, hence the -1: texels up to 256 end in tile 0, not tile 1.
    const std::int64_t c0 = x0 / tile, r0 = y0 / tile, c1 = (x1 - 1) / tile, r1 = (y1 - 1) / tile;
    const RectI texels{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                       static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
    for (std::int64_t r = r0; r <= r1; ++r)
      for (std::int64_t c = c0; c <= c1; ++c) {
        const RectI cell{static_cast<std::int32_t>(c * tile), static_cast<std::int32_t>(r * tile),
                         static_cast<std::uint32_t>(tile), static_cast<std::uint32_t>(tile)};
        const RectI local = intersect(texels, cell);
        const TileCell key{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r), level};
        // A tile without an entry gets an empty rectangle here and version 0 below. The version
        // rises even when the pending rectangle already covers the change, since a picture of the
        // tile being made meanwhile is out of date all the same.
        RectI& pending = dirty[key];
        pending = RectI::united(pending, local);
        ++versions[key];
      }
  }
}

ChangeScope ChangeScope::from_damage(const kyr_doc::Damage& damage) {
  switch (damage.kind) {
    case kyr_doc::Damage::Kind::Nothing: return view_only();
    case kyr_doc::Damage::Kind::Region: return of_rect(damage.region);
    case kyr_doc::Damage::Kind::Everything: return whole();
  }
  // Reached only by a value outside the enumerators; redrawing everything is then the answer that
  // leaves no stale pixels.
  return whole();
}

DocumentWindow::DocumentWindow(std::string name, kyr_doc::Document document)
    : name(std::move(name)), document(std::move(document)), id(next_window_id()) {
  // The parameter of the same name has been moved from by now, so the layers must be read through
  // this->. Without layers the index is 0 and active() gives null.
  active_layer = this->document.layers.empty() ? 0 : this->document.layers.size() - 1;
}

void DocumentWindow::mark_layer_dirty(std::size_t layer, RectI rect) {
  if (rect.is_empty()) return;
  tiles.mark_tiles_dirty(rect);
  // When absent, every layer is already due, so there is nothing to add.
  if (thumbnails.dirty_layers) {
    RectI& changed = (*thumbnails.dirty_layers)[layer];
    changed = RectI::united(changed, rect);
  }
  ++revision;
  ++pixel_revision;
}

void DocumentWindow::mark_changed(ChangeScope scope) {
  const std::size_t count = document.layers.size();
  // The index is clamped first because has_mask() below looks at the active layer. With index 3
  // and two layers left it becomes 1.
  active_layer = std::min(active_layer, count == 0 ? 0 : count - 1);
  editing_mask = editing_mask && has_mask();
  // True only when the mask is shown but no longer edited. The canvas then goes from the mask back
  // to the image, so even a view-only change must redraw everything.
  if (showing_mask && showing_mask != editing_mask) {
    showing_mask = editing_mask;
    scope = ChangeScope::whole();
  } else if (scope.kind == ChangeScope::Kind::ViewOnly) {
    ++revision;
    return;
  }
  const RectI rect = scope.kind == ChangeScope::Kind::Rect ? scope.rect : RectI{0, 0, document.width, document.height};
  tiles.mark_tiles_dirty(rect);
  // The scope names no layer, so all thumbnails are made again, even for a rectangle.
  thumbnails.dirty_layers.reset();
  ++pixel_revision;
  ++revision;
}

// While busy, what the history will hold is not known yet: Undo and Redo
// stay offered, wait for the change and do nothing if there is nothing to step.
bool DocumentWindow::can_undo() const { return busy || !history.undo().empty(); }
bool DocumentWindow::can_redo() const { return busy || !history.redo().empty(); }

bool DocumentWindow::is_dirty() const {
  if (busy) return busy->dirty;
  // Once steps were dropped, an empty undo list no longer stands for the
  // state the image started from: the state's own number tells.
  const std::uint64_t state = history.state_seq();
  // Without a marker only the starting state, 0, is saved. With marker 7, state 7 is saved while 5
  // and 0 are not. With marker 0 no state passes the test below, so the window stays unsaved.
  if (!saved_marker) return state != 0;
  return state == 0 || state != *saved_marker;
}

// Null when there are no layers or the index is past the end. The pointer leads into
// document.layers, so don't hold it across a change of the layers.
const kyr_doc::Layer* DocumentWindow::active() const {
  return active_layer < document.layers.size() ? &document.layers[active_layer] : nullptr;
}

bool DocumentWindow::has_mask() const {
  const kyr_doc::Layer* layer = active();
  return layer && layer->mask.has_value();
}

bool DocumentWindow::has_vector_mask() const {
  const kyr_doc::Layer* layer = active();
  return layer && layer->mask && std::holds_alternative<kyr_doc::LayerMask::Vector>(layer->mask->kind);
}

bool DocumentWindow::is_parametric() const {
  const kyr_doc::Layer* layer = active();
  return layer && !layer->is_raster();
}

// False for a vector mask even while editing_mask is set, so a true result means there are mask
// pixels to write to.
bool DocumentWindow::edits_raster_mask() const {
  const kyr_doc::Layer* layer = active();
  return editing_mask && layer && layer->mask && std::holds_alternative<kyr_doc::LayerMask::Raster>(layer->mask->kind);
}

StepsTaken take_history_steps(kyr_doc::Document& document, kyr_doc::History& history,
                              kyr_doc::StepDirection direction, std::size_t count, kyr_io::Progress* done) {
  StepsTaken taken;
  taken.direction = direction;
  const std::vector<kyr_doc::HistoryRecord>& from =
      direction == kyr_doc::StepDirection::Undo ? history.undo() : history.redo();
  while (taken.steps.size() < count && !from.empty()) {
    // Size and sequence number are read before the step, which changes the document and takes the
    // record off the end of this list.
    const std::uint32_t width = document.width, height = document.height;
    const std::uint64_t seq = from.back().seq;
    const std::optional<kyr_doc::StepResult> result = history.step(document, direction);
    // A step that fails ends the run; the steps already taken are still returned and must be
    // shown.
    if (!result) break;
    taken.steps.push_back({seq, document.width != width || document.height != height});
    if (result->select) taken.select = result->select;
    if (result->edits_mask != kyr_doc::EditedPart::Neither) taken.edits_mask = result->edits_mask;
    taken.damage = kyr_doc::Damage::combined(taken.damage, result->damage);
    if (done) {
      // Counted from the first step's end, as a reader counts from its first block.
      if (taken.steps.size() == 1) done->start(count);
      done->advance();
    }
  }
  return taken;
}

void DocumentWindow::show_steps(const StepsTaken& taken) {
  if (taken.steps.empty()) return;
  const bool undo = taken.direction == kyr_doc::StepDirection::Undo;
  for (const StepsTaken::Step& step : taken.steps) {
    const auto geometry = image_geometries.find(step.seq);
    const bool moved = geometry != image_geometries.end();
    // Neither moved nor resized: the tiles stay, and the damage marked at the end is enough.
    if (!moved && !step.resized) continue;
    // The textures show the pixels where they were, as after the operation
    // itself; steps in a row move the old picture once each.
    std::optional<kyr_doc::Affine> placed = moved ? geometry->second : std::nullopt;
    // The filed geometry maps the image before the operation to the one after it, so an undo needs
    // the inverse.
    if (placed && undo) placed = inverted(*placed);
    tiles.clear(placed);
    if (step.resized) view.centre_set = false;
  }
  if (taken.select) active_layer = *taken.select;
  if (taken.edits_mask == kyr_doc::EditedPart::Mask) editing_mask = true;
  if (taken.edits_mask == kyr_doc::EditedPart::Layer) editing_mask = false;
  // Marked last: clearing the tiles drops pending rectangles, and the layer and mask flags set
  // above may need repair.
  mark_changed(ChangeScope::from_damage(taken.damage));
}

bool DocumentWindow::step_history(kyr_doc::StepDirection direction) {
  const StepsTaken taken = take_history_steps(document, history, direction, 1);
  show_steps(taken);
  return !taken.steps.empty();
}

void document_operation_outcome(DocumentWindow& window, const UndoMark& before, std::optional<std::size_t> layer) {
  if (!layer) return;
  window.active_layer = *layer;
  const kyr_doc::History& history = window.history;
  ChangeScope scope = ChangeScope::whole();
  if (history.undo().empty()) {
    if (before.length != 0) scope = ChangeScope::view_only();
  } else if (before.length == 0 || history.undo().back().seq != before.newest) {
    // The newest record's number is compared, not the list's length, because a history that drops
    // old records can gain one and keep its length. If the newest was 7 and is now 8, the damage
    // of 8 is marked.
    scope = ChangeScope::from_damage(history.undo().back().entry.damage());
  }
  window.mark_changed(scope);
}

// Call it once the operation's record is in the history, since the geometry is filed under the
// newest undo record.
void image_operation_tail(DocumentWindow& window, std::optional<kyr_doc::Affine> geometry) {
  window.tiles.clear(geometry);
  const kyr_doc::History& history = window.history;
  // Only records still in the history keep theirs.
  std::erase_if(window.image_geometries, [&](const auto& entry) {
    const auto has = [&](const kyr_doc::HistoryRecord& record) { return record.seq == entry.first; };
    return !std::ranges::any_of(history.undo(), has) && !std::ranges::any_of(history.redo(), has);
  });
  // An unknown geometry is filed too: the entry alone tells show_steps to clear the tiles on undo
  // and redo.
  if (!history.undo().empty()) window.image_geometries[history.undo().back().seq] = geometry;
  window.view.centre_set = false;
  window.mark_changed(ChangeScope::whole());
}

void blend_effect_rows(kyr_core::Surface& target, const kyr_core::Surface& source, const kyr_core::Mask* selection,
                       RectI rect, const kyr_core::Surface& result) {
  const RectI area = clip_to(RectI{rect.x, rect.y, std::min(rect.width, result.width()),
                                   std::min(rect.height, result.height())},
                             target.width(), target.height());
  if (area.is_empty()) return;
  const std::uint32_t x0 = static_cast<std::uint32_t>(area.x);
  // Offset of the area's first column within the result. With rect.x at -5 the area starts at 0
  // and the unsigned subtraction wraps round to 5, skipping the five columns left of the image.
  const std::uint32_t ex0 = x0 - static_cast<std::uint32_t>(rect.x);
  kyr_core::parallel_rows(area.height, 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t row = begin; row < end; ++row) {
      const std::uint32_t y = static_cast<std::uint32_t>(area.y) + row;
      const auto effect = result.row(y - static_cast<std::uint32_t>(rect.y)).subspan(ex0, area.width);
      const auto out = target.row_mut(y).subspan(x0, area.width);
      if (!selection) {
        std::ranges::copy(effect, out.begin());
        continue;
      }
      const auto before = source.row(y).subspan(x0, area.width);
      // The selection may be smaller than the target; rows and columns beyond it count as
      // unselected.
      const std::span<const std::uint8_t> cover =
          y < selection->height() ? selection->row(y) : std::span<const std::uint8_t>{};
      for (std::uint32_t i = 0; i < area.width; ++i) {
        const std::uint32_t c = x0 + i < cover.size() ? cover[x0 + i] : 0;
        const kyr_core::ColorBgra s = before[i];
        const kyr_core::ColorBgra e = effect[i];
        // The pixel is written even at coverage 0, as the target may not hold the source's pixels.
        if (c == 0) {
          out[i] = s;
        } else if (c == 255) {
          out[i] = e;
        } else {
          // Adding 127 rounds to the nearest value: 100 and 200 at coverage 128 give (12700 +
          // 25600 + 127) / 255 = 150.
          const auto mix = [c](std::uint8_t b, std::uint8_t a) {
            return static_cast<std::uint8_t>((b * (255 - c) + a * c + 127) / 255);
          };
          out[i] = {mix(s.b, e.b), mix(s.g, e.g), mix(s.r, e.r), mix(s.a, e.a)};
        }
      }
    }
  });
}

bool DocumentWindow::apply_effect_result(std::string_view title, RectI rect, const kyr_core::Surface& result) {
  const bool on_mask = edits_raster_mask();
  kyr_core::Surface* target = document.pixel_target(active_layer, on_mask);
  if (!target) return false;
  const RectI area = clip_to(RectI{rect.x, rect.y, std::min(rect.width, result.width()),
                                   std::min(rect.height, result.height())},
                             target->width(), target->height());
  // Must come before the blend: the patch takes the old pixels, which undo puts back.
  kyr_doc::PixelPatch patch = kyr_doc::capture_tiles(history.blobs, *target, active_layer, on_mask, area);
  const kyr_core::Mask* selection = document.selection ? &*document.selection : nullptr;
  // Each pixel is read before it is written, so the layer is its own "before".
  blend_effect_rows(*target, *target, selection, rect, result);
  if (on_mask) kyr_doc::normalize_mask_region(*target, area);
  kyr_doc::history_push(history, std::string(title), kyr_doc::HistoryIcon::Effect, std::move(patch));
  mark_layer_dirty(active_layer, area);
  return true;
}

std::pair<float, float> clamp_view_pan(const CanvasView& view, float viewport_width, float viewport_height,
                                       float image_width, float image_height) {
  const float cx = view.centre_set ? view.centre_x : image_width / 2.0f;
  const float cy = view.centre_set ? view.centre_y : image_height / 2.0f;
  // A turned image's edges don't line up with the viewport's, so only the centre point is kept on
  // the image.
  if (view.rotation != 0.0f)
    return {std::clamp(cx, 0.0f, image_width), std::clamp(cy, 0.0f, image_height)};
  const float zoom = std::max(view.zoom, min_view_zoom);
  const auto axis = [zoom](float centre, float viewport, float image) {
    // Past this test, image * zoom exceeds viewport - 48, which keeps the clamp's lower bound from
    // passing its upper one. An image of 1000 in a viewport of 500 at zoom 1 has margin 226, so
    // the centre stays within 226 to 774; at 226 the image's edge is 24 points inside the
    // viewport.
    if (image * zoom + 48.0f <= viewport) return image / 2.0f;
    const float margin = (viewport / 2.0f - 24.0f) / zoom;
    return std::clamp(centre, margin, image - margin);
  };
  return {axis(cx, viewport_width, image_width), axis(cy, viewport_height, image_height)};
}

float fit_zoom(std::uint32_t image_width, std::uint32_t image_height, float canvas_width, float canvas_height) {
  // Written as a negation so that a canvas size that is not a number also gives 1.
  if (image_width == 0 || image_height == 0 || !(canvas_width > 0.0f && canvas_height > 0.0f)) return 1.0f;
  // An image of 2000 × 1000 in a canvas of 1048 × 848 gives 0.5 and 0.8, so 0.5. A canvas under 48
  // points gives a negative fit, which the minimum below replaces.
  const float fit = std::min({(canvas_width - 48.0f) / static_cast<float>(image_width),
                              (canvas_height - 48.0f) / static_cast<float>(image_height), 1.0f});
  return std::max(fit, min_view_zoom);
}

}  // namespace brelva
