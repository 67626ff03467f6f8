// The Edit group: history steps, the clipboard and the selection commands.

#include <fmt/format.h>

#include <utility>

#include "app/core/jobs.hpp"
#include "app/core/overloaded.hpp"
#include "app/documents/document_jobs.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/writers.hpp"
#include "kyr_tools/move_pixels.hpp"
#include "kyr_tools/transform_frame.hpp"

namespace brelva {

namespace {

constexpr std::string_view no_image_notice = "The clipboard does not contain an image";

// `count` steps of the window's history, on a worker when they are long.
void step_window(AppState& state, DocumentWindow& window, kyr_doc::StepDirection direction, std::size_t count) {
  const bool undo = direction == kyr_doc::StepDirection::Undo;
  const std::vector<kyr_doc::HistoryRecord>& from = undo ? window.history.undo() : window.history.redo();
  // A request for more steps than the list holds is cut down: 5 asked with 3 recorded runs 3. An
  // empty list ends below without starting a job, which also keeps from.back() valid.
  count = std::min(count, from.size());
  if (count == 0) return;
  // A single step is named after the record at the back of the list, the next one to be taken, as
  // in "Undoing Paste"; three steps read "Undoing 3 steps".
  const std::string label = count == 1 ? fmt::format("{} {}", undo ? "Undoing" : "Redoing", from.back().title)
                                       : fmt::format("{} {} steps", undo ? "Undoing" : "Redoing", count);
  // The job's lambda works only on the document and history it is handed and captures plain
  // values, because it may run away from the UI thread. What concerns the window waits for the
  // returned finish, which receives the window itself.
  run_document_job(window, state.job_starts, state.link, label,
                   history_step_pixels(window.history, window.document, direction, count),
                   [direction, count](kyr_doc::Document& document, kyr_doc::History& history,
                                      kyr_io::Progress& progress) -> DocumentFinish {
                     const StepsTaken steps = take_history_steps(document, history, direction, count, &progress);
                     return [steps](DocumentWindow& done) { done.show_steps(steps); };
                   });
}

void step_and_reset(AppState& state, kyr_doc::StepDirection direction) {
  if (DocumentWindow* window = state.active_window()) step_window(state, *window, direction, 1);
  // The tool is reset even when no image is active or the history had nothing to step.
  state.tool->reset();
}

void history_jump(AppState& state, std::size_t target) {
  if (DocumentWindow* window = state.active_window()) {
    // The target is the number of undo records that should remain. With 7 records, target 4 undoes
    // 3 and target 9 redoes 2; target 7 moves nothing. The count is read once before stepping, so
    // at most one of the two branches runs.
    const std::size_t current = window->history.undo().size();
    if (current > target) step_window(state, *window, kyr_doc::StepDirection::Undo, current - target);
    if (current < target) step_window(state, *window, kyr_doc::StepDirection::Redo, target - current);
  }
  state.tool->reset();
}

void erase_or_fill(AppState& state, bool fill) {
  DocumentWindow* window = state.active_window();
  if (!window) return;
  // The mark has to be taken before the document changes, since the outcome call compares the
  // history against it.
  const UndoMark before(window->history);
  // Mask editing counts only while the layer has a mask; otherwise the layer's own pixels are
  // erased or filled.
  const bool on_mask = window->editing_mask && window->has_mask();
  const std::optional<std::size_t> layer =
      fill ? window->document.fill_selection(window->history, window->active_layer, on_mask, state.env.primary)
           : window->document.erase_selection(window->history, window->active_layer, on_mask);
  document_operation_outcome(*window, before, layer);
}

std::string size_text(std::uint32_t width, std::uint32_t height) { return fmt::format("{} \u00d7 {}", width, height); }

void paste_command(AppShell& shell, bool into_new_layer) {
  DocumentWindow* window = shell.state.active_window();
  // A full document takes no new layer, and the paste would land on the active one.
  if (into_new_layer && window && !window->document.can_add_layers()) return;
  // Only starts the read. The image arrives in a later frame through take_clipboard_image, by
  // which time another window may be active, so paste_image makes its checks afresh.
  read_clipboard_image_later(shell, into_new_layer ? ClipboardImageUse::PasteIntoNewLayer : ClipboardImageUse::Paste);
}

// The image read for a paste, onto the image active when it came.
void paste_image(AppShell& shell, kyr_core::Surface image, bool into_new_layer) {
  AppState& state = shell.state;
  DocumentWindow* window = state.active_window();
  if (into_new_layer && window && !window->document.can_add_layers()) return;
  if (!confirm_paste_size(shell, image.width(), image.height(), into_new_layer)) return;
  // Fetched again rather than kept across the confirmation, which may have shown a dialog.
  window = state.active_window();
  if (into_new_layer && window) {
    // The layer goes in before the pixels because paste_floating works on whichever layer is
    // active when it runs.
    const UndoMark before(window->history);
    document_operation_outcome(*window, before, window->document.add_layer(window->history, window->active_layer));
  }
  paste_floating(state, std::move(image));
}

void paste_into_new_image(AppShell& shell, kyr_core::Surface image) {
  AppState& state = shell.state;
  // The document is made at the image's exact size, so its front layer can take the pixels whole.
  // The size is read here and for the zoom before the surface is moved away below.
  DocumentWindow& window = state.add_untitled_document(image.width(), image.height());
  window.view.zoom = fit_zoom(image.width(), image.height(), state.last_viewport_width, state.last_viewport_height);
  window.document.layers.front().replace_pixels(std::move(image));
  // The pixels exist nowhere else: the window asks to be saved though its history is empty.
  window.saved_marker = 0;
  window.mark_changed(ChangeScope::whole());
  kyr_core::log_info("brelva::files",
                     fmt::format("new image {} from the clipboard", size_text(window.document.width, window.document.height)));
}

ClipboardImageAnswer clipboard_image_answer(Clipboard& clipboard) {
  // There are three outcomes: a read error carries its text, a missing or undecodable picture
  // gives an empty answer, and a decoded one gives the surface. An empty answer later becomes the
  // general no-image notice.
  std::expected<std::optional<ClipboardImageData>, std::string> data = clipboard.read_image();
  if (!data) return {std::nullopt, std::move(data.error())};
  if (!*data) return {};
  // The decoders refuse a picture over the decode limit before allocating it.
  auto surface = kyr_io::decode_picture((*data)->bytes);
  if (!surface) {
    kyr_core::log_debug("brelva::app", fmt::format("clipboard image not read: {}", surface.error().message()));
    return {};
  }
  return {std::move(*surface), std::nullopt};
}

}  // namespace

namespace {

// The layer's pixels in the selection's bounds, the selection's coverage in
// their alpha; what was left out or erased carries no colour.
kyr_core::Surface cut_out(const kyr_core::Surface& whole, const std::optional<kyr_core::Mask>& selection,
                          kyr_core::RectI rect) {
  // The copy is only as large as the rectangle, while the selection spans the document. That is
  // why the loops add rect.y and rect.x when they look up coverage.
  kyr_core::Surface copied = whole.copy_rect(rect);
  if (selection) {
    for (std::uint32_t y = 0; y < copied.height(); ++y) {
      const auto coverage = selection->row(static_cast<std::uint32_t>(rect.y) + y);
      auto row = copied.row_mut(y);
      for (std::uint32_t x = 0; x < copied.width(); ++x) {
        const std::uint32_t c = coverage[static_cast<std::uint32_t>(rect.x) + x];
        // Adding 127 before dividing rounds to the nearest value. Alpha 200 under coverage 128
        // gives 25727 / 255 = 100; coverage 255 leaves 200 and coverage 0 gives 0. The 32-bit
        // coverage keeps the product from overflowing a byte.
        row[x].a = static_cast<std::uint8_t>((row[x].a * c + 127) / 255);
      }
    }
  }
  // Runs after the alpha was scaled, because that step is what makes further pixels fully
  // transparent.
  kyr_core::clear_hidden_color(copied);
  return copied;
}

// Whether the last copy made here is still what the clipboard holds: no
// other program took it since, while its PNG was made or once it served it.
bool own_copy_current(AppShell& shell) {
  if (!shell.clipboard_copy || !shell.clipboard) return false;
  const ClipboardCopy& copy = *shell.clipboard_copy;
  // The owner number tells whether the clipboard changed hands. Until a PNG has been written, the
  // number noted at the copy is compared; after that, the one noted when the write succeeded.
  const std::uint64_t owner = shell.clipboard->owner();
  // A copy whose PNG could not be offered still pastes here, until another program copies.
  return owner == copy.owner_after.value_or(copy.owner_before);
}

void copy_failed(AppShell& shell, const std::string& reason) {
  kyr_core::log_info("brelva::app", fmt::format("clipboard picture not offered: {}", reason));
  shell.state.error_notices.push_back(fmt::format("Copy failed: {}", reason));
}

}  // namespace

std::optional<kyr_core::Surface> read_clipboard_image(Clipboard& clipboard) {
  // Reads and decodes on the calling thread and drops the failure text, so a caller cannot tell an
  // error from an empty clipboard.
  return clipboard_image_answer(clipboard).image;
}

void read_clipboard_image_later(AppShell& shell, ClipboardImageUse use) {
  if (shell.clipboard_image_read) return;
  // The last copy made here: its pixels, with no PNG made or decoded. Once
  // another program took the clipboard, the copy's pixels are let go.
  if (shell.clipboard_copy && !own_copy_current(shell) && !shell.clipboard_copy->steps &&
      !shell.clipboard_copy->written)
    shell.clipboard_copy.reset();
  if (own_copy_current(shell)) {
    ClipboardCopy& copy = *shell.clipboard_copy;
    // The answer travels through the same kind of channel as a worker's read, so
    // take_clipboard_image treats both alike.
    auto [sender, receiver] = kyr_core::make_channel<ClipboardImageAnswer>();
    // Pixels that are ready are sent at once. Otherwise the sender joins the waiting list, and
    // take_clipboard_copy answers it when the pixels arrive.
    if (copy.pixels)
      sender.send({*copy.pixels, std::nullopt});
    else
      copy.waiting.push_back(std::move(sender));
    shell.clipboard_image_read = ClipboardImageRead{std::move(receiver), use};
    return;
  }
  if (!shell.clipboard) {
    // The New Image sheet does not depend on the clipboard, so it opens without a preset where a
    // paste would only report that there is no image.
    if (use != ClipboardImageUse::NewImageSheet) shell.state.notices.emplace_back(no_image_notice);
    else open_new_image_sheet(shell, std::nullopt);
    return;
  }
  // The job captures its own clipboard handle and never reaches into the shell from the worker.
  // The second lambda turns a failure message into an empty answer, which ends as the no-image
  // notice.
  shell.clipboard_image_read = ClipboardImageRead{
      spawn_one_shot_job<ClipboardImageAnswer>(
          shell.state.link, [clipboard = shell.clipboard] { return std::optional(clipboard_image_answer(*clipboard)); },
          [](const std::string&) { return ClipboardImageAnswer{}; }),
      use};
}

void take_clipboard_image(AppShell& shell) {
  if (!shell.clipboard_image_read) return;
  // Does not block: without an answer yet, the read stays in place for the next frame.
  std::optional<ClipboardImageAnswer> answer = shell.clipboard_image_read->answer.try_recv();
  if (!answer) return;
  // The use is copied out before the reset destroys it. The slot is freed before the image is
  // handed on, so a new read can start from then on.
  const ClipboardImageUse use = shell.clipboard_image_read->use;
  shell.clipboard_image_read.reset();
  if (use == ClipboardImageUse::NewImageSheet) {
    // The sheet opens either way; only its clipboard preset waits for the image.
    open_new_image_sheet(shell, answer->image ? std::optional(std::pair(answer->image->width(), answer->image->height()))
                                              : std::nullopt);
    return;
  }
  if (!answer->image) {
    if (answer->failure) kyr_core::log_info("brelva::app", *answer->failure);
    // A read error shows its own text; an answer without one shows the general notice.
    shell.state.notices.push_back(answer->failure.value_or(std::string(no_image_notice)));
    return;
  }
  if (use == ClipboardImageUse::PasteIntoNewImage)
    paste_into_new_image(shell, std::move(*answer->image));
  else
    paste_image(shell, std::move(*answer->image), use == ClipboardImageUse::PasteIntoNewLayer);
}

void copy_selection_to_clipboard(AppShell& shell, bool cut) {
  AppState& state = shell.state;
  DocumentWindow* window = state.active_window();
  if (!window || !window->active()) return;
  const kyr_doc::Document& document = window->document;
  const kyr_core::RectI rect = document.selection_bounds();
  if (rect.is_empty()) return;
  if (!shell.clipboard) {
    copy_failed(shell, "The selected clipboard is not supported with the current system configuration.");
    return;
  }
  const kyr_doc::Layer& layer = *window->active();
  // Decides both where the pixels are taken from and, for Cut, where they are erased, so the two
  // cannot differ.
  const bool from_mask = window->editing_mask && layer.mask;
  // The copy takes the pixels as they are now: the layer's surface shares
  // them until it is next painted. Cutting them out, and the PNG other
  // programs are served, are made beside the frames: on a large picture
  // they take seconds.
  kyr_core::Surface whole = from_mask ? layer.mask->surface() : layer.content_surface();
  // Copied, because Cut and later edits may change the document's selection while the worker still
  // reads this one.
  std::optional<kyr_core::Mask> selection = document.selection;
  auto [sender, receiver] = kyr_core::make_channel<ClipboardCopyStep>();
  // Pastes still waiting for the last copy's pixels take this one's.
  std::vector<kyr_core::Sender<ClipboardImageAnswer>> waiting;
  // Must come before the new copy is assigned below: that replaces the old one together with its
  // list, and those pastes would never be answered.
  if (shell.clipboard_copy) waiting = std::move(shell.clipboard_copy->waiting);
  // The claim comes before the owner number is read, so that the number stored is the one in force
  // after this copy took the clipboard.
  shell.clipboard->claim_for_image();
  shell.clipboard_copy = ClipboardCopy{shell.clipboard->owner(), std::nullopt, std::nullopt,
                                       std::move(receiver),      std::nullopt, std::move(waiting)};
  // The worker owns everything it touches through moved or copied captures. It reports in two
  // messages, first the cut-out pixels and then either the PNG or a failure, and
  // take_clipboard_copy relies on that order.
  start_worker([sender = std::move(sender), whole = std::move(whole), selection = std::move(selection), rect,
                link = state.link]() mutable {
    kyr_core::lower_this_thread_priority();
    kyr_core::Surface copied = cut_out(whole, selection, rect);
    // The full-size picture and the selection are let go before the PNG is made, so they do not
    // take up memory during the encoding.
    whole = kyr_core::Surface();
    selection.reset();
    auto png = kyr_io::write_png_clearing_hidden(copied);
    sender.send({std::move(copied)});
    // Wakes the frame loop, since the messages are only collected once per frame.
    request_repaint(link);
    if (png)
      sender.send({ClipboardCopyStep::Png{std::move(*png)}});
    else
      sender.send({ClipboardCopyStep::Failed{
          "The image or the text that was about the be transferred to/from the clipboard could not be converted to "
          "the appropriate format."}});
    request_repaint(link);
  });
  const std::string size = size_text(rect.width, rect.height);
  kyr_core::log_info("brelva::app", fmt::format("copied {}: the clipboard's picture is being made", size));
  if (!cut) {
    // The notice appears before the PNG exists; a later failure is reported separately by
    // take_clipboard_copy.
    state.notices.push_back(fmt::format("Copied {}", size));
    return;
  }
  const UndoMark before(window->history);
  // The erase needs an area, so without a selection everything is selected first. The mark above
  // is older than both changes and therefore covers them together.
  if (!window->document.selection) window->document.select_all(window->history);
  const std::optional<std::size_t> erased =
      window->document.erase_selection(window->history, window->active_layer, from_mask);
  document_operation_outcome(*window, before, erased);
  state.notices.push_back(fmt::format("Cut {}", size));
}

void take_clipboard_copy(AppShell& shell) {
  if (!shell.clipboard_copy) return;
  ClipboardCopy& copy = *shell.clipboard_copy;
  // Takes all messages that have arrived, so pixels and PNG can both be handled in one frame. The
  // loop ends when the channel has nothing yet or when the second message has closed it.
  while (copy.steps) {
    std::optional<ClipboardCopyStep> step = copy.steps->try_recv();
    if (!step) break;
    if (auto* pixels = std::get_if<kyr_core::Surface>(&step->step)) {
      // The exchange empties the list while each waiting paste gets its own surface. This must
      // happen before the next line moves the pixels into the copy.
      for (kyr_core::Sender<ClipboardImageAnswer>& paste : std::exchange(copy.waiting, {})) paste.send({*pixels, {}});
      copy.pixels = std::move(*pixels);
      continue;
    }
    // The PNG or failure is the last message, so the receiver goes. The step already taken out
    // stays valid for the code below.
    copy.steps.reset();
    if (auto* failed = std::get_if<ClipboardCopyStep::Failed>(&step->step)) {
      copy_failed(shell, failed->reason);
      break;
    }
    // Another program took the clipboard while the PNG was made: its copy is the later one.
    if (!shell.clipboard || shell.clipboard->owner() != copy.owner_before) {
      kyr_core::log_info("brelva::app", "clipboard picture not offered: the clipboard was taken meanwhile");
      // This ends the life of what the local reference names, so nothing may touch the copy
      // afterwards and the function returns at once.
      shell.clipboard_copy.reset();
      return;
    }
    // The PNG is handed to the clipboard on a worker as well, with a handle of its own, and the
    // result is collected further down in this or a later frame.
    copy.written = spawn_one_shot_job<std::optional<std::string>>(
        shell.state.link,
        [clipboard = shell.clipboard, png = std::move(std::get<ClipboardCopyStep::Png>(step->step).bytes)]() mutable {
          std::expected<void, std::string> written = clipboard->write_png(std::move(png));
          std::optional<std::string> failure;
          if (!written) failure = std::move(written.error());
          // The outer value is present even on success: it says the job has answered, while an
          // empty inner value says there was no failure.
          return std::optional<std::optional<std::string>>(std::in_place, std::move(failure));
        },
        [](const std::string& failure) { return std::optional(failure); });
  }
  if (!copy.written) return;
  std::optional<std::optional<std::string>> written = copy.written->try_recv();
  // An empty outer value means the write is still running, so the job is kept for the next frame.
  if (!written) return;
  copy.written.reset();
  if (*written) {
    // The later owner number stays unset here, so own_copy_current goes on comparing with the one
    // from the time of the copy, and pastes here still get the pixels.
    copy_failed(shell, **written);
    return;
  }
  // Writing may change the owner number, so the new one is noted; without it the program's own
  // write would look like another program's copy.
  copy.owner_after = shell.clipboard->owner();
  kyr_core::log_info("brelva::app", "clipboard picture offered");
}

bool confirm_paste_size(AppShell& shell, std::uint32_t width, std::uint32_t height, bool into_new_layer) {
  DocumentWindow* window = shell.state.active_window();
  // With no canvas to compare against there is nothing to ask, and paste_floating itself stops
  // when no window is active.
  if (!window) return true;
  // The document after the paste must fit what one document may use: with
  // its new layer, and at the size its canvas grows to.
  const kyr_doc::Document& document = window->document;
  const auto refused = [&](std::uint32_t w, std::uint32_t h) {
    std::optional<std::string> refusal =
        kyr_io::added_layers_refusal(document, into_new_layer ? 1 : 0, w, h, shell.state.machine_memory);
    if (refusal) shell.state.error_notices.push_back(fmt::format("Nothing was pasted: {}", *refusal));
    return refusal.has_value();
  };
  // Checked before the question, so nobody is asked about the canvas for a paste that would be
  // refused anyway.
  if (into_new_layer && refused(document.width, document.height)) return false;
  // One side being too large is enough to ask: a 100 × 900 image on an 800 × 600 canvas does.
  if (width <= document.width && height <= document.height) return true;
  // The answer is the button's position: 0 expands, 1 keeps the size, 2 cancels the paste. Without
  // dialogs the canvas is kept.
  const std::size_t answer =
      shell.dialogs ? shell.dialogs->confirm(AlertLevel::Informational,
                                             "The image being pasted is larger than the canvas.",
                                             "Expand the canvas to fit it, or keep the canvas size?", "Expand Canvas",
                                             "Keep Canvas Size", "Cancel")
                    : 1;
  if (answer == 2) return false;
  const bool expand = answer == 0;
  // Each side takes the larger of the two sizes, so the canvas never shrinks: 1000 × 400 pasted on
  // 800 × 600 is checked and grown as 1000 × 600.
  if (expand && refused(std::max(document.width, width), std::max(document.height, height))) return false;
  if (expand &&
      window->document.resize_canvas(window->history, std::max(window->document.width, width),
                                     std::max(window->document.height, height), 0, shell.state.env.secondary)) {
    // Anchored at the top left: the old picture stays where it was.
    window->tiles.clear(kyr_doc::Affine::identity());
    window->mark_changed(ChangeScope::whole());
  }
  return true;
}

void paste_floating(AppState& state, kyr_core::Surface image) {
  state.pressed_button.reset();
  // The switch comes first because the tool active at the end of this function is the one offered
  // the floating pixels.
  switch_tool(state, kyr_tools::ToolKind::MoveSelectedPixels);
  DocumentWindow* window = state.active_window();
  if (!window) return;
  kyr_doc::Document& document = window->document;
  const std::size_t layer = window->active_layer;
  const bool on_mask = window->editing_mask;
  // The target is checked before anything is drawn or recorded, so a refused paste leaves a status
  // text and the new tool, but no history entry.
  if (on_mask ? !window->edits_raster_mask() : document.pixel_target(layer, false) == nullptr) {
    state.status = on_mask ? "This layer has no mask to paint on" : "This layer can't be painted on";
    return;
  }
  // The top-left image point of the visible canvas, never negative.
  const CanvasView& view = window->view;
  // The zoom is a divisor below, so it is held at the minimum or above.
  const float zoom = std::max(view.zoom, min_view_zoom);
  const float cx = view.centre_set ? view.centre_x : document.width / 2.0f;
  const float cy = view.centre_set ? view.centre_y : document.height / 2.0f;
  // Half the viewport, in image pixels, is taken from the centre. With the centre at 400, a
  // viewport 800 wide and zoom 2, x is 400 - 200 = 200; at zoom 0.5 it would be -400 and becomes
  // 0. The cast drops any fraction.
  const auto x = static_cast<std::int32_t>(std::max(cx - state.last_viewport_width / (2 * zoom), 0.0f));
  const auto y = static_cast<std::int32_t>(std::max(cy - state.last_viewport_height / (2 * zoom), 0.0f));

  // Read before the surface is moved into the floating pixels below, after which its size can no
  // longer be relied on.
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  // The mask and source rectangle start at 0, 0 because they describe the image itself; only the
  // corners place it at x, y on the canvas.
  kyr_tools::FloatingPixels floating{
      std::nullopt,
      std::move(image),
      kyr_core::Surface(),
      kyr_core::Mask::from_rect(document.width, document.height, {0, 0, w, h}),
      kyr_doc::Snapshot(layer, on_mask, document.width, document.height),
      layer,
      on_mask,
      {0, 0, w, h},
      kyr_tools::rect_corners({x, y, w, h}),
      {},
      {}};
  std::optional<kyr_doc::StoredSelection> previous;
  // The old selection must be stored before the next line replaces it. When there was none, the
  // value stays empty and undoing brings back that state.
  if (document.selection) previous = kyr_doc::store_selection(window->history.blobs, *document.selection);
  document.replace_selection(kyr_core::Mask::from_rect(document.width, document.height, {x, y, w, h}));

  kyr_doc::Snapshot press(layer, on_mask, document.width, document.height);
  // The snapshot is passed along so that what lies under the drawing can be kept for undo. The
  // returned rectangle then limits the stored tiles, the mask clean-up and the redraw to the part
  // that was touched.
  const kyr_core::RectI drawn = kyr_tools::redraw_floating(document, floating, false, &press);
  std::vector<kyr_doc::HistoryEntry> undo;
  undo.emplace_back(press.store_tiles(window->history.blobs, drawn));
  undo.emplace_back(kyr_doc::HistoryEntry::Selection{std::move(previous)});
  // Pixels and selection go into one group, so a single Undo takes back both.
  kyr_doc::history_push(window->history, "Paste", kyr_doc::HistoryIcon::Paste,
                        kyr_doc::HistoryEntry::Group{std::move(undo)});
  if (on_mask)
    if (kyr_core::Surface* mask = document.pixel_target(layer, true)) kyr_doc::normalize_mask_region(*mask, drawn);
  window->mark_layer_dirty(layer, drawn);

  // Handing over comes last because it moves the floating pixels away, after the drawing that
  // needs them. The cast makes this a no-op if a different tool is active.
  apply_tool_outcome(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    if (auto* mover = dynamic_cast<kyr_tools::MovePixelsTool*>(&tool)) mover->adopt_floating(context, std::move(floating));
  });
}

void execute_edit(AppShell& shell, const EditCommand& command) {
  AppState& state = shell.state;
  using namespace edit_command;
  // There is no catch-all here, so an edit command without a case fails to compile. Undo and Redo
  // arrive only when the active tool did not take the step itself.
  std::visit(Overloaded{
                 [&](const Undo&) { step_and_reset(state, kyr_doc::StepDirection::Undo); },
                 [&](const Redo&) { step_and_reset(state, kyr_doc::StepDirection::Redo); },
                 [&](const HistoryJump& jump) { history_jump(state, jump.index); },
                 [&](const Cut&) { copy_selection_to_clipboard(shell, true); },
                 [&](const Copy&) { copy_selection_to_clipboard(shell, false); },
                 [&](const Paste&) { paste_command(shell, false); },
                 [&](const PasteIntoNewLayer&) { paste_command(shell, true); },
                 [&](const PasteIntoNewImage&) { read_clipboard_image_later(shell, ClipboardImageUse::PasteIntoNewImage); },
                 [&](const EraseSelection&) { erase_or_fill(state, false); },
                 [&](const FillSelection&) { erase_or_fill(state, true); },
                 [&](const InvertSelection&) {
                   if (DocumentWindow* window = state.active_window())
                     window->document.invert_selection(window->history);
                 },
                 [&](const SelectAll&) {
                   if (DocumentWindow* window = state.active_window()) window->document.select_all(window->history);
                 },
                 [&](const Deselect&) {
                   if (DocumentWindow* window = state.active_window())
                     window->document.set_selection(window->history, std::nullopt, "Deselect",
                                                    kyr_doc::HistoryIcon{15});
                 },
             },
             command);
}

}  // namespace brelva
