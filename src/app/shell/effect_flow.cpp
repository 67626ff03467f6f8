#include "app/shell/effect_flow.hpp"

#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/core/jobs.hpp"
#include "app/core/overloaded.hpp"
#include "app/shell/shell.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_doc/layer.hpp"
#include "kyr_doc/snapshot.hpp"

namespace brelva {

namespace {

using kyr_effects::EffectId;
using kyr_effects::ParamValue;

kyr_core::RectI clip_to_surface(kyr_core::RectI rect, const kyr_core::Surface& surface) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), surface.width());
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), surface.height());
  if (x0 >= x1 || y0 >= y1) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

// The part of the surface a rect-sized result covers.
kyr_core::RectI result_area(kyr_core::RectI rect, const kyr_core::Surface& result, const kyr_core::Surface& surface) {
  return clip_to_surface({rect.x, rect.y, std::min(rect.width, result.width()), std::min(rect.height, result.height())},
                         surface);
}

bool is_adjustment(EffectId id, kyr_effects::AdjustmentKind kind) {
  const auto* adjustment = std::get_if<kyr_effects::AdjustmentKind>(&id);
  return adjustment && *adjustment == kind;
}

bool always_opens_sheet(EffectId id) {
  return is_adjustment(id, kyr_effects::AdjustmentKind::Curves) ||
         is_adjustment(id, kyr_effects::AdjustmentKind::Levels);
}

// The pixels the target's window shows for it; null when the layer can no
// longer take the effect (deleted, or no longer raster).
kyr_core::Surface* target_surface(DocumentWindow& window, const EffectTarget& target) {
  if (target.layer >= window.document.layers.size()) return nullptr;
  return window.document.pixel_target(target.layer, target.on_mask);
}

}  // namespace

struct EffectHistoryTiles {
  std::atomic<bool> ready{false};
  // Set once by the worker before `ready`; the UI thread takes it after.
  kyr_doc::CompressedTiles tiles;
};

bool EffectTarget::history_tiles_ready() const {
  return history_tiles && history_tiles->ready.load(std::memory_order_acquire);
}

void start_history_tiles(EffectTarget& target, const std::shared_ptr<UiLink>& link) {
  auto slot = std::make_shared<EffectHistoryTiles>();
  const kyr_core::RectI area = clip_to_surface(target.rect, *target.source);
  try {
    start_worker([slot, source = target.source, area, link] {
      kyr_core::lower_this_thread_priority();
      slot->tiles = kyr_doc::compress_tiles(*source, area);
      slot->ready.store(true, std::memory_order_release);
      request_repaint(link);
    });
  } catch (const std::system_error&) {
    // The history step then compresses them itself.
    return;
  }
  target.history_tiles = std::move(slot);
}

std::vector<ParamValue> stored_effect_settings(const std::optional<EffectMemory>& memory, EffectId id) {
  const kyr_effects::EffectRef effect = kyr_effects::effect_by_id(id);
  if (memory) {
    if (auto found = memory->values.find(id); found != memory->values.end()) {
      // A plugin's parameters may have changed since; the built-ins' never do.
      if (!std::holds_alternative<kyr_effects::PluginId>(id) ||
          kyr_effects::values_fit_specs(found->second, effect.params()))
        return found->second;
    }
  }
  if (is_adjustment(id, kyr_effects::AdjustmentKind::Curves)) return {kyr_effects::CurvesConfig{}};
  if (is_adjustment(id, kyr_effects::AdjustmentKind::Levels)) return {kyr_effects::LevelsConfig::identity()};
  return kyr_effects::default_param_values(effect.params());
}

void remember_effect_settings(AppState& state, std::optional<EffectMemory>& memory, EffectId id,
                              std::vector<ParamValue> values) {
  if (!memory) memory.emplace();
  memory->values.insert_or_assign(id, std::move(values));
  memory->last = id;
  state.last_effect_name = kyr_effects::effect_name(id);
}

std::optional<EffectJobEvent> EffectJob::try_recv() {
  std::optional<EffectAnswer> message = receiver.try_recv();
  if (!message) return std::nullopt;
  kyr_effects::RenderOutcome& outcome = message->outcome;
  if (!outcome) return EffectFailed{std::move(outcome.error())};
  if (!*outcome) return EffectCancelled{};
  return EffectRendered{std::move(**outcome), std::move(message->written), std::move(message->tiles)};
}

EffectShowing effect_showing(const DocumentWindow& window, const EffectTarget& target) {
  EffectShowing showing;
  showing.target = target;
  showing.document.width = window.document.width;
  showing.document.height = window.document.height;
  showing.document.layers = window.document.layers;
  const TileCache& tiles = window.tiles;
  if (!window.showing_mask && tiles.shown_width == window.document.width &&
      tiles.shown_height == window.document.height)
    showing.cells = tiles.shown_cells;
  return showing;
}

namespace {

// The pixels a result is blended into: `memory` holding the source's pixels
// outside `area` (blending writes every pixel inside it) when it is of the
// source's size and no one else's, else a copy of the source.
kyr_core::Surface blend_start(kyr_core::Surface memory, const kyr_core::Surface& source, kyr_core::RectI area) {
  if (memory.width() != source.width() || memory.height() != source.height() || !memory.owns_pixels_alone() ||
      area.is_empty())
    return source;
  // Writable here, before the pool's rows write it.
  memory.pixels_mut();
  const auto x0 = static_cast<std::size_t>(area.x), x1 = static_cast<std::size_t>(area.right());
  const auto y0 = static_cast<std::uint32_t>(area.y), y1 = static_cast<std::uint32_t>(area.bottom());
  kyr_core::parallel_rows(source.height(), 16, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t y = begin; y < end; ++y) {
      const std::span<const kyr_core::ColorBgra> from = source.row(y);
      const std::span<kyr_core::ColorBgra> to = memory.row_mut(y);
      if (y < y0 || y >= y1) {
        std::ranges::copy(from, to.begin());
      } else {
        std::ranges::copy(from.first(x0), to.begin());
        std::ranges::copy(from.subspan(x1), to.begin() + static_cast<std::ptrdiff_t>(x1));
      }
    }
  });
  return memory;
}

// The preview worker's part after the render: the pixels the preview
// writes, and the tiles in view made from them nearest the middle first, as
// the canvas would make them.
void make_showing(EffectAnswer& answer, EffectShowing& showing, const std::atomic<bool>& cancel) {
  if (!answer.outcome || !*answer.outcome || cancel.load()) return;
  // The traces split a preview's time between the render and what follows.
  kyr_core::log_debug("brelva::app", fmt::format("effect preview rendered, making {} tiles", showing.cells.size()));
  const EffectTarget& target = showing.target;
  kyr_core::Surface* surface = showing.document.pixel_target(target.layer, target.on_mask);
  if (!surface || surface->width() != target.source->width() || surface->height() != target.source->height()) return;
  const kyr_core::Surface& result = **answer.outcome;
  kyr_core::Surface written = blend_start(std::move(showing.written_memory), *target.source,
                                          result_area(target.rect, result, *target.source));
  blend_effect_result(written, target, target.selection.get(), result);
  if (!showing.cells.empty() && !cancel.load()) {
    *surface = written;
    std::vector<TileJob> jobs;
    jobs.reserve(showing.cells.size());
    for (const TileCell& cell : showing.cells)
      jobs.push_back({cell, true, tile_clamped_rect(cell, showing.document.width, showing.document.height)});
    answer.tiles = render_tile_uploads(jobs, showing.document, nullptr, &showing.tile_buffers);
  }
  answer.written = std::move(written);
  // Let go of the layers before answering: the interface thread may write
  // them next. Memory not taken is freed here, off the interface thread.
  showing.document.layers.clear();
  showing.tile_buffers.clear();
}

}  // namespace

EffectJob spawn_effect_job(const std::shared_ptr<UiLink>& link, kyr_effects::EffectRef effect,
                           std::shared_ptr<const kyr_core::Surface> source, kyr_core::RectI rect,
                           std::vector<ParamValue> values, kyr_effects::RenderEnv env,
                           std::optional<EffectShowing> showing, kyr_core::Surface reusable, HeldStarts* starts) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto progress = std::make_shared<std::atomic<std::uint32_t>>(0);
  const kyr_core::RectI area = clip_to_surface(rect, *source);
  auto work = [effect, source, values, env, cancel, progress, area, showing = std::move(showing),
               reusable = std::move(reusable)]() mutable -> std::optional<EffectAnswer> {
    // A preview is watched while it renders, and the interface waits for it
    // with nothing else to draw: it keeps the program's priority, so that
    // neither the frames drawn meanwhile nor other programs leave it waiting.
    // An applied effect renders below the interface.
    if (!showing) kyr_core::lower_this_thread_priority();
    const kyr_effects::RenderContext context{*source,
                                             values,
                                             env,
                                             *cancel,
                                             static_cast<std::uint32_t>(area.x),
                                             static_cast<std::uint32_t>(area.y),
                                             area.width,
                                             area.height,
                                             progress.get(),
                                             &reusable};
    EffectAnswer answer{effect.render(context), std::nullopt, {}};
    if (showing) make_showing(answer, *showing, *cancel);
    return answer;
  };
  // A worker that throws or ends without a result answers with this, so the
  // sheet watching it never waits for good.
  auto failure = [](const std::string& text) {
    return EffectAnswer{std::unexpected(kyr_effects::EffectError{text, {}}), std::nullopt, {}};
  };
  std::optional<kyr_core::Receiver<EffectAnswer>> receiver;
  try {
    receiver.emplace(spawn_one_shot_job<EffectAnswer>(link, std::move(work), failure, starts));
  } catch (const std::system_error& error) {
    auto [sender, failed] = kyr_core::make_channel<EffectAnswer>();
    sender.send(failure(fmt::format("the background task could not start: {}", error.what())));
    receiver.emplace(std::move(failed));
  }
  return EffectJob{std::move(*receiver), std::move(values), std::move(cancel), std::move(progress),
                   std::max<std::uint32_t>(rect.height, 1)};
}

std::optional<EffectStart> take_effect_target(AppState& state) {
  DocumentWindow* window = state.active_window();
  if (!window) return std::nullopt;
  if (std::optional<std::string> reason = paint_block_reason(*window)) {
    state.notices.push_back(std::move(*reason));
    return std::nullopt;
  }
  const bool on_mask = window->edits_raster_mask();
  const kyr_core::Surface* surface = window->document.pixel_target(window->active_layer, on_mask);
  if (!surface) return std::nullopt;
  const kyr_core::RectI bounds = window->document.selection_bounds();
  EffectStart start;
  // The selection's bounds may reach past the layer; the layer is what changes.
  start.target = {window->id,
                  window->active_layer,
                  on_mask,
                  std::make_shared<const kyr_core::Surface>(*surface),
                  clip_to_surface(bounds, *surface),
                  nullptr,
                  window->document.selection ? std::make_shared<const kyr_core::Mask>(*window->document.selection)
                                             : nullptr};
  start.env = {bounds, state.env.primary, state.env.secondary};
  return start;
}

kyr_core::RectI blend_effect_result(kyr_core::Surface& surface, const EffectTarget& target,
                                    const kyr_core::Mask* selection, const kyr_core::Surface& result) {
  const kyr_core::RectI rect = target.rect;
  const bool whole = rect == kyr_core::RectI{0, 0, surface.width(), surface.height()} &&
                     result.width() == surface.width() && result.height() == surface.height();
  if (whole && !selection && !target.on_mask) {
    // Every pixel becomes the result's: share it rather than copy it.
    surface = result;
  } else {
    blend_effect_rows(surface, *target.source, selection, rect, result);
  }
  const kyr_core::RectI area = result_area(rect, result, surface);
  if (target.on_mask) kyr_doc::normalize_mask_region(surface, area);
  return area;
}

bool apply_effect_to_layer(DocumentWindow& window, const EffectTarget& target, const kyr_core::Surface& result) {
  kyr_core::Surface* surface = target_surface(window, target);
  if (!surface || surface->width() != target.source->width() || surface->height() != target.source->height())
    return false;
  const kyr_core::Mask* selection = window.document.selection ? &*window.document.selection : nullptr;
  window.mark_layer_dirty(target.layer, blend_effect_result(*surface, target, selection, result));
  return true;
}

void commit_effect_to_history(DocumentWindow& window, EffectId id, const EffectTarget& target) {
  const kyr_core::RectI area = clip_to_surface(target.rect, *target.source);
  kyr_doc::PixelPatch patch;
  if (target.history_tiles_ready()) {
    // Taken once: a second record of the same target compresses again.
    target.history_tiles->ready.store(false, std::memory_order_relaxed);
    patch = kyr_doc::store_compressed_tiles(window.history.blobs, std::move(target.history_tiles->tiles), target.layer,
                                            target.on_mask);
  } else {
    patch = kyr_doc::capture_tiles(window.history.blobs, *target.source, target.layer, target.on_mask, area);
  }
  kyr_doc::history_push(window.history, kyr_effects::effect_name(id), kyr_doc::HistoryIcon::Effect, std::move(patch));
  window.mark_changed(ChangeScope::view_only());
  kyr_core::log_debug("brelva::app", fmt::format("effect recorded: {}", kyr_effects::effect_name(id)));
}

void restore_source_copy(DocumentWindow& window, const EffectTarget& target) {
  kyr_core::Surface* surface = target_surface(window, target);
  if (!surface || surface->width() != target.source->width() || surface->height() != target.source->height()) return;
  const kyr_core::RectI area = clip_to_surface(target.rect, *surface);
  if (area.is_empty()) return;
  if (!target.on_mask && area == kyr_core::RectI{0, 0, surface->width(), surface->height()})
    *surface = *target.source;
  else
    surface->paste(target.source->copy_rect(area), area.x, area.y);
  if (target.on_mask) kyr_doc::normalize_mask_region(*surface, area);
  window.mark_layer_dirty(target.layer, area);
}

DocumentWindow* window_with_id(AppState& state, std::uint64_t id) {
  for (DocumentWindow& window : state.windows)
    if (window.id == id) return &window;
  return nullptr;
}

bool EffectProgress::poll(AppState& state) {
  DocumentWindow* window = window_with_id(state, target.window_id);
  if (!window) {
    job.request_cancel();
    return true;
  }
  if (!arrived) arrived = job.try_recv();
  if (!arrived) return false;
  // A render is recorded with tiles compressed away from this thread; they
  // are almost always there before the render.
  if (std::holds_alternative<EffectRendered>(*arrived) && target.history_tiles && !target.history_tiles_ready())
    return false;
  std::optional<EffectJobEvent> event = std::exchange(arrived, std::nullopt);
  const std::string name = kyr_effects::effect_name(effect);
  std::visit(Overloaded{[&](EffectRendered& rendered) {
                          if (apply_effect_to_layer(*window, target, rendered.surface)) {
                            commit_effect_to_history(*window, effect, target);
                            kyr_core::log_debug("brelva::app", fmt::format("effect applied: {}", name));
                          } else {
                            kyr_core::log_debug("brelva::app",
                                                fmt::format("effect not applied: {}: its layer is gone or resized", name));
                          }
                        },
                        [&](EffectCancelled&) {
                          kyr_core::log_debug("brelva::app", fmt::format("effect cancelled: {}", name));
                          restore_source_copy(*window, target);
                        },
                        [&](EffectFailed& failed) {
                          const std::string reason = kyr_effects::to_string(failed.error);
                          kyr_core::log_debug("brelva::app", fmt::format("effect failed: {}: {}", name, reason));
                          restore_source_copy(*window, target);
                          state.error_notices.push_back(fmt::format("{} failed: {}", name, reason));
                        }},
             *event);
  return true;
}

std::optional<float> EffectProgress::fraction() const {
  const std::uint32_t rows = job.progress->load();
  if (rows == 0) return std::nullopt;
  return std::min(static_cast<float>(rows) / static_cast<float>(job.total_rows), 0.99f);
}

void EffectPreview::start_job(const AppState* state, HeldStarts* starts) {
  kyr_core::log_debug("brelva::app", fmt::format("effect preview started: {}", title));
  ++renders_started;
  superseded = false;
  std::optional<EffectShowing> showing;
  if (state) {
    for (const DocumentWindow& window : state->windows)
      if (window.id == target.window_id) showing = effect_showing(window, target);
  }
  take_made_spare();
  // Where the layer shows a blend of it, the last result is no one else's
  // once the render after it starts.
  if (auto* shown = std::get_if<PreviewShown>(&preview); shown && spare.is_empty() && shown->surface.owns_pixels_alone())
    spare = std::move(shown->surface);
  if (showing) {
    showing->written_memory = std::exchange(spare_written, kyr_core::Surface{});
    showing->tile_buffers = std::exchange(*tile_buffers, TileBuffers{});
  }
  preview = spawn_effect_job(link, effect, target.source, target.rect, values, render_env, std::move(showing),
                             std::exchange(spare, kyr_core::Surface{}), starts);
}

bool EffectPreview::take_made_spare() {
  kyr_core::Surface& into = spare_coming_written ? spare_written : spare;
  if (spare_coming && into.is_empty()) {
    if (std::optional<kyr_core::Surface> made = spare_coming->try_recv()) {
      into = std::move(*made);
      spare_coming.reset();
    }
  }
  return !into.is_empty();
}

void EffectPreview::give_back_memory() {
  spare = {};
  spare_written = {};
  spare_coming.reset();
  tile_buffers->clear();
  tile_buffers->shrink_to_fit();
}

namespace {

// Pixels of the rendered size, their pages already the process's, made below
// the interface's priority while the user looks at the first preview.
kyr_core::Receiver<kyr_core::Surface> make_spare_pixels(std::uint32_t width, std::uint32_t height) {
  auto [sender, receiver] = kyr_core::make_channel<kyr_core::Surface>();
  try {
    start_worker([sender = std::move(sender), width, height] {
      kyr_core::lower_this_thread_priority();
      kyr_core::Surface pixels(width, height);
      const std::span<kyr_core::ColorBgra> all = pixels.pixels_mut();
      kyr_core::prefault_pixels(all.data(), all.size_bytes());
      sender.send(std::move(pixels));
    });
  } catch (const std::system_error&) {
    // The second render then writes into fresh memory, as every first one does.
  }
  return std::move(receiver);
}

}  // namespace

void EffectPreview::write(AppState& state, const kyr_core::Surface& surface) {
  if (DocumentWindow* window = window_with_id(state, target.window_id)) apply_effect_to_layer(*window, target, surface);
}

void EffectPreview::write_rendered(AppState& state, EffectRendered& rendered) {
  DocumentWindow* window = window_with_id(state, target.window_id);
  if (!window) return;
  kyr_core::Surface* surface = target_surface(*window, target);
  if (!rendered.written || !surface || surface->width() != rendered.written->width() ||
      surface->height() != rendered.written->height()) {
    write(state, rendered.surface);
    return;
  }
  // The worker blended it as `apply_effect_to_layer` does, from the source
  // copy the layer equals outside the rectangle.
  kyr_core::Surface shown_before = std::exchange(*surface, *rendered.written);
  // What the layer showed before, when nothing else reads it now: the last
  // render's output where the layer shows it as it is (the whole layer, no
  // selection), else the last blend of one.
  if (shown_before.owns_pixels_alone()) {
    const bool shows_result = rendered.written->shares_pixels_with(rendered.surface);
    const kyr_core::Surface& like = shows_result ? rendered.surface : *target.source;
    if (shown_before.width() == like.width() && shown_before.height() == like.height())
      (shows_result ? spare : spare_written) = std::move(shown_before);
  }
  window->mark_layer_dirty(target.layer, result_area(target.rect, rendered.surface, *surface));
  take_made_tiles(window->tiles, std::move(rendered.tiles), tile_buffers);
}

void EffectPreview::write_back_source(AppState& state) {
  const kyr_core::Surface& source = *target.source;
  if (target.rect == kyr_core::RectI{0, 0, source.width(), source.height()})
    write(state, source);
  else
    write(state, source.copy_rect(target.rect));
}

const kyr_effects::EffectError* EffectPreview::error() const {
  const auto* failed = std::get_if<PreviewFailed>(&preview);
  return failed ? &failed->error : nullptr;
}

bool EffectPreview::refresh(AppState& state) {
  const DocumentWindow* active = state.active_window();
  if (!active || active->id != target.window_id) return false;
  kyr_effects::EffectRef current = kyr_effects::effect_by_id(effect_id);
  if (current == effect) return true;
  std::vector<kyr_effects::ParamSpec> new_specs = current.params();
  if (!kyr_effects::values_fit_specs(values, new_specs)) values = kyr_effects::default_param_values(new_specs);
  effect = std::move(current);
  specs = std::move(new_specs);
  title = kyr_effects::effect_name(effect_id);
  if (EffectJob* job = std::get_if<EffectJob>(&preview)) job->request_cancel();
  preview = std::monostate{};
  superseded = false;
  write_back_source(state);
  return true;
}

const std::vector<ParamValue>* EffectPreview::previewed_values() const {
  return std::visit(Overloaded{[](const std::monostate&) -> const std::vector<ParamValue>* { return nullptr; },
                               [](const auto& state) { return &state.values; }},
                    preview);
}

bool EffectPreview::render_due() const {
  const std::vector<ParamValue>* previewed = previewed_values();
  return rendering() || !previewed || *previewed != values;
}

bool EffectPreview::take_answer(AppState& state) {
  EffectJob* job = std::get_if<EffectJob>(&preview);
  if (!job) return false;
  std::optional<EffectJobEvent> event = job->try_recv();
  if (!event) return false;
  kyr_core::log_debug("brelva::app", fmt::format("effect preview answered: {}", title));
  // What the answer leaves differs from the values wherever a newer render is due.
  superseded = false;
  std::vector<ParamValue> job_values = std::move(job->values);
  std::visit(Overloaded{[&](EffectRendered& rendered) {
                          if (!comparing) write_rendered(state, rendered);
                          // Once per sheet, for the render after the first shown: where
                          // the layer does not show the result, the result itself is
                          // the next one's, and the pixels it is blended into are made.
                          if (!std::exchange(spare_asked, true)) {
                            spare_coming_written = rendered.surface.owns_pixels_alone();
                            const kyr_core::Surface& like =
                                spare_coming_written ? *target.source : rendered.surface;
                            if ((spare_coming_written ? spare_written : spare).is_empty())
                              spare_coming = make_spare_pixels(like.width(), like.height());
                          }
                          preview = PreviewShown{std::move(job_values), std::move(rendered.surface)};
                        },
                        [&](EffectCancelled&) { preview = std::monostate{}; },
                        [&](EffectFailed& failed) {
                          write_back_source(state);
                          preview = PreviewFailed{std::move(job_values), std::move(failed.error)};
                        }},
             *event);
  return true;
}

EffectPreview::Outcome EffectPreview::step(AppState& state, std::optional<EffectMemory>& memory, SheetDecision decision,
                                           bool compare_request, double now, std::optional<EffectProgress>& handover) {
  if (decision != SheetDecision::None) compare_request = false;
  // The sheet goes in the next frame, which draws most of the window anew: a
  // render started in this one begins once that frame is on screen.
  HeldStarts* const starts = decision == SheetDecision::None ? nullptr : &state.job_starts;

  // Keep the preview current: a running render for old values is told to
  // stop and the new one waits for its answer.
  const std::vector<ParamValue>* shown = previewed_values();
  if (!shown || *shown != values) {
    if (EffectJob* job = std::get_if<EffectJob>(&preview)) {
      job->request_cancel();
      superseded = true;
    } else {
      start_job(&state, starts);
    }
  }

  if (take_answer(state)) {
    // The render the values asked for meanwhile starts at once.
    const std::vector<ParamValue>* now_shown = previewed_values();
    if (!now_shown || *now_shown != values) {
      if (decision == SheetDecision::None) start_job(&state);
    }
  }

  if (compare_request != comparing) {
    comparing = compare_request;
    if (comparing)
      write_back_source(state);
    else if (const auto* ready = std::get_if<PreviewShown>(&preview))
      write(state, ready->surface);
  }

  switch (decision) {
    case SheetDecision::None:
      return Outcome::Keep;
    case SheetDecision::Cancel:
      if (EffectJob* job = std::get_if<EffectJob>(&preview)) job->request_cancel();
      preview = std::monostate{};
      write_back_source(state);
      give_back_memory();
      return Outcome::Close;
    case SheetDecision::Confirm:
      break;
  }
  give_back_memory();
  DocumentWindow* window = window_with_id(state, target.window_id);
  if (!window) return Outcome::Close;
  // Window tests read from it which values the sheet was answered with.
  std::string values_text;
  for (const ParamValue& value : values)
    values_text += (values_text.empty() ? "" : ", ") + kyr_effects::debug_text(value);
  kyr_core::log_debug("brelva::app", fmt::format("effect confirmed: {} with {}", title, values_text));
  if (const auto* ready = std::get_if<PreviewShown>(&preview); ready && ready->values == values) {
    commit_effect_to_history(*window, effect_id, target);
    remember_effect_settings(state, memory, effect_id, values);
    return Outcome::Close;
  }
  PreviewState taken = std::exchange(preview, std::monostate{});
  EffectJob* running = std::get_if<EffectJob>(&taken);
  if (!running || superseded || running->values != values) {
    if (running) running->request_cancel();
    start_job(nullptr, starts);
    taken = std::exchange(preview, std::monostate{});
    running = &std::get<EffectJob>(taken);
  }
  remember_effect_settings(state, memory, effect_id, values);
  handover.emplace(EffectProgress{std::move(*running), effect_id, target, now, std::nullopt});
  return Outcome::HandOver;
}

double effect_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void apply_effect(AppShell& shell, EffectId id) {
  std::vector<ParamValue> values = stored_effect_settings(shell.effect_memory, id);
  const kyr_effects::EffectRef effect = kyr_effects::effect_by_id(id);
  std::vector<kyr_effects::ParamSpec> specs = effect.params();
  if (specs.empty() && !always_opens_sheet(id)) {
    remember_effect_settings(shell.state, shell.effect_memory, id, values);
    run_effect_job(shell, id, std::move(values));
    return;
  }
  std::optional<EffectStart> start = take_effect_target(shell.state);
  if (!start) return;
  start_history_tiles(start->target, shell.events.link);
  auto preview = std::make_shared<EffectPreview>(
      EffectPreview{effect, kyr_effects::effect_name(id), std::move(specs), std::move(values), std::monostate{}, id,
                    std::move(start->target), start->env, 0, false, false, shell.events.link, 0});
  // The first render starts before the sheet is first drawn.
  preview->start_job(&shell.state);
  shell.sheet_request = EffectSheet{std::move(preview)};
}

bool run_effect_job(AppShell& shell, EffectId id, std::vector<ParamValue> values) {
  std::optional<EffectStart> start = take_effect_target(shell.state);
  if (!start) return false;
  start_history_tiles(start->target, shell.events.link);
  EffectJob job = spawn_effect_job(shell.events.link, kyr_effects::effect_by_id(id), start->target.source,
                                   start->target.rect, std::move(values), start->env);
  shell.sheet_request = ProgressSheet{std::make_shared<EffectProgress>(
      EffectProgress{std::move(job), id, std::move(start->target), effect_clock_seconds(), std::nullopt})};
  return true;
}

}  // namespace brelva
