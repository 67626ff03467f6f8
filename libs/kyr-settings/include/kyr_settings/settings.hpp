#pragma once
// The stored settings record "brelva.settings" with its nested records: the
// tool options with the five brush slots, the popup-palette and the tablet
// settings.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_core/geometry.hpp"
#include "kyr_settings/notation.hpp"
#include "kyr_settings/store.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace kyr_settings {

inline constexpr std::string_view kSettingsKey = "brelva.settings";

// The tools' choices that survive a restart; the field `options` of Settings.
struct ToolOptions {
  kyr_tools::ShapeDrawType shape_draw_type = kyr_tools::ShapeDrawType::Outline;
  kyr_tools::DashStyle dash = kyr_tools::DashStyle::Solid;
  kyr_tools::LineCap start_cap = kyr_tools::LineCap::Flat;
  bool vector_shapes = false;
  bool installed_fonts = false;
  kyr_tools::LineCap end_cap = kyr_tools::LineCap::Flat;
  kyr_tools::GradientType gradient = kyr_tools::GradientType::Linear;
  bool gradient_alpha_only = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool text_outline = false;
  float text_outline_width = 0.0f;
  // Blue, green, red, alpha, in that order (stored files depend on it).
  std::array<std::uint8_t, 4> text_outline_color{0, 0, 0, 0};
  kyr_core::LineJoin text_outline_join = kyr_core::LineJoin::Miter;
  kyr_tools::TextAlignment alignment = kyr_tools::TextAlignment::Left;
  kyr_tools::PickerBehavior picker_behavior = kyr_tools::PickerBehavior::NoToolSwitch;
  kyr_tools::Resampling resampling = kyr_tools::Resampling::Bilinear;
  std::uint8_t stroke_smoothing = 0;
  kyr_tools::BrushSlots brushes;

  friend bool operator==(const ToolOptions&, const ToolOptions&) = default;
};

enum class RecentSort : std::uint8_t { Hue = 0, LastUsed = 1 };

struct PopupSettings {
  bool on_right_click = true;
  std::uint64_t max_presets = 10;
  float size = 385.0f;
  float selector_size = 140.0f;
  bool show_recent = true;
  bool show_rotation = true;
  RecentSort recent_sort = RecentSort::Hue;
  friend bool operator==(const PopupSettings&, const PopupSettings&) = default;
};

struct TabletSettings {
  std::vector<kyr_core::PointF> pressure_curve{{0.0f, 0.0f}, {1.0f, 1.0f}};
  bool eraser_switches_tool = true;
  float mouse_pressure = 1.0f;
  friend bool operator==(const TabletSettings&, const TabletSettings&) = default;
};

enum class LengthUnit : std::uint8_t { Pixels = 0, Inches = 1, Centimeters = 2 };

// A command's textual form ("File(Open)") to its key text, or none for a removed shortcut.
using ShortcutMap = std::map<std::string, std::optional<std::string>, std::less<>>;

struct Settings {
  std::uint32_t primary = 4278190080u;
  std::uint32_t secondary = 4294967295u;
  float pen_width = 2.0f;
  bool antialiasing = true;
  bool alpha_blending = true;
  float tolerance = 0.5f;
  std::string font_family = "Noto Sans";
  float font_size = 12.0f;
  kyr_tools::ToolKind tool = kyr_tools::ToolKind::Paintbrush;
  bool tools_visible = true;
  bool inspector_visible = true;
  bool show_grid = false;
  bool show_rulers = false;
  LengthUnit units = LengthUnit::Pixels;
  std::vector<std::filesystem::path> recent;
  std::uint32_t new_width = 800;
  std::uint32_t new_height = 600;
  ToolOptions options;
  TabletSettings tablet;
  PopupSettings popup;
  std::vector<std::uint32_t> recent_colors;
  ShortcutMap shortcuts;
  // Red, green, blue, alpha.
  std::array<std::uint8_t, 4> grid_color{0, 0, 0, 70};

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The tool options as the live settings hold them, and back.
ToolOptions tool_options_from(const kyr_tools::Environment& environment);
// Copies every option into the environment; the smoothing is capped at 100 and each
// slot preset has its name migrated and its numbers sanitized.
void adopt_tool_options(kyr_tools::Environment& environment, const ToolOptions& options);

// The record of a fresh editor: the default tool settings, 800 × 600.
Settings default_settings();

// Field indices, each the count of fields for a name to skip.
std::size_t settings_field_id(std::string_view name);
std::size_t tool_options_field_id(std::string_view name);
std::size_t brush_slots_field_id(std::string_view name);
std::size_t popup_settings_field_id(std::string_view name);
std::size_t tablet_settings_field_id(std::string_view name);

// Readers of the parsed nested records: a field whose value cannot be used
// keeps its default, a number outside its range is brought into it, and either
// is named in `losses`; only a value that is not the record fails it.
std::expected<ToolOptions, SettingsError> read_tool_options(const Value& value, ReadLosses* losses = nullptr);
// The default slots when the value is not the record.
kyr_tools::BrushSlots read_brush_slots(const Value& value, ReadLosses* losses = nullptr);
std::expected<PopupSettings, SettingsError> read_popup_settings(const Value& value, ReadLosses* losses = nullptr);
std::expected<TabletSettings, SettingsError> read_tablet_settings(const Value& value, ReadLosses* losses = nullptr);

// The whole entry; only text of the wrong shape fails it. A finite number
// outside the range the editor keeps it in, however large, takes the nearer end
// of that range; a field whose value cannot be used at all (of another type,
// NaN, an infinity, an unknown name) keeps its default. Both are named in
// `losses` by their paths ("pen_width", "options.stroke_smoothing",
// "options.brushes.paint.size").
std::expected<Settings, SettingsError> read_settings(std::string_view text, ReadLosses* losses = nullptr);
std::expected<std::string, SettingsError> write_settings(const Settings& settings);

// The record at start-up: nothing without an entry; nothing with an unreadable entry,
// or the record with defaults in place of unusable fields and numbers brought into
// their ranges; either way the stored text is set aside first when any of it could
// not be used as written, and the notice names the fields.
std::optional<Settings> load_settings(KeyValueStore& store, Notices& notices);
bool save_settings(KeyValueStore& store, const Settings& settings);

// Taking a read record over: pen width 1–500, tolerance 0–1, font size 1–1000, the
// colours, flags, font family and tool options into the environment.
void adopt_settings(kyr_tools::Environment& environment, const Settings& settings);
// The first 10 recent files in stored order.
std::vector<std::filesystem::path> adopted_recent_files(const std::vector<std::filesystem::path>& stored);
// The stored colours passed to remember_recent_color from last to first: stored order,
// no repeats, at most 12.
std::vector<std::uint32_t> adopted_recent_colors(const std::vector<std::uint32_t>& stored);
// "None" entries stay, entries whose key text `parses` refuses are dropped.
template <typename Parses>
ShortcutMap adopted_shortcuts(const ShortcutMap& stored, Parses&& parses) {
  ShortcutMap kept;
  for (const auto& [command, key] : stored) {
    if (!key || parses(*key)) kept.emplace(command, key);
  }
  return kept;
}

}  // namespace kyr_settings
