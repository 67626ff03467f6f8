#pragma once
// Long changes of one document: history steps and whole-image operations
// whose pixel work would hold the interface up. The document (a copy that
// shares its pixels until written) and the history are handed to a worker,
// which changes them as the interface thread would have and hands them back;
// the interface thread only moves them into the window and marks what
// changed. Meanwhile the window keeps showing the document as it was, takes
// no edits; the commands meant for it wait in the shell and run afterwards,
// in order, once it is the active window again.
// Small changes run at once, as before.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command.hpp"
#include "app/documents/history_rows.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_io/progress.hpp"

namespace brelva {

class HeldStarts;
struct DocumentWindow;
struct UiLink;

// What runs on the worker: the change itself, on the window's document and
// history, returning what the interface thread does to the window once they
// are back in it.
using DocumentFinish = std::function<void(DocumentWindow&)>;
using DocumentWork = std::function<DocumentFinish(kyr_doc::Document&, kyr_doc::History&, kyr_io::Progress& progress)>;

struct DocumentJobResult {
  kyr_doc::Document document;
  kyr_doc::History history;
  DocumentFinish finish;
};

// A window whose document is being changed on a worker.
struct DocumentBusy {
  // "Undoing Resize Image", "Rotating": what the tab and the status bar say.
  std::string label;
  std::chrono::steady_clock::time_point started;
  // As the worker reports it; unknown until the work can count its steps.
  std::shared_ptr<kyr_io::Progress> progress;
  std::optional<kyr_core::Receiver<DocumentJobResult>> receiver;
  // The window's history as it was, for the panels and menus meanwhile: the
  // history itself is on the worker.
  std::vector<HistoryRow> rows;
  std::size_t current_row = 0;
  bool dirty = false;

  // The finished fraction; none while unknown.
  std::optional<float> fraction() const;
};

// The busy look shows only once a change has run this long: shorter ones
// never flicker.
inline constexpr std::chrono::milliseconds busy_look_delay{500};
// The window's change once its busy look is due by `now`; null before, and
// when idle.
const DocumentBusy* busy_look(const DocumentWindow& window, std::chrono::steady_clock::time_point now);

// Whether a change touching this many pixels runs on the interface thread:
// about a megapixel decompresses, copies and compresses in a few
// milliseconds, less than a worker's round trip would add.
inline constexpr std::uint64_t inline_work_pixels = std::uint64_t{1} << 20;
// Set by tests to send every change to a worker.
extern std::uint64_t inline_work_limit;

// Runs `work` on the window: at once when `pixels` is within the inline
// limit, otherwise on a worker with the window marked busy from now on; the
// worker starts when `starts` lets it. The window must not be busy.
void run_document_job(DocumentWindow& window, HeldStarts& starts, const std::shared_ptr<UiLink>& link,
                      std::string label, std::uint64_t pixels, DocumentWork work);

// The pixels a whole-image operation of the window's document reads and writes.
std::uint64_t whole_image_pixels(const kyr_doc::Document& document);
// The pixels `count` steps in `direction` touch, at most.
std::uint64_t history_step_pixels(const kyr_doc::History& history, const kyr_doc::Document& document,
                                  kyr_doc::StepDirection direction, std::size_t count);

// Takes the answers of finished workers: each window gets its document and
// history back and shows the change.
void collect_document_jobs(std::vector<DocumentWindow>& windows);
// Waits for the window's worker and takes its answer; for tests and for
// leaving safely. A start still held is the caller's to let go first.
void wait_for_document_job(DocumentWindow& window);

// Whether the command acts on the active document and so waits while it is busy.
bool waits_for_busy_document(const Command& command);

}  // namespace brelva
