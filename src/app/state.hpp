#pragma once
// The application model: the open images as tabs, the active tool with the
// tools' shared settings, the recent files and colours, the notices waiting
// to become toasts and the interface flags. UI thread only.

#include <cstddef>
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/canvas/brush_preview.hpp"
#include "app/canvas/pen_input.hpp"
#include "app/canvas/pen_state.hpp"
#include "app/canvas/view_transform.hpp"
#include "app/core/held_starts.hpp"
#include "app/core/paths.hpp"
#include "app/core/shell_utils.hpp"
#include "app/documents/document_window.hpp"
#include "app/files/thumbnails.hpp"
#include "app/plugins/plugin_store.hpp"
#include "kyr_brush/preset.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_core/spline.hpp"
#include "kyr_io/open.hpp"
#include "kyr_settings/brushes.hpp"
#include "kyr_settings/settings.hpp"
#include "kyr_settings/window_memory.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace brelva {

inline constexpr std::size_t max_recent_colors = 12;

enum class InspectorSection : std::uint8_t { Colors = 0, Layers = 1, History = 2 };

// The Brushes section's Import… and Export…, run with the dialogs by the next frame's logic.
struct BrushFileRequests {
  bool import = false;
  std::optional<kyr_brush::BrushPreset> export_preset;
  // The folder of the last import: the next import dialog starts there.
  std::optional<std::filesystem::path> import_folder;
};

// An error about one image: its toast goes once that image is saved or closed.
struct ImageErrorNotice {
  std::uint64_t window_id = 0;
  std::string text;
};

// A file on its way into a tab of its own. Its tab follows the windows' tabs
// from the moment the file is asked for; its document takes the tab's place
// when it arrives.
struct OpeningFile {
  // Process-unique, from the windows' ids: the open job's message names it.
  std::uint64_t id = 0;
  std::string name;
  std::filesystem::path path;
  // Raised by the reader on the open job's thread.
  std::shared_ptr<kyr_io::Progress> progress = std::make_shared<kyr_io::Progress>();
  // Set when the tab closes (the progress is stopped too): a job that has not
  // begun the file skips it, and a document that arrives for a closed tab is let go.
  std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
  // Handed to an open job; before the first layout the tab shows alone.
  bool started = false;
};

struct AppState {
  kyr_tools::Environment env;
  // Asked for a frame when a worker changing a document has finished.
  std::shared_ptr<UiLink> link;
  // Where whole-image jobs wait for the frame after them to be on screen.
  HeldStarts job_starts;
  // In tab order.
  std::vector<DocumentWindow> windows;
  // Indexes `windows` whenever there is one.
  std::size_t active = 0;
  // In tab order, after the windows' tabs.
  std::vector<OpeningFile> opening;
  // The opening tab shown in place of the active window: while it is, no
  // window is active and commands find no image to act on.
  std::optional<std::uint64_t> shown_opening;
  // The last opening tab logged as on screen (`AppShell::frame_drawn`).
  std::uint64_t opening_reported = 0;
  std::uint32_t untitled_counter = 0;
  // Most recent first; at most `max_recent_files`, no path twice.
  std::vector<std::filesystem::path> recent_files;
  std::vector<std::string> notices;
  std::vector<std::string> error_notices;
  std::vector<ImageErrorNotice> image_error_notices;
  // The windows saved since the toasts were last taken: their errors are settled.
  std::vector<std::uint64_t> saved_windows;
  std::optional<std::string> status;
  // The display name of the effect Repeat Last Effect runs; none before the first one.
  std::optional<std::string> last_effect_name;
  // The built-in presets, never stored.
  std::vector<kyr_brush::BrushPreset> builtin_brushes;
  // The start screen's pictures of the recent files.
  RecentThumbnails recent_thumbnails;

  // Always an object of `tool_kind`.
  std::unique_ptr<kyr_tools::Tool> tool;
  // The window the tool was last told it works on (`Tool::document_shown`); 0: none yet.
  std::uint64_t tool_document = 0;
  kyr_tools::ToolKind tool_kind = kyr_tools::ToolKind::Paintbrush;
  kyr_tools::ToolKind previous_tool_kind = kyr_tools::ToolKind::Paintbrush;
  std::optional<PointerButton> pressed_button;
  std::optional<kyr_tools::ToolKind> eraser_saved_tool;

  // The user's own presets; the built-in ones are never stored.
  std::vector<kyr_brush::BrushPreset> brush_library;
  kyr_settings::BrushTags brush_tags;
  PluginStore plugins;

  PenState pen;
  // The frame's pointer events from the toolkit, in order; none from a
  // toolkit that reports only the pointer's state once a frame.
  std::optional<std::vector<PointerEvent>> pointer_events;
  kyr_settings::TabletSettings tablet;
  // Always built from `tablet.pressure_curve`.
  kyr_core::CurveTable pressure_table;
  kyr_settings::PopupSettings popup;
  // Most recent first; at most `max_recent_colors`, no colour twice.
  std::vector<kyr_core::ColorBgra> recent_colors;
  // The computer's physical memory, half of which one document may need
  // (kyr_io::document_memory_bound): what a paste or a drop may add to an
  // open document is checked against it. Tests give a computer of their own.
  std::uint64_t machine_memory = kyr_io::physical_memory();
  // A command's textual form to its key text, or none for a removed shortcut.
  kyr_settings::ShortcutMap shortcut_bindings;
  // Set at start-up so the first frame builds the key table.
  bool shortcuts_changed = true;

  bool tools_visible = true;
  bool inspector_visible = true;
  bool inspector_auto_hidden = false;
  std::optional<InspectorSection> inspector_section;
  bool show_grid = false;
  bool show_rulers = false;
  // The window's place, the inspector's width and the open or closed
  // sections and groups, kept from one run to the next.
  kyr_settings::WindowMemory window_memory;
  kyr_settings::LengthUnit units = kyr_settings::LengthUnit::Pixels;
  std::array<std::uint8_t, 4> grid_color{0, 0, 0, 70};
  // Canvas viewport size in points at the last layout.
  float last_viewport_width = 0.0f;
  float last_viewport_height = 0.0f;
  bool popup_requested = false;
  // A modal sheet is open; set by the interface before it draws the panels and the canvas.
  bool sheet_open = false;
  // A popup, a combo's list, a context menu or a menu of the bar was shown
  // in the last frame the interface drew: the keys typed since are its own.
  bool popup_shown = false;
  // A dialog of the window closed, other than by a key, since the canvas last
  // looked: a press still held, or the next click, was aimed at the dialog.
  bool dialog_closed = false;
  // Where a sheet with a live preview (an effect's, Rotate / Zoom) hung in its
  // last frame. The canvas takes it in every frame: beside that sheet the
  // wheel and drags still move the view of the image it previews.
  std::optional<kyr_core::RectF> effect_sheet_rect;
  // The held-back right press, and what the canvas saw in its last frame.
  std::optional<PendingRightPress> pending_right_press;
  CanvasFrame canvas;
  // The window and pixel revision whose layer thumbnails the Layers section
  // last drew all up to date (0: none), and the last of those logged once on
  // screen (`AppShell::frame_drawn`).
  std::uint64_t thumbnails_shown = 0;
  std::uint64_t thumbnails_reported = 0;
  // The frame's key and text input while a sheet is open, for a sheet that records keys.
  std::vector<InputEvent> sheet_key_input;
  // The popup palette: shown, its centre in screen points, drawn faded in the
  // frame after a drag of the view, what its colour selector showed last, and
  // where a right click asked for it (none when Tab did).
  bool popup_open = false;
  kyr_core::PointF popup_center;
  bool popup_fade = false;
  std::optional<Hsva> popup_color_hsva;
  std::optional<kyr_core::PointF> popup_request_point;
  // Brushes section: its file requests and the pictures of the preset grid.
  BrushFileRequests brush_files;
  BrushPreviews brush_previews;

  // The preferences as stored, with the New Image size the application keeps.
  kyr_settings::Settings collect_settings(std::uint32_t new_width, std::uint32_t new_height) const;

  DocumentWindow* active_window();
  const DocumentWindow* active_window() const;
  // The opening tab shown, if one is.
  const OpeningFile* shown_opening_file() const;

  // The tabs: the windows', then the opening files'.
  std::size_t tab_count() const { return windows.size() + opening.size(); }
  // The tab shown; none without tabs.
  std::optional<std::size_t> shown_tab() const;
  // Shows a window's tab or an opening file's; nothing past the last tab.
  void select_tab(std::size_t tab);
  // A new opening tab for the path, shown.
  OpeningFile& begin_opening(const std::filesystem::path& path);
  // Closes an opening tab: its job skips the file, or stops reading it and
  // lets go of what it read. When it was shown, the active window shows
  // again, or without one the last opening tab.
  void drop_opening(std::uint64_t id);

  // Forgets the recent files, and the cards the start screen kept of them.
  void clear_recent_files();

  // A new untitled window ("Untitled", then "Untitled 2", …) of one white
  // background layer, made active.
  DocumentWindow& add_untitled_document(std::uint32_t width, std::uint32_t height);
  // A window for an opened or decoded image, made active; it takes the place
  // of a single untouched untitled window.
  DocumentWindow& add_opened_document(std::string name, kyr_doc::Document document,
                                      std::optional<std::filesystem::path> path);
  // Adds the flattened picture to `target` as a new layer "{name}: Layer 1"
  // above layer `below`, cut to the canvas from the top left, with one history
  // record ("Import From File", undone by removing the layer); returns its
  // index. Import from File and dropped layers run it in their document job
  // (app/shell/open_flow.hpp, add_images_as_layers), on the document and
  // history that job was handed: static, it touches no state of the window.
  static std::size_t import_layer(kyr_doc::Document& target, kyr_doc::History& history, std::size_t below,
                                  std::string_view name, const kyr_doc::Document& picture);
};

// Nothing open, a fresh Paintbrush, default settings.
AppState default_editor_state();

}  // namespace brelva
