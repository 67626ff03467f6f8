/*
 * Steps the shell through single frames against a fake toolkit and checks what a frame does with
 * queued commands, platform events, keys, settings and pen samples. Events sent into the channel
 * are picked up by on_raw_input, which starts the frame, and per_frame_logic works on what it left
 * in shell.state. The pen tests call on_raw_input alone, so the samples can be inspected before
 * anything uses them. The command queue and the log observer live outside the fixture and are
 * therefore reset around each test. The last two tests cover the reading and comparing of plugin
 * version numbers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/commands/command_queue.hpp"
#include "app/plugins/plugin_version.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/shell_frames.hpp"
#include "app/tests/test_tool.hpp"
#include "kyr_core/log.hpp"

namespace brelva {
namespace {

struct FrameStep : testing::ShellFrames {
  std::vector<std::string> pen_lines;

  // Commands left queued by an earlier test would otherwise run in this one's first frame.
  void SetUp() override {
    take_queued_commands();
    kyr_core::set_log_observer([this](kyr_core::LogLevel, std::string_view target, std::string_view message) {
      if (target == "pen") pen_lines.emplace_back(message);
    });
  }
  void TearDown() override {
    // The observer captured this fixture, so it has to go before the fixture is destroyed.
    kyr_core::set_log_observer({});
    take_queued_commands();
  }
};

TEST_F(FrameStep, QueuedCommandsRunInQueueOrderAndLaterOnesWaitForTheNextFrame) {
  shell.state.add_untitled_document(16, 16);
  shell.state.add_untitled_document(16, 16);
  frame();
  // The image added last is the active one, so PreviousImage below has a window to go back to.
  EXPECT_EQ(shell.window_title(), "Untitled 2 \u2014 Brelva");
  queue_command(window_command::PreviousImage{});
  queue_command(edit_command::SelectAll{});
  frame();
  // Select All ran after the switch: it acts on the first window.
  EXPECT_TRUE(shell.state.windows[0].document.selection.has_value());
  EXPECT_FALSE(shell.state.windows[1].document.selection.has_value());
  // The bullet appears with the change that Select All made and goes again once Undo has taken it
  // back.
  EXPECT_EQ(shell.window_title(), "Untitled \u2022 \u2014 Brelva");

  queue_command(edit_command::Undo{});
  frame();
  EXPECT_FALSE(shell.state.windows[0].document.selection.has_value());
  EXPECT_EQ(shell.window_title(), "Untitled \u2014 Brelva");
  EXPECT_TRUE(take_queued_commands().empty());
}

TEST_F(FrameStep, TitleWithoutAnImageAndTheTextInputFlag) {
  frame();
  EXPECT_EQ(shell.window_title(), "Brelva");
  EXPECT_FALSE(shell.events.link->text_editing.load());
  toolkit.text_field = true;
  frame();
  EXPECT_TRUE(shell.events.link->text_editing.load());
}

TEST_F(FrameStep, KeysGoToAFocusedTextFieldNotToShortcuts) {
  shell.state.add_untitled_document(16, 16);
  // The three flags are Ctrl, Shift and Alt, in that order.
  const InputEvent ctrl_a = key_input("A", {true, false, false});
  toolkit.text_field = toolkit.captured = true;
  toolkit.keyboard.push_back(ctrl_a);
  frame();
  EXPECT_FALSE(shell.state.windows[0].document.selection.has_value());
  toolkit.text_field = toolkit.captured = false;
  // The first press was used up by the frame in which the field had focus, so it has to be sent
  // again.
  toolkit.keyboard.push_back(ctrl_a);
  frame();  // the chord's command runs in the same frame's command step
  EXPECT_TRUE(shell.state.windows[0].document.selection.has_value());
}

TEST_F(FrameStep, TheActiveToolHearsOfChangedSettingsOnceAndABusyTextToolTypes) {
  testing::ToolLog log;
  auto tool = std::make_unique<testing::RecordingTool>(log);
  // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
  // reference stays good after the shell owns the tool.
  testing::RecordingTool& recording = *tool;
  shell.state.tool = std::move(tool);
  frame();  // no image: nothing to tell
  EXPECT_EQ(log.options_changes, 0);
  shell.state.add_untitled_document(16, 16);
  shell.state.env.pen_width = 9.0f;
  // Two frames after one change must give one notice: the second frame finds the settings as they
  // were and stays silent.
  frame();
  frame();
  EXPECT_EQ(log.options_changes, 1);
  // A change deep inside the brush settings counts as well, even if it is just the name.
  shell.state.env.brushes.paint.name = "Other";
  frame();
  EXPECT_EQ(log.options_changes, 2);

  // The flag comes on here without a toolkit text field: a Text tool that is busy is enough, and
  // it drops as soon as the tool is idle.
  shell.state.tool_kind = kyr_tools::ToolKind::Text;
  recording.busy = true;
  frame();
  EXPECT_TRUE(shell.events.link->text_editing.load());
  recording.busy = false;
  frame();
  EXPECT_FALSE(shell.events.link->text_editing.load());
}

PenSample sample(PenPhase phase, float pressure, PenEnd end = PenEnd::Tip) {
  PenSample s;
  s.phase = phase;
  s.pressure = pressure;
  s.end = end;
  return s;
}

TEST_F(FrameStep, RawInputStartsEveryFrameAndKeepsPlatformEventsInOrder) {
  frame();
  frame();
  EXPECT_EQ(shell.state.pen.frame_counter, 2u);
  // A leftover value is planted so that the reset to 0 at the next raw input can be seen.
  shell.state.pen.samples_consumed = 3;
  send_ui_event(channel.sender, OpenFileEvent{"one.png"});
  send_ui_event(channel.sender, OpenFileEvent{"two.png"});
  shell.on_raw_input(toolkit);
  EXPECT_EQ(shell.state.pen.frame_counter, 3u);
  EXPECT_TRUE(shell.state.pen.pen_samples.empty());
  EXPECT_EQ(shell.state.pen.samples_consumed, 0u);
  EXPECT_EQ(shell.pending_open, (std::vector<std::filesystem::path>{"one.png", "two.png"}));
  // Opening is put off: the paths are stored in arrival order, and no window exists yet.
  EXPECT_TRUE(shell.state.windows.empty());
}

TEST_F(FrameStep, DroppedFilesWaitForTheFirstFrameWithTheLaunchFiles) {
  send_ui_event(channel.sender, OpenFileEvent{"launch.png"});
  toolkit.drops = {{{"a.png", "b.png"}, std::nullopt}};
  // The launch file is collected here, before per_frame_logic adds the dropped ones, which is why
  // it heads the list.
  shell.on_raw_input(toolkit);
  shell.per_frame_logic(toolkit);
  EXPECT_EQ(shell.pending_open, (std::vector<std::filesystem::path>{"launch.png", "a.png", "b.png"}));
  EXPECT_GT(toolkit.repaints, 0);
}

TEST_F(FrameStep, APenWithoutPressurePaintsAtFullPressureUntilItReportsSome) {
  PenSample drag = sample(PenPhase::Drag, 0.0f);
  drag.tilt = std::pair(10.0f, -5.0f);
  send_ui_event(channel.sender, PenSamplesEvent{{sample(PenPhase::Press, 0.0f), drag}});
  shell.on_raw_input(toolkit);
  const PenState& pen = shell.state.pen;
  ASSERT_EQ(pen.pen_samples.size(), 2u);
  EXPECT_FLOAT_EQ(pen.pen_samples[0].pressure, 1.0f);
  EXPECT_FLOAT_EQ(pen.pen_samples[1].pressure, 1.0f);
  // Two samples were raised from 0 to 1, yet the log has a single line; the count is still 1 at
  // the end of the test.
  EXPECT_EQ(pen_lines, std::vector<std::string>{"the pen reports no pressure; painting at full pressure until it does"});
  EXPECT_TRUE(pen.tablet_seen && pen.tilt_seen);
  EXPECT_FALSE(pen.rotation_seen || pen.eraser_seen);
  EXPECT_EQ(pen.pressing_samples, 2u);

  // A release takes the stroke's pressure and tilt.
  send_ui_event(channel.sender, PenSamplesEvent{{sample(PenPhase::Release, 0.0f)}});
  shell.on_raw_input(toolkit);
  ASSERT_EQ(pen.pen_samples.size(), 1u);
  // The release came in with pressure 0 and no tilt of its own; both values are those of the drag
  // one frame earlier.
  EXPECT_FLOAT_EQ(pen.pen_samples[0].pressure, 1.0f);
  EXPECT_EQ(pen.pen_samples[0].tilt, std::pair(10.0f, -5.0f));
  EXPECT_EQ(pen.last_sample->second, pen.frame_counter);
  // Each remembered sample is paired with the frame it came in. A release renews last_sample but
  // not stroke_sample, so the latter stays one frame behind.
  EXPECT_EQ(pen.stroke_sample->second, pen.frame_counter - 1);

  // From the first real pressure on, pressures pass unchanged, zeros included.
  send_ui_event(channel.sender, PenSamplesEvent{{sample(PenPhase::Press, 0.3f), sample(PenPhase::Drag, 0.0f),
                                                 sample(PenPhase::Drag, std::numeric_limits<float>::quiet_NaN())}});
  shell.on_raw_input(toolkit);
  // The NaN in the same batch must not disturb the maximum, which stays at 0.3.
  EXPECT_FLOAT_EQ(pen.max_pressure, 0.3f);
  EXPECT_FLOAT_EQ(pen.pen_samples[0].pressure, 0.3f);
  EXPECT_FLOAT_EQ(pen.pen_samples[1].pressure, 0.0f);
  EXPECT_EQ(pen_lines.size(), 1u);
}

TEST_F(FrameStep, AReleaseBeforeAnyStrokeAndMouseSamplesPassUnchanged) {
  // With no earlier stroke to borrow from, the release keeps its own 0.25.
  PenSample release = sample(PenPhase::Release, 0.25f);
  PenSample eraser_hover = sample(PenPhase::Hover, 0.0f, PenEnd::Eraser);
  eraser_hover.rotation = 90.0f;
  send_ui_event(channel.sender, PenSamplesEvent{{release, sample(PenPhase::Drag, 0.0f, PenEnd::Absent), eraser_hover}});
  shell.on_raw_input(toolkit);
  const PenState& pen = shell.state.pen;
  EXPECT_FLOAT_EQ(pen.pen_samples[0].pressure, 0.25f);
  EXPECT_FLOAT_EQ(pen.pen_samples[1].pressure, 0.0f);  // a mouse drag is no pen
  // The mouse drag is not counted as pen pressing, and neither are the release and the hover. It
  // still becomes the stroke sample below.
  EXPECT_EQ(pen.pressing_samples, 0u);
  EXPECT_TRUE(pen.eraser_seen && pen.rotation_seen);
  EXPECT_EQ(pen.stroke_sample->first.end, PenEnd::Absent);
  EXPECT_TRUE(pen_lines.empty());
}

// Parts are read up to the first '-' or '+', so "1.2-3.4" gives 1 and 2. A single bad part rejects
// the whole text: an empty one, a space, a letter, or a number above 64 bits. 18446744073709551615
// is the largest that fits, and one more is refused.
TEST(PluginVersion, ReadsTheNumbersBeforeAnySuffix) {
  using Numbers = std::vector<std::uint64_t>;
  const struct {
    std::string_view text;
    std::optional<Numbers> numbers;
  } cases[] = {
      {"1.2.3-beta.1", Numbers{1, 2, 3}},
      {"1.2.3+build.5", Numbers{1, 2, 3}},
      {"1.2-3.4", Numbers{1, 2}},
      {"01.002.3", Numbers{1, 2, 3}},
      {"1.2.3.4", Numbers{1, 2, 3, 4}},
      {"7", Numbers{7}},
      {"18446744073709551615", Numbers{18446744073709551615u}},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
      {"1..2", std::nullopt},
      {"1.a", std::nullopt},
      {" 1.0", std::nullopt},
      {"1.0 ", std::nullopt},
      {"1.\xD9\xA3", std::nullopt},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_numbers(c.text), c.numbers) << c.text;
}

// The word describes going from the installed version to the one in the folder. Numbers are
// compared, not text, so 1.10.0 is above 1.9.0. When the shared parts are equal the longer version
// is higher, which makes 1.0 to 1.0.0 an upgrade. If a side has no readable numbers the result is
// "a different version", even for two equal texts.
TEST(PluginVersion, RelationWordComparesNumbersPartByPart) {
  const struct {
    std::string_view installed, folder, word;
  } cases[] = {
      {"1.2.3", "1.2.3-beta.1", "the same version"},
      {"1.2.3", "01.002.3", "the same version"},
      {"1.0.0", "1.0", "a downgrade"},
      {"1.0", "1.0.0", "an upgrade"},
      {"1.9.0", "1.10.0", "an upgrade"},
      {"2.0.0", "1.99.99", "a downgrade"},
      {"?", "?", "a different version"},
      {"1.0.0", "", "a different version"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_relation(c.installed, c.folder), c.word) << c.installed << " " << c.folder;
}

}  // namespace
}  // namespace brelva
