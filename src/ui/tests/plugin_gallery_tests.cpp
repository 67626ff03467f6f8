/*
 * Runs the plugin gallery dialog as the shell's open sheet in headless editor frames. The tests
 * put the dialog into a mode or selection through its state, run frames with keys, wheel or clicks
 * fed to ImGui, and then look at the mode, the selection and the installed plugins. Two of them
 * feed it very long text and check on every frame that the drawing stays within the index limit.
 */
#include "ui/sheets/plugin_gallery_sheet.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "draw_limits.hpp"
#include "sheet_frames.hpp"

#include "../../app/tests/fake_toolkit.hpp"
#include "app/commands/command_queue.hpp"
#include "app/shell/shell.hpp"
#include "kyr_plugins/check.hpp"
#include "kyr_plugins/templates.hpp"
#include "ui/frame.hpp"

namespace brelva::ui {
namespace {

struct PluginGalleryFrames : testing::EditorUiTest {
  // Borrowed: shell.sheet owns the dialog, so this pointer must not be used once the sheet has
  // closed.
  PluginGalleryDialog* gallery = nullptr;

  void SetUp() override {
    EditorUiTest::SetUp();
    auto sheet = std::make_unique<PluginGalleryDialog>();
    // Taken before the move below, which empties the local pointer but leaves the dialog at the
    // same address.
    gallery = sheet.get();
    shell.sheet = std::move(sheet);
  }
  void frame() { ui_frame(); }
  // One frame with Escape going down, and one with it up again.
  void escape() {
    // The key is released in a frame of its own so that the next call counts as a new press and
    // not as a key still held.
    ImGui::GetIO().KeysDown[256] = true;
    frame();
    ImGui::GetIO().KeysDown[256] = false;
    frame();
  }
};

// Each mode is assigned directly, so a step depends only on how the dialog answers Escape in that
// mode. Browsing comes last because there Escape empties shell.sheet, and gallery points into it.
TEST_F(PluginGalleryFrames, EscapeLeavesTheChooserAndPromptsClosesTheListAndIsIgnoredInTheEditor) {
  frame();
  gallery->state().mode = GalleryTemplates{};
  escape();
  ASSERT_TRUE(shell.sheet);
  EXPECT_TRUE(std::holds_alternative<GalleryBrowse>(gallery->state().mode));

  gallery->state().mode = GalleryConfirmDelete{"org.example.any"};
  escape();
  ASSERT_TRUE(shell.sheet);
  EXPECT_TRUE(std::holds_alternative<GalleryBrowse>(gallery->state().mode));

  use_template(gallery->state(), shell.state.plugins, kyr_plugins::plugin_templates()[1]);
  escape();
  ASSERT_TRUE(shell.sheet);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<EditorState>>(gallery->state().mode));
  EXPECT_TRUE(shell.state.plugins.entries.empty());  // nothing is installed before Save Plugin

  // The mode owns the editor, so this assignment also destroys it. The list then gets one frame
  // before Escape goes down.
  gallery->state().mode = GalleryBrowse{};
  frame();
  escape();
  EXPECT_FALSE(shell.sheet);
}

TEST_F(PluginGalleryFrames, BrowseSelectsTheFirstPluginWhenTheSelectionIsGone) {
  ASSERT_TRUE(shell.state.plugins.install(std::nullopt, {std::string(kyr_plugins::plugin_templates()[0].manifest),
                                                          "// not yet written\n", true, std::nullopt}));
  // No installed entry has this id, so the next frame has to fall back to the first one.
  gallery->state().selected = "org.example.deleted";
  frame();
  EXPECT_EQ(gallery->state().selected, "brelva.builtin.brightness-contrast");
  // The check's result arrives some frames later. The report is read only after validating has
  // turned false, and a source that is nothing but a comment ends as Invalid.
  ASSERT_TRUE(testing::step_until([&] {
    shell.state.plugins.collect_results();
    frame();
  }, [&] { return !shell.state.plugins.entries[0].validating; }));
  EXPECT_EQ(status_word(shell.state.plugins.entries[0].report->status), "Invalid");
}

// A description of any length is drawn a line at a time, only the lines in view.
TEST_F(PluginGalleryFrames, ALongDescriptionStaysWithinTheIndexLimit) {
  std::string manifest(kyr_plugins::plugin_templates()[0].manifest);
  const std::string old_description =
      "description = \"Brightness / Contrast in integer arithmetic, so it matches the built-in exactly.\"";
  // Without a match, replace() below would be given npos and throw.
  ASSERT_NE(manifest.find(old_description), std::string::npos);
  std::string words;
  while (words.size() < 60000) words += "a description that runs on and on without a break ";
  // The phrase is 50 bytes long, so 1200 repeats make exactly 60000.
  manifest.replace(manifest.find(old_description), old_description.size(), "description = \"" + words + "\"");
  ASSERT_TRUE(shell.state.plugins.install(std::nullopt, {manifest, "// not yet written\n", true, std::nullopt}));
  gallery->state().selected = "brelva.builtin.brightness-contrast";
  for (int i = 0; i < 6; ++i) {
    ImGui::GetIO().MousePos = ImVec2(800, 400);
    // Frames 0 and 1 show the top of the description; frames 2 to 5 scroll down, so later parts
    // are measured too.
    ImGui::GetIO().MouseWheel = i > 1 ? -100.0f : 0.0f;
    ImGui::NewFrame();
    ui::per_frame_ui(shell, memory, toolkit);
    ASSERT_TRUE(render_within_index_limit()) << "frame " << i;
  }
}

// A shader at its size limit, in lines or in one line, scrolled or with all
// of it selected, stays within the index limit.
TEST_F(PluginGalleryFrames, TheEditorHoldsAShaderAtItsSizeLimit) {
  use_template(gallery->state(), shell.state.plugins, kyr_plugins::plugin_templates()[1]);
  // This reference holds only while the mode keeps this editor; assigning another mode would leave
  // it dangling.
  EditorState& editor = *std::get<std::unique_ptr<EditorState>>(gallery->state().mode);
  editor.tab = SourceTab::EffectWgsl;
  std::string lines;
  // A line is 58 bytes and is added only while 64 are free, so the text never passes the limit and
  // ends less than 64 bytes short of it.
  while (lines.size() + 64 <= kyr_plugins::max_shader_bytes)
    lines += "  let colour = vec4<f32>(0.25, 0.5, 0.75, 1.0); // a line\n";
  for (const std::string& shader : {lines, std::string(kyr_plugins::max_shader_bytes, 'a')}) {
    editor.plugin.shader = shader;
    // Frames 0 to 3 scroll down, 4 presses the button, 5 releases it, 6 holds Ctrl+A, and 7 draws
    // with the keys up again.
    for (int i = 0; i < 8; ++i) {
      ImGuiIO& io = ImGui::GetIO();
      io.MousePos = ImVec2(640, 300);
      io.MouseWheel = i < 4 ? -200.0f : 0.0f;
      // Click into the text, then Ctrl+A selects all of it.
      io.MouseDown[0] = i == 4;
      io.KeyCtrl = i == 6;
      io.KeysDown[ImGuiKey_A] = i == 6;
      // ImGui finds the A key through this map, so it must be set before NewFrame for the KeysDown
      // entry above to count.
      io.KeyMap[ImGuiKey_A] = ImGuiKey_A;
      ImGui::NewFrame();
      ui::per_frame_ui(shell, memory, toolkit);
      ASSERT_TRUE(render_within_index_limit()) << shader.size() << " bytes, frame " << i;
    }
    ImGui::GetIO().KeyCtrl = false;
    ImGui::GetIO().KeysDown[ImGuiKey_A] = false;
  }
}

}  // namespace
}  // namespace brelva::ui
