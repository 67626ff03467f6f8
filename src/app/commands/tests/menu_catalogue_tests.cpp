/*
 * Pins down the texts and tables that connect commands, menus and keys. A command's text is also
 * the key under which a user binding is stored, and a chord's stored text is that binding's value,
 * so both spellings have to stay stable. The menu tests flatten the catalogue into rows and
 * compare them in order. The key table tests resolve the defaults together with the UI thread's
 * binding map, which they share and therefore empty after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "app/commands/command_text.hpp"
#include "app/commands/menu_catalogue.hpp"

namespace brelva {
namespace {

using kyr_doc::FlipDirection;

// The text is the group, then the variant, then its payload in parentheses; a variant without
// payload ends at its name. Two payload values are listed with a comma, while `Move` writes named
// fields in braces. Some written names differ from the enumerators, such as "PaintBrush" for
// `Paintbrush` and "Line" for `LineCurve`; renaming an enumerator must not change them, or
// bindings stored under the old text no longer match.
TEST(CommandText, WritesEveryPayloadForm) {
  const std::vector<std::pair<Command, std::string_view>> cases = {
      {file_command::Open{}, "File(Open)"},
      {file_command::OpenRecent{0}, "File(OpenRecent(0))"},
      {edit_command::HistoryJump{4}, "Edit(HistoryJump(4))"},
      {view_command::SetUnits{kyr_settings::LengthUnit::Pixels}, "View(SetUnits(Pixels))"},
      {image_command::Rotate{kyr_doc::RotateKind::CounterClockwise}, "Image(Rotate(CounterClockwise))"},
      {layer_command::SelectPart{2, LayerPart::Mask}, "Layer(SelectPart(2, Mask))"},
      {layer_command::Move{2, 0}, "Layer(Move { from: 2, to: 0 })"},
      {layer_command::AddMask{kyr_doc::MaskInit::FromSelection}, "Layer(AddMask(FromSelection))"},
      {effect_command::Adjustment{kyr_effects::AdjustmentKind::Curves}, "Effect(Adjustment(Curves))"},
      {effect_command::Effect{kyr_effects::EffectKind::GaussianBlur}, "Effect(Effect(GaussianBlur))"},
      {effect_command::Plugin{7}, "Effect(Plugin(PluginId(7)))"},
      {window_command::SelectDocument{12}, "Window(SelectDocument(12))"},
      {tool_command::Select{kyr_tools::ToolKind{kyr_tools::ToolKind::Paintbrush}}, "Tool(Select(PaintBrush))"},
      {tool_command::Select{kyr_tools::ToolKind{kyr_tools::ToolKind::MoveSelectedPixels}}, "Tool(Select(Move))"},
      {tool_command::Select{kyr_tools::ToolKind{kyr_tools::ToolKind::LineCurve}}, "Tool(Select(Line))"},
      {tool_command::Transform{{TransformOp::Quarter{true}}}, "Tool(Transform(Quarter(Clockwise)))"},
      {tool_command::Transform{{TransformOp::SetAngle{-4550}}}, "Tool(Transform(SetAngle(-4550)))"},
      {tool_command::Transform{{TransformOp::SetAngle{-18000}}}, "Tool(Transform(SetAngle(-18000)))"},
      {view_command::SetZoomPercent{4294967295u}, "View(SetZoomPercent(4294967295))"},
      {layer_command::Flip{FlipDirection::Vertical}, "Layer(Flip(Vertical))"},
      {image_command::Flip{FlipDirection::Vertical}, "Image(Flip(Vertical))"},
      {effect_command::Adjustment{kyr_effects::AdjustmentKind::AutoLevel}, "Effect(Adjustment(AutoLevel))"},
      {effect_command::Effect{kyr_effects::EffectKind::InkSketch}, "Effect(Effect(InkSketch))"},
  };
  // The number cases include the largest 32-bit unsigned value, 4294967295, which must not come
  // out negative, and negative angles, which keep their sign.
  for (const auto& [command, text] : cases) EXPECT_EQ(command_text(command), text);
  EXPECT_NE(Command(layer_command::Flip{FlipDirection::Vertical}), Command(image_command::Flip{FlipDirection::Vertical}));
  EXPECT_NE(Command(window_command::CloseOthers{1}), Command(window_command::CloseOthers{2}));
}

TEST(ShortcutText, ReadsAndWritesTheStoredForm) {
  // The modifiers are in the order ctrl, shift, alt, so this is Ctrl and Shift without Alt.
  const KeyChord save_as{{true, true, false}, "S"};
  EXPECT_EQ(parse_shortcut_text("Cmd+Shift+S"), save_as);
  EXPECT_EQ(parse_shortcut_text("Shift+Cmd+S"), save_as);
  // Modifiers may come in any order and may repeat, and a lower-case letter becomes the upper-case
  // key name.
  EXPECT_EQ(parse_shortcut_text("Shift+Cmd+Shift+s"), save_as);
  EXPECT_EQ(format_shortcut_text(save_as), "Cmd+Shift+S");
  EXPECT_EQ(shortcut_text(save_as), "Ctrl+Shift+S");
  // The stored names of punctuation keys are never shown.
  for (const auto& [stored, shown] :
       std::vector<std::pair<std::string_view, std::string_view>>{{"Alt+CloseBracket", "Alt+]"},
                                                                  {"OpenBracket", "["},
                                                                  {"Cmd+Plus", "Ctrl++"},
                                                                  {"Cmd+Minus", "Ctrl+-"},
                                                                  {"Backslash", "\\"},
                                                                  {"Cmd+Comma", "Ctrl+,"},
                                                                  {"Cmd+Alt+Up", "Ctrl+Alt+Up"},
                                                                  {"F4", "F4"}}) {
    // The stored text goes through the parser first, so "Cmd+Plus" becomes the key "Plus" with
    // ctrl set and is then shown as "Ctrl++". The result is dereferenced directly: a text added to
    // this list has to parse.
    EXPECT_EQ(shortcut_text(*parse_shortcut_text(stored)), shown) << stored;
  }
  // A plus sign after the separator is the key itself. It is kept under the name "Plus", so
  // writing the chord back gives "Cmd+Plus" and not the text that was read.
  EXPECT_EQ(parse_shortcut_text("Cmd++"), (KeyChord{{true, false, false}, "Plus"}));
  EXPECT_EQ(format_shortcut_text(*parse_shortcut_text("Cmd++")), "Cmd+Plus");
  // Function keys run from F1 to F35; F0 and F36 are refused below.
  EXPECT_EQ(parse_shortcut_text("F35"), (KeyChord{{}, "F35"}));
  EXPECT_EQ(parse_shortcut_text("Alt+Backspace"), (KeyChord{{false, false, true}, "Backspace"}));
  // One bad part refuses the whole text: a missing key ("Cmd+"), an unknown or misspelt modifier
  // ("Shfit"), an unknown key ("Banana"). Modifier names are case-sensitive, unlike letter keys,
  // so "cmd+S" fails. "Cmd++S" fails too, because a plus sign counts as the key only at the end.
  for (std::string_view text : {"", "+", "Cmd+", "cmd+S", "Option+S", "Command+S", "Cmd+Shfit+S", "Cmd+Banana",
                                "F36", "F0", "Cmd++S", "++"}) {
    EXPECT_EQ(parse_shortcut_text(text), std::nullopt) << text;
  }
  // Texts already in the stored form survive a round trip unchanged. That form fixes the modifier
  // order as Cmd, Alt, Shift, whatever order was read.
  for (std::string_view text : {"Cmd+N", "Cmd+Alt+Shift+Up", "Alt+Backspace", "Cmd+Shift+Tab", "Cmd+Plus", "F4",
                                "X", "Cmd+Quote", "Shift+OpenBracket"})
    EXPECT_EQ(format_shortcut_text(*parse_shortcut_text(text)), text);
}

// Label path, command text and stored default of every catalogue item with a shortcut, in menu order.
void flatten(const std::vector<MenuEntry>& entries, std::string prefix,
             std::vector<std::tuple<std::string, std::string, std::string>>& out) {
  for (const MenuEntry& entry : entries) {
    // A submenu adds no row of its own; its label only extends the prefix of the rows inside it,
    // as in "Layers > Mask > Edit Mask / Edit Layer". Entries that are neither submenu nor item
    // are skipped.
    if (entry.kind == MenuEntry::Kind::Submenu) flatten(entry.entries, prefix + entry.label + " > ", out);
    // "-" marks an item without a chord. It cannot be mistaken for the minus key, whose stored
    // name is "Minus".
    if (entry.kind == MenuEntry::Kind::Item)
      out.emplace_back(prefix + entry.label, command_text(entry.command),
                       entry.chord ? format_shortcut_text(*entry.chord) : "-");
  }
}

TEST(MenuCatalogue, MenusItemsAndDefaultShortcuts) {
  const std::vector<Menu> menus = build_menu_commands();
  std::vector<std::string_view> titles;
  for (const Menu& menu : menus) titles.push_back(menu.title);
  // The order counts as well as the names: the checks further down reach menus by index.
  EXPECT_EQ(titles, (std::vector<std::string_view>{"File", "Edit", "View", "Image", "Layers", "Adjustments",
                                                     "Effects", "Window", "Help"}));
  std::vector<std::tuple<std::string, std::string, std::string>> items;
  for (const Menu& menu : menus) flatten(menu.entries, std::string(menu.title) + " > ", items);
  std::vector<std::tuple<std::string, std::string, std::string>> with_shortcut;
  for (const auto& item : items)
    if (std::get<2>(item) != "-") with_shortcut.push_back(item);
  using Row = std::tuple<std::string, std::string, std::string>;
  const std::vector<Row> expected = {
      {"File > New…", "File(New)", "Cmd+N"},
      {"File > Open…", "File(Open)", "Cmd+O"},
      {"File > Close", "File(Close)", "Cmd+W"},
      {"File > Save", "File(Save)", "Cmd+S"},
      {"File > Save As…", "File(SaveAs)", "Cmd+Shift+S"},
      {"Edit > Undo", "Edit(Undo)", "Cmd+Z"},
      {"Edit > Redo", "Edit(Redo)", "Cmd+Shift+Z"},
      {"Edit > Cut", "Edit(Cut)", "Cmd+X"},
      {"Edit > Copy", "Edit(Copy)", "Cmd+C"},
      {"Edit > Paste", "Edit(Paste)", "Cmd+V"},
      {"Edit > Paste into New Layer", "Edit(PasteIntoNewLayer)", "Cmd+Shift+V"},
      {"Edit > Paste into New Image", "Edit(PasteIntoNewImage)", "Cmd+Alt+V"},
      {"Edit > Erase Selection", "Edit(EraseSelection)", "Backspace"},
      {"Edit > Fill Selection", "Edit(FillSelection)", "Alt+Backspace"},
      {"Edit > Invert Selection", "Edit(InvertSelection)", "Cmd+I"},
      {"Edit > Select All", "Edit(SelectAll)", "Cmd+A"},
      {"Edit > Deselect", "Edit(Deselect)", "Cmd+D"},
      {"View > Zoom In", "View(ZoomIn)", "Cmd+Equals"},
      {"View > Zoom Out", "View(ZoomOut)", "Cmd+Minus"},
      {"View > Zoom to Window", "View(ZoomToWindow)", "Cmd+B"},
      {"View > Zoom to Selection", "View(ZoomToSelection)", "Cmd+Shift+B"},
      {"View > Actual Size", "View(ActualSize)", "Cmd+0"},
      {"View > Rotate View Left", "View(RotateLeft)", "4"},
      {"View > Rotate View Right", "View(RotateRight)", "6"},
      {"View > Reset Rotation", "View(ResetRotation)", "5"},
      {"View > Pixel Grid", "View(ToggleGrid)", "Cmd+Quote"},
      {"View > Rulers", "View(ToggleRulers)", "Cmd+Alt+R"},
      {"Image > Crop to Selection", "Image(CropToSelection)", "Cmd+Shift+X"},
      {"Image > Resize…", "Image(Resize)", "Cmd+R"},
      {"Image > Canvas Size…", "Image(CanvasSize)", "Cmd+Shift+R"},
      // Cmd and Ctrl are one key here: Ctrl+Alt stands in for Cmd+Ctrl.
      {"Image > Rotate 90° Clockwise", "Image(Rotate(Clockwise))", "Cmd+Alt+H"},
      {"Image > Rotate 90° Counter-Clockwise", "Image(Rotate(CounterClockwise))", "Cmd+Alt+G"},
      {"Image > Rotate 180°", "Image(Rotate(Half))", "Cmd+Alt+J"},
      {"Image > Flatten", "Image(Flatten)", "Cmd+Shift+F"},
      {"Layers > Add New Layer", "Layer(Add)", "Cmd+Shift+N"},
      {"Layers > Delete Layer", "Layer(Delete)", "Cmd+Shift+Delete"},
      {"Layers > Duplicate Layer", "Layer(Duplicate)", "Cmd+Shift+D"},
      {"Layers > Merge Layer Down", "Layer(MergeDown)", "Cmd+Alt+M"},
      {"Layers > Rotate / Zoom…", "Layer(RotateZoom)", "Cmd+Alt+Z"},
      {"Layers > Layer Properties…", "Layer(Properties)", "F4"},
      {"Layers > Mask > Edit Mask / Edit Layer", "Layer(ToggleEditPart)", "Backslash"},
      {"Layers > Move Layer Up", "Layer(MoveUp)", "Cmd+Alt+Up"},
      {"Layers > Move Layer Down", "Layer(MoveDown)", "Cmd+Alt+Down"},
      {"Layers > Select Layer Above", "Layer(SelectAbove)", "Alt+CloseBracket"},
      {"Layers > Select Layer Below", "Layer(SelectBelow)", "Alt+OpenBracket"},
      {"Adjustments > Auto-Level", "Effect(Adjustment(AutoLevel))", "Cmd+Shift+L"},
      {"Adjustments > Black and White", "Effect(Adjustment(BlackAndWhite))", "Cmd+Shift+G"},
      {"Adjustments > Brightness / Contrast…", "Effect(Adjustment(BrightnessContrast))", "Cmd+Shift+C"},
      {"Adjustments > Curves…", "Effect(Adjustment(Curves))", "Cmd+Shift+M"},
      {"Adjustments > Hue / Saturation…", "Effect(Adjustment(HueSaturation))", "Cmd+Shift+U"},
      {"Adjustments > Invert Colors", "Effect(Adjustment(InvertColors))", "Cmd+Shift+I"},
      {"Adjustments > Levels…", "Effect(Adjustment(Levels))", "Cmd+L"},
      {"Adjustments > Posterize…", "Effect(Adjustment(Posterize))", "Cmd+Shift+P"},
      {"Adjustments > Sepia", "Effect(Adjustment(Sepia))", "Cmd+Shift+E"},
      {"Effects > Repeat Last Effect", "Effect(RepeatLast)", "Cmd+F"},
      {"Window > Tools", "Window(ToggleToolsPanel)", "F5"},
      {"Window > History", "Window(ShowHistory)", "F6"},
      {"Window > Layers", "Window(ShowLayers)", "F7"},
      {"Window > Colors", "Window(ShowColors)", "F8"},
      {"Window > Inspector", "Window(ToggleInspector)", "Cmd+Alt+I"},
      {"Window > Next Image", "Window(NextImage)", "Cmd+Tab"},
      {"Window > Previous Image", "Window(PreviousImage)", "Cmd+Shift+Tab"},
      {"Help > Keyboard Shortcuts", "Window(KeyboardShortcuts)", "Cmd+Shift+Slash"},
  };
  // The comparison includes the order, so moving an item within its menu fails here just as a
  // changed chord does.
  EXPECT_EQ(with_shortcut, expected);
  // Rows without a chord are missing from the list above, so only this total of 117 notices when
  // one is added or dropped.
  EXPECT_EQ(items.size(), 63u + 22u + 32u);  // with a shortcut, without, and the effects

  // Index 6 is Effects in the title list checked above. The size is asserted before entry 10 is
  // read, so a shorter menu ends the test instead of reading past the end.
  const Menu& effects = menus[6];
  ASSERT_EQ(effects.entries.size(), 11u);
  EXPECT_EQ(effects.entries[2].label, "Artistic");
  EXPECT_EQ(effects.entries[2].entries.size(), 3u);
  EXPECT_EQ(effects.entries[10].label, "Plugin Gallery…");
  EXPECT_EQ(menus[0].entries[2].kind, MenuEntry::Kind::Submenu);
  // A submenu that is empty in the catalogue gives `flatten` nothing to list, so it has to be
  // checked directly.
  EXPECT_TRUE(menus[0].entries[2].entries.empty());
  EXPECT_EQ(menus[0].entries[9].kind, MenuEntry::Kind::Plain);
}

// The binding map outlives a test, so it is set back to empty afterwards; otherwise the overrides
// of one test would change the defaults another one expects.
struct KeyTable : ::testing::Test {
  void TearDown() override { set_user_shortcut_map({}); }
  static std::vector<std::string> table() {
    std::vector<std::string> out;
    // One line per resolved chord, in the order of the list, with the chord's stored text, a space
    // and the command text. A command with two chords gives two lines.
    for (const auto& [chord, command] : resolved_shortcut_list(all_shortcut_entries()))
      out.push_back(format_shortcut_text(chord) + " " + command_text(command));
    return out;
  }
  static long count(const std::vector<std::string>& t, std::string_view prefix) {
    // Callers end a bare chord with a space so that it matches whole: "Cmd+S" would also count
    // "Cmd+Shift+Z", and "D" would count "Delete".
    return std::ranges::count_if(t, [&](const std::string& s) { return s.starts_with(prefix); });
  }
};

TEST_F(KeyTable, DefaultsSortByModifierCountKeepingOrder) {
  const std::vector<std::string> t = table();
  // The 71 are the 63 menu chords and eight that no menu item shows: Cmd+Plus, Cmd+Y and the six
  // plain keys listed below. By modifiers they split into 30 with two, 25 with one and 16 with
  // none.
  ASSERT_EQ(t.size(), 71u);
  EXPECT_EQ(t[0], "Cmd+Shift+S File(SaveAs)");
  // The 30 chords with two modifiers fill indices 0 to 29, so the single-modifier ones start here.
  // The two outside the menus come first, then the menu order begins with Cmd+N.
  EXPECT_EQ(t[30], "Cmd+Plus View(ZoomIn)");
  EXPECT_EQ(t[31], "Cmd+Y Edit(Redo)");
  EXPECT_EQ(t[32], "Cmd+N File(New)");
  // The 25 single-modifier chords end at index 54. The keys without modifiers follow, again led by
  // those outside the menus, which take indices 55 to 60.
  const std::vector<std::string> plain(t.begin() + 55, t.begin() + 61);
  EXPECT_EQ(plain, (std::vector<std::string>{"X Tool(SwapColors)", "OpenBracket Tool(BrushSmaller)",
                                             "CloseBracket Tool(BrushLarger)", "Tab Tool(TogglePopupPalette)",
                                             "D Tool(ResetColors)", "Delete Edit(EraseSelection)"}));
}

TEST_F(KeyTable, UserBindingsOverrideRemoveAndFail) {
  // The map covers each outcome of a binding: a new chord for `Redo`, a removal for `ZoomIn`, a
  // command text that matches nothing, two chord texts that do not parse, and for `SwapColors` a
  // chord that `Cut` already has by default.
  set_user_shortcut_map({{"Edit(Redo)", "Cmd+Shift+Y"}, {"View(ZoomIn)", std::nullopt},
                         {"Edit(NoSuchCommand)", "Cmd+K"}, {"File(Save)", "Cmd+Banana"},
                         {"Tool(SwapColors)", "Cmd+X"}, {"Tool(ResetColors)", "nonsense"}});
  const std::vector<std::string> t = table();
  EXPECT_EQ(count(t, "Cmd+Shift+Y Edit(Redo)"), 1);
  EXPECT_EQ(count(t, "Cmd+Shift+Z "), 0);
  // `Redo` has two default chords, and one binding replaces both, so Cmd+Y goes along with
  // Cmd+Shift+Z. Removing the binding of `ZoomIn` likewise drops both Cmd+Plus and Cmd+Equals.
  EXPECT_EQ(count(t, "Cmd+Y "), 0);
  EXPECT_EQ(count(t, "Cmd+Plus "), 0);
  EXPECT_EQ(count(t, "Cmd+Equals "), 0);
  EXPECT_EQ(count(t, "Cmd+K "), 0);
  EXPECT_EQ(count(t, "Cmd+S "), 0);  // an unparsable text leaves no shortcut
  EXPECT_EQ(count(t, "D "), 0);
  // A chord given to two commands keeps both lines. With equal modifier counts, the entry from
  // outside the menus stays ahead of the menu's own.
  const auto swap = std::ranges::find(t, "Cmd+X Tool(SwapColors)");
  const auto cut = std::ranges::find(t, "Cmd+X Edit(Cut)");
  ASSERT_NE(swap, t.end());
  EXPECT_LT(swap, cut);

  // The menu's accelerator falls back to the default where the walks drop it.
  const KeyChord cmd_s{{true, false, false}, "S"};
  // `Save` has the unparsable "Cmd+Banana": the key table drops it, while the menu shows the
  // default passed in. An explicit removal, as for `ZoomIn`, does not fall back.
  EXPECT_EQ(menu_accelerator_for(file_command::Save{}, cmd_s), cmd_s);
  EXPECT_EQ(menu_accelerator_for(view_command::ZoomIn{}, cmd_s), std::nullopt);
  EXPECT_EQ(menu_accelerator_for(edit_command::Redo{}, cmd_s), (KeyChord{{true, true, false}, "Y"}));
  // `Cut` has no binding, so the second argument comes back as given: Cmd+S here, not the Cmd+X of
  // the catalogue.
  EXPECT_EQ(menu_accelerator_for(edit_command::Cut{}, cmd_s), cmd_s);
}

}  // namespace
}  // namespace brelva
