#include "ui/frame.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <set>
#include <tuple>
#include <vector>

#include "glyph_quads.hpp"
#include "pointer_input.hpp"
#include "sheet_frames.hpp"

#include "../../app/tests/fake_toolkit.hpp"
#include "app/commands/command_queue.hpp"
#include "app/shell/key_routing.hpp"
#include "app/shell/shell.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {
namespace {

// A Dear ImGui frame with no backend: a built font atlas and a display size.
struct HeadlessFrame : testing::EditorUiTest {
  void frame(std::vector<InputEvent> presses = {}) {
    ImGui::NewFrame();
    route_key_presses(shell, presses);
    per_frame_ui(shell, memory, toolkit);
    ImGui::Render();
  }
  // A frame with the pointer at (x, y) and the primary button as given.
  void pointer_frame(float x, float y, bool down) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    ImGui::GetIO().MouseDown[0] = down;
    frame();
  }
};

TEST_F(HeadlessFrame, LaysOutTabsAndTakesTheNotices) {
  shell.state.add_untitled_document(64, 48);
  shell.state.add_untitled_document(32, 32);
  shell.state.notices.push_back("Copied the file's path");
  shell.state.error_notices.push_back("The image could not be opened: gone");
  frame();
  frame();
  EXPECT_TRUE(shell.state.notices.empty());
  EXPECT_TRUE(shell.state.error_notices.empty());
  ASSERT_EQ(memory.toasts.size(), 2u);
  EXPECT_EQ(memory.toasts[1].kind, ToastKind::Error);
  EXPECT_FLOAT_EQ(shell.window_width, 1280.0f);
  // The canvas lies between the side panels and the bars.
  EXPECT_GT(shell.state.last_viewport_width, 0.0f);
  EXPECT_LE(shell.state.last_viewport_width, 1280.0f - 84.0f - 280.0f);
  EXPECT_TRUE(take_queued_commands().empty());
  // A fading notice asks for a frame later, not at once.
  EXPECT_EQ(toolkit.repaints, 0);
}

TEST_F(HeadlessFrame, CtrlQQueuesQuitAndCtrlZOnlyWithSomethingToUndo) {
  const auto press = [](std::string key, bool ctrl) { return key_input(std::move(key), {ctrl, false, false}); };
  frame({press("Z", true)});
  EXPECT_TRUE(take_queued_commands().empty());  // nothing to undo
  DocumentWindow& window = shell.state.add_untitled_document(8, 8);
  window.document.select_all(window.history);
  frame({press("Q", true), press("Z", true), press("Q", false)});
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{edit_command::Undo{}, file_command::Quit{}}));
}

TEST_F(HeadlessFrame, ANarrowWindowHidesTheInspectorAndTheCanvasWidens) {
  ImGui::GetIO().DisplaySize = ImVec2(900, 700);
  frame();
  EXPECT_FALSE(shell.state.inspector_visible);
  EXPECT_TRUE(shell.state.inspector_auto_hidden);
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_FLOAT_EQ(shell.state.last_viewport_width, 900.0f - 84.0f);
  ImGui::GetIO().DisplaySize = ImVec2(1000, 700);
  frame();
  EXPECT_TRUE(shell.state.inspector_visible);
}

TEST_F(HeadlessFrame, TheInspectorsResizeEdgeCoversOnlyItsStrip) {
  // The inspector is 280 points wide at the right of a 1280-point window; its edge is 6 points wide.
  const auto hovered_at = [&](float x) {
    pointer_frame(x, 400.0f, false);
    pointer_frame(x, 400.0f, false);
    const ImGuiWindow* window = ImGui::GetCurrentContext()->HoveredWindow;
    return std::string(window ? window->Name : "");
  };
  EXPECT_EQ(hovered_at(1000.0f), "##inspector_edge");
  for (const float x : {1004.0f, 1015.0f, 1028.0f}) EXPECT_NE(hovered_at(x), "##inspector_edge") << x;
}

// The first window whose name holds `part`: child windows are named by their parent's path.
ImGuiWindow* window_named(const char* part) {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(window->Name).find(part) != std::string_view::npos) return window;
  return nullptr;
}

// The first frame after start is the one the user sees first: its bars and
// panels start below the menu bar as in every later frame, not under it.
TEST_F(HeadlessFrame, TheFirstFramePlacesTheBarsBelowTheMenuBar) {
  frame();
  const std::array<const char*, 3> panels = {"##toolbar_row", "##tool_options_bar", "##tools_panel"};
  std::array<float, 3> first{};
  for (std::size_t i = 0; i < panels.size(); ++i) {
    ASSERT_NE(window_named(panels[i]), nullptr) << panels[i];
    first[i] = window_named(panels[i])->Pos.y;
  }
  const ImGuiWindow* menu = window_named("##MainMenuBar");
  ASSERT_NE(menu, nullptr);
  EXPECT_FLOAT_EQ(first[0], menu->Pos.y + menu->Size.y);
  frame();
  frame();
  for (std::size_t i = 0; i < panels.size(); ++i)
    EXPECT_FLOAT_EQ(first[i], window_named(panels[i])->Pos.y) << panels[i];
}

TEST_F(HeadlessFrame, TheInspectorStaysPutWhileTheHistoryGrows) {
  // A low window: the History section starts below the inspector's visible part.
  ImGui::GetIO().DisplaySize = ImVec2(1280, 640);
  install_theme();
  frame();
  DocumentWindow& window = shell.state.add_untitled_document(64, 48);
  for (int i = 0; i < 3; ++i) frame();
  ImGuiWindow* inspector = window_named("/inspector_scroll_");
  ASSERT_NE(inspector, nullptr);
  // Opening an image leaves the Colors header on top.
  EXPECT_EQ(inspector->Scroll.y, 0.0f);
  ASSERT_GT(inspector->ScrollMax.y, 0.0f);

  // The user scrolls the inspector down with the wheel over the palette.
  ImGui::GetIO().MousePos = ImVec2(1140, 300);
  ImGui::GetIO().MouseWheel = -20.0f;
  frame();
  for (int i = 0; i < 3; ++i) frame();
  const float scroll = inspector->Scroll.y, colors_top = inspector->DC.CursorStartPos.y;
  ASSERT_GT(scroll, 0.0f);

  // A point inside the Brushes header, the inspector's last row, found by hovering down the panel.
  const ImGuiID brushes = ImHashStr("Brushes", 0, ImHashStr("inspector_section", 0, inspector->ID));
  const auto hovers_brushes = [&](float y) {
    pointer_frame(1140, y, false);
    return ImGui::GetCurrentContext()->HoveredId == brushes;
  };
  float brushes_y = 0;
  for (float y = 100; y < 640 && brushes_y == 0; y += 4)
    if (hovers_brushes(y)) brushes_y = y + 8;
  ASSERT_GT(brushes_y, 0.0f);

  // 1 to 20 rows.
  for (int rows = 2; rows <= 20; ++rows) {
    window.document.invert_selection(window.history);
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(window.history.undo().size() + 1, static_cast<std::size_t>(rows));
    EXPECT_EQ(inspector->Scroll.y, scroll) << rows << " rows";
    EXPECT_EQ(inspector->DC.CursorStartPos.y, colors_top) << rows << " rows";
    EXPECT_TRUE(hovers_brushes(brushes_y)) << rows << " rows";
    // Whole rows of 26 points, 1 apart: 4 to 11 of them; the list scrolls to keep its last row in view.
    const ImGuiWindow* list = window_named("/history_scroll");
    ASSERT_NE(list, nullptr);
    const float shown = (list->Size.y + 1.0f) / 27.0f;
    EXPECT_EQ(shown, std::floor(shown)) << list->Size.y;
    EXPECT_GE(shown, 4.0f);
    EXPECT_LE(shown, 11.0f);
    if (static_cast<float>(rows) > shown) {
      EXPECT_GT(list->ScrollMax.y, 0.0f);
      EXPECT_EQ(list->Scroll.y, list->ScrollMax.y) << rows << " rows";
    }
  }
}

// While a file opens in the tab shown, the Layers and History sections say
// so in place of "No image open", on one line inside the inspector at the
// longest name a folder entry holds, in the full and the smallest window.
TEST_F(HeadlessFrame, TheInspectorSaysAnImageIsOpeningAtTheLongestNameInTheSmallestWindow) {
  install_theme();
  install_fonts();
  unsigned char* pixels = nullptr;
  int atlas_width = 0, atlas_height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
  const ImFont* body = ImGui::GetIO().Fonts->Fonts[0];
  // Colors folded: Layers and History both show in the smallest window.
  kyr_settings::flag_or_default(shell.state.window_memory, "inspector.Colors", true) = false;
  const std::string name = std::string(251, 'n') + ".png";

  // The notices' lines in the inspector, told apart by their capitals:
  // "No image open" and "Opening {name}…".
  struct Notices {
    std::size_t no_image = 0, opening = 0;
    float right = 0.0f, limit = 0.0f;
  };
  const auto notices = [&] {
    const ImGuiWindow* inspector = window_named("/inspector_scroll_");
    Notices seen;
    if (!inspector) return seen;
    std::vector<ImDrawVert> grey;
    for (const ImDrawVert& v : inspector->DrawList->VtxBuffer)
      if (v.col == palette::secondary_text) grey.push_back(v);
    seen.no_image = glyph_quads(grey, body, 'N').size();
    seen.opening = glyph_quads(grey, body, 'O').size();
    for (const ImDrawVert& v : grey) seen.right = std::max(seen.right, v.pos.x);
    seen.limit = inspector->WorkRect.Max.x;
    return seen;
  };

  for (const ImVec2 size : {ImVec2(1280, 820), ImVec2(760, 520)}) {
    SCOPED_TRACE(size.x);
    ImGui::GetIO().DisplaySize = size;
    frame();
    shell.state.inspector_visible = true;  // a narrow window hides it; the user shows it again
    for (int i = 0; i < 30; ++i) frame();
    Notices seen = notices();
    EXPECT_EQ(seen.no_image, 2u);
    EXPECT_EQ(seen.opening, 0u);

    const std::uint64_t id = shell.state.begin_opening("/pictures/" + name).id;
    for (int i = 0; i < 3; ++i) frame();
    seen = notices();
    EXPECT_EQ(seen.no_image, 0u);
    EXPECT_EQ(seen.opening, 2u);
    EXPECT_GT(seen.right, 0.0f);
    EXPECT_LE(seen.right, seen.limit) << "the name runs out of the inspector";
    shell.state.drop_opening(id);
  }
}

// In the narrowest window the program allows, the tool options bar of the
// tool with the most options runs past the right edge: the wheel scrolls it
// sideways, and every place on every control that the pointer finds in a
// window wide enough for the whole row it finds there too, the bar scrolled
// as far as it takes. For every tool the scrollbar runs below the controls.
TEST_F(HeadlessFrame, EveryToolOptionCanBeReachedInTheNarrowestWindow) {
  using kyr_tools::ToolKind;
  install_theme();
  install_fonts();
  shell.state.add_untitled_document(64, 48);
  const auto select = [&](ToolKind kind) {
    queue_command(tool_command::Select{kind});
    shell.per_frame_logic(toolkit);
    for (int i = 0; i < 3; ++i) frame();
  };
  const auto options = [] { return window_named("/tool_options_"); };

  ImGui::GetIO().DisplaySize = ImVec2(760, 520);
  ToolKind widest = ToolKind::Paintbrush;
  float widest_row = 0.0f;
  for (const auto value : ToolKind::DISPLAY_ORDER) {
    const ToolKind kind{value};
    select(kind);
    const ImGuiWindow* bar = options();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->ScrollMax.y, 0.0f) << ToolKind::display_name(kind) << ": the scrollbar covers the controls";
    if (bar->ContentSize.x > widest_row) {
      widest_row = bar->ContentSize.x;
      widest = kind;
    }
  }
  select(widest);
  ASSERT_GT(options()->ScrollMax.x, 0.0f) << "the row fits at 760 points";

  // Each (control, place along the row, height) the pointer hovers, along
  // three lines through the controls' top, middle and bottom.
  using Place = std::tuple<ImGuiID, int, int>;
  // The places are every third point of the row, wherever it is scrolled to.
  const auto hovered = [&](std::set<Place>& seen) {
    const ImGuiWindow* bar = options();
    const ImVec2 at = bar->Pos;
    const float scroll = bar->Scroll.x, width = bar->Size.x;
    for (const int y : {6, 16, 26})
      for (int x = static_cast<int>(std::ceil(scroll / 3.0f)) * 3; x < scroll + width; x += 3) {
        pointer_frame(at.x + static_cast<float>(x) - scroll, at.y + static_cast<float>(y), false);
        ASSERT_EQ(options()->Scroll.x, scroll);
        if (const ImGuiID id = ImGui::GetCurrentContext()->HoveredId) seen.emplace(id, x, y);
      }
  };
  ImGui::GetIO().DisplaySize = ImVec2(2400, 520);
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(options()->ScrollMax.x, 0.0f);
  std::set<Place> whole;
  hovered(whole);
  ASSERT_GT(whole.size(), 100u);

  ImGui::GetIO().DisplaySize = ImVec2(760, 520);
  for (int i = 0; i < 3; ++i) frame();
  std::set<Place> narrow;
  for (;;) {
    hovered(narrow);
    const ImGuiWindow* bar = options();
    if (bar->Scroll.x >= bar->ScrollMax.x) break;
    // Wheel notches over the bar until the row has moved by half the bar.
    const float from = bar->Scroll.x;
    while (options()->Scroll.x < std::min(from + bar->Size.x / 2.0f, bar->ScrollMax.x)) {
      ImGui::GetIO().MousePos = ImVec2(bar->Pos.x + 100.0f, bar->Pos.y + 16.0f);
      ImGui::GetIO().MouseWheel = -1.0f;
      frame();
      frame();
      ASSERT_GT(options()->Scroll.x, from) << "the wheel does not scroll the bar";
    }
  }
  std::vector<Place> missed;
  std::ranges::set_difference(whole, narrow, std::back_inserter(missed));
  EXPECT_TRUE(missed.empty()) << ToolKind::display_name(widest) << ": " << missed.size() << " of " << whole.size()
                              << " places cannot be reached, the first at " << std::get<1>(missed.front()) << ", "
                              << std::get<2>(missed.front());
}

TEST_F(HeadlessFrame, ClickingAToastDismissesItAndHoveringKeepsANotice) {
  shell.state.error_notices.push_back("Saving failed: disk full");
  frame();
  frame();
  ASSERT_EQ(memory.toasts.size(), 1u);
  // The newest toast sits 14 points inside the canvas area's bottom-right corner.
  const float x = 1280.0f - 280.0f - 14.0f - 20.0f, y = 820.0f - 24.0f - 14.0f - 10.0f;
  pointer_frame(x, y, false);
  pointer_frame(x, y, true);
  pointer_frame(x, y, false);
  EXPECT_TRUE(memory.toasts.empty());

  // Three seconds under the pointer, then 2.3 seconds away from it.
  shell.state.notices.push_back("Copied");
  pointer_frame(0, 0, false);
  ImGui::GetIO().DeltaTime = 0.5f;
  for (int i = 0; i < 6; ++i) pointer_frame(x, y, false);
  EXPECT_EQ(memory.toasts.size(), 1u);
  for (int i = 0; i < 4; ++i) pointer_frame(0, 0, false);
  EXPECT_EQ(memory.toasts.size(), 1u);
  pointer_frame(0, 0, false);
  EXPECT_TRUE(memory.toasts.empty());
}

struct KeyFrames : testing::SheetFrames {};

TEST_F(KeyFrames, TabTogglesThePaletteWithoutMovingTheKeyboardFocus) {
  // The window layer's code of Tab.
  constexpr int tab_key = 258;
  ImGui::GetIO().KeyMap[ImGuiKey_Tab] = tab_key;
  shell.state.add_untitled_document(64, 48);
  frame();
  // A click on the toolbar row's empty part gives its window (and the zoom field in it) the keyboard.
  click_in_frames([this] { frame(); }, ImVec2(900, 42));
  ImGui::GetIO().MousePos = ImVec2(500, 400);
  frame();
  for (const bool open : {true, false}) {
    press(tab_key, "Tab");
    frame();
    EXPECT_EQ(shell.state.popup_open, open);
    EXPECT_EQ(ImGui::GetActiveID(), 0u) << open;
    EXPECT_FALSE(ImGui::GetIO().WantTextInput) << open;
  }
}

// Frames as the window's loop runs them after one input: the input's frame
// and one more, then one more for each frame that asked for it. The count
// is capped so that a request in every frame fails the test.
struct IdleLoop : testing::SheetFrames {
  int run_until_idle() {
    int frames = 0, owed = 2;
    while (owed > 0 && frames < 120) {
      const int asked = toolkit.repaints;
      frame();
      ++frames;
      --owed;
      if (toolkit.repaints != asked) owed = std::max(owed, 1);
    }
    return frames;
  }
};

TEST_F(IdleLoop, APanelToggledByAClickSlidesAllTheWayWithoutFurtherInput) {
  frame();
  frame();
  ASSERT_EQ(memory.tools_shown, 1.0f);
  for (const bool shown : {false, true}) {
    queue_command(window_command::ToggleToolsPanel{});
    queue_command(window_command::ToggleInspector{});
    EXPECT_LT(run_until_idle(), 120) << shown;
    EXPECT_EQ(memory.tools_shown, shown ? 1.0f : 0.0f);
    EXPECT_EQ(memory.inspector_shown, shown ? 1.0f : 0.0f);
  }
}

// The sheet window's outer size.
ImVec2 sheet_size(const std::string& title) {
  const ImGuiWindow* window = ImGui::FindWindowByName(fmt::format("{}###sheet/{}", title, title).c_str());
  return window && window->Active ? window->Size : ImVec2(-1, -1);
}

TEST_F(IdleLoop, ASheetOpenedByAClickTakesItsFittedSizeWithoutFurtherInput) {
  shell.state.add_untitled_document(64, 48);
  frame();
  const std::vector<Command> openers{file_command::New{}, image_command::Resize{}, layer_command::Properties{},
                                     window_command::Preferences{}};
  for (const Command& opener : openers) {
    queue_command(opener);
    EXPECT_LT(run_until_idle(), 120);
    ASSERT_TRUE(shell.sheet);
    const std::string title = shell.sheet->title();
    SCOPED_TRACE(title);
    const ImVec2 settled = sheet_size(title);
    // What more frames make of it: nothing further changes.
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(settled.x, sheet_size(title).x);
    EXPECT_EQ(settled.y, sheet_size(title).y);
    EXPECT_EQ(ImGui::GetCurrentContext()->DimBgRatio, 1.0f);
    press(escape_key, "Escape");
    ASSERT_FALSE(shell.sheet);
    run_until_idle();
  }
}

// A window manager may leave the window any size, down to a single pixel
// and up to a large screen's: every frame lays out what fits and draws, on
// the start screen, over an image, under a sheet and with the palette and a
// toast up, and again after the window comes back to its usual size.
TEST_F(IdleLoop, EveryWindowSizeDrawsAFrame) {
  install_theme();
  install_fonts();
  shell.state.recent_files = {"/tmp/a.png", "/tmp/b.png"};
  std::vector<ImVec2> sizes{{1, 1}, {200, 50}, {1, 820}, {90, 520}, {400, 120}, {7680, 4320}};
  // Every height a user can drag the window through below the bars.
  for (int height = 1; height <= 130; ++height) sizes.emplace_back(1280.0f, static_cast<float>(height));
  const auto every_size = [&](const char* state) {
    SCOPED_TRACE(state);
    for (const ImVec2 size : sizes) {
      SCOPED_TRACE(fmt::format("{} x {}", size.x, size.y));
      ImGui::GetIO().DisplaySize = size;
      run_until_idle();
    }
    ImGui::GetIO().DisplaySize = ImVec2(1280, 820);
    run_until_idle();
  };
  every_size("the start screen");
  shell.state.add_untitled_document(64, 48);
  shell.state.error_notices.push_back("Saving failed: disk full");
  every_size("an image and a toast");
  shell.state.popup_open = true;
  every_size("the popup palette");
  shell.state.popup_open = false;
  const std::vector<Command> openers{file_command::New{},
                                     image_command::Resize{},
                                     layer_command::Properties{},
                                     window_command::Preferences{},
                                     window_command::KeyboardShortcuts{},
                                     window_command::About{},
                                     effect_command::Gallery{},
                                     effect_command::Effect{kyr_effects::EffectKind::GaussianBlur},
                                     effect_command::Adjustment{kyr_effects::AdjustmentKind::Curves}};
  for (const Command& opener : openers) {
    queue_command(opener);
    run_until_idle();
    ASSERT_TRUE(shell.sheet);
    every_size(shell.sheet->title().c_str());
    press(escape_key, "Escape");
    run_until_idle();
  }
}

// The area the frame's triangles cover, each cut to its clip rectangle (the
// part of its bounding box inside, in proportion), in points².
double covered_area() {
  double area = 0.0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawIdx* at = list->IdxBuffer.Data + cmd.IdxOffset + i;
        const ImVec2 a = list->VtxBuffer[at[0]].pos, b = list->VtxBuffer[at[1]].pos, c = list->VtxBuffer[at[2]].pos;
        const double triangle = std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
        const double x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
        const double y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
        const double box = (x1 - x0) * (y1 - y0);
        if (box <= 0.0) continue;
        const double inside = std::max(0.0, std::min<double>(x1, cmd.ClipRect.z) - std::max<double>(x0, cmd.ClipRect.x)) *
                              std::max(0.0, std::min<double>(y1, cmd.ClipRect.w) - std::max<double>(y0, cmd.ClipRect.y));
        area += triangle * inside / box;
      }
    }
  }
  return area;
}

// A renderer on the processor pays for every pixel of every fill: the
// interface covers its window about once, the canvas's surround included,
// with or without an image (whose own tiles and checkerboard come on top).
TEST_F(HeadlessFrame, TheInterfaceFillsTheWindowAboutOnce) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const double window = static_cast<double>(size.x) * size.y;
  frame();
  frame();
  EXPECT_LT(covered_area(), 1.25 * window) << "no image " << covered_area() / window;
  shell.state.add_untitled_document(4, 4);
  frame();
  frame();
  EXPECT_LT(covered_area(), 1.25 * window) << "a 4 × 4 image " << covered_area() / window;
}

}  // namespace
}  // namespace brelva::ui
