// Lists whose length the user sets, at lengths a long session reaches: each
// frame completes and every draw list stays within what 16-bit vertex
// indices address, wherever the list is scrolled.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "draw_limits.hpp"
#include "headless_imgui.hpp"
#include "sheet_frames.hpp"
#include "blank_textures.hpp"

#include "../../app/tests/fake_toolkit.hpp"
#include "../../app/tests/shell_frames.hpp"
#include "app/canvas/layer_thumbnails.hpp"
#include "app/documents/history_rows.hpp"
#include "app/shell/shell.hpp"
#include "kyr_plugins/diag.hpp"
#include "kyr_tools/tool.hpp"
#include "platform/file_chooser.hpp"
#include "ui/bars/option_groups.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/panels/history_section.hpp"
#include "ui/panels/layers_section.hpp"
#include "ui/plugins/plugin_widgets.hpp"

namespace brelva::ui {
namespace {

struct LongLists : HeadlessUiTest {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  testing::FakeToolkit toolkit;

  // A frame of `body` in a panel 300 × 800 points with the wheel turned
  // `notches` towards the end over (150, 200); whether it stayed within the limit.
  ::testing::AssertionResult frame(const std::function<void()>& body, float notches = 0.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(150, 200);
    io.MouseWheel = -notches;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 800));
    ImGui::Begin("long_list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    return render_within_index_limit();
  }
  // Frames from the top of the list to well past its end.
  void scroll_through(const std::function<void()>& body, int frames) {
    ASSERT_TRUE(frame(body));
    ASSERT_TRUE(frame(body));
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(frame(body, 40.0f)) << "frame " << i;
  }
};

TEST_F(LongLists, FiveHundredLayersWithThumbnails) {
  DocumentWindow& window = shell.state.add_untitled_document(64, 48);
  for (int i = 0; i < 499; ++i) window.document.add_layer(window.history, window.active_layer);
  ASSERT_EQ(window.document.layers.size(), 500u);
  window.mark_changed(ChangeScope::whole());
  BlankTextures maker;
  testing::build_layer_thumbnails(window, -10.0, 1.0f, &maker);
  ASSERT_EQ(window.thumbnails.layers->layer_textures.size(), 500u);
  scroll_through([&] { layers_section(shell.state, nullptr, toolkit); }, 20);
}

TEST_F(LongLists, TwoThousandHistoryRows) {
  DocumentWindow& window = shell.state.add_untitled_document(8, 8);
  // More rows than a document has layers: a layer added and deleted in turn.
  for (int i = 0; i < 1999; ++i) {
    if (i % 2 == 0) window.document.add_layer(window.history, 0);
    else window.document.delete_layer(window.history, 1);
  }
  ASSERT_EQ(history_rows(window).size(), 2000u);
  scroll_through([&] { history_section(shell.state); }, 40);
}

TEST_F(LongLists, FiveHundredBrushPresets) {
  AppState state = default_editor_state();
  for (int i = 0; i < 500; ++i) {
    kyr_brush::BrushPreset preset = state.builtin_brushes[static_cast<std::size_t>(i) % state.builtin_brushes.size()];
    preset.name = "Brush " + std::to_string(i);
    state.brush_library.push_back(std::move(preset));
  }
  const auto grid = [&] {
    ImGui::BeginChild("grid", ImVec2(0, 400));
    brush_preset_grid(state, "Brush 7", true);
    ImGui::EndChild();
  };
  // Only the cells in view ask for their previews.
  ASSERT_TRUE(frame(grid));
  EXPECT_LE(state.brush_previews.jobs_started(), 30u);
  scroll_through(grid, 20);
}

TEST_F(LongLists, TenThousandDiagnostics) {
  std::vector<kyr_plugins::Diagnostic> diagnostics;
  for (int i = 0; i < 10000; ++i)
    diagnostics.push_back({"unknown identifier `colour` in this long expression of the shader",
                           kyr_plugins::LineColumn{static_cast<std::uint32_t>(i + 1), 5}, kyr_plugins::Severity::Error,
                           kyr_plugins::DiagnosticFile::EffectWgsl});
  std::optional<SourceJump> jump;
  const auto list = [&] {
    ImGui::BeginChild("diagnostics", ImVec2(0, 110));
    plugin_diagnostics_list(diagnostics, jump);
    ImGui::EndChild();
  };
  scroll_through(list, 20);
}

TEST_F(LongLists, ThreeThousandFontFamilies) {
  std::vector<std::string> families;
  for (int i = 0; i < 3000; ++i) families.push_back("Family Number " + std::to_string(i) + " Condensed Semibold");
  std::string chosen = "Family Number 5 Condensed Semibold";
  const auto list = [&] {
    ImGui::BeginChild("fonts", ImVec2(0, 400));
    font_family_rows(families, "", chosen);
    ImGui::EndChild();
  };
  scroll_through(list, 20);
  // The search still narrows the list: numbers 12, 120…129 and 1200…1299 follow "er ".
  int rows = 0;
  ASSERT_TRUE(frame([&] {
    ImGui::BeginChild("fonts_found", ImVec2(0, 4000));
    const float top = ImGui::GetCursorPosY();
    font_family_rows(families, "ER 12", chosen);
    rows = static_cast<int>((ImGui::GetCursorPosY() - top) / ImGui::GetTextLineHeightWithSpacing() + 0.5f);
    ImGui::EndChild();
  }));
  EXPECT_EQ(rows, 1 + 10 + 100);
}

// A lasso drawn for minutes: its outline is one polyline of tens of
// thousands of points, which no single primitive's 16-bit indices reach.
struct LongLasso final : kyr_tools::Tool {
  std::vector<kyr_tools::OverlayShape> overlay(const kyr_doc::Document&) const override {
    std::vector<kyr_core::PointF> points;
    for (int i = 0; i < 60000; ++i) {
      const float t = static_cast<float>(i) * 0.0005f;
      points.push_back({32.0f + 30.0f * std::cos(t), 24.0f + 20.0f * std::sin(t * 1.01f)});
    }
    return {kyr_tools::OverlayShape{kyr_tools::OverlayShape::Polyline{std::move(points), true}}};
  }
};

struct LassoFrame : testing::EditorUiTest {};

TEST_F(LassoFrame, AnOutlineOfSixtyThousandPointsIsDrawnInPieces) {
  // As the window's renderer does, vertices may restart at an offset between primitives.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  shell.state.add_untitled_document(64, 48);
  shell.state.tool = std::make_unique<LongLasso>();
  for (int i = 0; i < 2; ++i) {
    ImGui::NewFrame();
    ui::per_frame_ui(shell, memory, toolkit);
    ImGui::Render();
    EXPECT_LE(longest_vertex_run(), 1 << 16);
  }
}

// The in-window chooser on a folder of 200,000 pictures: listed by a worker,
// then scrolled through and filtered, each frame within the limit.
TEST_F(LongLists, ChooserOnAFolderOfTwoHundredThousandFiles) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("brelva_long_listing_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (int i = 0; i < 200000; ++i) {
    const std::string name = (folder / fmt::format("picture {:06}.{}", i, i % 4 == 0 ? "txt" : "png")).string();
    std::FILE* file = std::fopen(name.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  FileDialogRequest request;
  request.filters = {{"PNG", {"png"}}, {"All files", {}}};
  request.folder = folder;
  platform::ChooserSession chooser(request, platform::ChooserMode::Open, 1, {});
  const auto chooser_frame = [&](float notches) {
    ImGui::GetIO().MousePos = ImVec2(640, 400);
    ImGui::GetIO().MouseWheel = -notches;
    ImGui::NewFrame();
    EXPECT_FALSE(chooser.frame());
    return render_within_index_limit();
  };
  do {
    ASSERT_TRUE(chooser_frame(0));
    std::this_thread::yield();
  } while (chooser.listing());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(chooser_frame(2000)) << "frame " << i;

  // The format list, a field at the chooser's bottom right whose longest
  // label is wider than the window, opens whole inside the window.
  request.filters.insert(request.filters.begin(), {"All Supported Images", {}});
  for (int i = 0; i < 40; ++i) request.filters[0].extensions.push_back(fmt::format("format{}", i));
  for (int i = 0; i < 10; ++i) request.filters.push_back({fmt::format("Format {}", i), {fmt::format("format{}", i)}});
  platform::ChooserSession formats(request, platform::ChooserMode::Open, 0, {});
  const auto formats_frame = [&](ImVec2 pointer, bool down) {
    ImGui::GetIO().MousePos = pointer;
    ImGui::GetIO().MouseDown[0] = down;
    ImGui::GetIO().MouseWheel = 0;
    ImGui::NewFrame();
    EXPECT_FALSE(formats.frame());
    ImGui::Render();
  };
  formats_frame(ImVec2(0, 0), false);
  const ImGuiWindow* window = ImGui::FindWindowByName("chooser");
  ASSERT_NE(window, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 field(window->Rect().Max.x - style.WindowPadding.x - 40.0f,
                     window->Rect().Max.y - style.WindowPadding.y - ImGui::GetFrameHeight() - style.ItemSpacing.y -
                         ImGui::GetFrameHeight() / 2.0f);
  formats_frame(field, false);
  formats_frame(field, true);
  formats_frame(field, false);
  formats_frame(field, false);
  formats_frame(field, false);
  const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->Active);
  const ImRect display(ImVec2(0, 0), ImGui::GetIO().DisplaySize);
  EXPECT_TRUE(display.Contains(list->Rect()))
      << list->Rect().Min.x << ", " << list->Rect().Min.y << " to " << list->Rect().Max.x << ", " << list->Rect().Max.y;
  ImGui::GetIO().MouseDown[0] = false;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace brelva::ui
