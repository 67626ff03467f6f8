#pragma once
// Applying effects to the active layer. A render runs on a worker thread of
// its own over a shared copy of the whole target, taken before anything is
// written; the UI thread blends a finished render in through the selection
// and records it as one history step, or puts the copy back. The effect
// sheet (live preview) and the progress sheet drive it; their logic is here,
// without drawing, so that it runs in tests.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/canvas/canvas_tiles.hpp"
#include "app/sheets/sheet.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_effects/effect.hpp"

namespace brelva {

class HeldStarts;
struct AppShell;
struct AppState;
struct DocumentWindow;
struct UiLink;
class Toolkit;

// The effect Repeat runs and the values last used with each effect, for
// the run only.
struct EffectMemory {
  kyr_effects::EffectId last;
  std::map<kyr_effects::EffectId, std::vector<kyr_effects::ParamValue>> values;
};

// Values the effect's current parameters accept: the remembered ones (a
// plugin's only while they still fit its parameters), else the defaults.
std::vector<kyr_effects::ParamValue> stored_effect_settings(const std::optional<EffectMemory>& memory,
                                                            kyr_effects::EffectId id);
// Stores the values under the id and makes it the effect Repeat runs; the
// menu's "Repeat {name}" follows it.
void remember_effect_settings(AppState& state, std::optional<EffectMemory>& memory, kyr_effects::EffectId id,
                              std::vector<kyr_effects::ParamValue> values);

struct EffectRendered {
  kyr_core::Surface surface;
  // A preview's render also brings the target's pixels with the result
  // blended in, as `apply_effect_to_layer` writes them, and the tiles in view
  // of the document with those pixels, made on its worker so that the frame
  // that takes the answer shows it.
  std::optional<kyr_core::Surface> written;
  std::vector<TileUpload> tiles;
};
struct EffectCancelled {};
struct EffectFailed {
  kyr_effects::EffectError error;
};
using EffectJobEvent = std::variant<EffectRendered, EffectCancelled, EffectFailed>;

// What a render's worker sends.
struct EffectAnswer {
  kyr_effects::RenderOutcome outcome;
  std::optional<kyr_core::Surface> written;
  std::vector<TileUpload> tiles;
};

// One render on a worker thread: it answers exactly once, also when the
// worker throws, ends without a result or cannot be started (Failed).
struct EffectJob {
  kyr_core::Receiver<EffectAnswer> receiver;
  // The values it renders with.
  std::vector<kyr_effects::ParamValue> values;
  std::shared_ptr<std::atomic<bool>> cancel;
  // Finished rows, raised by the render.
  std::shared_ptr<std::atomic<std::uint32_t>> progress;
  // The rectangle's height, at least 1.
  std::uint32_t total_rows = 1;

  // The answer once it has arrived; never waits.
  std::optional<EffectJobEvent> try_recv();
  void request_cancel() const { cancel->store(true); }
};

// The history step's old pixels: the source copy's tiles under the
// rectangle, compressed by a worker while the effect renders.
struct EffectHistoryTiles;

// What an effect is applied to: a layer of one window (its pixels, or its
// raster mask), the copy of the whole target taken before the first render,
// and the rectangle the effect covers.
struct EffectTarget {
  std::uint64_t window_id = 0;
  std::size_t layer = 0;
  bool on_mask = false;
  std::shared_ptr<const kyr_core::Surface> source;
  kyr_core::RectI rect;
  // None: the history step compresses the tiles when it is recorded.
  std::shared_ptr<EffectHistoryTiles> history_tiles;
  // The window's selection when the target was taken; none without one.
  std::shared_ptr<const kyr_core::Mask> selection;

  // Whether the history step can be recorded without compressing on this thread.
  bool history_tiles_ready() const;
};

// Starts compressing the target's history tiles on a worker of their own.
void start_history_tiles(EffectTarget& target, const std::shared_ptr<UiLink>& link);

// The active window's target, its source copy, rectangle and render
// environment; none without a document or a valid active layer, and none
// with the refusal's text appended to the notices when the layer cannot
// take pixels.
struct EffectStart {
  EffectTarget target;
  kyr_effects::RenderEnv env;
};
std::optional<EffectStart> take_effect_target(AppState& state);

// What a preview's worker makes after its render: the target's pixels with
// the result blended in, and the tiles `cells` of the document (a copy of its
// layers, sharing their pixels) with those pixels in the target's place.
struct EffectShowing {
  EffectTarget target;
  kyr_doc::Document document;
  std::vector<TileCell> cells;
  // Memory an earlier preview wrote the target's pixels or made tiles in,
  // which nothing shows any more: this one writes there rather than into
  // fresh memory. Optional.
  kyr_core::Surface written_memory{};
  TileBuffers tile_buffers{};
};
// The window's part of it: its layers and the tiles its canvas showed last;
// no tiles while the canvas shows a mask or has not shown this image yet.
EffectShowing effect_showing(const DocumentWindow& window, const EffectTarget& target);

// Starts the worker (detached, its own 2 MiB stack), when `starts` (if
// given) lets it; the link is asked for a repaint once it has answered. A
// preview's render (with `showing`) runs at the program's priority, any other
// below the interface's. `reusable` is pixels the render may take for its
// output (`RenderContext::reuse`).
EffectJob spawn_effect_job(const std::shared_ptr<UiLink>& link, kyr_effects::EffectRef effect,
                           std::shared_ptr<const kyr_core::Surface> source, kyr_core::RectI rect,
                           std::vector<kyr_effects::ParamValue> values, kyr_effects::RenderEnv env,
                           std::optional<EffectShowing> showing = std::nullopt, kyr_core::Surface reusable = {},
                           HeldStarts* starts = nullptr);

// Blends a rect-sized result into `surface` (the target's pixels, which
// outside the rectangle equal the source copy's) through the selection, the
// "before" pixels from the source copy; a mask becomes gray again. Returns
// the area that changed.
kyr_core::RectI blend_effect_result(kyr_core::Surface& surface, const EffectTarget& target,
                                    const kyr_core::Mask* selection, const kyr_core::Surface& result);

// Blends a rect-sized result into the target through the selection, the
// "before" pixels always from the source copy; a mask becomes gray again.
// False, and nothing changes, when the target cannot take it any more.
bool apply_effect_to_layer(DocumentWindow& window, const EffectTarget& target, const kyr_core::Surface& result);
// One history step titled with the effect's name, holding the source copy's
// tiles under the rectangle.
void commit_effect_to_history(DocumentWindow& window, kyr_effects::EffectId id, const EffectTarget& target);
// Puts the source copy's pixels of the rectangle back.
void restore_source_copy(DocumentWindow& window, const EffectTarget& target);

DocumentWindow* window_with_id(AppState& state, std::uint64_t id);

// The progress sheet without its drawing: watches one job until it answers,
// then finishes the effect.
struct EffectProgress {
  EffectJob job;
  kyr_effects::EffectId effect;
  EffectTarget target;
  // Seconds on the caller's clock when the sheet was made.
  double started = 0.0;
  // A finished render waiting for its history tiles.
  std::optional<EffectJobEvent> arrived;

  // True once the sheet is done and closes: the result was applied and
  // recorded, or the source copy put back (with an error toast on failure),
  // or the window went away (the job is cancelled).
  bool poll(AppState& state);
  // The finished fraction, below 0.99 at most; none before the first row.
  std::optional<float> fraction() const;
};

// The live preview of the effect sheet without its drawing.
struct PreviewShown {
  std::vector<kyr_effects::ParamValue> values;
  kyr_core::Surface surface;
};
struct PreviewFailed {
  std::vector<kyr_effects::ParamValue> values;
  kyr_effects::EffectError error;
};
using PreviewState = std::variant<std::monostate, EffectJob, PreviewShown, PreviewFailed>;

struct EffectPreview {
  kyr_effects::EffectRef effect;
  std::string title;
  std::vector<kyr_effects::ParamSpec> specs;
  std::vector<kyr_effects::ParamValue> values;
  PreviewState preview;
  kyr_effects::EffectId effect_id;
  EffectTarget target;
  kyr_effects::RenderEnv render_env;
  std::uint32_t reseed_count = 0;
  bool comparing = false;
  // A running render whose values are out of date was told to stop; the
  // render for the current values starts once it has answered, so no more
  // than one render of this sheet is ever in flight.
  bool superseded = false;
  std::shared_ptr<UiLink> link{};
  // Renders started by this sheet, for the tests and the benchmark.
  std::uint32_t renders_started = 0;
  // The pixels of the preview shown before the last, which the layer let go
  // of: the next render writes its output there rather than into fresh
  // memory, whose pages the kernel would clear for every render.
  kyr_core::Surface spare{};
  // Pixels for the render after the sheet's first, made on a worker once the
  // first preview is shown: until then no preview has been let go of, and
  // that render would wait on fresh pages being cleared. They go to
  // `spare_written` when the layer does not show the result itself.
  std::optional<kyr_core::Receiver<kyr_core::Surface>> spare_coming{};
  bool spare_asked = false;
  bool spare_coming_written = false;
  // With a selection or on a mask, the layer shows the result blended into
  // a copy of the target: the copy shown before the last, which the layer
  // let go of, for the next render's worker to blend into.
  kyr_core::Surface spare_written{};
  // The memory of the last preview's tiles, given back by the canvas once
  // uploaded, for the next preview's tiles.
  std::shared_ptr<TileBuffers> tile_buffers = std::make_shared<TileBuffers>();

  enum class Outcome : std::uint8_t { Keep, Close, HandOver };
  // Before the body is drawn: closes without a document; follows an effect
  // that the plugin registry replaced meanwhile.
  bool refresh(AppState& state);
  // After the body: keeps the preview current, takes its answer, shows or
  // hides it for Compare, and acts on the decision. HandOver leaves the
  // progress sheet to take over in `handover`.
  Outcome step(AppState& state, std::optional<EffectMemory>& memory, SheetDecision decision, bool compare_request,
               double now, std::optional<EffectProgress>& handover);
  // Takes the running render's answer, if it has come, and writes it into
  // the layer (the canvas shows it from the next canvas drawn); the render
  // the values ask for next starts in `step`. True when an answer was taken.
  bool take_answer(AppState& state);
  bool rendering() const { return std::holds_alternative<EffectJob>(preview); }
  // A render is running, or due for values the preview does not show yet.
  bool render_due() const;
  // The values the preview shows, renders or failed with; none before a render.
  const std::vector<kyr_effects::ParamValue>* previewed_values() const;
  const kyr_effects::EffectError* error() const;

  // Starts the render of the current values. With the state, its worker
  // also makes what the preview writes and the tiles in view (`EffectShowing`);
  // with `starts`, it begins when they let it.
  void start_job(const AppState* state = nullptr, HeldStarts* starts = nullptr);
  // Takes the pixels made for the next render into `spare` (or
  // `spare_written`) once they are there and it holds none. True when the
  // spare they go to holds pixels.
  bool take_made_spare();
  // Lets go of the memory kept for the next render; the sheet is closing.
  void give_back_memory();

 private:
  void write_back_source(AppState& state);
  void write(AppState& state, const kyr_core::Surface& surface);
  void write_rendered(AppState& state, EffectRendered& rendered);
};

// The logic behind the Adjustments and Effects commands: an effect without
// parameters runs at once under the progress sheet; Curves, Levels and every
// effect with parameters open the effect sheet with its first preview running.
void apply_effect(AppShell& shell, kyr_effects::EffectId id);
// Renders with the values under the progress sheet. False when nothing started.
bool run_effect_job(AppShell& shell, kyr_effects::EffectId id, std::vector<kyr_effects::ParamValue> values);
// The clock the progress sheet's start time uses, in seconds.
double effect_clock_seconds();

}  // namespace brelva
