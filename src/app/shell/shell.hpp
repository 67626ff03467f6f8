#pragma once
// The one application object: the model, the receiving end of the platform
// event channel and what ties the model to the toolkit and the background
// jobs. The toolkit drives it once per frame on the UI thread: first the
// raw-input hook, then the logic, then the layout.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/menu_catalogue.hpp"
#include "app/commands/shortcuts.hpp"
#include "app/core/events.hpp"
#include "app/files/clipboard.hpp"
#include "app/files/dialogs.hpp"
#include "app/files/failure_report.hpp"
#include "app/files/open_job.hpp"
#include "app/sheets/sheet.hpp"
#include "app/sheets/sheets.hpp"
#include "app/shell/effect_flow.hpp"
#include "app/shell/menu_bar.hpp"
#include "app/shell/quit_flow.hpp"
#include "app/shell/save_flow.hpp"
#include "app/state.hpp"
#include "app/toolkit.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_core/raster.hpp"

namespace brelva {

struct AppShell {
  AppState state;
  EventReceiver events;
  EventSender event_sender;
  // The modal file dialogs and alerts; tests put in their own answers.
  std::unique_ptr<Dialogs> dialogs;
  // The save pipeline as the quit flow uses it.
  QuitHooks quit_hooks;
  // The system clipboard; tests put in their own. Shared with the worker that reads its image.
  std::shared_ptr<Clipboard> clipboard;
  // The clipboard's image being read, and what for.
  std::optional<ClipboardImageRead> clipboard_image_read;
  // The last copy made here, while it may still be what the clipboard holds.
  std::optional<ClipboardCopy> clipboard_copy;
  // At most one save runs at a time; effect renders live in their sheets.
  std::optional<SaveJob> save_job;
  std::optional<EffectMemory> effect_memory;
  // The sheet a command asked for; the sheet host opens it in place of the
  // open one on the next layout and clears the request.
  std::optional<SheetRequest> sheet_request;
  // The open sheet; at most one.
  std::unique_ptr<Sheet> sheet;
  // The open sheet's "sheet shown" line is in the log.
  bool sheet_shown_logged = false;
  std::optional<ResizeMemory> resize_memory;
  std::optional<CanvasSizeMemory> canvas_size_memory;
  // Commands for a document that was being changed on a worker, by window
  // id, in arrival order: each runs once its window is back and active.
  std::vector<std::pair<std::uint64_t, Command>> waiting_commands;
  // Every open job sends its files on this one channel, so a batch started
  // while another still runs adds to it instead of cutting the first one off.
  std::pair<kyr_core::Sender<OpenMessage>, kyr_core::Receiver<OpenMessage>> open_channel =
      kyr_core::make_channel<OpenMessage>();
  // Waiting to be opened by the next frame's logic.
  std::vector<std::filesystem::path> pending_open;
  // The long series of files opening, if one is.
  std::optional<OpenSeries> open_series;
  // What the open jobs read files with; tests hold it back.
  OpenReader open_reader = read_image_file;
  // The brush files' jobs send what each file gave on this channel.
  std::pair<kyr_core::Sender<BrushFileRead>, kyr_core::Receiver<BrushFileRead>> brush_channel =
      kyr_core::make_channel<BrushFileRead>();
  // The jobs adding dropped files as layers send what they could not add on this channel.
  std::pair<kyr_core::Sender<LayerImportReport>, kyr_core::Receiver<LayerImportReport>> layer_import_channel =
      kyr_core::make_channel<LayerImportReport>();
  // Brush files handed to a job whose answer has not come yet.
  std::size_t brush_files_reading = 0;
  // Files that could not be opened or imported, waiting to be told together.
  FailureReports file_failures;
  // The launch files in `pending_open` have not been handed to an open job yet.
  bool launch_pending = false;
  // The menus with the user's bindings applied, and the chords the frame
  // logic turns into commands itself, in the order they are offered.
  std::vector<Menu> shortcut_catalogue;
  std::vector<std::pair<KeyChord, Command>> frame_shortcuts;
  // The menu bar's items and what they were last made from.
  MenuUpkeep menu;
  std::uint32_t new_image_width = 800;
  std::uint32_t new_image_height = 600;
  float window_width = 0.0f;
  bool quit_confirmed = false;
  // A quit waits for the open sheet to be cancelled, as Escape would cancel
  // it; the interface asks it to, and asks for the close again once it has gone.
  bool sheet_giving_way = false;
  // A quit asked for while a save or a document's change ran: it goes on once they are done.
  bool quit_waiting = false;
  // The user was told that the stored records cannot be saved; once a run.
  bool store_failure_told = false;
  // Why this run's changes to the stored records cannot be kept (no folder is
  // known for them, or theirs takes no writes), as found at start; none when
  // they can. The folder is looked at again at quit.
  std::optional<std::string> records_unkept;
  std::optional<std::filesystem::path> unkept_folder;
  // While they cannot be kept: the texts of the records the user is told
  // about, as they were at start, so that a quit tells only of changes.
  std::vector<std::string> records_at_start;
  bool unkept_told_at_quit = false;
  // Where the records are kept, for the quit's own save; none without a store.
  kyr_settings::KeyValueStore* records_store = nullptr;
  // The quit told that its save of the records failed; once a run.
  bool lost_records_told = false;
  // A layout pass has run; files are opened only after it.
  bool frame_laid_out = false;
  bool first_frame_logged = false;
  // The stored plugins read at start-up, installed once the first frame is on
  // screen: each one compiles and starts a validation that opens the plugin
  // GPU, none of which the first frame shows.
  std::vector<kyr_settings::StoredPlugin> plugins_to_install;
  // Loads the library paths are drawn with and says why it cannot, empty when
  // it can; tests put in their own. Asked on a worker once the first frame is
  // on screen (nothing before it draws a path), and the user told when it fails.
  std::function<std::string()> path_drawing_probe = [] { return kyr_core::path_rasteriser_unavailable(); };
  std::optional<kyr_core::Receiver<std::string>> path_drawing_check;

  // Takes over the channel's receiving end; keeps a sender of its own.
  AppShell(EventReceiver events, EventSender sender);

  // Starts the frame's pen state and drains the platform events in arrival
  // order, those held since the last frame first: input into the toolkit's
  // frame, files into `pending_open`, pen samples into the pen state. Never
  // blocks, never touches a document.
  void on_raw_input(Toolkit& toolkit);
  // Between frames (while a dialog waits for its answer): drains the
  // platform events into those the next frame takes first. True when a file
  // was handed over among them.
  bool hold_platform_events();
  // The frame's logic, between the input and the layout, in this order: the
  // text-input flag, the keyboard, the queued commands, the tool settings,
  // the dropped files, the waiting files and the open job, the failures to
  // tell, the window title; last, the jobs held so far are due with this frame.
  // Draws nothing.
  void per_frame_logic(Toolkit& toolkit);
  // A sheet is open, or asked for by an earlier command of the batch.
  bool sheet_pending() const { return sheet || sheet_request; }
  // After the frame is on screen: starts the jobs held for it; the first
  // time, logs it and installs the stored plugins.
  void frame_drawn();
  // Installs `plugins_to_install` in their stored order; one that cannot be
  // is logged and skipped.
  void install_restored_plugins();
  // Tells the user, once, when the path drawing check found the library missing.
  void take_path_drawing_check();

  // Takes the stored settings, brush library, brush tags, plugins (into
  // `plugins_to_install`) and window memory over; a record that is absent or
  // unreadable leaves its defaults. Removes what writes killed mid-way left in
  // the store's folder. Finds out whether the folder takes writes: when it
  // does not, or there is no store, the user is told once that this run's
  // changes cannot be kept.
  void restore_stored_state(kyr_settings::KeyValueStore* store);
  // After the last frame, once no later start can hand files over any more:
  // the files handed over that no frame took up go to the front of the recent
  // files, and are kept in the store for the next start to name them. Returns
  // how many; nothing is written without any.
  std::size_t keep_unopened_files(kyr_settings::KeyValueStore* store);
  // As the quit goes ahead: when this run's changes cannot be kept (see
  // `records_unkept`) and the settings, brushes, tags or plugins changed
  // since start, the user is told, once.
  void tell_unkept_records();
  // As the quit goes ahead, in place of `tell_unkept_records` where the
  // records can be kept: writes them and waits for the disk, and when one
  // cannot be written (a full disk) tells the user, once, that the changes
  // are lost, the quit waiting for OK.
  void keep_records_at_quit();
  // Writes the five records, the plugins still waiting to be installed
  // among the plugins; nothing without a store. The first time in a run that
  // the store fails to keep a record, the user is told, with the folder.
  void save_state(kyr_settings::KeyValueStore* store);

  // "{name} — Brelva" ("{name} • — Brelva" with unsaved changes), or
  // "Brelva" without an image; as of the last logic step.
  const std::string& window_title() const { return title_; }

 private:
  void publish_text_input(const Toolkit& toolkit);
  void run_queued_commands(Toolkit& toolkit);
  void run_waiting_commands(Toolkit& toolkit);
  void notice_tool_settings();
  void take_dropped_files(Toolkit& toolkit);
  void open_waiting_files(Toolkit& toolkit);
  void update_title();
  void report_memory();

  // Drained from the channel between frames, taken by the next frame first.
  std::vector<PlatformEvent> held_events_;
  // The tool settings the active tool was last told about.
  std::optional<kyr_tools::Environment> settings_seen_;
  // The name and dirty flag the title was made from; none without an image.
  std::optional<std::pair<std::string, bool>> title_source_;
  bool title_made_ = false;
  // When the next memory line is due in a debug log; none before the first frame's logic.
  std::optional<std::chrono::steady_clock::time_point> memory_report_due_;
  std::string title_ = "Brelva";
};

}  // namespace brelva
