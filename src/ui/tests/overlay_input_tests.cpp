// Keys typed while a popup of the interface shows are the popup's: in whole
// headless editor frames each popup is opened with the pointer, as a user
// opens it, and then the keys that run document commands and tools are routed.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "pointer_input.hpp"
#include "sheet_frames.hpp"

#include "app/commands/command_text.hpp"
#include "app/shell/key_routing.hpp"
#include "kyr_tools/tool.hpp"

namespace brelva::ui {
namespace {

using kyr_tools::ToolKind;

// Writes down every keyboard call a tool receives.
class KeyLogTool final : public kyr_tools::Tool {
 public:
  KeyLogTool(std::vector<std::string>& calls, bool busy) : calls_(calls), busy_(busy) {}
  bool is_busy() const override { return busy_; }
  bool nudge(kyr_tools::ToolContext&, std::int32_t dx, std::int32_t dy) override {
    return note(fmt::format("nudge {} {}", dx, dy));
  }
  bool key_with_modifiers(kyr_tools::ToolContext&, kyr_tools::ToolKey key, kyr_tools::KeyModifiers) override {
    return note(fmt::format("key {}", static_cast<int>(key)));
  }
  bool insert_text(kyr_tools::ToolContext&, std::string_view text) override {
    return note(fmt::format("insert {}", text));
  }
  bool select_all(kyr_tools::ToolContext&) override { return note("select all"); }

 private:
  bool note(std::string call) {
    calls_.push_back(std::move(call));
    return true;
  }
  std::vector<std::string>& calls_;
  bool busy_;
};

// A popup as the interface names it: by its own name, or by the label of the
// combo box whose list it is, in whatever id scope it was opened.
struct PopupName {
  std::string name;
  bool combo = false;
};
PopupName combo(std::string label) { return {std::move(label), true}; }

bool is_popup(const ImGuiPopupData& popup, const PopupName& wanted) {
  const ImGuiID id = ImHashStr(wanted.name.c_str(), 0, popup.OpenParentId);
  return popup.PopupId == (wanted.combo ? ImHashStr("##ComboPopup", 0, id) : id);
}

bool popup_open(const PopupName& wanted) {
  for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack)
    if (is_popup(popup, wanted)) return true;
  return false;
}

struct PopupKeys : testing::EditorUiTest {
  std::vector<std::string> calls;

  PopupKeys() { display = ImVec2(1280, 820); }

  // The interface alone: what the clicks on the way queue is dropped, so a
  // sweep changes nothing it passes over.
  void frame() {
    ui_frame();
    take_queued_commands();
  }
  ImRect window_rect(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window ? window->Rect() : ImRect();
  }
  // Clicks with the button along the line, 4 points apart, until the popup
  // shows; any other popup that a click opens is closed again.
  bool open_along(ImVec2 from, ImVec2 to, int button, const PopupName& wanted) {
    const float length = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
    for (float t = 0.0f; t <= length; t += 4.0f) {
      const float f = length > 0.0f ? t / length : 0.0f;
      click_in_frames([this] { frame(); }, ImVec2(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f), button);
      frame();
      if (popup_open(wanted)) return true;
      if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, false);
      shell.state.popup_open = false;
    }
    return false;
  }
  bool open_in_bar(const char* bar, int button, const PopupName& wanted) {
    const ImRect r = window_rect(bar);
    return open_along(ImVec2(r.Min.x + 2, r.GetCenter().y), ImVec2(r.Max.x - 2, r.GetCenter().y), button, wanted);
  }
};

InputEvent ctrl(std::string key) { return key_input(std::move(key), {true, false, false}); }
InputEvent plain(std::string key) { return key_input(std::move(key), {}); }
InputEvent typed(std::string text) { return text_input(InputEvent::Kind::Text, std::move(text)); }

TEST_F(PopupKeys, WhilePopupShowsNoKeyRunsADocumentCommandOrReachesTheTool) {
  DocumentWindow& window = shell.state.add_untitled_document(64, 48);
  window.document.select_all(window.history);
  const auto tool = [&](ToolKind kind) {
    return [this, kind] {
      queue_command(tool_command::Select{kind});
      shell.per_frame_logic(toolkit);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::function<bool()> open;
    // While a text is edited every key and character would go to it.
    bool text_edited = false;
    // One of Dear ImGui's popups, not the palette of our own.
    bool imgui_popup = true;
  };
  const auto in_bar = [this](const char* bar, int button, PopupName wanted) {
    return [this, bar, button, wanted] { return open_in_bar(bar, button, wanted); };
  };
  const auto in_inspector = [this](PopupName wanted) {
    return [this, wanted] {
      const ImRect r = window_rect("##inspector");
      return open_along(ImVec2(r.GetCenter().x, r.Min.y + 2), ImVec2(r.GetCenter().x, r.Max.y - 2), 1, wanted);
    };
  };
  const auto palette = [this] {
    shell.state.popup_requested = true;
    frame();
    frame();
    return shell.state.popup_open;
  };
  const Case cases[] = {
      {"the brush presets", tool(ToolKind::Paintbrush), in_bar("##tool_options_bar", 0, {"brush_presets"})},
      {"the brush width list", tool(ToolKind::Paintbrush), in_bar("##tool_options_bar", 0, combo("##pen_width_menu"))},
      {"the draw mode list", tool(ToolKind::RectangleSelect), in_bar("##tool_options_bar", 0, combo("##draw_mode"))},
      {"the font list", tool(ToolKind::Text), in_bar("##tool_options_bar", 0, combo("##font_family"))},
      {"the font list over an edited text", tool(ToolKind::Text),
       in_bar("##tool_options_bar", 0, combo("##font_family")), true},
      {"the outline colour",
       [&] {
         tool(ToolKind::Text)();
         shell.state.env.font.outline = true;
       },
       in_bar("##tool_options_bar", 0, {"picker"})},
      {"the zoom list", [] {}, in_bar("##toolbar_row", 0, combo("##zoom_menu"))},
      {"a tab's menu", [] {}, in_bar("##toolbar_row", 1, {"tab_menu0"})},
      {"the status bar's zoom levels", [] {}, in_bar("##status_bar", 0, {"status_zoom"})},
      {"a layer's menu", [] {}, in_inspector({"layer_menu0"})},
      {"the File menu", [] {}, [this] { return open_along(ImVec2(4, 8), ImVec2(60, 8), 0, {"File"}); }},
      {"the popup palette", [] {}, palette, false, false},
      {"the popup palette's tag menu", [] {},
       [&] {
         if (!palette()) return false;
         // The tag button stands just outside the disc, up and left of its centre.
         const kyr_core::PointF c = shell.state.popup_center;
         const float corner = (shell.state.popup.size / 2.0f + 2.0f) / std::numbers::sqrt2_v<float>;
         click_in_frames([this] { frame(); }, ImVec2(c.x - corner, c.y - corner));
         frame();
         return popup_open({"popup_tag_menu"});
       }},
  };
  // Select All, Erase Selection, tool letters, view rotation digits, the tool's own keys, and typing.
  const std::vector<InputEvent> keys = {ctrl("A"),       plain("Delete"), plain("Backspace"), plain("B"),
                                        plain("E"),      plain("4"),      plain("0"),         plain("Enter"),
                                        plain("Escape"), plain("Left"),   typed("b")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    frame();
    frame();
    ASSERT_TRUE(c.open());
    shell.state.tool = std::make_unique<KeyLogTool>(calls, c.text_edited);
    toolkit.keyboard = keys;
    route_keyboard(shell, toolkit);
    std::vector<std::string> queued;
    for (const Command& command : take_queued_commands()) queued.push_back(command_text(command));
    EXPECT_EQ(queued, std::vector<std::string>{});
    EXPECT_EQ(calls, std::vector<std::string>{});
    calls.clear();
    // Escape closes whichever popup it was typed into.
    if (c.imgui_popup) {
      ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Escape)] = true;
      frame();
      ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Escape)] = false;
      frame();
      EXPECT_FALSE(shell.state.popup_shown);
    }
    // Closed again, and the tool made anew for the next case.
    if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, false);
    shell.state.popup_open = false;
    shell.state.tool = kyr_tools::create_tool(shell.state.tool_kind);
    frame();
    frame();
  }
  // The palette still answers its own key: Tab closes it.
  ASSERT_TRUE(palette());
  toolkit.keyboard = {plain("Tab"), plain("B")};
  route_keyboard(shell, toolkit);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{tool_command::TogglePopupPalette{}}));
}

// The Text tool's font list opens each time with an empty search in a field
// that has the keyboard, and its box takes a single click.
TEST_F(PopupKeys, TheFontListOpensWithAnEmptySearchThatTakesTheTypingAndItsBoxTicksAtOnce) {
  shell.state.add_untitled_document(64, 48);
  queue_command(tool_command::Select{ToolKind::Text});
  shell.per_frame_logic(toolkit);
  frame();
  const PopupName list = combo("##font_family");
  const auto typing = [] {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
  };
  const auto search_length = [] { return ImGui::GetCurrentContext()->InputTextState.CurLenA; };
  ASSERT_TRUE(open_in_bar("##tool_options_bar", 0, list));
  ASSERT_TRUE(typing());
  EXPECT_EQ(search_length(), 0);
  // The field, and "Use installed fonts" in the row under it.
  const ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
  ASSERT_NE(popup, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row = ImGui::GetFrameHeight();
  const ImVec2 field(popup->Pos.x + popup->Size.x / 2.0f, popup->Pos.y + style.WindowPadding.y + row / 2.0f);
  const ImVec2 box(popup->Pos.x + style.WindowPadding.x + row / 2.0f, field.y + row + style.ItemSpacing.y);
  // The box ticks with one click while the search is empty.
  const bool before = shell.state.env.installed_fonts;
  click_in_frames([this] { frame(); }, box);
  frame();
  EXPECT_NE(shell.state.env.installed_fonts, before);
  EXPECT_TRUE(popup_open(list));

  // A search typed into the field is gone when the list is closed and opened again, and the field types again.
  click_in_frames([this] { frame(); }, field);
  ASSERT_TRUE(typing());
  ImGui::GetIO().AddInputCharactersUTF8("zz");
  frame();
  EXPECT_EQ(search_length(), 2);
  click_in_frames([this] { frame(); }, ImVec2(640, 500));
  ASSERT_FALSE(popup_open(list));
  ASSERT_TRUE(open_in_bar("##tool_options_bar", 0, list));
  frame();
  EXPECT_TRUE(typing());
  EXPECT_EQ(search_length(), 0);
}

// After an overlay closed by a key the next press is the canvas's at once.
struct ClicksAfterAClose : testing::SheetFrames {
  ClicksAfterAClose() { display = ImVec2(1280, 820); }
  std::size_t steps(const DocumentWindow& window) const { return window.history.undo().size(); }
  void click_canvas() {
    const kyr_core::RectF image = shell.state.canvas.image_rect;
    click_in_frames([this] { frame(); }, ImVec2((image.left + image.right) / 2, (image.top + image.bottom) / 2));
    frame();
  }
};

TEST_F(ClicksAfterAClose, AClickRightAfterAKeyClosedASheetOrThePalettePaints) {
  DocumentWindow& window = shell.state.add_untitled_document(400, 300);
  frame();
  frame();
  ASSERT_EQ(shell.state.tool_kind, ToolKind::Paintbrush);
  const std::size_t before = steps(window);
  click_canvas();
  ASSERT_EQ(steps(window), before + 1);  // the tool paints with nothing open
  for (const int key : {escape_key, enter_key}) {
    SCOPED_TRACE(key);
    open(window_command::About{});
    const std::size_t painted = steps(window);
    press(key);
    ASSERT_FALSE(shell.sheet);
    click_canvas();
    EXPECT_EQ(steps(window), painted + 1);
  }
  // Tab opens the palette and closes it again.
  constexpr int tab_key = 258;
  press(tab_key, "Tab");
  ASSERT_TRUE(shell.state.popup_open);
  const std::size_t painted = steps(window);
  press(tab_key, "Tab");
  ASSERT_FALSE(shell.state.popup_open);
  click_canvas();
  EXPECT_EQ(steps(window), painted + 1);
}

}  // namespace
}  // namespace brelva::ui
