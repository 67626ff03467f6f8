#pragma once
// The one application object: the model, the receiving end of the platform
// event channel and what ties the model to the toolkit and the background
// jobs. The toolkit drives it once per frame on the UI thread: first the
// raw-input hook, then the logic, then the layout.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/clipboard.hpp"
#include "app/dialogs.hpp"
#include "app/effect_flow.hpp"
#include "app/events.hpp"
#include "app/open_job.hpp"
#include "app/save_flow.hpp"
#include "app/sheets.hpp"
#include "app/shortcuts.hpp"
#include "app/state.hpp"
#include "app/menu_bar.hpp"
#include "app/menu_catalogue.hpp"
#include "app/toolkit.hpp"
#include "kyr_core/channel.hpp"

namespace brelva {

struct AppShell {
  AppState state;
  EventReceiver events;
  EventSender event_sender;
  // The modal file dialogs and alerts; tests put in their own answers.
  std::unique_ptr<Dialogs> dialogs;
  // The system clipboard; tests put in their own.
  std::unique_ptr<Clipboard> clipboard;
  // At most one save and one effect render run at a time.
  std::optional<SaveJob> save_job;
  std::optional<EffectJob> effect_job;
  std::optional<EffectMemory> effect_memory;
  // The sheet a command asked for; the sheet host opens and clears it.
  std::optional<SheetRequest> sheet_request;
  std::optional<ResizeChoices> resize_memory;
  std::optional<CanvasSizeChoices> canvas_size_memory;
  // Messages of the running open job.
  std::optional<kyr_core::Receiver<OpenMessage>> open_receiver;
  // Waiting to be opened by the next frame's logic.
  std::vector<std::filesystem::path> pending_open;
  // The launch files in `pending_open` have not been handed to an open job yet.
  bool launch_pending = false;
  // The menus with the user's bindings applied, and the chords the frame
  // logic turns into commands itself, in the order they are offered.
  std::vector<Menu> shortcut_catalogue;
  std::vector<std::pair<KeyChord, Command>> frame_shortcuts;
  // The identifiers of the menu bar's items, rebuilt with the catalogue.
  MenuIdentifiers menu_items;
  std::uint32_t new_image_width = 800;
  std::uint32_t new_image_height = 600;
  float window_width = 0.0f;
  bool quit_confirmed = false;
  // A layout pass has run; files are opened only after it.
  bool frame_laid_out = false;
  bool first_frame_logged = false;

  // Takes over the channel's receiving end; keeps a sender of its own.
  AppShell(EventReceiver events, EventSender sender);

  // Drains the platform events in arrival order; pen samples go to `pen_samples`.
  void on_raw_input(Toolkit& toolkit, std::vector<PenSample>& pen_samples);
  // Runs the queued commands, opens waiting files and takes the results of
  // the open job.
  void per_frame_logic(Toolkit& toolkit);
  // After the layout: logs the first frame once.
  void frame_drawn();

  // "{name} — Brelva", or "Brelva" without an image.
  std::string window_title() const;
};

}  // namespace brelva
