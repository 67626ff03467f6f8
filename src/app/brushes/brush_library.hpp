#pragma once
// The brush library as the Brushes section changes it: which slot the
// section works on, whether that brush differs from its stored preset, what
// the preset grid's answers do, the library actions (save as new, update,
// reset, delete, rename), the presets a tag names, and the preset file an
// export writes. UI thread only; everything here changes `AppState` directly.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_brush/preset.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace brelva {

struct AppState;
struct FileDialogRequest;

// Paintbrush 0, Eraser 1, Clone Stamp 2, Recolor 3, Smudge 4; none for other tools.
std::optional<std::uint8_t> brush_slot_of_tool(kyr_tools::ToolKind kind);
// The painting tool the section works on: the active one, else the Paintbrush.
kyr_tools::ToolKind brush_working_tool(kyr_tools::ToolKind active);
kyr_brush::BrushPreset& working_brush_slot(AppState& state);

// Puts a copy of the preset into the working tool's slot; the pen width
// becomes its size within 1–500.
void put_brush_in_slot(AppState& state, const kyr_brush::BrushPreset& preset);

// The library preset of that name, else the built-in one; null for neither.
const kyr_brush::BrushPreset* stored_brush_named(const AppState& state, std::string_view name);
bool brush_in_library(const AppState& state, std::string_view name);

// Every field but the size compared exactly (NaN equals NaN, 0 differs from
// −0, tip images by size), then the tips must share their image objects.
bool brush_presets_differ(const kyr_brush::BrushPreset& a, const kyr_brush::BrushPreset& b);

// The same tip variant over the same shared image objects (not their content).
bool same_tip_objects(const kyr_brush::TipShape& a, const kyr_brush::TipShape& b);

// What the section compares and saves: the slot preset at the pen width.
struct WorkingBrush {
  kyr_brush::BrushPreset preset;
  bool in_library = false;
  // No stored preset has the name, or the stored one differs.
  bool modified = false;
};
WorkingBrush working_brush(const AppState& state);

// The result of one frame of the preset grid; the last action of a frame wins.
struct BrushGridAction {
  struct Pick {
    kyr_brush::BrushPreset preset;
  };
  struct ToggleTag {
    std::string brush;
    std::string tag;
  };
  // The tag text as typed, untrimmed.
  struct NewTag {
    std::string brush;
    std::string text;
  };
  std::variant<std::monostate, Pick, ToggleTag, NewTag> action;
};
void apply_brush_grid_action(AppState& state, BrushGridAction action);

// The library actions on the working copy.
void brush_save_as_new(AppState& state, const kyr_brush::BrushPreset& working);
void brush_update(AppState& state, const kyr_brush::BrushPreset& working);
void brush_reset(AppState& state, std::string_view name);
// Removes every library entry of the name; the tags forget the name once no
// preset of either list has it. The slot keeps its preset.
void brush_delete(AppState& state, std::string_view name);
// Renames the working slot's brush to the typed text (trimmed); an empty text
// or the current name changes nothing.
void brush_rename(AppState& state, std::string_view typed);

// The presets a tag names, in the tag's order, at most `limit`: each name
// looked up in the library first, then among the built-in presets; names
// without a preset are skipped.
std::vector<const kyr_brush::BrushPreset*> presets_in_tag(const AppState& state, std::string_view tag,
                                                          std::size_t limit);

// The dialogs of Import… and Export….
FileDialogRequest brush_import_dialog(const std::optional<std::filesystem::path>& folder);
FileDialogRequest brush_export_dialog(std::string_view preset_name);
// The wanted name with trailing digits and then white space removed ("Brush"
// when nothing is left); that, or the first of "{} 2", "{} 3", … that no
// preset of either list has.
std::string unique_brush_name(std::span<const kyr_brush::BrushPreset> library,
                              std::span<const kyr_brush::BrushPreset> builtin, std::string_view wanted);

// The preset as its JSON file, through a temporary file beside the target
// that is flushed and renamed over it: a failure leaves the target as it was
// and no temporary file. The error is the file system's message.
std::expected<void, std::string> write_brush_preset_file(const kyr_brush::BrushPreset& preset,
                                                         const std::filesystem::path& target);

}  // namespace brelva
