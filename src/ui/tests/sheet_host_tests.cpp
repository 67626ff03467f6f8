#include "ui/sheets/sheet_host.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "sheet_frames.hpp"

#include "../../app/tests/fake_toolkit.hpp"
#include "app/commands/command_queue.hpp"
#include "app/shell/shell.hpp"
#include "ui/frame.hpp"
#include "ui/sheets/sheet_frame.hpp"

namespace brelva::ui {
namespace {

// A standard sheet that counts its frames, and answers as told.
struct CountingSheet final : Sheet {
  std::string name;
  // Owned by the test, like decided below, and written on every frame, so both must outlive the
  // sheet.
  int* frames;
  std::function<SheetOutcome()> answer;
  SheetDecision* decided = nullptr;
  CountingSheet(std::string n, int* f, std::function<SheetOutcome()> a = {})
      : name(std::move(n)), frames(f), answer(std::move(a)) {}
  std::string title() const override { return name; }
  SheetOutcome ui(SheetEnv&) override {
    ++*frames;
    const SheetDecision decision = show_sheet_frame(name, 300, "OK", [] { return SheetDecision::None; });
    if (decided) *decided = decision;
    // A given answer wins over what the keys or buttons decided. Without one, any decision but
    // None closes the sheet.
    if (answer) return answer();
    return decision == SheetDecision::None ? SheetOutcome{SheetKeep{}} : SheetOutcome{SheetClose{}};
  }
};

struct SheetHost : testing::EditorUiTest {
  void frame() { ui_frame(); }
};

// Frame one draws First and takes its replacement; frames two and three draw Second. The counts 1
// and 2 show that no frame draws both.
TEST_F(SheetHost, AReplacedSheetGivesWayToItsSuccessorOnTheNextFrame) {
  int first_frames = 0, second_frames = 0;
  shell.sheet = std::make_unique<CountingSheet>("First", &first_frames, [&]() -> SheetOutcome {
    return SheetReplace{std::make_unique<CountingSheet>("Second", &second_frames)};
  });
  frame();
  frame();
  frame();
  EXPECT_EQ(first_frames, 1);
  EXPECT_EQ(second_frames, 2);
  ASSERT_TRUE(shell.sheet);
  EXPECT_EQ(shell.sheet->title(), "Second");
  EXPECT_TRUE(shell.state.sheet_open);
}

TEST_F(SheetHost, OnlyViewAndPanelCommandsRunUnderASheet) {
  DocumentWindow& window = shell.state.add_untitled_document(8, 8);
  // Gives Undo a recorded step to take back, so a step still there afterwards proves that the
  // command did not run.
  window.document.select_all(window.history);
  int frames = 0;
  shell.sheet = std::make_unique<CountingSheet>("Any", &frames);
  const float zoom_before = window.view.zoom;
  queue_command(edit_command::Undo{});
  queue_command(view_command::ZoomIn{});
  queue_command(window_command::ShowHistory{});
  queue_command(layer_command::Add{});
  shell.per_frame_logic(toolkit);
  EXPECT_TRUE(!window.history.undo().empty());
  EXPECT_EQ(window.document.layers.size(), 1u);
  EXPECT_GT(window.view.zoom, zoom_before);
  // Dropped, not deferred.
  shell.sheet.reset();
  shell.per_frame_logic(toolkit);
  EXPECT_TRUE(!window.history.undo().empty());
}

TEST_F(SheetHost, TheBackdropTakesClicksAndEscapeCancels) {
  shell.state.add_untitled_document(64, 64);
  int frames = 0;
  SheetDecision decision = SheetDecision::None;
  auto sheet = std::make_unique<CountingSheet>("Any", &frames);
  sheet->decided = &decision;
  shell.sheet = std::move(sheet);
  // A click on the tools panel under the backdrop selects no tool.
  for (const bool down : {false, true, false}) {
    // Up, down and up again over three frames, since Dear ImGui sees a click only as a change
    // between frames.
    ImGui::GetIO().MousePos = ImVec2(20, 120);
    ImGui::GetIO().MouseDown[0] = down;
    frame();
  }
  EXPECT_TRUE(take_queued_commands().empty());
  EXPECT_EQ(decision, SheetDecision::None);
  ASSERT_TRUE(shell.sheet);
  ImGui::GetIO().KeysDown[256] = true;
  frame();
  EXPECT_EQ(decision, SheetDecision::Cancel);
  EXPECT_FALSE(shell.sheet);
}

// At 600 the centred sheet leaves 202 outside its body. Taking 202 from 300 would give 98, but 120
// is expected, so a low window doesn't follow the plain subtraction.
TEST(SheetFrame, BodyHeightFollowsTheWindow) {
  EXPECT_FLOAT_EQ(sheet_body_max_height(600, SheetAnchor::TopCentre), 398);
  EXPECT_FLOAT_EQ(sheet_body_max_height(600, SheetAnchor::TopRight), 366);
  EXPECT_FLOAT_EQ(sheet_body_max_height(300, SheetAnchor::TopCentre), 120);
}

}  // namespace
}  // namespace brelva::ui
