#include "ui/bars/status_bar.hpp"
#include "ui/bars/tool_options_bar.hpp"
#include "ui/bars/toolbar.hpp"
#include "ui/bars/tools_panel.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/commands/command_queue.hpp"
#include "app/commands/command_text.hpp"
#include "app/tab_strip_layout.hpp"
#include "headless_imgui.hpp"
#include "pointer_input.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {
namespace {

using kyr_tools::Environment;
using kyr_tools::ToolKind;

// Keeps the delays of the repaints asked for.
struct DelayToolkit final : Toolkit {
  std::vector<double> repaint_after;
  void request_repaint() override {}
  void request_repaint_after(double seconds) override { repaint_after.push_back(seconds); }
  void request_close() override {}
  void inject_input(const InputEvent&) override {}
  std::vector<InputEvent> take_keyboard_input() override { return {}; }
  bool keyboard_captured() const override { return false; }
  void request_clipboard_text() override {}
  void set_clipboard_text(std::string_view) override {}
};

// One bar alone in a window at the display's top-left corner, in headless frames.
struct BarFrames : HeadlessUiTest {
  AppState state = default_editor_state();
  DelayToolkit toolkit;
  ImVec2 size{1280, 38};
  std::function<void()> body;

  BarFrames() { display = ImVec2(1800, 400); }

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
  }
  void click(ImVec2 at, int button = 0) {
    click_in_frames([this] { frame(); }, at, button);
  }
  void drag(ImVec2 from, float dx) {
    drag_in_frames([this] { frame(); }, from, ImVec2(from.x + dx, from.y));
  }
  // Every command that clicks along the row's middle queue, as text.
  std::set<std::string> sweep_clicks(float y) {
    std::set<std::string> seen;
    for (float x = 1.0f; x < size.x; x += 5.0f) {
      click(ImVec2(x, y));
      for (const Command& command : take_queued_commands()) seen.insert(command_text(command));
      // Away from the row, closing any popup the click opened.
      click(ImVec2(size.x - 2.0f, 390.0f));
      take_queued_commands();
    }
    return seen;
  }
};

TEST_F(BarFrames, ToolsPanelButtonsSelectTheirToolInPanelOrder) {
  size = ImVec2(84, 420);
  body = [&] { tools_panel(state); };
  for (std::size_t i = 0; i < ToolKind::count; ++i) {
    click(ImVec2(static_cast<float>(i % 2) * 34.0f + 15.0f, static_cast<float>(i / 2) * 34.0f + 15.0f));
    EXPECT_EQ(take_queued_commands(),
              (std::vector<Command>{tool_command::Select{ToolKind{ToolKind::DISPLAY_ORDER[i]}}}))
        << i;
  }
  // Smudge and Edit Path share the last row.
  EXPECT_EQ(ToolKind::DISPLAY_ORDER[22], ToolKind::Smudge);
  EXPECT_EQ(ToolKind::DISPLAY_ORDER[23], ToolKind::EditPath);
}

TEST_F(BarFrames, ToolbarWithoutAnImageOffersOnlyNewOpenAndTheToggles) {
  body = [&] {
    const ToolbarLimits limits = toolbar(state, state.active_window() != nullptr);
    document_tabs(state, limits);
  };
  const std::set<std::string> seen = sweep_clicks(19.0f);
  for (const char* expected : {"File(New)", "File(Open)", "Window(ToggleInspector)", "Window(ToggleToolsPanel)",
                               "View(ToggleRulers)", "View(ToggleGrid)"})
    EXPECT_TRUE(seen.contains(expected)) << expected;
  for (const std::string& text : seen)
    EXPECT_TRUE(text.starts_with("File(New") || text.starts_with("File(Open") || text.starts_with("Window(Toggle") ||
                text.starts_with("View(Toggle"))
        << text;
}

TEST_F(BarFrames, ToolbarWithImagesAndASelectionQueuesEditsAndTabCommands) {
  DocumentWindow& first = state.add_untitled_document(64, 48);
  first.document.select_all(first.history);
  state.add_untitled_document(32, 32);
  state.active = 0;
  body = [&] {
    const ToolbarLimits limits = toolbar(state, state.active_window() != nullptr);
    document_tabs(state, limits);
  };
  const std::set<std::string> seen = sweep_clicks(19.0f);
  for (const char* expected : {"File(Save)", "Edit(Undo)", "Edit(Cut)", "Edit(Copy)", "Edit(Paste)",
                               "Window(SelectDocument(0))", "Window(SelectDocument(1))", "File(Close)"})
    EXPECT_TRUE(seen.contains(expected)) << expected;
  EXPECT_FALSE(seen.contains("Edit(Redo)"));
}

TEST_F(BarFrames, StatusBarFieldsQueueResizeAndTheViewReset) {
  size = ImVec2(1280, 24);
  body = [&] { status_bar(state, toolkit); };
  EXPECT_TRUE(sweep_clicks(12.0f).empty());
  DocumentWindow& window = state.add_untitled_document(64, 48);
  window.document.select_all(window.history);
  window.view.mirror = true;
  window.view.rotation = 30.0f;
  const std::set<std::string> seen = sweep_clicks(12.0f);
  EXPECT_TRUE(seen.contains("Image(Resize)"));
  EXPECT_TRUE(seen.contains("View(ResetRotation)"));
  EXPECT_TRUE(seen.contains("View(ToggleMirror)"));
}

// A long series of files opening shows its count in the status bar, with the
// image's fields beside it, and Stop, which alone queues a command there.
TEST_F(BarFrames, AnOpeningSeriesShowsItsCountAndStops) {
  size = ImVec2(1280, 24);
  const TabWork series{0, "Opening images: 4 of 10,000", 0.0004f};
  body = [&] { status_bar(state, toolkit, nullptr, &series); };
  EXPECT_EQ(sweep_clicks(12.0f), std::set<std::string>{"File(StopOpening)"});
  state.add_untitled_document(64, 48);
  const std::set<std::string> seen = sweep_clicks(12.0f);
  EXPECT_TRUE(seen.contains("File(StopOpening)"));
  EXPECT_TRUE(seen.contains("Image(Resize)"));
}

TEST_F(BarFrames, StatusMessageShowsForFiveSecondsThenTheHint) {
  size = ImVec2(1280, 24);
  body = [&] { status_bar(state, toolkit); };
  state.status = "Moved";
  frame();
  ASSERT_EQ(toolkit.repaint_after.size(), 1u);
  EXPECT_NEAR(toolkit.repaint_after.back(), 5.0, 1e-3);
  ImGui::GetIO().DeltaTime = 3.0f;
  frame();
  // The same text again does not restart the five seconds.
  EXPECT_NEAR(toolkit.repaint_after.back(), 2.0, 1e-3);
  frame();
  EXPECT_EQ(toolkit.repaint_after.size(), 2u);
  state.status = "Rotated";
  frame();
  EXPECT_NEAR(toolkit.repaint_after.back(), 5.0, 1e-3);
}

// What the options bar changes: fields of the settings by name, and commands.
struct OptionsSweep {
  std::set<std::string> fields;
  std::set<std::string> commands;
};

std::set<std::string> changed_fields(const Environment& a, const Environment& b) {
  std::set<std::string> out;
  const auto check = [&](const char* name, bool same) {
    if (!same) out.insert(name);
  };
  check("combine_mode", a.combine_mode == b.combine_mode);
  check("selection_draw_mode", a.selection_draw_mode == b.selection_draw_mode);
  check("flood_mode", a.flood_mode == b.flood_mode);
  check("tolerance", a.tolerance == b.tolerance);
  check("resampling", a.resampling == b.resampling);
  check("font", a.font == b.font);
  check("installed_fonts", a.installed_fonts == b.installed_fonts);
  check("shape_draw_type", a.shape_draw_type == b.shape_draw_type);
  check("vector_shapes", a.vector_shapes == b.vector_shapes);
  check("dash", a.dash == b.dash);
  check("start_cap", a.start_cap == b.start_cap);
  check("end_cap", a.end_cap == b.end_cap);
  check("brush", a.brush == b.brush);
  check("gradient", a.gradient == b.gradient);
  check("gradient_alpha_only", a.gradient_alpha_only == b.gradient_alpha_only);
  check("picker_behavior", a.picker_behavior == b.picker_behavior);
  check("brushes", a.brushes == b.brushes);
  check("pen_width", a.pen_width == b.pen_width);
  check("stroke_smoothing", a.stroke_smoothing == b.stroke_smoothing);
  check("antialiasing", a.antialiasing == b.antialiasing);
  check("alpha_blending", a.alpha_blending == b.alpha_blending);
  check("colours", a.primary == b.primary && a.secondary == b.secondary);
  return out;
}

struct OptionsBar : BarFrames {
  Environment env;

  // Clicks along the row (and on the second entry of any popup they open) and
  // drags of 14 points, each from the same starting settings.
  OptionsSweep sweep(ToolKind kind, std::optional<float> rotation = std::nullopt) {
    size = ImVec2(1800, 32);
    const Environment base = env;
    Environment work = base;
    bool popup = false;
    body = [&] {
      tool_options_bar(ToolOptionsInput{kind, work, rotation, state});
      popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    };
    OptionsSweep out;
    const auto record = [&] {
      out.fields.merge(changed_fields(base, work));
      for (const Command& command : take_queued_commands()) out.commands.insert(command_text(command));
      work = base;
    };
    for (float x = 1.0f; x < 1790.0f; x += 6.0f) {
      click(ImVec2(x, 16.0f));
      if (popup) click(ImVec2(x + 4.0f, 58.0f));
      record();
      click(ImVec2(1790.0f, 390.0f));
      record();
      drag(ImVec2(x, 16.0f), 14.0f);
      record();
    }
    return out;
  }
};

TEST_F(OptionsBar, SelectionToolsWriteTheirModes) {
  EXPECT_EQ(sweep(ToolKind::RectangleSelect).fields, (std::set<std::string>{"combine_mode", "selection_draw_mode"}));
  const OptionsSweep wand = sweep(ToolKind::MagicWand);
  EXPECT_EQ(wand.fields, (std::set<std::string>{"combine_mode", "flood_mode", "tolerance"}));
  EXPECT_TRUE(wand.commands.empty());
  const OptionsSweep lasso = sweep(ToolKind::LassoSelect);
  EXPECT_EQ(lasso.fields, (std::set<std::string>{"combine_mode"}));
  EXPECT_EQ(lasso.commands, (std::set<std::string>{"Tool(ToggleAntialiasing)"}));
}

TEST_F(OptionsBar, ViewToolsShowTheHeaderAlone) {
  const OptionsSweep zoom = sweep(ToolKind::Zoom);
  EXPECT_TRUE(zoom.fields.empty());
  EXPECT_TRUE(zoom.commands.empty());
}

TEST_F(OptionsBar, PaintingToolsWriteTheirBrushWidthAndSmoothing) {
  const OptionsSweep brush = sweep(ToolKind::Paintbrush);
  EXPECT_EQ(brush.fields, (std::set<std::string>{"brushes", "pen_width", "stroke_smoothing"}));
  // The brush popup's second cell is a pick, queued rather than written.
  EXPECT_EQ(brush.commands, (std::set<std::string>{"Tool(PickBrush(Hard Round))", "Tool(ToggleAntialiasing)",
                                                   "Tool(ToggleAlphaBlending)"}));
  const OptionsSweep recolor = sweep(ToolKind::Recolor);
  EXPECT_EQ(recolor.fields, (std::set<std::string>{"tolerance", "brushes", "pen_width", "stroke_smoothing"}));
  EXPECT_EQ(recolor.commands, (std::set<std::string>{"Tool(PickBrush(Hard Round))", "Tool(ToggleAntialiasing)"}));
  EXPECT_EQ(sweep(ToolKind::Pencil).commands, (std::set<std::string>{"Tool(ToggleAlphaBlending)"}));
}

TEST_F(OptionsBar, FillGradientAndPickerGroupsWriteTheirFields) {
  const OptionsSweep bucket = sweep(ToolKind::PaintBucket);
  EXPECT_EQ(bucket.fields, (std::set<std::string>{"flood_mode", "tolerance", "brush"}));
  EXPECT_EQ(sweep(ToolKind::Gradient).fields, (std::set<std::string>{"gradient", "gradient_alpha_only"}));
  const OptionsSweep picker = sweep(ToolKind::ColorPicker);
  EXPECT_EQ(picker.fields, (std::set<std::string>{"picker_behavior"}));
  EXPECT_TRUE(picker.commands.empty());
}

TEST_F(OptionsBar, LineAndShapeToolsWriteTheirStyles) {
  const OptionsSweep line = sweep(ToolKind::LineCurve);
  EXPECT_EQ(line.fields, (std::set<std::string>{"vector_shapes", "dash", "start_cap", "end_cap", "pen_width"}));
  EXPECT_EQ(sweep(ToolKind::Rectangle).fields,
            (std::set<std::string>{"shape_draw_type", "vector_shapes", "dash", "brush", "pen_width"}));
  const OptionsSweep path = sweep(ToolKind::EditPath);
  EXPECT_EQ(path.fields, (std::set<std::string>{"shape_draw_type", "dash", "brush"}));
  EXPECT_TRUE(path.commands.empty());
}

TEST_F(OptionsBar, TransformRowOnlyWithARotation) {
  EXPECT_EQ(sweep(ToolKind::MoveSelection).commands, (std::set<std::string>{}));
  // The popup's second entry is Bilinear.
  env.resampling = kyr_tools::Resampling::NearestNeighbor;
  const OptionsSweep turned = sweep(ToolKind::MoveSelectedPixels, 12.5f);
  EXPECT_EQ(turned.fields, (std::set<std::string>{"resampling"}));
  for (const char* expected : {"Tool(Transform(Quarter(CounterClockwise)))", "Tool(Transform(Quarter(Clockwise)))",
                               "Tool(Transform(Flip(Horizontal)))", "Tool(Transform(Flip(Vertical)))"})
    EXPECT_TRUE(turned.commands.contains(expected)) << expected;
  EXPECT_TRUE(std::any_of(turned.commands.begin(), turned.commands.end(),
                          [](const std::string& text) { return text.starts_with("Tool(Transform(SetAngle("); }));
  const OptionsSweep text = sweep(ToolKind::Text, 0.0f);
  EXPECT_TRUE(text.fields.contains("font"));
  EXPECT_TRUE(text.fields.contains("brush"));
  EXPECT_TRUE(text.commands.contains("Tool(ToggleAntialiasing)"));
}

TEST_F(OptionsBar, EditingATextLeavesTheTextFieldsWhereTheyWere) {
  size = ImVec2(1800, 32);
  std::optional<float> rotation;
  body = [&] { tool_options_bar(ToolOptionsInput{ToolKind::Text, env, rotation, state}); };
  // Where the pointer first meets each item along the row.
  const auto items = [&] {
    std::map<ImGuiID, float> left;
    for (float x = 1.0f; x < 1790.0f; x += 2.0f) {
      ImGui::GetIO().MousePos = ImVec2(x, 16.0f);
      frame();
      if (const ImGuiID id = GImGui->HoveredId) left.try_emplace(id, x);
    }
    return left;
  };
  const std::map<ImGuiID, float> before = items();
  // A text being edited has an angle.
  rotation = 0.0f;
  const std::map<ImGuiID, float> editing = items();
  ASSERT_GT(before.size(), 8u);
  for (const auto& [id, x] : before) {
    const auto there = editing.find(id);
    EXPECT_EQ(there == editing.end() ? -1.0f : there->second, x);
  }
  // The angle field and its four buttons come after them.
  EXPECT_EQ(editing.size(), before.size() + 5);
}

TEST_F(OptionsBar, EscapeClosesTheFontPopupWhileItsSearchFieldTakesTheTyping) {
  // Keyboard navigation on, as in the window: it has Escape close popups whose field is not typing.
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::GetIO().KeyMap[ImGuiKey_Space] = 32;
  size = ImVec2(1800, 32);
  body = [&] { tool_options_bar(ToolOptionsInput{ToolKind::Text, env, std::nullopt, state}); };
  const auto popup_open = [] {
    return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  };
  const auto typing = [] {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
  };
  // The font combo: the first click along the row that opens a popup taking the typing.
  float x = 1.0f;
  for (; x < 900.0f; x += 6.0f) {
    click(ImVec2(x, 16.0f));
    frame();
    if (popup_open() && typing()) break;
    click(ImVec2(1790.0f, 390.0f));
  }
  ASSERT_LT(x, 900.0f) << "no font popup";
  ImGui::GetIO().KeysDown[escape_key] = true;
  frame();
  ImGui::GetIO().KeysDown[escape_key] = false;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(popup_open());
  EXPECT_FALSE(typing());
  // Opened again, it takes the typing again.
  click(ImVec2(x, 16.0f));
  frame();
  EXPECT_TRUE(popup_open());
  EXPECT_TRUE(typing());
}

TEST_F(OptionsBar, OneAngleDragQueuesOneSetAngle) {
  size = ImVec2(1800, 32);
  body = [&] { tool_options_bar(ToolOptionsInput{ToolKind::MoveSelection, env, 10.0f, state}); };
  // Find the angle field: the first point where a drag queues a SetAngle.
  for (float x = 1.0f; x < 600.0f; x += 4.0f) {
    drag(ImVec2(x, 16.0f), 20.0f);
    const std::vector<Command> queued = take_queued_commands();
    const auto* transform = queued.empty() ? nullptr : queued.front().as<tool_command::Transform>();
    if (!transform || !std::holds_alternative<TransformOp::SetAngle>(transform->op.op)) continue;
    EXPECT_EQ(queued.size(), 1u);
    // Half a degree a point, up from 10°.
    EXPECT_GT(std::get<TransformOp::SetAngle>(transform->op.op).hundredths, 1000);
    return;
  }
  FAIL() << "no angle field";
}

// The glyphs drawn in the shown tooltip: its text's length, less any part cut off.
int tooltip_glyphs() {
  int count = 0;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (!window->Active || window->Hidden || !(window->Flags & ImGuiWindowFlags_Tooltip)) continue;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer)
      if (v.col == ImGui::GetColorU32(ImGuiCol_Text) && (v.uv.x != white.x || v.uv.y != white.y)) ++count;
  }
  return count / 4;
}

TEST_F(BarFrames, TheTabTooltipNamesTheTabUnderThePointer) {
  state.add_untitled_document(64, 48).name = "ab";
  state.add_untitled_document(32, 32).name = "abcdefghijkl";
  state.active = 0;
  body = [&] {
    const ToolbarLimits limits = toolbar(state, true);
    document_tabs(state, limits);
  };
  // The tabs' places: where the pointer makes a tooltip of each length.
  std::optional<float> short_x, long_x;
  for (float x = 400.0f; x < 1400.0f && !(short_x && long_x); x += 4.0f) {
    ImGui::GetIO().MousePos = ImVec2(x, 19.0f);
    frame();
    const int glyphs = tooltip_glyphs();
    if (glyphs == 2 && !short_x) short_x = x;
    if (glyphs == 12 && !long_x) long_x = x;
  }
  ASSERT_TRUE(short_x && long_x);
  for (int round = 0; round < 2; ++round) {
    ImGui::GetIO().MousePos = ImVec2(*short_x, 19.0f);
    frame();
    frame();
    ImGui::GetIO().MousePos = ImVec2(*long_x, 19.0f);
    frame();
    EXPECT_EQ(tooltip_glyphs(), 12) << "first frame over the second tab";
    ImGui::GetIO().MousePos = ImVec2(*short_x, 19.0f);
    frame();
    EXPECT_EQ(tooltip_glyphs(), 2) << "first frame back over the first tab";
  }
}

// A file name of the most bytes a folder entry holds, opening in a tab beside
// an image: its tab and the status bar keep the name, the line and the bar
// inside their places, at the window's width and at a narrow one.
TEST_F(BarFrames, OpeningTabAndStatusWorkStayInPlaceAtTheLongestFileName) {
  const std::string name = std::string(251, 'n') + ".png";
  state.add_untitled_document(64, 48);
  OpeningFile& file = state.begin_opening("/pictures/" + name);
  file.progress->start(10);
  file.progress->advance(4);
  // The opening tab is the one shown: its line is drawn in the text's colour over the accent.
  const ImU32 line = palette::primary_text, fill = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
  for (const float width : {1280.0f, 760.0f}) {
    SCOPED_TRACE(width);
    const std::vector<TabWork> work{{1, "Opening " + name + "\u2026", file.progress->fraction()}};
    ASSERT_EQ(shown_tab_work(work, state), &work[0]);

    size = ImVec2(width, 38);
    ToolbarLimits limits;
    body = [&] {
      limits = toolbar(state, state.active_window() != nullptr);
      document_tabs(state, limits, work);
    };
    frame();
    const ImDrawList* row = ImGui::FindWindowByName("bar")->DrawList;
    float line_left = width, line_right = 0.0f;
    for (const ImDrawVert& v : row->VtxBuffer) {
      if (v.col != line || v.pos.y < 26.0f) continue;  // the tabs' titles are higher up
      line_left = std::min(line_left, v.pos.x);
      line_right = std::max(line_right, v.pos.x);
    }
    ASSERT_LT(line_left, line_right) << "the opening tab has no work line";
    EXPECT_GE(line_left, limits.tabs_left_limit);
    EXPECT_LE(line_right, limits.tabs_right_limit);

    size = ImVec2(width, 24);
    body = [&] { status_bar(state, toolkit, &work[0]); };
    frame();
    const ImDrawList* bar = ImGui::FindWindowByName("bar")->DrawList;
    float text_right = 0.0f, bar_left = width, bar_right = 0.0f;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImU32 message_grey = palette::rgb(0x929298);  // the status bar's message text
    for (const ImDrawVert& v : bar->VtxBuffer) {
      if (v.col == fill) {
        bar_left = std::min(bar_left, v.pos.x);
        bar_right = std::max(bar_right, v.pos.x);
      } else if (v.col == message_grey && (v.uv.x != white.x || v.uv.y != white.y)) {
        text_right = std::max(text_right, v.pos.x);
      }
    }
    ASSERT_LT(bar_left, bar_right) << "no bar";
    EXPECT_LE(bar_right, width);
    EXPECT_LT(text_right, bar_left) << "the name runs into the bar";
    // Four tenths of the bar are filled.
    EXPECT_NEAR((bar_right - bar_left) / std::min(160.0f, (width - 20.0f - 8.0f) / 2.0f), 0.4f, 0.05f);
  }
}

// The tab bar at the narrowest window and a wide screen's, with one tab and
// thirty: the shown tab, first or last, lies between the bar's groups, which
// both stay in the window, and the list button, the wheel and the arrows
// reach the tabs out of view.
struct TabBarFrames : BarFrames {
  ToolbarLimits limits;
  // The titles measured in the interface's own fonts, as the window shows them.
  void SetUp() override {
    BarFrames::SetUp();
    install_fonts();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  TabBarFrames() {
    body = [&] {
      limits = toolbar(state, state.active_window() != nullptr);
      document_tabs(state, limits);
    };
  }
  void open(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      state.add_untitled_document(32, 24).name = fmt::format("picture_{:02}.png", i);
  }
  void resize(float width) {
    size = ImVec2(width, 38);
    ImGui::GetIO().DisplaySize = ImVec2(width, 400);
  }
  // The shown tab's fill, left and right; none when no tab is marked.
  std::optional<std::pair<float, float>> shown_tab_span() const {
    const ImU32 fill = palette::rgb(0x1D4E89);
    float left = FLT_MAX, right = -FLT_MAX;
    for (const ImDrawVert& v : ImGui::FindWindowByName("bar")->DrawList->VtxBuffer) {
      if (v.col != fill) continue;
      left = std::min(left, v.pos.x);
      right = std::max(right, v.pos.x);
    }
    if (left > right) return std::nullopt;
    return std::pair{left, right};
  }
};

TEST_F(TabBarFrames, TheShownTabAndTheGroupsStayInTheWindowAtEveryWidthAndCount) {
  for (const float width : {760.0f, 7680.0f}) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{30}}) {
      for (const std::size_t shown : {count - 1, std::size_t{0}}) {
        SCOPED_TRACE(fmt::format("{} wide, {} tabs, tab {} shown", width, count, shown));
        state.windows.clear();
        open(count);
        state.active = shown;
        resize(width);
        frame();
        frame();
        EXPECT_LT(limits.tabs_left_limit, limits.tabs_right_limit);
        const auto span = shown_tab_span();
        ASSERT_TRUE(span);
        EXPECT_GE(span->first, limits.tabs_left_limit);
        EXPECT_LE(span->second, limits.tabs_right_limit);
        // The right group's last button, the Inspector's, at the window's right edge answers.
        click(ImVec2(width - 22.0f, 19.0f));
        EXPECT_EQ(take_queued_commands(), (std::vector<Command>{window_command::ToggleInspector{}}));
        // And so does the zoom field, right of the tabs.
        click(ImVec2(limits.tabs_right_limit + 22.0f, 19.0f));
        EXPECT_TRUE(ImGui::GetIO().WantTextInput);
        click(ImVec2(width / 2.0f, 300.0f));
        take_queued_commands();
      }
    }
  }
}

// Below the width the window asks for (a window manager may ignore it): the
// right group gives up items from its left end, and a strip too narrow for
// its controls is left out, rather than either covering the left group.
TEST_F(TabBarFrames, ANarrowerWindowLosesRightGroupItemsRatherThanCoverTheLeftGroup) {
  open(30);
  state.active = 29;
  for (const float width : {1.0f, 150.0f, 300.0f, 450.0f, 520.0f, 600.0f, 700.0f, 759.0f}) {
    SCOPED_TRACE(fmt::format("{} wide", width));
    resize(width);
    frame();
    frame();
    const float left_end = limits.tabs_left_limit;
    for (float x = 1.0f; x < width; x += 3.0f) {
      click(ImVec2(x, 19.0f));
      for (const Command& command : take_queued_commands()) {
        const std::string text = command_text(command);
        if (x < left_end) {
          EXPECT_TRUE(text.starts_with("File(") || text.starts_with("Edit(")) << text << " at " << x;
        }
      }
      click(ImVec2(width / 2.0f, 300.0f));
      take_queued_commands();
    }
  }
  // Wide enough for the whole group again, its rightmost button answers.
  resize(759.0f);
  frame();
  click(ImVec2(759.0f - 22.0f, 19.0f));
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{window_command::ToggleInspector{}}));
}

TEST_F(TabBarFrames, TabsOutOfViewAreReachedByTheListTheWheelAndTheArrows) {
  open(30);
  state.active = 0;
  resize(760.0f);
  frame();
  frame();
  const auto first = shown_tab_span();
  ASSERT_TRUE(first);

  // The wheel turns the strip one step along, the shown tab going left with it.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((first->first + first->second) / 2.0f, 19.0f);
  io.MouseWheel = -1.0f;
  frame();
  io.MouseWheel = 0.0f;
  frame();
  EXPECT_FLOAT_EQ(shown_tab_span()->first, first->first - tab_wheel_step);

  // The back arrow at the strip's left end brings the tab cut off there back whole.
  click(ImVec2(limits.tabs_left_limit + tab_strip_margin + tab_arrow_width / 2.0f, 19.0f));
  EXPECT_FLOAT_EQ(shown_tab_span()->first, first->first);
  EXPECT_TRUE(take_queued_commands().empty());

  // The list button at its right end lists the tabs; its first entry shows the first tab.
  click(ImVec2(limits.tabs_right_limit - tab_strip_margin - tab_list_button_width / 2.0f, 19.0f));
  frame();  // an auto-sized list takes its size from the frame before
  ASSERT_FALSE(GImGui->OpenPopupStack.empty());
  const ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
  ASSERT_NE(list, nullptr);
  const ImVec2 at(list->Pos.x + list->Size.x / 2.0f, list->Pos.y + ImGui::GetStyle().WindowPadding.y + 4.0f);
  click(at);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{window_command::SelectDocument{0}}));
}

}  // namespace
}  // namespace brelva::ui
