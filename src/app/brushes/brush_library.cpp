/*
 * Applies the Brushes section's commands to AppState, whose slots, pen width, library list and tag
 * lists it shares with the rest of the application. The brush being edited is split in two: the
 * preset sits in the slot of the working tool, its live size in `env.pen_width`. `working_brush`
 * joins them, and the save and update actions take that joined copy as input. New or changed
 * library entries go through `store_in_library`, and presets reach the slot through
 * `put_brush_in_slot`, which also sets the width. Brushes are identified by name alone, so name
 * lookup and unique naming hold the actions together.
 */
#include "app/brushes/brush_library.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "app/files/dialogs.hpp"
#include "app/state.hpp"
#include "kyr_brush/brush_import.hpp"
#include "kyr_core/log.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_io/save.hpp"
#include "kyr_settings/brushes.hpp"

namespace brelva {

namespace {

using kyr_brush::BrushPreset;
using kyr_brush::TipShape;
using kyr_tools::ToolKind;

// Exact, except that two NaNs are equal and 0 differs from −0.
bool same_number(float a, float b) {
  // NaNs can differ in their payload bits, so they are matched here before the bit patterns are
  // compared. The bit comparison is what tells 0 from −0, which `==` treats as equal.
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (a == b && a != 0.0f);
}

// Compares no pixels. `brush_presets_differ` follows it with `same_tip_objects`, which settles
// whether the images are the same objects.
bool same_image_size(const kyr_brush::TipImage& a, const kyr_brush::TipImage& b) {
  return a.width() == b.width() && a.height() == b.height();
}

// The variant, tip images by size only.
bool same_tip_shape(const TipShape& a, const TipShape& b) {
  // Once the indices match, the `std::get` calls below cannot throw, because b holds the same
  // alternative as a.
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* x = std::get_if<TipShape::Image>(&a.kind))
    return same_image_size(x->image, std::get<TipShape::Image>(b.kind).image);
  if (const auto* x = std::get_if<TipShape::Animated>(&a.kind)) {
    const auto& y = std::get<TipShape::Animated>(b.kind);
    // `std::ranges::equal` also fails when the two lists differ in length, and the order of the
    // images counts.
    return x->select == y.select && std::ranges::equal(x->images, y.images, same_image_size);
  }
  // An alternative other than Image and Animated counts as equal by its index alone.
  return true;
}

// Follows the pattern of `same_tip_shape`: equal index first, then the numbers of Smudge or
// ColorMix; another mode has nothing further compared.
bool same_mode(const kyr_brush::BrushMode& a, const kyr_brush::BrushMode& b) {
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* x = std::get_if<kyr_brush::BrushMode::Smudge>(&a.kind)) {
    const auto& y = std::get<kyr_brush::BrushMode::Smudge>(b.kind);
    return same_number(x->length, y.length) && same_number(x->rate, y.rate);
  }
  if (const auto* x = std::get_if<kyr_brush::BrushMode::ColorMix>(&a.kind)) {
    const auto& y = std::get<kyr_brush::BrushMode::ColorMix>(b.kind);
    return same_number(x->wetness, y.wetness) && same_number(x->charge, y.charge) && same_number(x->smear, y.smear);
  }
  return true;
}

bool same_dynamic(const kyr_brush::Dynamic& a, const kyr_brush::Dynamic& b) {
  return a.output == b.output && a.sensor.kind == b.sensor.kind &&
         same_number(a.sensor.fade_length, b.sensor.fade_length) &&
         std::ranges::equal(a.curve, b.curve, [](kyr_core::PointF p, kyr_core::PointF q) {
           // Curve points match by position in the list, so a curve with one extra point on the
           // same line is a different curve.
           return same_number(p.x, q.x) && same_number(p.y, q.y);
         });
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(blanks);
  // A text of blanks only ends here. Past this point a non-blank character exists, so
  // `find_last_not_of` cannot return npos. For "  Inks " first is 2 and the last is 5, giving 5 −
  // 2 + 1 = 4 characters.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

bool any_named(std::span<const BrushPreset> presets, std::string_view name) {
  return std::ranges::any_of(presets, [&](const BrushPreset& p) { return p.name == name; });
}

// Replaces the library entry of the preset's name, or appends the preset
// when the library can take it: false, with an error notice, when it cannot
// (the library is stored whole and read at every start).
bool store_in_library(AppState& state, BrushPreset preset) {
  // Replacing keeps the entry's position in the library, and with it the order of the list.
  auto found = std::ranges::find_if(state.brush_library, [&](const BrushPreset& p) { return p.name == preset.name; });
  if (found != state.brush_library.end()) {
    *found = std::move(preset);
    return true;
  }
  // Asked before the append, so a refusal leaves the library as it was. The span covers just this
  // one preset.
  if (std::optional<std::string> refusal =
          kyr_settings::brush_library_refusal(state.brush_library, std::span(&preset, 1))) {
    state.error_notices.push_back(fmt::format("\u201c{}\u201d was not added to the brush library. {}",
                                              preset.name, *refusal));
    return false;
  }
  state.brush_library.push_back(std::move(preset));
  return true;
}

}  // namespace

// Tells tips apart by identity: an image rebuilt with equal pixels in another object does not
// match. For animated tips the selection rule and the image order must match too.
bool same_tip_objects(const TipShape& a, const TipShape& b) {
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* x = std::get_if<TipShape::Image>(&a.kind))
    return x->image.shares_pixels_with(std::get<TipShape::Image>(b.kind).image);
  if (const auto* x = std::get_if<TipShape::Animated>(&a.kind)) {
    const auto& y = std::get<TipShape::Animated>(b.kind);
    return x->select == y.select &&
           std::ranges::equal(x->images, y.images, [](const auto& i, const auto& j) { return i.shares_pixels_with(j); });
  }
  return true;
}

// The numbers are the indices given to `env.brushes.slot`, so they must stay in step with the
// slots there.
std::optional<std::uint8_t> brush_slot_of_tool(ToolKind kind) {
  switch (kind) {
    case ToolKind::Paintbrush: return 0;
    case ToolKind::Eraser: return 1;
    case ToolKind::CloneStamp: return 2;
    case ToolKind::Recolor: return 3;
    case ToolKind::Smudge: return 4;
    default: return std::nullopt;
  }
}

// The result always has a slot number, and callers rely on that when they dereference
// `brush_slot_of_tool` without a check.
ToolKind brush_working_tool(ToolKind active) { return brush_slot_of_tool(active) ? active : ToolKind(ToolKind::Paintbrush); }

BrushPreset& working_brush_slot(AppState& state) {
  return state.env.brushes.slot(*brush_slot_of_tool(brush_working_tool(state.tool_kind)));
}

void put_brush_in_slot(AppState& state, const BrushPreset& preset) {
  // The slot keeps the preset's own size, and only the pen width is clamped. A preset of size 2000
  // leaves 2000 in the slot and 500 in `pen_width`, and `working_brush` reports 500.
  working_brush_slot(state) = preset;
  state.env.pen_width = std::clamp(preset.size, 1.0f, 500.0f);
}

// The pointer leads into one of the state's two lists and holds only until that list changes.
// Library entries are searched first, so one hides a built-in preset of the same name.
const BrushPreset* stored_brush_named(const AppState& state, std::string_view name) {
  for (const auto* list : {&state.brush_library, &state.builtin_brushes})
    for (const BrushPreset& p : *list)
      if (p.name == name) return &p;
  return nullptr;
}

bool brush_in_library(const AppState& state, std::string_view name) { return any_named(state.brush_library, name); }

bool brush_presets_differ(const BrushPreset& a, const BrushPreset& b) {
  // The size is left out because resizing the pen is not an edit of the brush. The airbrush values
  // are read only after both presets are known to have one or both to lack one.
  const bool same = a.name == b.name && same_tip_shape(a.tip, b.tip) && same_number(a.spacing, b.spacing) &&
                    a.continuous == b.continuous && same_number(a.hardness, b.hardness) &&
                    same_number(a.angle, b.angle) && same_number(a.roundness, b.roundness) &&
                    same_number(a.opacity, b.opacity) && same_number(a.flow, b.flow) &&
                    a.accumulate == b.accumulate && same_number(a.scatter, b.scatter) && a.count == b.count &&
                    same_number(a.color.hue, b.color.hue) && same_number(a.color.saturation, b.color.saturation) &&
                    same_number(a.color.value, b.color.value) && same_mode(a.mode, b.mode) &&
                    std::ranges::equal(a.dynamics, b.dynamics, same_dynamic) &&
                    a.airbrush.has_value() == b.airbrush.has_value() &&
                    (!a.airbrush || same_number(*a.airbrush, *b.airbrush));
  return !same || !same_tip_objects(a.tip, b.tip);
}

WorkingBrush working_brush(const AppState& state) {
  const BrushPreset& slot =
      state.env.brushes.slot(*brush_slot_of_tool(brush_working_tool(state.tool_kind)));
  // `modified` starts as true and stays so when no stored preset has the slot's name.
  WorkingBrush working{slot, brush_in_library(state, slot.name), true};
  working.preset.size = state.env.pen_width;
  if (const BrushPreset* stored = stored_brush_named(state, slot.name))
    working.modified = brush_presets_differ(working.preset, *stored);
  return working;
}

// The empty action matches no branch and changes nothing.
void apply_brush_grid_action(AppState& state, BrushGridAction action) {
  if (auto* pick = std::get_if<BrushGridAction::Pick>(&action.action)) {
    put_brush_in_slot(state, pick->preset);
  } else if (auto* toggle = std::get_if<BrushGridAction::ToggleTag>(&action.action)) {
    if (auto refused = kyr_settings::toggle_brush_tag(state.brush_tags, toggle->brush, toggle->tag))
      state.notices.push_back(std::move(*refused));
  } else if (auto* added = std::get_if<BrushGridAction::NewTag>(&action.action)) {
    const std::string tag = trimmed(added->text);
    if (tag.empty()) return;
    auto& tags = state.brush_tags.tags;
    // Toggling would remove a brush that already has the tag, so typing "Inks" a second time has
    // to stop here.
    if (auto found = tags.find(tag); found != tags.end() && std::ranges::find(found->second, added->brush) != found->second.end())
      return;
    if (auto refused = kyr_settings::toggle_brush_tag(state.brush_tags, added->brush, tag))
      state.notices.push_back(std::move(*refused));
  }
}

void brush_save_as_new(AppState& state, const BrushPreset& working) {
  BrushPreset preset = working;
  // The name is free in both lists, so `store_in_library` appends and never overwrites an entry.
  preset.name = unique_brush_name(state.brush_library, state.builtin_brushes, working.name);
  // A refused copy leaves the slot alone. So does a tool without a slot of its own: the copy is
  // stored, but the Paintbrush's slot is not replaced.
  if (store_in_library(state, preset) && brush_slot_of_tool(state.tool_kind)) put_brush_in_slot(state, preset);
}

// For a brush that exists only as a built-in preset this adds a library entry of the same name,
// which lookups then find first. A refusal has already raised its notice, so the result is not
// needed.
void brush_update(AppState& state, const BrushPreset& working) { store_in_library(state, working); }

// Restores the stored size as well, through the pen width. An unknown name changes nothing.
void brush_reset(AppState& state, std::string_view name) {
  if (const BrushPreset* stored = stored_brush_named(state, name)) put_brush_in_slot(state, BrushPreset(*stored));
}

// The name must not point into a library entry, because the erase moves and destroys entries while
// the name is still being read.
void brush_delete(AppState& state, std::string_view name) {
  std::erase_if(state.brush_library, [&](const BrushPreset& p) { return p.name == name; });
  if (stored_brush_named(state, name)) return;
  // A tag whose last brush goes stays in the map with an empty list.
  for (auto& [tag, names] : state.brush_tags.tags) std::erase(names, name);
}

void brush_rename(AppState& state, std::string_view typed) {
  BrushPreset& slot = working_brush_slot(state);
  std::string name = trimmed(typed);
  if (name.empty() || name == slot.name) return;
  // A name in use is numbered instead of refused: typing "Hard Round" beside the built-in preset
  // gives "Hard Round 2".
  if (stored_brush_named(state, name)) name = unique_brush_name(state.brush_library, state.builtin_brushes, name);
  auto entry = std::ranges::find_if(state.brush_library, [&](const BrushPreset& p) { return p.name == slot.name; });
  if (entry != state.brush_library.end()) {
    // Only the stored name changes; other edits in the slot stay unsaved and still count as
    // modified.
    entry->name = name;
    // The tags must be rewritten before the slot's name, which is still the old name being
    // searched for.
    for (auto& [tag, names] : state.brush_tags.tags) std::ranges::replace(names, slot.name, name);
    slot.name = name;
    return;
  }
  // The brush has no library entry, so the rename stores a copy at the current pen width. Tags
  // keep the old name, and a refusal leaves the slot under it.
  BrushPreset renamed = slot;
  renamed.size = state.env.pen_width;
  renamed.name = name;
  if (store_in_library(state, renamed)) put_brush_in_slot(state, renamed);
}

std::vector<const BrushPreset*> presets_in_tag(const AppState& state, std::string_view tag, std::size_t limit) {
  std::vector<const BrushPreset*> presets;
  const auto found = state.brush_tags.tags.find(tag);
  if (found == state.brush_tags.tags.end()) return presets;
  for (const std::string& name : found->second) {
    // The limit counts presets found, not names read, so names without a preset use none of it.
    if (presets.size() >= limit) break;
    if (const BrushPreset* preset = stored_brush_named(state, name)) presets.push_back(preset);
  }
  return presets;
}

FileDialogRequest brush_import_dialog(const std::optional<std::filesystem::path>& folder) {
  FileDialogRequest request;
  // All extensions share one filter, so a single choice in the dialog shows every kind of brush
  // file.
  request.filters.push_back({"Brushes (GIMP, Krita, Brelva)", {"gbr", "gih", "vbr", "kpp", "json"}});
  request.folder = folder;
  return request;
}

FileDialogRequest brush_export_dialog(std::string_view preset_name) {
  FileDialogRequest request;
  request.filters.push_back({"Brelva brush", {"json"}});
  // No folder is set, so the request carries only the proposed file name.
  request.file_name = kyr_brush::brush_export_file_name(preset_name);
  return request;
}

std::expected<void, std::string> write_brush_preset_file(const BrushPreset& preset,
                                                         const std::filesystem::path& target) {
  const std::string text = kyr_brush::brush_preset_to_json(preset);
  // The span only views `text`, which therefore has to live until the write returns.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = kyr_io::write_file_atomically(bytes, target);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

std::string unique_brush_name(std::span<const kyr_brush::BrushPreset> library,
                              std::span<const kyr_brush::BrushPreset> builtin, std::string_view wanted) {
  const auto taken = [&](std::string_view name) {
    const auto has = [&](const kyr_brush::BrushPreset& preset) { return preset.name == name; };
    return std::ranges::any_of(library, has) || std::ranges::any_of(builtin, has);
  };
  // The cast to unsigned char is needed because `std::isdigit` and `std::isspace` are undefined
  // for negative values, which bytes of UTF-8 text can be. "My brush 7" becomes "My brush " and
  // then "My brush", so copies of copies do not pile up numbers.
  std::string base(wanted);
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  while (!base.empty() && std::isspace(static_cast<unsigned char>(base.back()))) base.pop_back();
  if (base.empty()) base = "Brush";
  // The shortened name is tried first, so "Solo 2" yields "Solo" when that is free, even if "Solo
  // 2" is free as well.
  if (!taken(base)) return base;
  // Ends because the lists are finite: some number is always unused.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}", base, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace brelva
