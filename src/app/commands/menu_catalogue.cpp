/*
 * Builds the menus as plain data and turns them, with the user's bindings, into one list of chords
 * and commands. build_menu_commands gives the defaults, all_shortcut_entries applies the bindings
 * to them, and resolved_shortcut_list puts the actions without a menu item in front and sorts the
 * whole. A binding is found by the command's text, never by its label or its place in a menu. No
 * catalogue is kept between calls: each call builds its own, and the overloads without a bindings
 * argument read the calling thread's copy of the user's map.
 */
#include "app/commands/menu_catalogue.hpp"

#include <algorithm>

#include "app/commands/command_text.hpp"
#include "kyr_effects/effect.hpp"

namespace brelva {

namespace {

// Ctrl is the command modifier here, so a chord that would need both gets Ctrl+Alt instead.
KeyChord cmd(std::string key, bool shift = false, bool alt = false) {
  // KeyModifiers is filled by position as ctrl, shift, alt, so cmd("V", false, true) is Ctrl+Alt+V
  // and cmd("V", true) is Ctrl+Shift+V.
  return KeyChord{KeyModifiers{true, shift, alt}, std::move(key)};
}
// The flags come in another order than in cmd: alt first, then ctrl, then shift.
// plain("Backspace", true) is therefore Alt+Backspace, and plain("Tab", false, true, true) is
// Ctrl+Shift+Tab.
KeyChord plain(std::string key, bool alt = false, bool ctrl = false, bool shift = false) {
  return KeyChord{KeyModifiers{ctrl, shift, alt}, std::move(key)};
}

// Without a chord the item has no default shortcut, but it keeps its command, whose text is what a
// binding is stored under.
MenuEntry item(std::string_view label, Command command, std::optional<KeyChord> chord = std::nullopt) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Item;
  e.label = std::string(label);
  e.command = command;
  e.chord = std::move(chord);
  return e;
}
MenuEntry separator() {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Separator;
  return e;
}
// Sets a label and neither command nor chord, so there is nothing a shortcut could be bound to.
MenuEntry disabled(std::string_view label) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Plain;
  e.label = std::string(label);
  return e;
}
MenuEntry submenu(std::string_view label, std::vector<MenuEntry> entries) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Submenu;
  e.label = std::string(label);
  e.entries = std::move(entries);
  return e;
}

using kyr_doc::FlipDirection;
using kyr_doc::MaskInit;
using kyr_doc::RotateKind;
using kyr_effects::AdjustmentKind;
using kyr_settings::LengthUnit;

// Makes one submenu for each category, in the numeric order of the categories, and lists the
// effects inside it in the numeric order of their kinds. A new effect kind appears here by itself
// once the count and its category include it.
std::vector<MenuEntry> effects_entries() {
  std::vector<MenuEntry> entries{item("Repeat Last Effect", effect_command::RepeatLast{}, cmd("F")), separator()};
  // The casts here and below need both enumerations to run from 0 without gaps up to their counts.
  for (std::size_t c = 0; c < kyr_effects::effect_category_count; ++c) {
    const auto category = static_cast<kyr_effects::EffectCategory>(c);
    std::vector<MenuEntry> items;
    for (std::size_t k = 0; k < kyr_effects::effect_kind_count; ++k) {
      const auto kind = static_cast<kyr_effects::EffectKind>(k);
      // The category is asked of each kind, so an effect lands in one submenu only; a category
      // that no kind names would still get a submenu, an empty one.
      if (kyr_effects::effect_category(kind) == category)
        items.push_back(item(kyr_effects::effect_label(kind), effect_command::Effect{kind}));
    }
    entries.push_back(submenu(kyr_effects::category_name(category), std::move(items)));
  }
  entries.push_back(separator());
  entries.push_back(item("Plugin Gallery\u2026", effect_command::Gallery{}));
  return entries;
}

// The order of this table is the order of the menu. AutoLevel and Levels share the key L and are
// told apart by Shift alone.
std::vector<MenuEntry> adjustments_entries() {
  static constexpr std::array<std::pair<AdjustmentKind, std::string_view>, 9> keys = {{
      {AdjustmentKind::AutoLevel, "L"},
      {AdjustmentKind::BlackAndWhite, "G"},
      {AdjustmentKind::BrightnessContrast, "C"},
      {AdjustmentKind::Curves, "M"},
      {AdjustmentKind::HueSaturation, "U"},
      {AdjustmentKind::InvertColors, "I"},
      {AdjustmentKind::Levels, "L"},
      {AdjustmentKind::Posterize, "P"},
      {AdjustmentKind::Sepia, "E"},
  }};
  std::vector<MenuEntry> entries;
  // The second argument of cmd is Shift, which every adjustment but Levels gets: Curves is
  // Ctrl+Shift+M, AutoLevel Ctrl+Shift+L and Levels Ctrl+L. Dropping the exception would give both
  // level commands the same chord.
  for (const auto& [kind, key] : keys)
    entries.push_back(item(kyr_effects::adjustment_label(kind), effect_command::Adjustment{kind},
                           cmd(std::string(key), kind != AdjustmentKind::Levels)));
  return entries;
}

// Ranks chords for the sort in resolved_shortcut_list: Ctrl+Shift+Tab counts 2, Ctrl+Tab 1 and Tab
// 0.
int modifier_count(const KeyChord& chord) {
  return int{chord.modifiers.alt} + int{chord.modifiers.ctrl} + int{chord.modifiers.shift};
}

// Absent: the default; present: the parsed text, and none when removed or unparsable.
std::optional<KeyChord> bound_chord(const kyr_settings::ShortcutMap& bindings, const Command& command,
                                    const std::optional<KeyChord>& fallback, bool unparsable_keeps_default) {
  // The map holds optional texts, so three cases must be kept apart: no entry means the user never
  // touched the command, an entry without text means its shortcut was removed, and an entry with
  // text is a new chord. Testing only for a text would bring removed shortcuts back.
  const auto found = bindings.find(command_text(command));
  if (found == bindings.end()) return fallback;
  if (!found->second) return std::nullopt;
  std::optional<KeyChord> parsed = parse_shortcut_text(*found->second);
  // The callers differ here: a menu item goes on showing its default when the stored text does not
  // parse, while merge_shortcut_bindings asks for no chord at all.
  if (!parsed && unparsable_keeps_default) return fallback;
  return parsed;
}

}  // namespace

std::vector<Menu> build_menu_commands() {
  using namespace file_command;
  namespace e = edit_command;
  namespace v = view_command;
  namespace i = image_command;
  namespace l = layer_command;
  namespace w = window_command;
  std::vector<Menu> menus;
  // Open Recent is created with no entries of its own.
  menus.push_back({"File",
                   {item("New\u2026", New{}, cmd("N")), item("Open\u2026", Open{}, cmd("O")),
                    submenu("Open Recent", {}), separator(), item("Close", Close{}, cmd("W")), separator(),
                    item("Save", Save{}, cmd("S")), item("Save As\u2026", SaveAs{}, cmd("S", true)), separator(),
                    disabled("Print\u2026")}});
  // Redo and Erase Selection each have a second default, Ctrl+Y and Delete, which stands in
  // extra_shortcut_actions because an item holds one chord.
  menus.push_back({"Edit",
                   {item("Undo", e::Undo{}, cmd("Z")), item("Redo", e::Redo{}, cmd("Z", true)), separator(),
                    item("Cut", e::Cut{}, cmd("X")), item("Copy", e::Copy{}, cmd("C")),
                    item("Paste", e::Paste{}, cmd("V")),
                    item("Paste into New Layer", e::PasteIntoNewLayer{}, cmd("V", true)),
                    item("Paste into New Image", e::PasteIntoNewImage{}, cmd("V", false, true)), separator(),
                    item("Erase Selection", e::EraseSelection{}, plain("Backspace")),
                    item("Fill Selection", e::FillSelection{}, plain("Backspace", true)),
                    item("Invert Selection", e::InvertSelection{}, cmd("I")),
                    item("Select All", e::SelectAll{}, cmd("A")), item("Deselect", e::Deselect{}, cmd("D"))}});
  menus.push_back({"View",
                   {item("Zoom In", v::ZoomIn{}, cmd("Equals")), item("Zoom Out", v::ZoomOut{}, cmd("Minus")),
                    item("Zoom to Window", v::ZoomToWindow{}, cmd("B")),
                    item("Zoom to Selection", v::ZoomToSelection{}, cmd("B", true)),
                    item("Actual Size", v::ActualSize{}, cmd("0")), separator(),
                    item("Rotate View Left", v::RotateLeft{}, plain("4")),
                    item("Rotate View Right", v::RotateRight{}, plain("6")),
                    item("Reset Rotation", v::ResetRotation{}, plain("5")), item("Mirror View", v::ToggleMirror{}),
                    separator(), item("Pixel Grid", v::ToggleGrid{}, cmd("Quote")),
                    item("Rulers", v::ToggleRulers{}, cmd("R", false, true)),
                    submenu("Units", {item("Pixels", v::SetUnits{LengthUnit::Pixels}),
                                      item("Inches", v::SetUnits{LengthUnit::Inches}),
                                      item("Centimeters", v::SetUnits{LengthUnit::Centimeters})})}});
  menus.push_back({"Image",
                   {item("Crop to Selection", i::CropToSelection{}, cmd("X", true)),
                    item("Resize\u2026", i::Resize{}, cmd("R")),
                    item("Canvas Size\u2026", i::CanvasSize{}, cmd("R", true)), separator(),
                    item("Flip Horizontal", i::Flip{FlipDirection::Horizontal}),
                    item("Flip Vertical", i::Flip{FlipDirection::Vertical}), separator(),
                    item("Rotate 90\u00b0 Clockwise", i::Rotate{RotateKind::Clockwise}, cmd("H", false, true)),
                    item("Rotate 90\u00b0 Counter-Clockwise", i::Rotate{RotateKind::CounterClockwise},
                         cmd("G", false, true)),
                    item("Rotate 180\u00b0", i::Rotate{RotateKind::Half}, cmd("J", false, true)), separator(),
                    item("Flatten", i::Flatten{}, cmd("F", true))}});
  // The flips here carry the same labels as those in the Image menu but are commands of another
  // group, so their texts differ and each can be bound on its own.
  menus.push_back(
      {"Layers",
       {item("Add New Layer", l::Add{}, cmd("N", true)), item("Delete Layer", l::Delete{}, cmd("Delete", true)),
        item("Duplicate Layer", l::Duplicate{}, cmd("D", true)),
        item("Merge Layer Down", l::MergeDown{}, cmd("M", false, true)),
        item("Import from File\u2026", l::ImportFromFile{}), separator(),
        item("Flip Horizontal", l::Flip{FlipDirection::Horizontal}),
        item("Flip Vertical", l::Flip{FlipDirection::Vertical}),
        item("Rotate / Zoom\u2026", l::RotateZoom{}, cmd("Z", false, true)),
        item("Layer Properties\u2026", l::Properties{}, plain("F4")), item("Rasterize Layer", l::Rasterize{}),
        separator(),
        submenu("Mask", {item("Add Mask: Reveal All", l::AddMask{MaskInit::RevealAll}),
                         item("Add Mask: Hide All", l::AddMask{MaskInit::HideAll}),
                         item("Add Mask from Selection", l::AddMask{MaskInit::FromSelection}),
                         item("Add Vector Mask", l::AddVectorMask{}), separator(),
                         item("Edit Mask / Edit Layer", l::ToggleEditPart{}, plain("Backslash")),
                         item("Show Mask", l::ToggleShowMask{}), item("Enable / Disable Mask", l::ToggleMaskEnabled{}),
                         item("Link / Unlink Mask", l::ToggleMaskLinked{}), separator(),
                         item("Selection from Mask", l::SelectionFromMask{}), item("Apply Mask", l::ApplyMask{}),
                         item("Rasterize Mask", l::RasterizeMask{}), item("Delete Mask", l::DeleteMask{})}),
        separator(), item("Move Layer Up", l::MoveUp{}, cmd("Up", false, true)),
        item("Move Layer Down", l::MoveDown{}, cmd("Down", false, true)),
        item("Select Layer Above", l::SelectAbove{}, plain("CloseBracket", true)),
        item("Select Layer Below", l::SelectBelow{}, plain("OpenBracket", true))}});
  menus.push_back({"Adjustments", adjustments_entries()});
  menus.push_back({"Effects", effects_entries()});
  // Next and previous image use Ctrl+Tab and Ctrl+Shift+Tab, while the bare Tab belongs to the
  // popup palette among the extra actions.
  menus.push_back({"Window",
                   {item("Tools", w::ToggleToolsPanel{}, plain("F5")), item("History", w::ShowHistory{}, plain("F6")),
                    item("Layers", w::ShowLayers{}, plain("F7")), item("Colors", w::ShowColors{}, plain("F8")),
                    item("Inspector", w::ToggleInspector{}, cmd("I", false, true)), separator(),
                    item("Next Image", w::NextImage{}, plain("Tab", false, true)),
                    item("Previous Image", w::PreviousImage{}, plain("Tab", false, true, true))}});
  menus.push_back({"Help", {item("Keyboard Shortcuts", w::KeyboardShortcuts{}, cmd("Slash", true))}});
  return menus;
}

// The entries with a label are actions that no menu lists. Those without one repeat a command of
// the menus, and merge_shortcut_bindings tells the two sorts apart by the label alone.
std::vector<ExtraAction> extra_shortcut_actions() {
  return {
      {tool_command::SwapColors{}, "Swap Colors", plain("X")},
      {tool_command::BrushSmaller{}, "Smaller Brush", plain("OpenBracket")},
      {tool_command::BrushLarger{}, "Larger Brush", plain("CloseBracket")},
      {tool_command::TogglePopupPalette{}, "Popup Palette", plain("Tab")},
      {tool_command::ResetColors{}, "Black and White Colors", plain("D")},
      {view_command::ZoomIn{}, std::nullopt, cmd("Plus")},
      {edit_command::EraseSelection{}, std::nullopt, plain("Delete")},
      {edit_command::Redo{}, std::nullopt, cmd("Y")},
  };
}

std::vector<ShortcutPair> merge_shortcut_bindings(const kyr_settings::ShortcutMap& bindings) {
  std::vector<ShortcutPair> pairs;
  // For an entry without a label the mere presence of a binding counts, whatever its text: once
  // Redo has an entry in the map, Ctrl+Y is gone, even if that entry only removes the shortcut.
  for (ExtraAction& action : extra_shortcut_actions()) {
    // A second default shortcut goes with the first: rebinding the command drops it.
    std::optional<KeyChord> chord = action.label ? bound_chord(bindings, action.command, action.shortcut, false)
                                                 : (bindings.contains(command_text(action.command))
                                                        ? std::nullopt
                                                        : action.shortcut);
    // An action left without a chord gets no pair, so the result can be shorter than the list of
    // extra actions.
    if (chord) pairs.emplace_back(std::move(*chord), action.command);
  }
  return pairs;
}

std::vector<ShortcutPair> collect_shortcut_entries() { return merge_shortcut_bindings(user_shortcut_map()); }

std::vector<Menu> all_shortcut_entries() { return all_shortcut_entries(user_shortcut_map()); }

// The text function and the parser are passed in, so the walk over the entries uses the same keys
// and the same chord syntax as the lookups in this namespace.
std::vector<Menu> all_shortcut_entries(const kyr_settings::ShortcutMap& bindings) {
  std::vector<Menu> menus = build_menu_commands();
  for (Menu& menu : menus)
    kyr_settings::apply_shortcut_bindings(menu.entries, bindings, command_text, parse_shortcut_text);
  return menus;
}

// Suits a catalogue built from the user's current map. The menu chords come from the catalogue and
// the extra ones from the map, so a catalogue made with other bindings would mix two states.
std::vector<ShortcutPair> resolved_shortcut_list(const std::vector<Menu>& catalogue) {
  return resolved_shortcut_list(catalogue, user_shortcut_map());
}

std::vector<ShortcutPair> resolved_shortcut_list(const std::vector<Menu>& catalogue,
                                                 const kyr_settings::ShortcutMap& bindings) {
  // The extra actions have to go in before the menus are collected, because the stable sort below
  // keeps this order among chords with equally many modifiers.
  std::vector<ShortcutPair> pairs = merge_shortcut_bindings(bindings);
  for (const Menu& menu : catalogue) kyr_settings::collect_menu_commands(menu.entries, pairs);
  // With greater as the comparison, Ctrl+Shift+Tab comes before Ctrl+Tab and that before Tab, so a
  // search that stops at the first match meets the more specific chord first. An unstable sort
  // would lose the order of equal counts.
  std::ranges::stable_sort(pairs, std::greater<>{}, [](const ShortcutPair& p) { return modifier_count(p.first); });
  return pairs;
}

std::optional<KeyChord> menu_accelerator_for(const Command& command, const std::optional<KeyChord>& fallback) {
  return bound_chord(user_shortcut_map(), command, fallback, true);
}

// Takes the default from the application menu's list and lets menu_accelerator_for apply the
// binding, so Ctrl+Q stands unless the user changed or removed it.
std::optional<KeyChord> quit_chord() {
  for (const auto& [command, fallback] : application_menu_shortcuts())
    if (command.as<file_command::Quit>()) return menu_accelerator_for(command, fallback);
  // Reached only when the application menu's list has no Quit entry; a removed shortcut has
  // already returned none from inside the loop.
  return std::nullopt;
}

}  // namespace brelva
