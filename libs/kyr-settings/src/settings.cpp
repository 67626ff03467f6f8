// The stored settings record. The shape of the text is read strictly (a
// syntax error, a field twice or another record fails the entry); a field
// whose value cannot be used (another type, a number outside what the editor
// takes, NaN) is set aside and keeps its default, down to the fields of the
// nested records options, tablet and popup and of each brush slot, so one bad
// value costs only itself. The nested records are read from their parsed values.

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "kyr_core/log.hpp"
#include "kyr_core/try.hpp"
#include "kyr_settings/brushes.hpp"
#include "kyr_settings/path_text.hpp"
#include "kyr_settings/settings.hpp"
#include "record_read.hpp"

namespace kyr_settings {

using kyr_tools::BrushSlots;
using kyr_tools::Environment;

namespace {

// The place of a name is its case in the switch of read_settings and the number settings_field_id
// gives, so a name moved, added or removed here needs the cases changed with it. The last one,
// grid_color at 21, is reached through the switch's default. write_settings writes the fields in
// this same order.
constexpr std::array<std::string_view, 22> kSettingsFields = {
    "primary",     "secondary",     "pen_width", "antialiasing",  "alpha_blending",    "tolerance",
    "font_family", "font_size",     "tool",      "tools_visible", "inspector_visible", "show_grid",
    "show_rulers", "units",         "recent",    "new_size",      "options",           "tablet",
    "popup",       "recent_colors", "shortcuts", "grid_color"};
// The places matter twice: they are the cases of the switch in read_options, and in the parsed
// form a record may also give its fields by index or as a bare list in this order. Moving a name
// would make such a record put its values into other fields.
constexpr std::array<std::string_view, 20> kToolOptionFields = {"shape_draw_type",
                                                                "dash",
                                                                "start_cap",
                                                                "vector_shapes",
                                                                "installed_fonts",
                                                                "end_cap",
                                                                "gradient",
                                                                "gradient_alpha_only",
                                                                "bold",
                                                                "italic",
                                                                "underline",
                                                                "text_outline",
                                                                "text_outline_width",
                                                                "text_outline_color",
                                                                "text_outline_join",
                                                                "alignment",
                                                                "picker_behavior",
                                                                "resampling",
                                                                "stroke_smoothing",
                                                                "brushes"};
// Place i is the slot number handed to BrushSlots::slot, both when reading and when writing, so
// there must be at least BrushSlots::count names and their order must be that of the slots.
constexpr std::array<std::string_view, 5> kSlotFields = {"paint", "erase", "clone", "recolor", "smudge"};
// As with the tool options, the place is both the case in read_popup and the index under which a
// parsed record may give the field.
constexpr std::array<std::string_view, 7> kPopupFields = {
    "on_right_click", "max_presets", "size", "selector_size", "show_recent", "show_rotation", "recent_sort"};
// The place is the case in read_tablet; mouse_pressure, the last, is its default branch.
constexpr std::array<std::string_view, 3> kTabletFields = {"pressure_curve", "eraser_switches_tool", "mouse_pressure"};
// The ranges the editor's own controls keep these numbers in: a stored number
// outside them is brought to the nearer end, and the notice names it.
constexpr float kMinPenWidth = 1.0f;
// The pen and font bounds serve twice: read_settings clamps and reports with them, and
// adopt_settings clamps silently with them.
constexpr float kMaxPenWidth = 500.0f;
constexpr float kMinFontSize = 1.0f;
constexpr float kMaxFontSize = 1000.0f;
// 0 is the record's own default, below the control's 0.5.
constexpr float kMaxOutlineWidth = 20.0f;
// Has to stay at or below 255, because both users narrow the value to 8 bits after bounding it by
// this.
constexpr std::uint64_t kMaxSmoothing = 100;
constexpr std::uint64_t kMinPopupPresets = 1;
constexpr std::uint64_t kMaxPopupPresets = 30;
constexpr float kMinPopupSize = 260.0f;
constexpr float kMaxPopupSize = 560.0f;
constexpr float kMinSelectorSize = 80.0f;
constexpr float kMaxSelectorSize = 220.0f;

// Applies to each side on its own; it also keeps the cast of new_width and new_height to 32 bits
// lossless.
constexpr std::uint64_t kMaxNewImageSide = 65535;
// Longer stored lists are cut from the back: the first entries are the ones kept, in read_settings
// as well as in adopted_recent_files.
constexpr std::size_t kMaxRecentFiles = 10;
// Counts repeated colors too while reading; adopted_recent_colors removes the repeats later.
constexpr std::size_t kMaxRecentColors = 12;

// A unit's place is cast to LengthUnit on reading and back on writing, so the order must be that
// of the enumerators. The same holds for RecentSort and for the tables of the tool options below.
constexpr std::array<std::string_view, 3> kUnits = {"Pixels", "Inches", "Centimeters"};
constexpr std::array<std::string_view, 2> kRecentSorts = {"Hue", "LastUsed"};

// These names are also the stored spelling: read_option_enum looks them up and write_enum_field
// writes them. Renaming one makes values stored under the old name unusable, and the field then
// falls back to its default.
constexpr std::array<std::string_view, 3> kShapeDrawTypes = {"Outline", "Interior", "Both"};
constexpr std::array<std::string_view, 5> kDashStyles = {"Solid", "Dash", "DashDot", "DashDotDot", "Dot"};
constexpr std::array<std::string_view, 4> kLineCaps = {"Flat", "Arrow", "ArrowFilled", "Rounded"};
constexpr std::array<std::string_view, 5> kGradients = {"Linear", "LinearReflected", "LinearDiamond", "Radial",
                                                        "Conical"};
constexpr std::array<std::string_view, 3> kLineJoins = {"Miter", "Round", "Bevel"};
constexpr std::array<std::string_view, 3> kAlignments = {"Left", "Center", "Right"};
constexpr std::array<std::string_view, 3> kPickerBehaviors = {"NoToolSwitch", "SwitchToLastTool", "SwitchToPencil"};
constexpr std::array<std::string_view, 2> kResamplings = {"NearestNeighbor", "Bilinear"};

// A name of a parsed value: a quoted string or a bare identifier.
const std::string* name_of(const Value& value) {
  // A Named value with a body is refused here, even an empty one as in Solid(): option_variant
  // looks at the body itself. The returned pointer leads into `value`, so it must not outlive it.
  if (value.kind == Value::Kind::String || (value.kind == Value::Kind::Named && value.body() == nullptr)) {
    return &value.text;
  }
  return nullptr;
}

// The tool options' enumerations never fail: a name or a one-entry map from a
// name or index to the unit value, else the fallback.
std::optional<std::size_t> option_variant(const Value& value, std::span<const std::string_view> variants) {
  // field_index reports an unknown name as the size of the table. That has to become an empty
  // optional here, or the caller would cast a number past the last enumerator.
  auto by_name = [&](const std::string& name) -> std::optional<std::size_t> {
    const std::size_t index = field_index(variants, name);
    if (index == variants.size()) return std::nullopt;
    return index;
  };
  if (const std::string* name = name_of(value)) return by_name(*name);
  // Name(): the name with the unit value.
  if (value.kind == Value::Kind::Named) {
    // Dash() passes as Dash, while Dash(3) carries data that these variants do not have and is
    // refused.
    if (value.body()->kind == Value::Kind::Unit) return by_name(value.text);
    return std::nullopt;
  }
  // A map keeps its keys and values in turn in one flat list, so one entry means two items. A map
  // of two entries has four and is refused, as is a bare integer outside a map.
  if (value.kind != Value::Kind::Map || value.items.size() != 2) return std::nullopt;
  const Value* key = &value.items[0];
  if (value.items[1].kind != Value::Kind::Unit) return std::nullopt;
  if (const std::string* name = name_of(*key)) return by_name(*name);
  // The sign is kept apart from the magnitude, so without the test -1 would pass as index 1. With
  // the gradients, a map from 2 to the unit value gives LinearDiamond, and 5 is already past the
  // end.
  if (key->kind == Value::Kind::Integer && !key->negative && key->magnitude < variants.size()) {
    return static_cast<std::size_t>(key->magnitude);
  }
  return std::nullopt;
}

// Writes to `target` only after the lookup has succeeded. The record reader relies on that: on an
// error it merely notes the loss, and the default already in the target stands. The cast is right
// only while `variants` lists the names in the order of Enum.
template <typename Enum>
Status read_option_enum(Enum& target, const Value& value, std::span<const std::string_view> variants) {
  const auto index = option_variant(value, variants);
  if (!index) return std::unexpected(expected_but_found("one of the option's names", value));
  target = static_cast<Enum>(*index);
  return {};
}

// In the text form only a tuple will do; the parsed form takes a list as well. grid_color is read
// the first way and text_outline_color the second.
Result<std::array<std::uint8_t, 4>> read_byte_array4(const Value& value, Form form) {
  const bool list = value.kind == Value::Kind::Tuple || (form == Form::Parsed && value.kind == Value::Kind::List);
  if (!list) return std::unexpected(expected_but_found("an array of length 4", value));
  if (value.items.size() != 4) return std::unexpected(length_error(value, "an array of length 4", value.items.size()));
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    // One item outside 0 to 255 fails all four. Since they gather in a local array, the color in
    // the settings is never left half replaced.
    KYR_TRY_ASSIGN(bytes[i], read_u8(value.items[i]));
  }
  return bytes;
}

// Each slot on its own: a preset that is not a record keeps the slot's default.
Result<BrushSlots> read_slots(const Value& value, const SetAside& aside) {
  BrushSlots slots;
  // Returns early only when the record itself is malformed. The 255 is the highest integer key
  // allowed: an unknown key up to there is skipped, a higher one fails the record and so all the
  // slots.
  KYR_TRY(read_record_fields(value, Form::Parsed, RecordShape{"BrushSlots", kSlotFields, 255, {}}, aside,
                                    [&](std::size_t i, const Value& field) -> Status {
                                      // The index needs no check, as only known fields reach this
                                      // point. The nested path gives losses such as
                                      // options.brushes.paint.size when the settings are read as a
                                      // whole, so the notice can tell the slots apart.
                                      KYR_TRY_ASSIGN(slots.slot(static_cast<std::uint8_t>(i)),
                                                     read_brush_preset(field, aside.within(kSlotFields[i])));
                                      return {};
                                    }));
  return slots;
}

// Starts from the defaults of ToolOptions itself and returns a complete set, which replaces the
// caller's. A field missing from a stored options record therefore takes the record's default, not
// the value default_settings took from the Environment; that one survives only when the whole
// record is absent or fails.
Result<ToolOptions> read_options(const Value& value, const SetAside& aside) {
  ToolOptions options;
  KYR_TRY(read_record_fields(
      value, Form::Parsed, RecordShape{"ToolOptions", kToolOptionFields, 255, {}}, aside,
      [&](std::size_t i, const Value& field) -> Status {
        // Each case either assigns its field and returns success, or returns the error with the
        // field untouched. The error does not end the reading: read_record_fields sets that field
        // aside and goes on with the next.
        switch (i) {
          case 0:
            return read_option_enum(options.shape_draw_type, field, kShapeDrawTypes);
          case 1:
            return read_option_enum(options.dash, field, kDashStyles);
          case 2:
            return read_option_enum(options.start_cap, field, kLineCaps);
          case 3: {
            KYR_TRY_ASSIGN(options.vector_shapes, read_bool(field));
            return {};
          }
          case 4: {
            KYR_TRY_ASSIGN(options.installed_fonts, read_bool(field));
            return {};
          }
          case 5:
            return read_option_enum(options.end_cap, field, kLineCaps);
          case 6:
            return read_option_enum(options.gradient, field, kGradients);
          case 7: {
            KYR_TRY_ASSIGN(options.gradient_alpha_only, read_bool(field));
            return {};
          }
          case 8: {
            KYR_TRY_ASSIGN(options.bold, read_bool(field));
            return {};
          }
          case 9: {
            KYR_TRY_ASSIGN(options.italic, read_bool(field));
            return {};
          }
          case 10: {
            KYR_TRY_ASSIGN(options.underline, read_bool(field));
            return {};
          }
          case 11: {
            KYR_TRY_ASSIGN(options.text_outline, read_bool(field));
            return {};
          }
          case 12: {
            KYR_TRY_ASSIGN(options.text_outline_width,
                           read_f32_in(field, 0.0f, kMaxOutlineWidth, aside, kToolOptionFields[i]));
            return {};
          }
          case 13: {
            KYR_TRY_ASSIGN(options.text_outline_color, read_byte_array4(field, Form::Parsed));
            return {};
          }
          case 14:
            return read_option_enum(options.text_outline_join, field, kLineJoins);
          case 15:
            return read_option_enum(options.alignment, field, kAlignments);
          case 16:
            return read_option_enum(options.picker_behavior, field, kPickerBehaviors);
          case 17:
            return read_option_enum(options.resampling, field, kResamplings);
          case 18: {
            // Read into 64 bits first, since the reader clamps at that width; the narrowing
            // afterwards cannot lose anything. A stored 250 becomes 100 and is reported, while
            // 12.5 fails and leaves the default.
            std::uint64_t smoothing = 0;
            KYR_TRY_ASSIGN(smoothing, read_unsigned_in(field, 0, kMaxSmoothing, aside, kToolOptionFields[i]));
            options.stroke_smoothing = static_cast<std::uint8_t>(smoothing);
            return {};
          }
          // This can only be index 19, brushes, because unknown names are skipped before the
          // callback. A field added to the table needs a case of its own, or it would be read as
          // brush slots.
          default: {
            KYR_TRY_ASSIGN(options.brushes, read_slots(field, aside.within("brushes")));
            return {};
          }
        }
      }));
  return options;
}

// Takes a bare integer as well as the forms of read_variant, which the tool options' enumerations
// do not: 0 is Hue and 1 is LastUsed.
Result<RecentSort> read_recent_sort(const Value& value) {
  if (value.kind == Value::Kind::Integer) {
    // The sign needs a test of its own, since -1 is held as magnitude 1 and would otherwise read
    // as LastUsed.
    if (value.negative || value.magnitude > 1) {
      return std::unexpected(error_at(value, "invalid value: expected variant index 0 <= i < 2"));
    }
    return static_cast<RecentSort>(value.magnitude);
  }
  VariantRef variant;
  KYR_TRY_ASSIGN(variant, read_variant(value, Form::Parsed, "RecentSort", kRecentSorts, kNoData2));
  return static_cast<RecentSort>(variant.index);
}

// Works on all or nothing: one command or binding of the wrong type fails the whole map, and the
// caller's shortcuts stay as they were.
Result<ShortcutMap> read_shortcuts(const Value& value) {
  if (value.kind != Value::Kind::Map) return std::unexpected(expected_but_found("a map", value));
  // Tested before anything is built. The items are keys and bindings in turn, so 2048 items are
  // 1024 shortcuts, the most that pass.
  KYR_TRY(check_count(value, value.items.size() / 2, kMaxShortcuts));
  ShortcutMap shortcuts;
  for (std::size_t i = 0; i + 1 < value.items.size(); i += 2) {
    std::string command;
    KYR_TRY_ASSIGN(command, read_string(value.items[i]));
    const Value& binding = value.items[i + 1];
    // The binding must be written as an option. An empty one is kept as a command without a key,
    // which is different from a command the map does not mention, and write_settings writes it
    // back as none.
    if (binding.kind != Value::Kind::Option) return std::unexpected(expected_but_found("option", binding));
    std::optional<std::string> key;
    if (!binding.items.empty()) {
      KYR_TRY_ASSIGN(key, read_string(binding.items.front()));
    }
    // Assigning through the index means that, of two entries for one command, the later replaces
    // the earlier.
    shortcuts[std::move(command)] = std::move(key);
  }
  return shortcuts;
}

// The checked at() throws for an index past the table instead of reading beyond it, so an
// enumerator without a name cannot end up in the text.
template <std::size_t N>
void write_variant_field(NotationWriter& writer, std::string_view field, const std::array<std::string_view, N>& names,
                         std::size_t index) {
  writer.field(field);
  writer.write_identifier(names.at(index));
}

// The reverse of read_option_enum: the value of the enumerator picks the name. It is written as a
// bare identifier, which is one of the forms name_of accepts.
template <typename Enum, std::size_t N>
void write_enum_field(NotationWriter& writer, std::string_view field, const std::array<std::string_view, N>& names,
                      Enum value) {
  write_variant_field(writer, field, names, static_cast<std::size_t>(value));
}

// Writes each field under its name from kToolOptionFields and in that order. The names are spelled
// out again here, so a renamed field has to change in both places; otherwise the reader skips it
// as unknown and the setting is lost on the next load.
void write_tool_options_field(NotationWriter& writer, const ToolOptions& options) {
  writer.field("options");
  writer.begin_record("ToolOptions");
  write_enum_field(writer, "shape_draw_type", kShapeDrawTypes, options.shape_draw_type);
  write_enum_field(writer, "dash", kDashStyles, options.dash);
  write_enum_field(writer, "start_cap", kLineCaps, options.start_cap);
  write_bool_field(writer, "vector_shapes", options.vector_shapes);
  write_bool_field(writer, "installed_fonts", options.installed_fonts);
  write_enum_field(writer, "end_cap", kLineCaps, options.end_cap);
  write_enum_field(writer, "gradient", kGradients, options.gradient);
  write_bool_field(writer, "gradient_alpha_only", options.gradient_alpha_only);
  write_bool_field(writer, "bold", options.bold);
  write_bool_field(writer, "italic", options.italic);
  write_bool_field(writer, "underline", options.underline);
  write_bool_field(writer, "text_outline", options.text_outline);
  write_f32_field(writer, "text_outline_width", options.text_outline_width);
  write_color4_field(writer, "text_outline_color", options.text_outline_color);
  write_enum_field(writer, "text_outline_join", kLineJoins, options.text_outline_join);
  write_enum_field(writer, "alignment", kAlignments, options.alignment);
  write_enum_field(writer, "picker_behavior", kPickerBehaviors, options.picker_behavior);
  write_enum_field(writer, "resampling", kResamplings, options.resampling);
  write_u8_field(writer, "stroke_smoothing", options.stroke_smoothing);
  writer.field("brushes");
  writer.begin_record("BrushSlots");
  // Writes all the slots, also those still at their defaults, so the stored record does not depend
  // on what the defaults are at the next load.
  for (std::uint8_t slot = 0; slot < BrushSlots::count; ++slot) {
    writer.field(kSlotFields[slot]);
    write_brush_preset(writer, options.brushes.slot(slot));
  }
  // The first call closes BrushSlots, the second ToolOptions; brushes must stay the last field
  // written before them.
  writer.end_record();
  writer.end_record();
}

void write_tablet_field(NotationWriter& writer, const TabletSettings& tablet) {
  writer.field("tablet");
  writer.begin_record("TabletSettings");
  write_points_field(writer, "pressure_curve", tablet.pressure_curve);
  write_bool_field(writer, "eraser_switches_tool", tablet.eraser_switches_tool);
  write_f32_field(writer, "mouse_pressure", tablet.mouse_pressure);
  writer.end_record();
}

void write_popup_field(NotationWriter& writer, const PopupSettings& popup) {
  writer.field("popup");
  writer.begin_record("PopupSettings");
  write_bool_field(writer, "on_right_click", popup.on_right_click);
  writer.field("max_presets");
  writer.write_u64(popup.max_presets);
  write_f32_field(writer, "size", popup.size);
  write_f32_field(writer, "selector_size", popup.selector_size);
  write_bool_field(writer, "show_recent", popup.show_recent);
  write_bool_field(writer, "show_rotation", popup.show_rotation);
  write_enum_field(writer, "recent_sort", kRecentSorts, popup.recent_sort);
  writer.end_record();
}

// Turns NaN into `low`, which std::clamp would let through. This depends on the order: fmax
// returns its other argument when one is NaN, so NaN becomes low before fmin sees it. For the pen
// width NaN gives 1 and 600 gives 500; with fmin first, NaN would end at 500.
float clamp_or_low(float value, float low, float high) { return std::fmin(std::fmax(value, low), high); }

}  // namespace

// These lookups give the name's place in its table, and the size of the table for an unknown name:
// "tool" is 8 here, and a name that is not a field is 22.
std::size_t settings_field_id(std::string_view name) { return field_index(kSettingsFields, name); }
std::size_t tool_options_field_id(std::string_view name) { return field_index(kToolOptionFields, name); }
std::size_t brush_slots_field_id(std::string_view name) { return field_index(kSlotFields, name); }
std::size_t popup_settings_field_id(std::string_view name) { return field_index(kPopupFields, name); }
std::size_t tablet_settings_field_id(std::string_view name) { return field_index(kTabletFields, name); }

// The counterpart of adopt_tool_options: a field added to ToolOptions must be copied in both, or
// it is stored but never applied, or the other way round. Values are taken as they are, without
// bringing them into range.
ToolOptions tool_options_from(const Environment& environment) {
  ToolOptions options;
  options.shape_draw_type = environment.shape_draw_type;
  options.dash = environment.dash;
  options.start_cap = environment.start_cap;
  options.vector_shapes = environment.vector_shapes;
  options.installed_fonts = environment.installed_fonts;
  options.end_cap = environment.end_cap;
  options.gradient = environment.gradient;
  options.gradient_alpha_only = environment.gradient_alpha_only;
  // The text settings are flat in the stored record but live in the font of the Environment.
  options.bold = environment.font.bold;
  options.italic = environment.font.italic;
  options.underline = environment.font.underline;
  options.text_outline = environment.font.outline;
  options.text_outline_width = environment.font.outline_width;
  const kyr_core::ColorBgra c = environment.font.outline_color;
  // The four bytes go blue, green, red, alpha, the order in which adopt_tool_options hands them to
  // from_bgra. Opaque red is stored as 0, 0, 255, 255.
  options.text_outline_color = {c.b, c.g, c.r, c.a};
  options.text_outline_join = environment.font.outline_join;
  options.alignment = environment.font.alignment;
  options.picker_behavior = environment.picker_behavior;
  options.resampling = environment.resampling;
  options.stroke_smoothing = environment.stroke_smoothing;
  options.brushes = environment.brushes;
  return options;
}

// Overwrites all the tool options of the Environment, also those that equal a default. It leaves
// the colors, pen width and font family and size alone; these are set by adopt_settings.
void adopt_tool_options(Environment& environment, const ToolOptions& options) {
  environment.shape_draw_type = options.shape_draw_type;
  environment.dash = options.dash;
  environment.start_cap = options.start_cap;
  environment.vector_shapes = options.vector_shapes;
  environment.installed_fonts = options.installed_fonts;
  environment.end_cap = options.end_cap;
  environment.gradient = options.gradient;
  environment.gradient_alpha_only = options.gradient_alpha_only;
  environment.font.bold = options.bold;
  environment.font.italic = options.italic;
  environment.font.underline = options.underline;
  environment.font.outline = options.text_outline;
  environment.font.outline_width = options.text_outline_width;
  const auto& c = options.text_outline_color;
  environment.font.outline_color = kyr_core::ColorBgra::from_bgra(c[0], c[1], c[2], c[3]);
  environment.font.outline_join = options.text_outline_join;
  environment.font.alignment = options.alignment;
  environment.picker_behavior = options.picker_behavior;
  environment.resampling = options.resampling;
  // Bounded again because the function takes any ToolOptions, not just those that came through
  // read_options with its clamping.
  environment.stroke_smoothing = std::min<std::uint8_t>(options.stroke_smoothing, kMaxSmoothing);
  for (std::uint8_t slot = 0; slot < BrushSlots::count; ++slot) {
    // Works on a copy, as `options` is const: the name is migrated first, then the preset is
    // sanitized, and only the result reaches the Environment. The stored options keep the old name
    // until they are taken from the Environment again.
    kyr_brush::BrushPreset preset = options.brushes.slot(slot);
    preset.name = migrate_brush_name(preset.name);
    environment.brushes.slot(slot) = preset.sanitize();
  }
}

// The tool options come from a fresh Environment and not from ToolOptions itself, so that settings
// without any options record match the state of a newly started editor.
Settings default_settings() {
  Settings settings;
  settings.options = tool_options_from(Environment{});
  return settings;
}

// The path has no prefix here, so a lost field is named "dash", where the same loss found through
// read_settings is "options.dash". `losses` may be null when the caller does not want the list.
Result<ToolOptions> read_tool_options(const Value& value, ReadLosses* losses) {
  return read_options(value, SetAside(losses));
}
// Gives slots in any case: where read_slots would return an error, for a value that is not a
// record at all, this returns the default slots.
BrushSlots read_brush_slots(const Value& value, ReadLosses* losses) {
  return read_slots(value, SetAside(losses)).value_or(BrushSlots{});
}

namespace {

// Like read_options, builds a complete PopupSettings from its own defaults, so fields the record
// leaves out do not take over anything the caller held before.
Result<PopupSettings> read_popup(const Value& value, const SetAside& aside) {
  PopupSettings popup;
  // With the largest 64-bit number as the limit, no integer key is too high: an unknown one is
  // skipped, where read_options fails the record above 255.
  const RecordShape shape{"PopupSettings", kPopupFields, UINT64_MAX, {}};
  KYR_TRY(read_record_fields(value, Form::Parsed, shape, aside,
                             [&](std::size_t i, const Value& field) -> Status {
                               switch (i) {
                                 case 0: {
                                   KYR_TRY_ASSIGN(popup.on_right_click, read_bool(field));
                                   return {};
                                 }
                                 case 1: {
                                   // A stored 0 becomes 1 and a stored 50 becomes 30, both
                                   // reported as clamped; a fraction fails and keeps the default.
                                   KYR_TRY_ASSIGN(popup.max_presets,
                                                  read_unsigned_in(field, kMinPopupPresets, kMaxPopupPresets, aside,
                                                                   kPopupFields[i]));
                                   return {};
                                 }
                                 case 2: {
                                   KYR_TRY_ASSIGN(popup.size, read_f32_in(field, kMinPopupSize, kMaxPopupSize, aside,
                                                                          kPopupFields[i]));
                                   return {};
                                 }
                                 case 3: {
                                   KYR_TRY_ASSIGN(popup.selector_size,
                                                  read_f32_in(field, kMinSelectorSize, kMaxSelectorSize, aside,
                                                              kPopupFields[i]));
                                   return {};
                                 }
                                 case 4: {
                                   KYR_TRY_ASSIGN(popup.show_recent, read_bool(field));
                                   return {};
                                 }
                                 case 5: {
                                   KYR_TRY_ASSIGN(popup.show_rotation, read_bool(field));
                                   return {};
                                 }
                                 default: {
                                   KYR_TRY_ASSIGN(popup.recent_sort, read_recent_sort(field));
                                   return {};
                                 }
                               }
                             }));
  return popup;
}

Result<TabletSettings> read_tablet(const Value& value, const SetAside& aside) {
  TabletSettings tablet;
  const RecordShape shape{"TabletSettings", kTabletFields, UINT64_MAX, {}};
  KYR_TRY(read_record_fields(value, Form::Parsed, shape, aside,
                             [&](std::size_t i, const Value& field) -> Status {
                               switch (i) {
                                 case 0: {
                                   // The curve is replaced as a whole or not at all: if reading
                                   // the points fails, the default curve stays.
                                   KYR_TRY_ASSIGN(tablet.pressure_curve, read_curve_points(field));
                                   return {};
                                 }
                                 case 1: {
                                   KYR_TRY_ASSIGN(tablet.eraser_switches_tool, read_bool(field));
                                   return {};
                                 }
                                 default: {
                                   // Pressure runs from 0 to 1, so a stored 1.5 becomes 1 and is
                                   // named in the losses as brought into range.
                                   KYR_TRY_ASSIGN(tablet.mouse_pressure,
                                                  read_f32_in(field, 0.0f, 1.0f, aside, kTabletFields[i]));
                                   return {};
                                 }
                               }
                             }));
  return tablet;
}

}  // namespace

Result<PopupSettings> read_popup_settings(const Value& value, ReadLosses* losses) {
  return read_popup(value, SetAside(losses));
}
Result<TabletSettings> read_tablet_settings(const Value& value, ReadLosses* losses) {
  return read_tablet(value, SetAside(losses));
}

// Parses the text into a tree, then lays each usable field over the defaults. An error comes back
// only for a syntax error or a malformed top record; other trouble goes to `losses` and the result
// is still a full Settings. A nested record that is malformed costs just that record.
Result<Settings> read_settings(std::string_view text, ReadLosses* losses) {
  Value tree;
  KYR_TRY_ASSIGN(tree, parse_notation(text));
  // Fields the text leaves out keep the values of a fresh editor.
  Settings settings = default_settings();
  // Has no prefix, so top fields are named plainly; within() derives the longer paths for options,
  // tablet and popup from it.
  const SetAside lost(losses);
  KYR_TRY(read_record_fields(tree, "Settings", kSettingsFields, lost, [&](std::size_t i, const Value& field) -> Status {
    switch (i) {
      // Both colors are packed 32-bit words read the same way. A word out of range fails instead
      // of being clamped, because the nearest number would be an unrelated color.
      case 0:
      case 1: {
        std::uint64_t word = 0;
        KYR_TRY_ASSIGN(word, read_unsigned(field, UINT32_MAX, "u32"));
        (i == 0 ? settings.primary : settings.secondary) = static_cast<std::uint32_t>(word);
        return {};
      }
      case 2: {
        KYR_TRY_ASSIGN(settings.pen_width, read_f32_in(field, kMinPenWidth, kMaxPenWidth, lost, kSettingsFields[i]));
        return {};
      }
      case 3: {
        KYR_TRY_ASSIGN(settings.antialiasing, read_bool(field));
        return {};
      }
      case 4: {
        KYR_TRY_ASSIGN(settings.alpha_blending, read_bool(field));
        return {};
      }
      case 5: {
        KYR_TRY_ASSIGN(settings.tolerance, read_f32_in(field, 0.0f, 1.0f, lost, kSettingsFields[i]));
        return {};
      }
      case 6: {
        KYR_TRY_ASSIGN(settings.font_family, read_string(field));
        return {};
      }
      case 7: {
        KYR_TRY_ASSIGN(settings.font_size, read_f32_in(field, kMinFontSize, kMaxFontSize, lost, kSettingsFields[i]));
        return {};
      }
      case 8: {
        // The tool is stored under its display name, which write_settings gets from
        // ToolKind::display_name. A changed display name therefore makes older entries unknown
        // here, and the tool falls back to its default.
        std::string name;
        KYR_TRY_ASSIGN(name, read_string(field));
        const auto kind = kyr_tools::ToolKind::from_display_name(name);
        if (!kind) return std::unexpected(error_at(field, fmt::format("unknown tool \"{}\"", name)));
        settings.tool = *kind;
        return {};
      }
      case 9: {
        KYR_TRY_ASSIGN(settings.tools_visible, read_bool(field));
        return {};
      }
      case 10: {
        KYR_TRY_ASSIGN(settings.inspector_visible, read_bool(field));
        return {};
      }
      case 11: {
        KYR_TRY_ASSIGN(settings.show_grid, read_bool(field));
        return {};
      }
      case 12: {
        KYR_TRY_ASSIGN(settings.show_rulers, read_bool(field));
        return {};
      }
      case 13: {
        std::string name;
        KYR_TRY_ASSIGN(name, read_string(field));
        // Unlike the enumerations of the options, units are stored as a string, not as a bare
        // identifier. "Inches" gives index 1; the size of the table means not found and must be
        // caught before the cast.
        const std::size_t unit = field_index(kUnits, name);
        if (unit == kUnits.size()) return std::unexpected(error_at(field, fmt::format("unknown unit \"{}\"", name)));
        settings.units = static_cast<LengthUnit>(unit);
        return {};
      }
      case 14: {
        const std::vector<Value>* items = nullptr;
        KYR_TRY_ASSIGN(items, read_list(field, Form::Text));
        // A path is bytes, as the system gives it; one that names no file goes
        // and the rest stay, as do the entries past those the editor keeps.
        std::vector<std::filesystem::path> recent;
        // Kept apart from the number of paths dropped for length, since the two are reported
        // differently below.
        std::size_t unusable = 0;
        for (const Value& item : *items) {
          // An item that is not a string fails the whole list, so the default list stays. A string
          // that is no usable path costs only itself.
          if (item.kind != Value::Kind::String) return std::unexpected(expected_but_found("a string", item));
          auto path = read_path(item);
          if (!path) {
            // The test comes before the length test, so an unusable path does not use up one of
            // the ten places.
            ++unusable;
          } else if (recent.size() < kMaxRecentFiles) {
            recent.emplace_back(std::move(*path));
          }
        }
        settings.recent = std::move(recent);
        // Reports the loss but still ends in success: returning an error here would discard the
        // usable paths as well.
        if (unusable > 0)
          lost.field("recent", SettingsError{fmt::format("{} entries are no usable path", unusable)});
        // Compares the usable entries only. Of 14 entries with 2 unusable, 12 are left and 2 of
        // them were dropped, so this reports; of 11 with 2 unusable, 9 are left and all were kept.
        if (items->size() - unusable > kMaxRecentFiles) lost.clamped("recent");
        return {};
      }
      case 15: {
        if (field.kind != Value::Kind::Tuple) return std::unexpected(expected_but_found("a tuple of size 2", field));
        if (field.items.size() != 2) {
          return std::unexpected(length_error(field, "a tuple of size 2", field.items.size()));
        }
        // New Image takes sides of 1 to 65,535.
        std::uint64_t width = 0;
        // Both sides are read before either is stored, so a height of the wrong type also leaves
        // the width at its default and the pair stays consistent. A stored (0, 70000) becomes 1 by
        // 65535.
        std::uint64_t height = 0;
        KYR_TRY_ASSIGN(width, read_unsigned_in(field.items[0], 1, kMaxNewImageSide, lost, "new_size"));
        KYR_TRY_ASSIGN(height, read_unsigned_in(field.items[1], 1, kMaxNewImageSide, lost, "new_size"));
        settings.new_width = static_cast<std::uint32_t>(width);
        settings.new_height = static_cast<std::uint32_t>(height);
        return {};
      }
      case 16: {
        // Replaces the options taken from the fresh Environment as one value, and only when the
        // record could be read.
        KYR_TRY_ASSIGN(settings.options, read_options(field, lost.within("options")));
        return {};
      }
      case 17: {
        KYR_TRY_ASSIGN(settings.tablet, read_tablet(field, lost.within("tablet")));
        return {};
      }
      case 18: {
        KYR_TRY_ASSIGN(settings.popup, read_popup(field, lost.within("popup")));
        return {};
      }
      case 19: {
        const std::vector<Value>* items = nullptr;
        KYR_TRY_ASSIGN(items, read_list(field, Form::Text));
        std::vector<std::uint32_t> colors;
        for (const Value& item : *items) {
          // Words past the twelfth are still read, so a bad one anywhere in the list fails the
          // field; only the storing stops at the limit.
          std::uint64_t word = 0;
          KYR_TRY_ASSIGN(word, read_unsigned(item, UINT32_MAX, "u32"));
          if (colors.size() < kMaxRecentColors) colors.push_back(static_cast<std::uint32_t>(word));
        }
        settings.recent_colors = std::move(colors);
        if (items->size() > kMaxRecentColors) lost.clamped("recent_colors");
        return {};
      }
      case 20: {
        KYR_TRY_ASSIGN(settings.shortcuts, read_shortcuts(field));
        return {};
      }
      // Index 21, grid_color. It belongs to the text form, where four bytes in list brackets are
      // refused and only a tuple passes.
      default: {
        KYR_TRY_ASSIGN(settings.grid_color, read_byte_array4(field, Form::Text));
        return {};
      }
    }
  }));
  return settings;
}

// Writes what read_settings reads, field by field and without clamping; ranges are enforced when
// reading and adopting. Each begin call must be matched by its end call before the next field
// starts. A failure to build the text comes back from finish() at the end.
Result<std::string> write_settings(const Settings& settings) {
  NotationWriter writer;
  writer.begin_record("Settings");
  write_u32_field(writer, "primary", settings.primary);
  write_u32_field(writer, "secondary", settings.secondary);
  write_f32_field(writer, "pen_width", settings.pen_width);
  write_bool_field(writer, "antialiasing", settings.antialiasing);
  write_bool_field(writer, "alpha_blending", settings.alpha_blending);
  write_f32_field(writer, "tolerance", settings.tolerance);
  write_string_field(writer, "font_family", settings.font_family);
  write_f32_field(writer, "font_size", settings.font_size);
  write_string_field(writer, "tool", kyr_tools::ToolKind::display_name(settings.tool));
  write_bool_field(writer, "tools_visible", settings.tools_visible);
  write_bool_field(writer, "inspector_visible", settings.inspector_visible);
  write_bool_field(writer, "show_grid", settings.show_grid);
  write_bool_field(writer, "show_rulers", settings.show_rulers);
  // The checked at() throws if the unit has no name in the table, in place of writing a wrong one.
  write_string_field(writer, "units", kUnits.at(static_cast<std::size_t>(settings.units)));
  writer.field("recent");
  writer.begin_list();
  for (const std::filesystem::path& path : settings.recent) {
    writer.element();
    // Written as bytes and not as a string, because a file name need not be valid UTF-8; read_path
    // accepts it on the same terms.
    writer.write_bytes(path.native());
  }
  writer.end_list();
  writer.field("new_size");
  // Width first, then height, as read_settings takes them by position.
  writer.begin_tuple();
  writer.element();
  writer.write_u64(settings.new_width);
  writer.element();
  writer.write_u64(settings.new_height);
  writer.end_tuple();
  write_tool_options_field(writer, settings.options);
  write_tablet_field(writer, settings.tablet);
  write_popup_field(writer, settings.popup);
  writer.field("recent_colors");
  writer.begin_list();
  for (const std::uint32_t word : settings.recent_colors) {
    writer.element();
    writer.write_u64(word);
  }
  writer.end_list();
  writer.field("shortcuts");
  writer.begin_map();
  for (const auto& [command, key] : settings.shortcuts) {
    writer.map_key_str(command);
    // A command without a key is still written, as none, so that a binding the user holds empty is
    // not lost between sessions.
    if (key) {
      writer.begin_some();
      writer.write_str(*key);
      writer.end_paren();
    } else {
      writer.write_none();
    }
  }
  writer.end_map();
  write_color4_field(writer, "grid_color", settings.grid_color);
  writer.end_record();
  // finish() is called on the writer as an rvalue, so nothing may be written after this.
  return std::move(writer).finish();
}

std::optional<Settings> load_settings(KeyValueStore& store, Notices& notices) {
  // read_settings takes a pointer that may be null, while the loader always supplies a list; the
  // lambda bridges the two. Through it the fields set aside reach the loader along with the
  // settings.
  return load_entry_setting_aside(
      store, kSettingsKey, "settings", notices,
      [](std::string_view text, ReadLosses& losses) { return read_settings(text, &losses); });
}

// The result of writing is handed on unopened, so a failed write_settings is passed to save_entry
// as an error and not as text.
bool save_settings(KeyValueStore& store, const Settings& settings) {
  return save_entry(store, kSettingsKey, write_settings(settings));
}

// Applies just the part of the settings that the Environment holds. Window visibility, units,
// recent lists, tablet, popup and shortcuts are not touched and have to be taken from `settings`
// by the caller.
void adopt_settings(Environment& environment, const Settings& settings) {
  environment.primary = kyr_core::ColorBgra::from_u32(settings.primary);
  environment.secondary = kyr_core::ColorBgra::from_u32(settings.secondary);
  // Clamped again, without a notice, since the Settings may have been built in code. Here NaN is
  // possible too and becomes a width of 1.
  environment.pen_width = clamp_or_low(settings.pen_width, kMinPenWidth, kMaxPenWidth);
  environment.tolerance = clamp_or_low(settings.tolerance, 0.0f, 1.0f);
  environment.antialiasing = settings.antialiasing;
  environment.alpha_blending = settings.alpha_blending;
  environment.font.family = settings.font_family;
  environment.font.size = clamp_or_low(settings.font_size, kMinFontSize, kMaxFontSize);
  adopt_tool_options(environment, settings.options);
}

// Keeps the first ten in their order. Taking the smaller of size and limit keeps the end iterator
// inside a shorter list; an empty list gives an empty one.
std::vector<std::filesystem::path> adopted_recent_files(const std::vector<std::filesystem::path>& stored) {
  return {stored.begin(),
          stored.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(stored.size(), kMaxRecentFiles))};
}

// Gives the first twelve different colors in stored order. It walks from the back and puts each
// color in front, so the front of the stored list ends up in front again. For 7, 8, 7, 9 the steps
// are 9; then 7, 9; then 8, 7, 9; then 7, 8, 9.
std::vector<std::uint32_t> adopted_recent_colors(const std::vector<std::uint32_t>& stored) {
  std::vector<std::uint32_t> colors;
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
    // Removing the earlier copy before inserting makes a repeated color take the place of its
    // first occurrence, and keeps repeats from using up the limit.
    std::erase(colors, *it);
    colors.insert(colors.begin(), *it);
    // Cuts at the back, where the colors that stand last in the stored list are. The list grows by
    // at most one a step, so at most one color goes each time.
    if (colors.size() > kMaxRecentColors) colors.resize(kMaxRecentColors);
  }
  return colors;
}

}  // namespace kyr_settings
