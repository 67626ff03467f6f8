#include "app/documents/document_jobs.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/core/held_starts.hpp"
#include "app/core/jobs.hpp"
#include "app/core/overloaded.hpp"
#include "app/documents/document_window.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"

namespace brelva {

std::uint64_t inline_work_limit = inline_work_pixels;

namespace {

std::uint64_t rect_pixels(kyr_core::RectI rect) { return std::uint64_t{rect.width} * rect.height; }

// Pixel patches cost their tiles; entries that keep no pixels cost nothing;
// everything else may read or write a whole layer.
std::uint64_t entry_pixels(const kyr_doc::HistoryEntry& entry, std::uint64_t layer_pixels) {
  using E = kyr_doc::HistoryEntry;
  return std::visit(Overloaded{
                        [](const kyr_doc::PixelPatch& patch) {
                          std::uint64_t sum = 0;
                          for (const kyr_doc::PatchTile& tile : patch.tiles) sum += rect_pixels(tile.rect);
                          return sum;
                        },
                        [&](const E::Group& group) {
                          std::uint64_t sum = 0;
                          for (const E& child : group.children) sum += entry_pixels(child, layer_pixels);
                          return sum;
                        },
                        [](const E::LayerProps&) { return std::uint64_t{0}; },
                        [](const E::SwapLayers&) { return std::uint64_t{0}; },
                        [](const E::MaskFlags&) { return std::uint64_t{0}; },
                        [](const E::Dpi&) { return std::uint64_t{0}; },
                        // A byte a pixel, against four for colour.
                        [&](const E::Selection&) { return layer_pixels / 4; },
                        [&](const E::WholeDocument&) { return layer_pixels * 2; },
                        [&](const auto&) { return layer_pixels; },
                    },
                    entry.kind);
}

void finish_job(DocumentWindow& window, DocumentJobResult result) {
  // From the job's start on the worker to its change shown here: what the
  // user waited, not only the hand-over.
  const auto start = window.busy->started;
  const std::string label = std::move(window.busy->label);
  window.busy.reset();
  // The pictures they replace are freed on a worker: unmapping a large
  // image's pages takes the interface thread tens of milliseconds.
  auto old = std::make_shared<DocumentJobResult>(
      DocumentJobResult{std::exchange(window.document, std::move(result.document)),
                        std::exchange(window.history, std::move(result.history)), nullptr});
  try {
    start_worker([old = std::move(old)]() mutable { old.reset(); });
  } catch (const std::system_error&) {
    old.reset();
  }
  if (result.finish) result.finish(window);
  kyr_core::log_info("brelva::app", fmt::format("document job finished: {}, taken in {:.1f} ms", label,
                                                std::chrono::duration<double, std::milli>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count()));
}

}  // namespace

std::optional<float> DocumentBusy::fraction() const {
  const std::optional<float> value = progress ? progress->fraction() : std::nullopt;
  if (!value) return std::nullopt;
  return std::min(*value, 0.99f);
}

const DocumentBusy* busy_look(const DocumentWindow& window, std::chrono::steady_clock::time_point now) {
  const DocumentBusy* busy = window.busy.get();
  return busy && now - busy->started >= busy_look_delay ? busy : nullptr;
}

std::uint64_t whole_image_pixels(const kyr_doc::Document& document) {
  std::uint64_t planes = 0;
  for (const kyr_doc::Layer& layer : document.layers) planes += layer.mask ? 2 : 1;
  return std::uint64_t{document.width} * document.height * std::max<std::uint64_t>(planes, 1);
}

std::uint64_t history_step_pixels(const kyr_doc::History& history, const kyr_doc::Document& document,
                                  kyr_doc::StepDirection direction, std::size_t count) {
  const std::vector<kyr_doc::HistoryRecord>& from =
      direction == kyr_doc::StepDirection::Undo ? history.undo() : history.redo();
  // A step may change the size; the larger of the canvas now and a whole
  // document entry's own size is not known here, so a whole-document step
  // counts double.
  const std::uint64_t layer_pixels = std::uint64_t{document.width} * document.height;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count && i < from.size(); ++i)
    sum += entry_pixels(from[from.size() - 1 - i].entry, layer_pixels);
  return sum;
}

void run_document_job(DocumentWindow& window, HeldStarts& starts, const std::shared_ptr<UiLink>& link,
                      std::string label, std::uint64_t pixels, DocumentWork work) {
  KYR_CHECK(!window.busy, "a document job started on a busy window");
  if (pixels <= inline_work_limit) {
    kyr_io::Progress progress;
    if (DocumentFinish finish = work(window.document, window.history, progress)) finish(window);
    return;
  }
  auto busy = std::make_shared<DocumentBusy>();
  busy->label = std::move(label);
  busy->started = std::chrono::steady_clock::now();
  busy->progress = std::make_shared<kyr_io::Progress>();
  busy->rows = history_rows(window);
  busy->current_row = history_current_row(window);
  busy->dirty = window.is_dirty();
  auto [sender, receiver] = kyr_core::make_channel<DocumentJobResult>();
  busy->receiver.emplace(std::move(receiver));
  // The copy shares every pixel with the window's until the worker writes.
  DocumentJobResult state{window.document, std::move(window.history), nullptr};
  window.history = kyr_doc::History{};
  window.history.budget = state.history.budget;
  window.history.spill_bound = state.history.spill_bound;
  auto owned = std::make_shared<DocumentJobResult>(std::move(state));
  auto run = [owned, sender, link, work, progress = busy->progress]() mutable {
    try {
      owned->finish = work(owned->document, owned->history, *progress);
    } catch (...) {
      // The document and history stay as the work left them, each whole:
      // the window gets them back rather than losing them.
      kyr_core::log_error("brelva::app", worker_failure_text(std::current_exception()));
      owned->finish = [](DocumentWindow& window) { image_operation_tail(window); };
    }
    sender.send(std::move(*owned));
    request_repaint(link);
  };
  // The window is busy from here on, whenever the work begins: commands
  // meant for it wait, and the next frames show it as it was.
  starts.start([busy = std::weak_ptr<DocumentBusy>(busy), run]() mutable {
    // A window closed meanwhile takes no answer.
    const std::shared_ptr<DocumentBusy> waiting = busy.lock();
    if (!waiting) return;
    waiting->started = std::chrono::steady_clock::now();
    kyr_core::log_info("brelva::app", fmt::format("document job started: {}", waiting->label));
    try {
      // Below the interface, as a save or an applied effect: on few cores
      // its loops otherwise take the processor from the frames drawn
      // meanwhile, from the renderer's threads and from the X server those
      // frames wait on.
      start_worker([run]() mutable {
        kyr_core::lower_this_thread_priority();
        run();
      });
    } catch (const std::system_error&) {
      // No thread to run it on: it runs here, and its answer is taken as a worker's.
      run();
    }
  });
  window.busy = std::move(busy);
}

void collect_document_jobs(std::vector<DocumentWindow>& windows) {
  for (DocumentWindow& window : windows) {
    if (!window.busy) continue;
    std::optional<DocumentJobResult> result = window.busy->receiver->try_recv();
    if (!result) continue;
    finish_job(window, std::move(*result));
  }
}

void wait_for_document_job(DocumentWindow& window) {
  while (window.busy) {
    if (std::optional<DocumentJobResult> result = window.busy->receiver->try_recv()) {
      finish_job(window, std::move(*result));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool waits_for_busy_document(const Command& command) {
  return std::visit(Overloaded{
                        [](const FileCommand& file) {
                          using namespace file_command;
                          return holds_one_of<Close, Save, SaveAs>(file);
                        },
                        [](const EditCommand& edit) {
                          // A new image from the clipboard leaves the busy one alone.
                          return !std::holds_alternative<edit_command::PasteIntoNewImage>(edit);
                        },
                        [](const ImageCommand&) { return true; },
                        [](const LayerCommand&) { return true; },
                        [](const EffectCommand& effect) {
                          return !std::holds_alternative<effect_command::Gallery>(effect);
                        },
                        [](const auto&) { return false; },
                    },
                    command.group);
}

}  // namespace brelva
