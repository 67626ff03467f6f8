#pragma once
// What a command asks the sheet host to show. Commands that need the user's
// values do not draw anything themselves: they leave one request here, with
// the values the sheet starts from, and the host opens it on the next layout.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_doc/layer.hpp"
#include "kyr_effects/effect.hpp"

namespace brelva {

// Remembered for the run once the user confirmed the sheet.
struct ResizeChoices {
  double percentage = 100.0;
  bool by_percentage = false;
  bool keep_ratio = true;
  kyr_core::ResizeMethod method = kyr_core::ResizeMethod::BestQuality;
};
struct CanvasSizeChoices {
  double percentage = 100.0;
  bool by_percentage = false;
  bool keep_ratio = false;
  // Cell 0–8 of the 3 × 3 anchor grid, 4 the centre.
  std::uint8_t anchor = 4;
};

struct NewImageSheet {
  // width / max(height, 1) of the remembered size.
  double ratio = 1.0;
  bool clipboard_has_image = false;
  std::uint32_t clipboard_width = 0;
  std::uint32_t clipboard_height = 0;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  bool ratio_locked = false;
};
struct ResizeImageSheet {
  double dpi = 96.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The initial new size: always the current one.
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
  ResizeChoices choices;
};
struct CanvasSizeSheet {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
  CanvasSizeChoices choices;
};
struct LayerPropertiesSheet {
  std::size_t layer = 0;
  std::string original_name;
  // The values before editing, to compare and to record.
  kyr_doc::LayerProperties before;
  kyr_doc::LayerProperties editing;
};
struct RotateZoomSheet {
  std::size_t layer = 0;
  // The layer's pixels (a text or vector layer's rendered surface).
  kyr_core::Surface pixels;
  std::optional<std::pair<kyr_doc::LayerSource, kyr_doc::Affine>> source;
};
struct EffectPreview;
struct EffectProgress;
// An effect with parameters: its dialog with live preview, whose first
// render already runs.
struct EffectSheet {
  std::shared_ptr<EffectPreview> preview;
};
struct PluginGallerySheet {};
// The fields of the sheets below come with the sheets themselves.
struct SaveSheet {};
struct PreferencesSheet {
  // 0 General, 1 Popup Palette, 2 Tablet, 3 Shortcuts.
  std::uint8_t tab = 0;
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
