// The number fields of the options bar, the sheets and the inspector in
// whole headless frames of the editor: a single click without a drag starts
// typing with the field's text selected, as a double-click does.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sheet_frames.hpp"

#include "app/commands/command_queue.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/image_ops.hpp"
#include "ui/number_fields.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {
namespace {

struct NumberFields : testing::EditorUiTest {
  void SetUp() override {
    EditorUiTest::SetUp();
    install_theme();
    shell.state.add_untitled_document(64, 48);
    for (int i = 0; i < 3; ++i) ui_frame();
  }

  // The rectangle of the first window whose name holds `part`.
  static ImRect window_rect(std::string_view part) {
    for (const ImGuiWindow* window : GImGui->Windows)
      if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) return window->Rect();
    return {};
  }

  // The middle of every item the pointer hovers on a grid over `area`.
  std::map<ImGuiID, ImVec2> items_in(ImRect area, float step) {
    std::map<ImGuiID, ImRect> seen;
    for (float y = area.Min.y + step / 2; y < area.Max.y; y += step)
      for (float x = area.Min.x + step / 2; x < area.Max.x; x += step) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        ui_frame();
        if (const ImGuiID id = GImGui->HoveredId) {
          auto [at, fresh] = seen.try_emplace(id, ImRect(x, y, x, y));
          if (!fresh) at->second.Add(ImVec2(x, y));
        }
      }
    std::map<ImGuiID, ImVec2> out;
    for (const auto& [id, box] : seen) out[id] = box.GetCenter();
    return out;
  }

  // Typing goes to the field `id` now, its whole text selected.
  static bool typing_with_all_selected(ImGuiID id) {
    const ImGuiContext& g = *GImGui;
    if (g.ActiveId == 0 || (g.ActiveId != id && g.TempInputId != id)) return false;
    const ImGuiInputTextState* text = ImGui::GetInputTextState(g.ActiveId);
    if (!text || text->CurLenW == 0) return false;
    const int from = std::min(text->Stb.select_start, text->Stb.select_end);
    const int to = std::max(text->Stb.select_start, text->Stb.select_end);
    return from == 0 && to == text->CurLenW;
  }

  void leave_field() {
    ImGui::ClearActiveID();
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    ui_frame();
    ui_frame();
  }

  // The middle of the Layers section's opacity field once the layer's opacity
  // is `opacity` and the paintbrush is chosen, found by its id under the
  // pointer, as nothing on the way is clicked; none when it is not found.
  std::optional<ImVec2> layers_opacity_field(std::uint8_t opacity) {
    shell.state.active_window()->document.layers[0].properties.opacity = opacity;
    shell.state.tool_kind = kyr_tools::ToolKind::Paintbrush;
    ui_frame();
    std::optional<ImVec2> field;
    for (const auto& [id, at] : items_in(window_rect("inspector_scroll"), 6.0f))
      for (const ImGuiWindow* panel : GImGui->Windows)
        if (id == ImHashStr("##opacity", 0, panel->ID)) field = at;
    take_queued_commands();
    leave_field();
    return field;
  }

  // The frame logic and the interface, the keyboard the window's as its toolkit reports it.
  void whole_frame() {
    toolkit.captured = toolkit.text_field = ImGui::GetIO().WantTextInput;
    shell.per_frame_logic(toolkit);
    ui_frame();
  }

  void click_at(ImVec2 at, bool twice) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    ui_frame();
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
      io.MouseDown[0] = true;
      ui_frame();
      io.MouseDown[0] = false;
      ui_frame();
    }
    ui_frame();
  }

  // Ctrl+click starts typing in a drag field and a slider alike: the text
  // the field starts with, which is its value as it shows it; nothing when
  // the item at `at` is no number field.
  std::optional<std::string> shown_at(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    click_at(at, false);
    io.KeyCtrl = false;
    const ImGuiContext& g = *GImGui;
    std::optional<std::string> out;
    if (g.ActiveId != 0 && g.ActiveId == g.TempInputId)
      if (const ImGuiInputTextState* text = ImGui::GetInputTextState(g.ActiveId)) out = std::string(text->TextA.Data);
    leave_field();
    // Whatever the click opened (the presets' drop-down) closes; the sheet stays.
    ImGui::ClosePopupsExceptModals();
    ui_frame();
    return out;
  }

  // Typing `text` in place of the field's whole text, then leaving it: the value it then shows.
  std::string after_typing(ImVec2 at, const char* text) {
    // Not already typing, as a sheet starts in its first field: the click selects the whole text.
    leave_field();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    click_at(at, false);
    io.KeyCtrl = false;
    // A key a frame, as a hand types.
    for (const char* c = text; *c; ++c) {
      io.AddInputCharacter(static_cast<unsigned char>(*c));
      ui_frame();
    }
    ui_frame();
    leave_field();
    return shown_at(at).value_or("<no field>");
  }

  struct Field {
    ImGuiID id;
    ImVec2 at;
  };
  // The number fields of the window named by `window` in what `open` shows,
  // from the top, left to right; the sheet open again afterwards, as `open` left it.
  std::vector<Field> number_fields(const std::function<void(NumberFields&)>& open, const char* window) {
    open(*this);
    ui_frame();
    std::vector<Field> fields;
    for (const auto& [id, at] : items_in(window_rect(window), 6.0f)) {
      if (shown_at(at)) {
        fields.push_back({id, at});
        continue;
      }
      // What the click did (a choice of mode, a ticked box) is undone.
      shell.sheet.reset();
      ui_frame();
      open(*this);
      // Nor is the field the sheet starts with being typed into.
      leave_field();
    }
    std::ranges::sort(
        fields, [](const Field& a, const Field& b) { return a.at.y != b.at.y ? a.at.y < b.at.y : a.at.x < b.at.x; });
    return fields;
  }

  struct Found {
    // The fields a double-click turns into typing, and those of them a single click does too.
    int fields = 0;
    int single_click = 0;
  };
  // Every item in `area` tried with a double-click, then a single one.
  Found fields_in(ImRect area, float step) {
    Found out;
    for (const auto& [id, at] : items_in(area, step)) {
      click_at(at, true);
      const bool field = typing_with_all_selected(id);
      leave_field();
      if (!field) continue;
      ++out.fields;
      click_at(at, false);
      if (typing_with_all_selected(id)) ++out.single_click;
      leave_field();
    }
    take_queued_commands();
    return out;
  }
};

TEST_F(NumberFields, ASingleClickTypesIntoEveryNumberFieldWithItsTextSelected) {
  struct Case {
    const char* where;
    std::function<void(NumberFields&)> open;
    // The name part of the window holding the fields.
    const char* window;
    int fields;
    // Those of them that are sliders: a single click there sets the value.
    int sliders = 0;
  };
  const auto tool = [](kyr_tools::ToolKind kind) {
    return [kind](NumberFields& test) { test.shell.state.tool_kind = kind; };
  };
  const auto sheet = [](Command command) {
    return [command](NumberFields& test) {
      queue_command(command);
      test.shell.per_frame_logic(test.toolkit);
      for (int i = 0; i < 6; ++i) test.ui_frame();
    };
  };
  const auto text_with_outline = [](NumberFields& test) {
    test.shell.state.tool_kind = kyr_tools::ToolKind::Text;
    test.shell.state.env.font.outline = true;
  };
  // The sheets' bodies: their buttons would close them.
  const Case cases[] = {
      // Brush width, the brush's opacity and smoothing.
      {"Paintbrush options", tool(kyr_tools::ToolKind::Paintbrush), "tool_options", 3},
      // Font size and outline width.
      {"Text options", text_with_outline, "tool_options", 2},
      {"New Image sheet", sheet(file_command::New{}), "sheet_body/", 2},
      // Width, height and resolution; the percentage waits, disabled, for its choice.
      {"Resize Image sheet", sheet(image_command::Resize{}), "sheet_body/", 3},
      // The angle and zoom sliders and the pan fields.
      {"Rotate / Zoom sheet", sheet(layer_command::RotateZoom{}), "sheet_body/", 4, 2},
      // Red, green, blue, hue, saturation, brightness, alpha, the hex field and the layer's opacity.
      {"inspector", tool(kyr_tools::ToolKind::Paintbrush), "inspector_scroll", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    c.open(*this);
    ui_frame();
    const ImRect area = window_rect(c.window);
    ASSERT_GT(area.GetWidth(), 0.0f);

    const Found found = fields_in(area, 6.0f);
    EXPECT_EQ(found.fields, c.fields);
    EXPECT_EQ(found.single_click, found.fields - c.sliders);
    shell.sheet.reset();
    for (int i = 0; i < 3; ++i) ui_frame();
  }
}

// What typing does to every number field of the sheets and bars: the value
// used is the value shown, read back as the text the field starts its next
// typing with. Not a number keeps the value; out of range is clamped, never
// wrapped; the value is rounded to the places the field shows.
struct FieldRange {
  std::string low;
  std::string high;
};

TEST_F(NumberFields, TypedTextGivesTheValueShownClampedOrNone) {
  struct Case {
    const char* where;
    std::function<void(NumberFields&)> open;
    const char* window;
    // The fields from top to bottom, left to right.
    std::vector<FieldRange> fields;
  };
  const auto sheet = [](Command command) {
    return [command](NumberFields& test) {
      queue_command(command);
      test.shell.per_frame_logic(test.toolkit);
      for (int i = 0; i < 6; ++i) test.ui_frame();
    };
  };
  const FieldRange side{"1", "65535"}, percent{"0", "100"};
  const Case cases[] = {
      {"New Image sheet", sheet(file_command::New{}), "sheet_body/", {side, side}},
      // The percentage waits, disabled, for its choice.
      {"Resize Image sheet", sheet(image_command::Resize{}), "sheet_body/", {side, side, {"1", "9999"}}},
      {"Canvas Size sheet", sheet(image_command::CanvasSize{}), "sheet_body/", {side, side}},
      {"Rotate / Zoom sheet",
       sheet(layer_command::RotateZoom{}),
       "sheet_body/",
       {{"-180.0", "180.0"}, {"0.05", "16.00"}, {"-1048560", "1048560"}, {"-1048560", "1048560"}}},
      {"Paintbrush options",
       [](NumberFields& test) { test.shell.state.tool_kind = kyr_tools::ToolKind::Paintbrush; },
       "tool_options",
       {{"1", "500"}, percent, percent}},
      {"Text options",
       [](NumberFields& test) {
         test.shell.state.tool_kind = kyr_tools::ToolKind::Text;
         test.shell.state.env.font.outline = true;
       },
       "tool_options",
       {{"1.0", "1000.0"}, {"0.5", "20.0"}}},
      {"Rectangle Select options",
       [](NumberFields& test) {
         test.shell.state.tool_kind = kyr_tools::ToolKind::RectangleSelect;
         test.shell.state.env.selection_draw_mode = kyr_tools::SelectionDrawMode::fixed_size(64, 48);
       },
       "tool_options",
       {side, side}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::vector<Field> fields = number_fields(c.open, c.window);
    ASSERT_EQ(fields.size(), c.fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      SCOPED_TRACE(i);
      const ImVec2 at = fields[i].at;
      const FieldRange& range = c.fields[i];
      // A value written at the places the field shows.
      const std::size_t point = range.high.find('.');
      const int places = point == std::string::npos ? 0 : static_cast<int>(range.high.size() - point - 1);
      const auto shown = [&](double value) { return fmt::format("{:.{}f}", value, places); };
      const std::string middle = shown(12.6);
      EXPECT_EQ(after_typing(at, "12.6"), middle);
      // Not a number, as a comma or a stray letter makes it: the field keeps its value.
      EXPECT_EQ(after_typing(at, "1,5"), middle);
      EXPECT_EQ(after_typing(at, "7px7"), middle);
      EXPECT_EQ(after_typing(at, "1e9"), range.high);
      EXPECT_EQ(after_typing(at, "99999999999"), range.high);
      EXPECT_EQ(after_typing(at, "-1e9"), range.low);
      EXPECT_EQ(after_typing(at, "-5"), shown(std::max(-5.0, std::stod(range.low))));
    }
    take_queued_commands();
    shell.sheet.reset();
    for (int i = 0; i < 3; ++i) ui_frame();
  }
}

// Tab moves from the field being typed into to the next field the user can
// type in, Shift+Tab to the one before, round the sheet; where there is no
// other, Tab leaves the field with what was typed in it.
TEST_F(NumberFields, TabMovesToTheNextFieldOrLeavesTheOnlyOne) {
  constexpr int tab_key = 258;
  ImGui::GetIO().KeyMap[ImGuiKey_Tab] = tab_key;
  const auto sheet = [](Command command, std::function<void(AppShell&)> before = {}) {
    return [command, before](NumberFields& test) {
      if (before) before(test.shell);
      queue_command(command);
      test.shell.per_frame_logic(test.toolkit);
      for (int i = 0; i < 6; ++i) test.ui_frame();
    };
  };
  const auto by_percentage = [](AppShell& shell) {
    shell.canvas_size_memory = CanvasSizeMemory{.by_percentage = true};
    shell.resize_memory = ResizeMemory{.by_percentage = true};
  };
  const auto by_size = [](AppShell& shell) { shell.canvas_size_memory = CanvasSizeMemory{}; };
  struct Case {
    const char* where;
    std::function<void(NumberFields&)> open;
    std::size_t fields;
  };
  const Case cases[] = {
      {"Canvas Size by percentage", sheet(image_command::CanvasSize{}, by_percentage), 1},
      {"Canvas Size by size", sheet(image_command::CanvasSize{}, by_size), 2},
      {"Resize Image by percentage", sheet(image_command::Resize{}, by_percentage), 2},
      {"New Image sheet", sheet(file_command::New{}), 2},
      {"Rotate / Zoom sheet", sheet(layer_command::RotateZoom{}), 4},
  };
  ImGuiIO& io = ImGui::GetIO();
  const auto tab = [&](bool back) {
    io.KeyShift = back;
    io.KeysDown[tab_key] = true;
    ui_frame();
    io.KeysDown[tab_key] = false;
    io.KeyShift = false;
    ui_frame();
    ui_frame();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::vector<Field> fields = number_fields(c.open, "sheet_body/");
    ASSERT_EQ(fields.size(), c.fields);
    // A slider starts typing with a Ctrl+click.
    const auto type_in_first = [&](const char* text) {
      leave_field();
      io.KeyCtrl = true;
      click_at(fields[0].at, false);
      io.KeyCtrl = false;
      ASSERT_TRUE(typing_with_all_selected(fields[0].id));
      io.AddInputCharactersUTF8(text);
      ui_frame();
    };
    if (fields.size() == 1) {
      for (const bool back : {false, true}) {
        SCOPED_TRACE(back);
        const char* typed = back ? "160" : "150";
        type_in_first(typed);
        tab(back);
        EXPECT_EQ(ImGui::GetActiveID(), 0u);
        EXPECT_FALSE(io.WantTextInput);
        EXPECT_EQ(shown_at(fields[0].at), typed);
      }
    } else {
      type_in_first("1");
      tab(false);
      for (std::size_t i = 1; i <= fields.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(typing_with_all_selected(fields[i % fields.size()].id));
        if (i < fields.size()) tab(false);
      }
      for (std::size_t i = fields.size(); i-- > 0;) {
        tab(true);
        SCOPED_TRACE(i);
        EXPECT_TRUE(typing_with_all_selected(fields[i].id));
      }
    }
    leave_field();
    take_queued_commands();
    shell.sheet.reset();
    for (int i = 0; i < 3; ++i) ui_frame();
  }
  // A text field alone in its sheet: the layer's name, which has the keyboard as Layer Properties opens.
  queue_command(layer_command::Properties{});
  shell.per_frame_logic(toolkit);
  for (int i = 0; i < 3; ++i) ui_frame();
  ASSERT_TRUE(io.WantTextInput);
  io.AddInputCharactersUTF8("Sky");
  ui_frame();
  tab(false);
  EXPECT_EQ(ImGui::GetActiveID(), 0u);
  shell.per_frame_logic(toolkit);
  EXPECT_EQ(shell.state.active_window()->document.layers[0].properties.name, "Sky");
}

// A click on the Layers section's opacity field types into it: the digits
// typed after it set the layer's opacity, none of them runs its shortcut
// (4 turns the view left), and leaving the field records one step.
TEST_F(NumberFields, DigitsTypedAfterAClickOnTheLayersOpacityGoToTheField) {
  DocumentWindow& window = *shell.state.active_window();
  const std::optional<ImVec2> opacity = layers_opacity_field(123);
  ASSERT_TRUE(opacity);
  const std::size_t steps = window.history.undo().size();
  ImGuiIO& io = ImGui::GetIO();
  const auto frame = [this] { whole_frame(); };
  io.MousePos = *opacity;
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  frame();
  for (const char* digit : {"4", "4"}) {
    toolkit.keyboard.push_back(key_input(digit, {}));
    toolkit.keyboard.push_back(text_input(InputEvent::Kind::Text, digit));
    io.AddInputCharactersUTF8(digit);
    frame();
  }
  frame();
  EXPECT_EQ(window.document.layers[0].properties.opacity, 44);
  EXPECT_EQ(window.view.rotation, 0.0f);
  EXPECT_EQ(shell.state.tool_kind, kyr_tools::ToolKind::Paintbrush);
  // Return leaves the field: one step, which undoes to the opacity before the typing.
  toolkit.keyboard.push_back(key_input("Return", {}));
  io.KeysDown[enter_key] = true;
  frame();
  io.KeysDown[enter_key] = false;
  frame();
  frame();
  EXPECT_FALSE(io.WantTextInput);
  EXPECT_EQ(window.history.undo().size(), steps + 1);
  EXPECT_EQ(window.view.rotation, 0.0f);
  EXPECT_EQ(window.document.layers[0].properties.opacity, 44);
}

// Dragging the Layers section's opacity field queues its change: the
// interface alone leaves the document as it is, the frame logic shows each
// value at once, and the whole drag is one step that undoes to its start.
TEST_F(NumberFields, DraggingTheLayersOpacityQueuesItsChangeAsOneStep) {
  DocumentWindow& window = *shell.state.active_window();
  const auto opacity_now = [&] { return window.document.layers[0].properties.opacity; };
  const std::optional<ImVec2> opacity = layers_opacity_field(100);
  ASSERT_TRUE(opacity);
  const std::size_t steps = window.history.undo().size();
  ImGuiIO& io = ImGui::GetIO();
  const auto frame = [this] { whole_frame(); };
  io.MousePos = *opacity;
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MousePos.x += 20.0f;
  ui_frame();
  EXPECT_EQ(opacity_now(), 100);
  const std::vector<Command> queued = take_queued_commands();
  ASSERT_EQ(queued.size(), 1u);
  const auto* set = queued[0].as<layer_command::SetOpacity>();
  ASSERT_NE(set, nullptr);
  EXPECT_GT(set->opacity, 100);
  EXPECT_FALSE(set->started_from);
  std::vector<std::uint8_t> shown;
  for (int i = 0; i < 3; ++i) {
    io.MousePos.x += 10.0f;
    frame();
    frame();
    shown.push_back(opacity_now());
  }
  EXPECT_TRUE(std::ranges::is_sorted(shown) && shown.front() > 100) << fmt::format("{}", fmt::join(shown, ", "));
  EXPECT_EQ(window.history.undo().size(), steps);
  io.MouseDown[0] = false;
  frame();
  frame();
  EXPECT_EQ(opacity_now(), shown.back());
  ASSERT_EQ(window.history.undo().size(), steps + 1);
  EXPECT_EQ(window.history.undo().back().title, "Layer Opacity");
  queue_command(edit_command::Undo{});
  frame();
  EXPECT_EQ(opacity_now(), 100);
}

TEST_F(NumberFields, TheBrushWidthTakesTheUnitItShows) {
  const std::vector<Field> fields = number_fields(
      [](NumberFields& test) { test.shell.state.tool_kind = kyr_tools::ToolKind::Paintbrush; }, "tool_options");
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(after_typing(fields[0].at, "300 px"), "300");
  EXPECT_EQ(shell.state.env.pen_width, 300.0f);
}

TEST_F(NumberFields, ReturnInATypedRotateZoomFieldAppliesTheSheetWithTheTypedAngle) {
  const std::size_t steps = shell.state.active_window()->history.undo().size();
  // What the typed angle alone makes of the layer.
  kyr_doc::Document expected = shell.state.active_window()->document;
  kyr_doc::History scratch;
  ASSERT_TRUE(kyr_doc::rotate_zoom_layer(expected, scratch, 0, {0, 0, 30, 1}));
  queue_command(layer_command::RotateZoom{});
  shell.per_frame_logic(toolkit);
  for (int i = 0; i < 6; ++i) ui_frame();
  const ImRect body = window_rect("sheet_body/");
  // The angle slider: the first item of the body.
  ImVec2 angle(-1, -1);
  for (float y = body.Min.y + 1; y < body.Max.y && angle.x < 0; y += 2)
    for (float x = body.Min.x + 1; x < body.Max.x && angle.x < 0; x += 2) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      ui_frame();
      if (GImGui->HoveredId != 0) angle = ImVec2(x + 40.0f, y + 4.0f);
    }
  const auto frame = [&] {
    shell.per_frame_logic(toolkit);
    ui_frame();
  };
  const auto press_return = [&] {
    ImGui::GetIO().KeysDown[enter_key] = true;
    frame();
    ImGui::GetIO().KeysDown[enter_key] = false;
    frame();
    frame();
  };
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = true;
  click_at(angle, false);
  io.KeyCtrl = false;
  ASSERT_NE(GImGui->TempInputId, 0u);
  ASSERT_EQ(GImGui->ActiveId, GImGui->TempInputId);
  io.AddInputCharactersUTF8("30");
  frame();
  // One Return commits the typed angle and applies the sheet with it.
  press_return();
  EXPECT_EQ(GImGui->ActiveId, 0u);
  EXPECT_FALSE(shell.sheet);
  const DocumentWindow& window = *shell.state.active_window();
  ASSERT_EQ(window.history.undo().size(), steps + 1);
  EXPECT_EQ(window.history.undo().back().title, "Rotate / Zoom");
  EXPECT_TRUE(window.document.layers[0].content_surface() == expected.layers[0].content_surface());
}

// The angle a drag of 32 points gives on the Rotate / Zoom sheet's slider,
// read back from the field a Ctrl+click opens for typing; and the slider's width.
struct AngleDrag {
  float angle = 0.0f;
  float width = 0.0f;
};

TEST_F(NumberFields, TheRotateZoomAngleSliderTurnsAtAPaceAHandCanAim) {
  const auto drag = [&](bool shift) {
    queue_command(layer_command::RotateZoom{});
    shell.per_frame_logic(toolkit);
    for (int i = 0; i < 6; ++i) ui_frame();
    const ImRect body = window_rect("sheet_body/");
    ImGuiIO& io = ImGui::GetIO();
    // The first row is the angle's: the slider from the first hovered point rightwards.
    AngleDrag out;
    ImVec2 left(-1, -1), right(-1, -1);
    for (float y = body.Min.y + 1; y < body.Max.y && left.x < 0; y += 2)
      for (float x = body.Min.x + 1; x < body.Max.x; x += 1) {
        io.MousePos = ImVec2(x, y);
        ui_frame();
        if (GImGui->HoveredId == 0) continue;
        if (left.x < 0) left = io.MousePos;
        right = io.MousePos;
      }
    out.width = right.x - left.x;
    // From the middle, where the angle is 0.
    const ImVec2 middle((left.x + right.x) / 2, left.y);
    io.MousePos = middle;
    ui_frame();
    io.KeyShift = shift;
    io.MouseDown[0] = true;
    ui_frame();
    for (int step = 1; step <= 4; ++step) {
      io.MousePos = ImVec2(middle.x + 8.0f * static_cast<float>(step), middle.y);
      ui_frame();
    }
    io.MouseDown[0] = false;
    ui_frame();
    io.KeyShift = false;
    io.KeyCtrl = true;
    click_at(middle, false);
    io.KeyCtrl = false;
    if (const ImGuiInputTextState* text = ImGui::GetInputTextState(GImGui->ActiveId))
      out.angle = std::stof(std::string(text->TextA.Data));
    leave_field();
    shell.sheet.reset();
    for (int i = 0; i < 3; ++i) ui_frame();
    return out;
  };
  const AngleDrag plain = drag(false);
  // The whole range over the slider's width (less its grab), which takes the sheet's row.
  EXPECT_GT(plain.width, 240.0f);
  EXPECT_GE(plain.angle, 32.0f * 360.0f / plain.width);
  EXPECT_LE(plain.angle, 32.0f * 360.0f / (plain.width - 16.0f));
  // A tenth of that with Shift.
  const AngleDrag fine = drag(true);
  EXPECT_NEAR(fine.angle, 3.2f * 360.0f / fine.width, 0.15f);
}

// A double-click on a slider types a value, as on the drag fields: the
// value its first click set goes back, and the value typed is the one taken
// (a Lightness typed as -100 was applied as the -71 the first click set).
TEST_F(HeadlessUiTest, ADoubleClickOnASliderTypesAValueAndPutsBackWhatItsFirstClickSet) {
  double value = 0.0;
  std::vector<double> told;
  const auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 100));
    ImGui::Begin("sliders");
    ImGui::SetNextItemWidth(200.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (slide_number("##lightness", value, {-100.0, 100.0}, "%.0f")) told.push_back(value);
    ImGui::End();
    ImGui::Render();
    return at;
  };
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 at = frame();
  io.MousePos = ImVec2(at.x + 30.0f, at.y + ImGui::GetFrameHeight() / 2.0f);
  frame();
  io.MouseDown[0] = true;
  frame();
  ASSERT_LT(value, -50.0) << "a single click sets the value under it";
  io.MouseDown[0] = false;
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_EQ(value, 0.0);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 0.0) << "the value put back is told as a change";
  const ImGuiContext& g = *GImGui;
  ASSERT_NE(g.ActiveId, 0u);
  ASSERT_EQ(g.ActiveId, g.TempInputId);
  const ImGuiInputTextState* text = ImGui::GetInputTextState(g.ActiveId);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->TextA.Data), "0");
  EXPECT_EQ(std::max(text->Stb.select_start, text->Stb.select_end), text->CurLenW) << "its text selected";
  for (const char c : std::string_view("-100")) {
    io.AddInputCharacter(static_cast<unsigned char>(c));
    frame();
  }
  ImGui::ClearActiveID();
  frame();
  EXPECT_EQ(value, -100.0);
}

}  // namespace
}  // namespace brelva::ui

namespace brelva::ui {
namespace {

// While a text is edited the Text bar shows that text's own size, not the
// one new texts take, and a size typed there applies to that text alone: its
// colour and style stay, and the edit undoes as one step.
TEST_F(NumberFields, TheTextBarShowsAndSetsTheEditedTextsOwnSize) {
  DocumentWindow& window = shell.state.add_untitled_document(640, 400);
  kyr_content::TextSource source;
  source.text = "Big";
  source.size_px = 96;
  source.fill = {20, 40, 200, 255};
  source.origin = {10, 10};
  window.document.insert_layer(1,
                               kyr_doc::Layer{kyr_doc::LayerProperties{"Big"}, std::nullopt,
                                              kyr_doc::Layer::Text{source,
                                                                   kyr_content::rasterize_text(source, {}, 640, 400),
                                                                   {},
                                                                   kyr_content::text_render_key(source, {}, 640, 400),
                                                                   false}});
  window.active_layer = 1;
  shell.state.env.font.size = 30;
  shell.state.env.font.bold = true;
  switch_tool(shell.state, kyr_tools::ToolKind::Text);
  whole_frame();
  // The Text bar's size field, found under the pointer.
  const auto size_field = [&]() -> std::optional<ImVec2> {
    for (const auto& [id, at] : items_in(window_rect("tool_options"), 4.0f))
      for (const ImGuiWindow* panel : GImGui->Windows)
        if (id == ImHashStr("##font_size", 0, panel->ID)) return at;
    return std::nullopt;
  };
  std::optional<ImVec2> field = size_field();
  ASSERT_TRUE(field);
  EXPECT_EQ(shown_at(*field), "30.0");

  // A click into the text opens it, as the canvas hands it to the tool.
  apply_tool_outcome(shell.state, [](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    kyr_tools::ToolInput input;
    input.position = {40, 60};
    tool.press(context, input);
    tool.release(context, input);
  });
  ASSERT_TRUE(shell.state.tool->is_busy());
  whole_frame();
  whole_frame();
  field = size_field();
  ASSERT_TRUE(field);
  EXPECT_EQ(shown_at(*field), "96.0");
  EXPECT_FALSE(shell.state.env.font.bold);
  const auto edited = [&] { return std::get<kyr_doc::Layer::Text>(window.document.layers[1].content).source; };
  EXPECT_EQ(edited(), source);

  const std::size_t steps = window.history.undo().size();
  EXPECT_EQ(after_typing(*field, "48"), "48.0");
  whole_frame();
  whole_frame();
  kyr_content::TextSource expected = source;
  expected.size_px = 48;
  EXPECT_EQ(edited(), expected);
  commit_active_tool(shell.state);
  EXPECT_EQ(edited(), expected);
  ASSERT_EQ(window.history.undo().size(), steps + 1);
  EXPECT_EQ(window.history.undo().back().title, "Text");
  // Texts made afterwards take what the bar shows.
  EXPECT_EQ(shell.state.env.font.size, 48.0f);
}

}  // namespace
}  // namespace brelva::ui
