#pragma once
// What a command asks the sheet host to show. Commands that need the user's
// values do not draw anything themselves: they leave one request here, with
// the values the sheet starts from, and the host opens it on the next layout.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/command.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/image_ops.hpp"
#include "kyr_doc/layer.hpp"
#include "kyr_effects/effect.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_io/format.hpp"

namespace brelva {

// Remembered for the run once the user confirmed the sheet.
struct ResizeMemory {
  double percentage = 100.0;
  bool by_percentage = false;
  bool keep_ratio = true;
  kyr_core::ResizeMethod method = kyr_core::ResizeMethod::BestQuality;
};
struct CanvasSizeMemory {
  double percentage = 100.0;
  bool by_percentage = false;
  bool keep_ratio = false;
  // Cell 0–8 of the 3 × 3 anchor grid, 4 the centre.
  std::uint8_t anchor = 4;
};

struct NewImageSheet {
  // width / max(height, 1), kept by the ratio lock.
  double aspect = 800.0 / 600.0;
  // The size of the clipboard's image when the sheet opened.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> clipboard_size;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  bool keep_aspect = false;
};
struct ResizeImageSheet {
  double dpi = 96.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The initial new size: always the current one.
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
  ResizeMemory choices;
};
struct CanvasSizeSheet {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
  CanvasSizeMemory choices;
};
struct LayerPropertiesSheet {
  // The layer's values at opening, put back by Cancel and recorded by OK.
  kyr_doc::LayerProperties initial;
  // What the controls show; written into the layer live.
  kyr_doc::LayerProperties edited;
  std::size_t layer_index = 0;
};
struct RotateZoomSheet {
  std::size_t layer = 0;
  // The layer's pixels (a text or vector layer's rendered surface).
  kyr_core::Surface pixels;
  std::optional<std::pair<kyr_doc::LayerSource, kyr_doc::Affine>> source;
  // What the layer shows now, and what the controls edit.
  kyr_doc::RotateZoomParams previewed;
  kyr_doc::RotateZoomParams params;
};
struct EffectPreview;
struct EffectProgress;
// An effect with parameters: its dialog with live preview, whose first
// render already runs.
struct EffectSheet {
  std::shared_ptr<EffectPreview> preview;
};
struct PluginGallerySheet {};
// The window state a save wrote, to tell afterwards whether it still shows
// it, and how the save treats a link at the name it writes.
struct SaveOrigin {
  // The history's state (`History::state_seq`); none for the state it started from.
  std::optional<std::uint64_t> last_entry;
  std::uint64_t window_id = 0;
  std::uint64_t revision = 0;
  // Whether the save writes through a link at the file's name.
  kyr_io::LinkAtName at_link = kyr_io::LinkAtName::Follow;
};
struct UiLink;
// Save As with the chosen format's options, its file size and what it loses.
struct SaveSheet {
  std::filesystem::path path;
  kyr_io::ImageFormat format = kyr_io::ImageFormat::Png;
  kyr_io::SaveOptions options;
  // The copy taken when the sheet opened; the estimates and the save read it.
  std::shared_ptr<const kyr_doc::Document> document;
  SaveOrigin origin;
  // Asks for a frame when a worker answers.
  std::shared_ptr<UiLink> link;
};
// The fields of the sheets below come with the sheets themselves.
struct PreferencesSheet {
  // 0 General, 1 Popup Palette, 2 Tablet, 3 Shortcuts.
  std::uint8_t tab = 0;
  // The Shortcuts tab's filter.
  std::string search;
  // The last chord refused while recording.
  std::optional<std::string> conflict_message;
  // The command whose new shortcut the next key press becomes.
  std::optional<Command> recording;
};
struct AboutSheet {};
// One effect render being applied.
struct ProgressSheet {
  std::shared_ptr<EffectProgress> progress;
};
// Asks before a command turns a text or vector source, or a vector mask, into pixels.
struct RasterizePrompt {
  std::string message;
  std::string button;
  // Queued once the layer is rasterized; absent when the command only asked.
  std::optional<Command> follow_up;
  std::size_t layer = 0;
  // 0: the layer's source; 1: its vector mask.
  std::uint8_t part = 0;
};

using SheetRequest =
    std::variant<NewImageSheet, ResizeImageSheet, CanvasSizeSheet, LayerPropertiesSheet, RotateZoomSheet, EffectSheet,
                 PluginGallerySheet, RasterizePrompt, SaveSheet, PreferencesSheet, AboutSheet, ProgressSheet>;

}  // namespace brelva
