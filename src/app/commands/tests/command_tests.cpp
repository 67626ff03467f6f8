/*
 * Drives commands through an `AppShell` with a fake toolkit and a tool that records what it is
 * asked, then reads the effect from the application state, the toolkit or the tool's log. A
 * command runs either directly through `execute_command` or by being queued and picked up in
 * `per_frame_logic`. The command queue lives outside the shell, so the fixture empties it around
 * each of its tests. The later tests need no shell: they check when a command is enabled and when
 * two commands are equal.
 */
#include <gtest/gtest.h>

#include <utility>

#include "app/commands/command_queue.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_toolkit.hpp"
#include "app/tests/test_tool.hpp"
#include "kyr_doc/limits.hpp"

namespace brelva {
namespace {

using testing::RecordingTool;
using testing::ToolLog;

// Member order matters: `shell` takes the receiver out of `channel` and `state` refers into
// `shell`, so each is declared after what it is built from.
struct CommandTest : ::testing::Test {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  AppState& state = shell.state;
  testing::FakeToolkit toolkit;
  ToolLog log;

  // Commands left over by another test in the same process would otherwise run in this test's
  // first frame.
  void SetUp() override { take_queued_commands(); }
  void TearDown() override { take_queued_commands(); }

  RecordingTool& install_tool() {
    auto tool = std::make_unique<RecordingTool>(log);
    // Taken before ownership moves to `state.tool`; the reference stays usable only until that
    // slot gets another tool.
    RecordingTool& ref = *tool;
    state.tool = std::move(tool);
    return ref;
  }
};

TEST_F(CommandTest, QueuedCommandsRunInOrderAndLaterOnesWaitForTheNextFrame) {
  for (int i = 0; i < 3; ++i) state.add_untitled_document(8, 8);
  RecordingTool& tool = install_tool();
  // The commit of the first command's pre-step queues one more command.
  int commits = 0;
  tool.on_commit = [&](kyr_tools::ToolContext&) {
    // Queued during the frame, this must not run in it: had it run, `active` would end at 0
    // instead of 2.
    if (commits++ == 0) queue_command(window_command::SelectDocument{0});
  };
  queue_command(window_command::SelectDocument{1});
  queue_command(window_command::NextImage{});
  shell.per_frame_logic(toolkit);
  EXPECT_EQ(state.active, 2u);  // 1, then the next one
  EXPECT_EQ(take_queued_commands(), std::vector<Command>{window_command::SelectDocument{0}});
}

TEST_F(CommandTest, ImagesCycleThroughTheTabs) {
  execute_command(shell, toolkit, window_command::NextImage{});  // no window: nothing
  EXPECT_EQ(state.active, 0u);
  for (int i = 0; i < 3; ++i) state.add_untitled_document(8, 8);
  execute_command(shell, toolkit, window_command::SelectDocument{0});
  // With three tabs, stepping back from 0 wraps to 2, and stepping on from 2 wraps to 0.
  execute_command(shell, toolkit, window_command::PreviousImage{});
  EXPECT_EQ(state.active, 2u);
  execute_command(shell, toolkit, window_command::NextImage{});
  EXPECT_EQ(state.active, 0u);
  // An index past the last tab leaves the active one as it was.
  execute_command(shell, toolkit, window_command::SelectDocument{7});
  EXPECT_EQ(state.active, 0u);
}

TEST_F(CommandTest, UndoIsOfferedToTheToolFirst) {
  DocumentWindow& window = state.add_untitled_document(8, 8);
  // Selecting everything records one undo step, which shows below whether the document or the tool
  // took the undo.
  window.document.select_all(window.history);
  RecordingTool& tool = install_tool();
  tool.undoes_locally = true;
  execute_command(shell, toolkit, edit_command::Undo{});
  EXPECT_EQ(window.history.undo().size(), 1u);  // the tool undid its own step
  EXPECT_EQ(log.commits, 0);
  // Once the tool declines, the same command reaches the document: its only step is undone and the
  // log shows one commit and one reset.
  tool.undoes_locally = false;
  execute_command(shell, toolkit, edit_command::Undo{});
  EXPECT_TRUE(window.history.undo().empty());
  EXPECT_EQ(log.commits, 1);
  EXPECT_EQ(log.resets, 1);
  // An empty undo list, or no window at all, still resets the tool.
  execute_command(shell, toolkit, edit_command::Undo{});
  state.windows.clear();
  execute_command(shell, toolkit, edit_command::Redo{});
  EXPECT_EQ(log.resets, 3);
}

TEST_F(CommandTest, QuitAsksTheToolkitToCloseAndClearsTheStatus) {
  // A leftover status makes the clearing visible; quitting itself is a request to the toolkit.
  state.status = "old";
  execute_command(shell, toolkit, file_command::Quit{});
  EXPECT_TRUE(toolkit.close_requested);
  EXPECT_FALSE(state.status);
}

TEST_F(CommandTest, PanelCommandsShowTheirSection) {
  state.inspector_visible = false;
  execute_command(shell, toolkit, window_command::ShowHistory{});
  EXPECT_TRUE(state.inspector_visible);
  EXPECT_EQ(state.inspector_section, InspectorSection::History);
  // The tools panel starts out visible, so one toggle hides it.
  execute_command(shell, toolkit, window_command::ToggleToolsPanel{});
  EXPECT_FALSE(state.tools_visible);
}

TEST(CommandEnabled, FollowsTheActiveWindow) {
  // A default state stands for no open document: commands that work without one stay enabled,
  // those that act on one do not.
  const CommandState none;
  for (const Command& command : {Command{tool_command::SwapColors{}}, Command{window_command::About{}},
                                 Command{window_command::NextImage{}}, Command{file_command::Open{}},
                                 Command{effect_command::Gallery{}}})
    EXPECT_TRUE(command_enabled(none, command));
  for (const Command& command : {Command{edit_command::Copy{}}, Command{file_command::Save{}},
                                 Command{view_command::ZoomIn{}}, Command{layer_command::Add{}},
                                 Command{image_command::Resize{}}})
    EXPECT_FALSE(command_enabled(none, command));

  CommandState doc;
  doc.has_document = true;
  doc.layer_count = 2;
  // Layers count from the bottom: index 1 of 2 is the top one, which can merge down but not move
  // up.
  doc.active_layer = 1;
  EXPECT_FALSE(command_enabled(doc, edit_command::Undo{}));
  EXPECT_FALSE(command_enabled(doc, edit_command::Deselect{}));
  EXPECT_FALSE(command_enabled(doc, effect_command::RepeatLast{}));
  EXPECT_TRUE(command_enabled(doc, image_command::Flatten{}));
  EXPECT_TRUE(command_enabled(doc, layer_command::MergeDown{}));
  EXPECT_FALSE(command_enabled(doc, layer_command::MoveUp{}));
  EXPECT_FALSE(command_enabled(doc, layer_command::DeleteMask{}));
  EXPECT_TRUE(command_enabled(doc, layer_command::AddMask{}));
  // The bottom layer has nothing below to merge into but one above to select. Its mask rules out
  // adding a vector mask, yet does not by itself enable `RasterizeMask`.
  doc.active_layer = 0;
  doc.has_mask = true;
  doc.can_undo = true;
  doc.last_effect_name = "Gaussian Blur";
  EXPECT_FALSE(command_enabled(doc, layer_command::MergeDown{}));
  EXPECT_TRUE(command_enabled(doc, layer_command::SelectAbove{}));
  EXPECT_TRUE(command_enabled(doc, layer_command::ToggleShowMask{}));
  EXPECT_FALSE(command_enabled(doc, layer_command::AddVectorMask{}));
  EXPECT_FALSE(command_enabled(doc, layer_command::RasterizeMask{}));
  EXPECT_TRUE(command_enabled(doc, edit_command::Undo{}));
  EXPECT_TRUE(command_enabled(doc, effect_command::RepeatLast{}));
  // The last layer cannot be deleted, and a single layer has nothing to flatten.
  doc.layer_count = 1;
  EXPECT_FALSE(command_enabled(doc, layer_command::Delete{}));
  EXPECT_FALSE(command_enabled(doc, image_command::Flatten{}));
  // A full document takes no new layer.
  const std::vector<Command> adding = {layer_command::Add{}, layer_command::Duplicate{},
                                       layer_command::ImportFromFile{}, edit_command::PasteIntoNewLayer{}};
  for (const auto& [count, enabled] :
       {std::pair{kyr_doc::max_layers - 1, true}, std::pair{kyr_doc::max_layers, false}}) {
    // One below the limit still leaves room for one layer; at the limit all four commands go off.
    doc.layer_count = count;
    for (const Command& command : adding) EXPECT_EQ(command_enabled(doc, command), enabled) << count;
  }
}

TEST(CommandEnabled, StateComesFromTheActiveWindow) {
  AppState state = default_editor_state();
  EXPECT_FALSE(command_state(state, std::nullopt).has_document);
  DocumentWindow& window = state.add_untitled_document(8, 8);
  window.document.select_all(window.history);
  window.document.add_layer(window.history, 0);
  // Set by hand, so the expected index does not depend on which layer `add_layer` makes active.
  window.active_layer = 0;
  const CommandState s = command_state(state, std::nullopt);
  EXPECT_TRUE(s.has_document && s.has_selection && s.can_undo && !s.can_redo && !s.has_mask && !s.is_parametric);
  EXPECT_EQ(s.layer_count, 2u);
  EXPECT_EQ(s.active_layer, 0u);
}

TEST(CommandValue, ComparesGroupVariantAndPayload) {
  EXPECT_EQ(Command{layer_command::Select{2}}, Command{layer_command::Select{2}});
  EXPECT_NE(Command{layer_command::Select{2}}, Command{layer_command::Select{3}});
  // Both groups have a `Flip`; the group alone tells these two apart.
  EXPECT_NE(Command{image_command::Flip{}}, Command{layer_command::Flip{}});
  EXPECT_NE(Command{tool_command::Select{kyr_tools::ToolKind::Pencil}},
            Command{tool_command::Select{kyr_tools::ToolKind::Eraser}});
  EXPECT_NE(Command{edit_command::Undo{}}.as<edit_command::Undo>(), nullptr);
  EXPECT_EQ(Command{edit_command::Undo{}}.as<edit_command::Redo>(), nullptr);
}

}  // namespace
}  // namespace brelva
