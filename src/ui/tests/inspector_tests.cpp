#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blank_textures.hpp"
#include "headless_imgui.hpp"

#include "../../app/tests/fake_toolkit.hpp"
#include "../../app/tests/shell_frames.hpp"
#include "app/canvas/layer_thumbnails.hpp"
#include "app/commands/command_queue.hpp"
#include "app/commands/command_text.hpp"
#include "app/documents/history_rows.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "glyph_quads.hpp"
#include "kyr_core/utf8.hpp"
#include "ui/panels/history_section.hpp"
#include "ui/panels/layer_buttons.hpp"
#include "ui/panels/layers_section.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {
namespace {

using namespace layer_command;

// The inspector's sections drawn alone in a 300-point-wide panel at the
// origin; rows start at (8, 8).
struct InspectorTest : HeadlessUiTest {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  testing::FakeToolkit toolkit;
  bool history = false;
  // Drawn in place of the sections when set.
  std::function<void()> body;

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 800));
    ImGui::Begin("inspector_test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    if (body) body();
    else if (history) history_section(shell.state);
    else layers_section(shell.state, nullptr, toolkit);
    ImGui::End();
    ImGui::Render();
  }
  void pointer(ImVec2 at, bool down, int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[button] = down;
    frame();
  }
  // The frames a list that appears needs to draw its rows (from its second),
  // the glyphs they asked for added to the atlas, and a frame drawn with them.
  void frames_adding_glyphs() {
    frame();
    frame();
    EXPECT_TRUE(interface_fonts_stale());
    EXPECT_TRUE(refresh_interface_fonts(*ImGui::GetIO().Fonts));
    EXPECT_FALSE(interface_fonts_stale());
    frame();
  }
  // The vertices of the last frame's draw lists.
  static std::vector<ImDrawVert> drawn_vertices() {
    std::vector<ImDrawVert> vertices;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (const ImDrawList* list : std::span(data.CmdLists, static_cast<std::size_t>(data.CmdListsCount)))
      vertices.insert(vertices.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
    return vertices;
  }
  // Hover, press and release, each a frame.
  void click(ImVec2 at, int button = 0) {
    pointer(at, false, button);
    pointer(at, true, button);
    pointer(at, false, button);
  }

  // Raster background, a text layer with a raster mask, a vector layer with
  // a disabled vector mask (top), and thumbnails already made for them.
  DocumentWindow& three_kinds() {
    DocumentWindow& window = shell.state.add_untitled_document(64, 48);
    kyr_doc::Layer text = window.document.layers[0];
    text.properties.name = "Caption";
    text.content = kyr_doc::Layer::Text{{}, kyr_core::Surface(64, 48), {}, 0, true};
    text.mask = kyr_doc::LayerMask::from_bytes(64, 48, std::vector<std::uint8_t>(64 * 48, 255));
    window.document.insert_layer(1, text);
    kyr_doc::Layer shapes = window.document.layers[0];
    shapes.properties.name = "Shapes";
    shapes.properties.visible = false;
    shapes.content = kyr_doc::Layer::Vector{{}, kyr_core::Surface(64, 48), {}, 0, false};
    shapes.mask = kyr_doc::LayerMask::vector({}, {}, 64, 48);
    shapes.mask->enabled = false;
    window.document.insert_layer(2, shapes);
    window.mark_changed(ChangeScope::whole());
    BlankTextures maker;
    testing::build_layer_thumbnails(window, -10.0, 1.0f, &maker);
    return window;
  }
  // The vertical centre of the row showing layer `layer` of `count`.
  static float row_centre(std::size_t count, std::size_t layer) {
    return 8.0f + 19.0f + 40.0f * static_cast<float>(count - 1 - layer);
  }
};

TEST_F(InspectorTest, RowsOfRasterTextAndVectorLayersWithMasks) {
  DocumentWindow& window = three_kinds();
  ASSERT_EQ(window.thumbnails.layers->mask_textures.size(), 3u);
  ASSERT_TRUE(window.thumbnails.layers->mask_textures[2]);
  frame();
  // Eye, link and the two thumbnails of each row react on their own.
  click(ImVec2(24, row_centre(3, 2)));
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{ToggleVisibility{2}}));
  click(ImVec2(87, row_centre(3, 1)));
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{SelectPart{1, LayerPart::Mask}, ToggleMaskLinked{}}));
  click(ImVec2(60, row_centre(3, 0)));
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{SelectPart{0, LayerPart::Content}}));
  ImGui::GetIO().KeyShift = true;
  ImGui::GetIO().KeyAlt = true;
  click(ImVec2(114, row_centre(3, 2)));
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{SelectPart{2, LayerPart::Mask}, ToggleMaskEnabled{}}));
  ImGui::GetIO().KeyShift = false;
  click(ImVec2(114, row_centre(3, 1)));
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{SelectPart{1, LayerPart::Mask}, ToggleShowMask{}}));
  ImGui::GetIO().KeyAlt = false;
  // The name area selects; a second click soon after also opens the properties.
  click(ImVec2(220, row_centre(3, 1)));
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{Select{1}}));
  pointer(ImVec2(220, row_centre(3, 1)), true);
  pointer(ImVec2(220, row_centre(3, 1)), false);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{Select{1}, Properties{}}));
  // A right click selects too and opens the context menu.
  frame();
  frame();
  click(ImVec2(220, row_centre(3, 0)), 1);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{Select{0}}));
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

// Renaming from a row's menu queues the name typed: the section leaves the
// layer as it is, and the command makes the rename one step. A blank or an
// unchanged name and Escape ask for nothing.
TEST_F(InspectorTest, RenamingALayerQueuesTheNameAsOneStep) {
  DocumentWindow& window = three_kinds();
  const float y = row_centre(3, 1);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_A] = ImGuiKey_A;
  // Rename from the middle row's menu, all of the name replaced by `typed`, left by `key`; what it queued.
  const auto rename = [&](const char* typed, int key) {
    for (int idle = 0; idle < 30; ++idle) pointer(ImVec2(220, y), false);
    click(ImVec2(220, y), 1);
    frame();
    EXPECT_EQ(take_queued_commands(), (std::vector<Command>{Select{1}}));
    ImGuiWindow* menu = GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    if (!menu) {
      ADD_FAILURE() << "no menu";
      return std::vector<Command>{};
    }
    click(ImVec2(menu->Pos.x + 20.0f, menu->Pos.y + ImGui::GetStyle().WindowPadding.y + 4.0f));
    // A frame that asks for the field's focus and one that gives it.
    frame();
    frame();
    io.KeyCtrl = io.KeysDown[ImGuiKey_A] = true;
    frame();
    io.KeyCtrl = io.KeysDown[ImGuiKey_A] = false;
    io.AddInputCharactersUTF8(typed);
    frame();
    io.KeysDown[key] = true;
    frame();
    io.KeysDown[key] = false;
    frame();
    return take_queued_commands();
  };
  EXPECT_EQ(rename("Title", enter_key), (std::vector<Command>{Rename{1, "Title"}}));
  EXPECT_EQ(window.document.layers[1].properties.name, "Caption");
  for (const auto& [typed, key] : {std::pair{"   ", enter_key}, std::pair{"Caption", enter_key},
                                   std::pair{"Title", escape_key}})
    EXPECT_EQ(rename(typed, key), std::vector<Command>{}) << "\"" << typed << "\" and key " << key;

  const std::size_t steps = window.history.undo().size();
  for (const Rename& command : {Rename{1, "Title"}, Rename{1, "Title"}, Rename{1, " "}, Rename{7, "Title"}})
    execute_command(shell, toolkit, command);
  EXPECT_EQ(window.document.layers[1].properties.name, "Title");
  ASSERT_EQ(window.history.undo().size(), steps + 1);
  EXPECT_EQ(window.history.undo().back().title, "Layer Name");
  execute_command(shell, toolkit, edit_command::Undo{});
  EXPECT_EQ(window.document.layers[1].properties.name, "Caption");
}

TEST_F(InspectorTest, DraggingARowQueuesTheMoveToTheRowUnderThePointer) {
  struct Case {
    std::size_t from;
    float to_y;
    std::optional<Move> move;
  };
  const std::vector<Case> cases = {
      {2, 400.0f, Move{2, 0}},  // below every row: the bottom
      {2, 60.0f, Move{2, 1}},
      {0, 1.0f, Move{0, 2}},  // above the top row's bottom edge: the top
      {0, 50.0f, Move{0, 1}},
      {1, row_centre(3, 1) + 10.0f, std::nullopt},  // back over its own row
  };
  three_kinds();
  for (const Case& c : cases) {
    const float start = row_centre(3, c.from);
    // Long enough after the last press that this one is no double click.
    for (int idle = 0; idle < 30; ++idle) pointer(ImVec2(220, start), false);
    pointer(ImVec2(220, start), true);
    for (int step = 1; step <= 4; ++step)
      pointer(ImVec2(220, start + (c.to_y - start) * static_cast<float>(step) / 4.0f), true);
    pointer(ImVec2(220, c.to_y), false);
    std::vector<Command> expected{Select{c.from}};
    if (c.move) expected.push_back(*c.move);
    const std::vector<Command> queued = take_queued_commands();
    std::string texts;
    for (const Command& command : queued) texts += command_text(command) + " ";
    EXPECT_EQ(queued, expected) << c.from << " to y " << c.to_y << ": " << texts;
  }
}

// The scroll list window whose name holds `name` (a child of the test panel).
ImGuiWindow* list_window(const char* name) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).find(name) != std::string_view::npos) return w;
  return nullptr;
}

TEST_F(InspectorTest, ARowHeldAtTheListsEdgeScrollsItAndLandsAtTheEnd) {
  // 20 layers in a list 320 points high (from 8 to 328): 8 rows show.
  DocumentWindow& window = shell.state.add_untitled_document(16, 16);
  for (int i = 0; i < 19; ++i) window.document.add_layer(window.history, window.active_layer);
  struct Case {
    std::size_t from;
    float held_y;
    float scroll;  // where the list ends up
    Move move;
  };
  const Case cases[] = {
      {19, 345.0f, 20 * 40.0f - 320.0f, Move{19, 0}},  // below the bottom edge: down to the last row
      {0, 0.0f, 0.0f, Move{0, 19}},                    // above the top edge: back up to the first
  };
  frame();
  for (const Case& c : cases) {
    ImGuiWindow* list = list_window("layers_scroll");
    ASSERT_NE(list, nullptr);
    // The row dragged is the one showing at the edge it leaves.
    const float start = row_centre(20, c.from) - list->Scroll.y;
    for (int idle = 0; idle < 30; ++idle) pointer(ImVec2(220, start), false);
    pointer(ImVec2(220, start), true);
    for (int step = 1; step <= 4; ++step)
      pointer(ImVec2(220, start + (c.held_y - start) * static_cast<float>(step) / 4.0f), true);
    // Held still for two seconds.
    for (int held = 0; held < 120; ++held) pointer(ImVec2(220, c.held_y), true);
    EXPECT_NEAR(list->Scroll.y, c.scroll, 1.0f) << c.from;
    pointer(ImVec2(220, c.held_y), false);
    EXPECT_EQ(take_queued_commands(), (std::vector<Command>{Select{c.from}, c.move})) << c.from;
  }
  EXPECT_TRUE(toolkit.repaints > 0);
}

TEST_F(InspectorTest, OneLayerNeverMovesAndTheNoticeShowsWithoutAnImage) {
  frame();
  EXPECT_TRUE(take_queued_commands().empty());
  shell.state.add_untitled_document(8, 8);
  pointer(ImVec2(220, 27), false);
  pointer(ImVec2(220, 27), true);
  pointer(ImVec2(220, 300), true);
  pointer(ImVec2(220, 300), false);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{Select{0}}));
}

TEST_F(InspectorTest, ClickingAHistoryRowUndoesOrRedoesToIt) {
  history = true;
  DocumentWindow& window = shell.state.add_untitled_document(16, 16);
  for (int i = 0; i < 3; ++i) window.document.add_layer(window.history, window.active_layer);
  window.step_history(kyr_doc::StepDirection::Undo);
  window.step_history(kyr_doc::StepDirection::Undo);
  const std::vector<HistoryRow> rows = history_rows(window);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title, "New Image");
  EXPECT_FALSE(rows[1].redo);
  EXPECT_TRUE(rows[2].redo);
  EXPECT_EQ(rows[3].title, window.history.redo().front().title);

  const auto row = [](int index) { return ImVec2(150, 8.0f + 13.0f + 27.0f * static_cast<float>(index)); };
  frame();
  click(row(1));  // the current state
  EXPECT_TRUE(take_queued_commands().empty());
  click(row(3));
  const std::vector<Command> jump = take_queued_commands();
  EXPECT_EQ(jump, (std::vector<Command>{edit_command::HistoryJump{3}}));
  execute_command(shell, toolkit, jump.at(0));
  EXPECT_EQ(window.history.undo().size(), 3u);
  EXPECT_TRUE(window.history.redo().empty());
  click(row(0));
  const std::vector<Command> back = take_queued_commands();
  EXPECT_EQ(back, (std::vector<Command>{edit_command::HistoryJump{0}}));
  execute_command(shell, toolkit, back.at(0));
  EXPECT_TRUE(window.history.undo().empty());
  EXPECT_EQ(window.history.redo().size(), 3u);
  EXPECT_EQ(window.document.layers.size(), 1u);
}

TEST_F(InspectorTest, HistoryScrolledOutOfViewShowsTheCurrentRowOnceItIsBack) {
  DocumentWindow& window = shell.state.add_untitled_document(16, 16);
  // The inspector holds more above History than it shows, and is scrolled
  // to History only after the strokes.
  float inspector_scroll = 0.0f;
  body = [&] {
    if (inspector_scroll > 0.0f && ImGui::GetScrollY() != inspector_scroll) ImGui::SetScrollY(inspector_scroll);
    ImGui::Dummy(ImVec2(10.0f, 1500.0f));
    history_section(shell.state);
    ImGui::Dummy(ImVec2(10.0f, 400.0f));
  };
  frame();
  frame();
  for (int i = 0; i < 30; ++i) {
    window.document.add_layer(window.history, window.active_layer);
    frame();
  }
  inspector_scroll = 1400.0f;
  for (int i = 0; i < 4; ++i) frame();
  ImGuiWindow* list = list_window("history_scroll");
  ASSERT_NE(list, nullptr);
  ASSERT_FALSE(list->SkipItems);
  // Row 30, the current state, at the list's bottom; the inspector where it was put.
  EXPECT_FLOAT_EQ(list->Scroll.y, history_scroll_to_row(30, 0.0f, list->Size.y));
  EXPECT_GT(list->Scroll.y, 0.0f);
  EXPECT_FLOAT_EQ(ImGui::FindWindowByName("inspector_test")->Scroll.y, inspector_scroll);
  // The user's own scroll stays until the next change.
  ImGui::SetScrollY(list, 0.0f);
  frame();
  frame();
  EXPECT_EQ(list->Scroll.y, 0.0f);
  window.step_history(kyr_doc::StepDirection::Undo);
  frame();
  frame();
  EXPECT_FLOAT_EQ(list->Scroll.y, history_scroll_to_row(29, 0.0f, list->Size.y));
}

TEST_F(InspectorTest, LayerButtonsQueueOnlyWhatTheLayersAllow) {
  struct Case {
    std::size_t count, active;
    std::vector<Command> queued;
  };
  const std::vector<Case> cases = {
      {1, 0, {Add{}, Duplicate{}, Properties{}}},
      {3, 0, {Add{}, Delete{}, Duplicate{}, MoveUp{}, Properties{}}},
      {3, 2, {Add{}, Delete{}, Duplicate{}, MergeDown{}, MoveDown{}, Properties{}}},
      {3, 1, {Add{}, Delete{}, Duplicate{}, MergeDown{}, MoveUp{}, MoveDown{}, Properties{}}},
      // A full document takes no new layer.
      {1000, 999, {Delete{}, MergeDown{}, MoveDown{}, Properties{}}},
  };
  for (const Case& c : cases) {
    body = [&] { layer_buttons_row(c.count, c.active); };
    for (int button = 0; button < 7; ++button) {
      for (int idle = 0; idle < 30; ++idle) pointer(ImVec2(600, 600), false);
      click(ImVec2(8.0f + 14.0f + 28.0f * static_cast<float>(button), 20.0f));
    }
    EXPECT_EQ(take_queued_commands(), c.queued) << c.count << " layers, active " << c.active;
  }
}

// Once the history file's bound dropped steps, the first History row says
// so under the pointer; the other rows have nothing to add.
TEST_F(InspectorTest, TheFirstHistoryRowExplainsDroppedStepsUnderThePointer) {
  history = true;
  DocumentWindow& window = shell.state.add_untitled_document(16, 16);
  window.history.budget = 0;
  window.history.spill_bound = 0;  // nothing spills: only the newest step stays
  window.document.select_all(window.history);
  window.document.invert_selection(window.history);
  ASSERT_EQ(window.history.dropped(), 1u);
  const auto tooltip_shown = [] {
    return std::ranges::any_of(GImGui->Windows, [](const ImGuiWindow* shown) {
      return shown->Active && !shown->Hidden && (shown->Flags & ImGuiWindowFlags_Tooltip);
    });
  };
  const auto row = [](int index) { return ImVec2(150, 8.0f + 13.0f + 27.0f * static_cast<float>(index)); };
  frame();
  for (int index : {1, 0}) {
    pointer(row(index), false);
    pointer(row(index), false);
    EXPECT_EQ(tooltip_shown(), index == 0) << "row " << index;
  }
}

// A layer name and a History row with emoji above U+FFFF: the frame that
// first shows them asks for their glyphs, they are added to the atlas, and
// from then on each emoji draws its own glyph, not the fallback "?".
TEST_F(InspectorTest, EmojiInALayerNameAndAHistoryRowDrawTheirGlyphs) {
  install_fonts();
  DocumentWindow& window = shell.state.add_untitled_document(16, 16);
  window.document.layers[0].properties.name = "\U0001F3A8 Sky";
  window.base_title = "\U0001F305\uFE0F Dawn.png";
  const auto drawn = [&](std::string_view emoji) {
    const std::string shown = interface_text(emoji);
    const ImWchar slot = static_cast<ImWchar>(kyr_core::decode_utf8(shown, 0).cp);
    const std::vector<ImDrawVert> vertices = drawn_vertices();
    return std::pair(glyph_quads(vertices, interface_font(), slot).size(),
                     glyph_quads(vertices, interface_font(), '?').size());
  };
  for (const bool showing_history : {false, true}) {
    history = showing_history;
    frames_adding_glyphs();
    const auto [emoji, fallback] = drawn(showing_history ? "\U0001F305" : "\U0001F3A8");
    EXPECT_EQ(emoji, 1u) << (showing_history ? "History" : "Layers");
    EXPECT_EQ(fallback, 0u) << (showing_history ? "History" : "Layers");
  }
  // The glyph has ink in the atlas.
  const ImFontGlyph* glyph = interface_font()->FindGlyphNoFallback(
      static_cast<ImWchar>(kyr_core::decode_utf8(interface_text("\U0001F3A8"), 0).cp));
  ASSERT_NE(glyph, nullptr);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  int ink = 0;
  for (int y = static_cast<int>(glyph->V0 * static_cast<float>(height)); y < static_cast<int>(glyph->V1 * static_cast<float>(height)); ++y)
    for (int x = static_cast<int>(glyph->U0 * static_cast<float>(width)); x < static_cast<int>(glyph->U1 * static_cast<float>(width)); ++x)
      ink += pixels[y * width + x] > 128;
  EXPECT_GT(ink, 20);
  EXPECT_GT(glyph->X1 - glyph->X0, 8.0f);

  // More emoji at once than the atlas keeps room for: it is built anew, all of them in it.
  std::string many;
  for (char32_t cp = 0x1F300; cp < 0x1F300 + 400; ++cp) kyr_core::append_utf8(many, cp);
  const std::string shown = interface_text(many);
  int mapped = 0;
  EXPECT_TRUE(refresh_interface_fonts(*ImGui::GetIO().Fonts));
  EXPECT_FALSE(interface_fonts_stale());
  for (std::size_t i = 0; i < shown.size();) {
    const kyr_core::DecodedChar c = kyr_core::decode_utf8(shown, i);
    i += c.length;
    // Code points the emoji font lacks stay as they are.
    if (c.cp > 0xFFFF) continue;
    ++mapped;
    for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Heading, TextStyle::Monospace})
      EXPECT_NE(text_font(style)->FindGlyphNoFallback(static_cast<ImWchar>(c.cp)), nullptr) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
  EXPECT_GT(mapped, 300);
  EXPECT_NE(interface_font()->FindGlyphNoFallback(static_cast<ImWchar>(kyr_core::decode_utf8(interface_text("\U0001F3A8"), 0).cp)), nullptr);
}

// Names in scripts outside the fonts' fixed ranges, from the embedded text
// font (Cyrillic) and from installed ones (Hebrew, Thai, Devanagari): the
// frame that first draws them asks for their glyphs, in the Layers panel and
// in a typed field alike, and once they are added each character draws its
// own glyph at every text size, never the fallback "?".
TEST_F(InspectorTest, NamesInOtherScriptsDrawTheirGlyphs) {
  install_fonts();
  DocumentWindow& window = shell.state.add_untitled_document(16, 16);
  const std::vector<std::string> names = {"Небо", "שמיים", "ฟ้า", "आकाश"};
  for (std::size_t i = 1; i < names.size(); ++i) window.document.insert_layer(i, window.document.layers[0]);
  for (std::size_t i = 0; i < names.size(); ++i) window.document.layers[i].properties.name = names[i];
  std::string field = "Ёлка שלום";
  const auto layers_and_field = [&] {
    layers_section(shell.state, nullptr, toolkit);
    char buffer[64] = {};
    field.copy(buffer, sizeof buffer - 1);
    ImGui::InputText("##name", buffer, sizeof buffer);
  };
  body = layers_and_field;
  frames_adding_glyphs();
  const std::vector<ImDrawVert> vertices = drawn_vertices();
  EXPECT_TRUE(glyph_quads(vertices, interface_font(), '?').empty());
  for (const std::string& text : {names[0], names[1], names[2], names[3], field}) {
    for (std::size_t i = 0; i < text.size();) {
      const kyr_core::DecodedChar c = kyr_core::decode_utf8(text, i);
      i += c.length;
      if (c.cp == ' ') continue;
      const auto code = static_cast<ImWchar>(c.cp);
      EXPECT_FALSE(glyph_quads(vertices, interface_font(), code).empty())
          << text << " U+" << std::hex << static_cast<std::uint32_t>(c.cp);
      for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Heading, TextStyle::Monospace})
        EXPECT_NE(text_font(style)->FindGlyphNoFallback(code), nullptr)
            << text << " U+" << std::hex << static_cast<std::uint32_t>(c.cp);
    }
  }
  // A character no installed font has is asked for once, and the fonts go on drawing their fallback for it.
  body = [] { ImGui::TextUnformatted("\uFFFF\u0378"); };
  frame();
  EXPECT_TRUE(refresh_interface_fonts(*ImGui::GetIO().Fonts));
  frame();
  EXPECT_FALSE(interface_fonts_stale());
  EXPECT_FALSE(refresh_interface_fonts(*ImGui::GetIO().Fonts));
}

}  // namespace
}  // namespace brelva::ui
