/*
 * Runs view and window commands against a shell with a fake toolkit and fake dialogs, and checks
 * the resulting view, window list and notices. Commands are executed directly instead of being
 * queued, so their effect can be read on the next line. The zoom tests depend on canvas and
 * viewport values that the test writes into the state itself, because nothing is laid out here.
 * Rotation, tabs and closing need only open windows.
 */
#include "app/shell/view_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/commands/command_queue.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_dialogs.hpp"
#include "app/tests/fake_toolkit.hpp"

namespace brelva {
namespace {

struct ViewCommands : ::testing::Test {
  EventChannel channel = make_event_channel();
  // The order of the members matters: the channel has to exist before the shell takes its
  // receiver, and `state` below refers into the shell.
  AppShell shell{std::move(channel.receiver), channel.sender};
  testing::FakeToolkit toolkit;
  AppState& state = shell.state;

  void run(Command command) { execute_command(shell, toolkit, command); }
  // Needs an open image, since the active window is used without a check.
  CanvasView& view() { return state.active_window()->view; }

  // The image point under a screen point, as the canvas maps it.
  kyr_core::PointF image_point(kyr_core::PointF p) {
    const kyr_core::RectF rect = state.canvas.rect;
    const DocumentWindow& window = *state.active_window();
    // Takes the centre after clamping instead of the stored one, because the stored centre may be
    // unset or outside the allowed range.
    const auto [cx, cy] = clamp_view_pan(window.view, rect.width(), rect.height(),
                                         static_cast<float>(window.document.width),
                                         static_cast<float>(window.document.height));
    const float dx = p.x - (rect.left + rect.width() / 2), dy = p.y - (rect.top + rect.height() / 2);
    // Turns the screen offset back by the view's rotation. With 90 degrees and an offset of (-300,
    // 250), u is 250 and v is 300.
    const double r = window.view.rotation * std::numbers::pi / 180.0;
    float u = static_cast<float>(dx * std::cos(r) + dy * std::sin(r));
    // Mirroring is undone after the rotation and before the zoom, so u becomes -250 in that
    // example. In another order the sign would land on the wrong axis.
    if (window.view.mirror) u = -u;
    const float v = static_cast<float>(dy * std::cos(r) - dx * std::sin(r));
    return {cx + u / window.view.zoom, cy + v / window.view.zoom};
  }
};

TEST_F(ViewCommands, ZoomStepsKeepThePixelUnderThePointer) {
  state.add_untitled_document(1200, 900);
  view().zoom = 0.5f;
  run(view_command::ZoomIn{});
  EXPECT_FLOAT_EQ(view().zoom, 0.66f);
  EXPECT_FALSE(view().centre_set);  // no pointer known: only the zoom changes

  // From here on the canvas and pointer are known, so zooming also has to set a centre.
  state.canvas.known = state.canvas.pointer_over = true;
  state.canvas.rect = kyr_core::RectF{100, 50, 1100, 850};
  state.canvas.pointer = kyr_core::PointF{600, 450};  // the centre: d = 0
  run(view_command::ZoomIn{});
  EXPECT_FLOAT_EQ(view().zoom, 1.0f);
  // This is half of the 1200 by 900 image. The pointer has the same numbers, but in screen
  // coordinates.
  EXPECT_FLOAT_EQ(view().centre_x, 600);
  EXPECT_FLOAT_EQ(view().centre_y, 450);

  // A quarter turn with mirroring swaps the axes and flips one, so a mistake in either shows up as
  // a shifted point.
  view().rotation = 90;
  view().mirror = true;
  state.canvas.pointer = kyr_core::PointF{300, 700};
  for (const Command& command : {Command{view_command::ZoomIn{}}, Command{view_command::ZoomOut{}},
                                 Command{view_command::SetZoomPercent{400}}, Command{view_command::ActualSize{}}}) {
    // Measured again before each command, so small errors don't add up over the four steps.
    const kyr_core::PointF before = image_point(state.canvas.pointer);
    run(command);
    const kyr_core::PointF after = image_point(state.canvas.pointer);
    EXPECT_NEAR(after.x, before.x, 0.01f);
    EXPECT_NEAR(after.y, before.y, 0.01f);
  }
  EXPECT_FLOAT_EQ(view().zoom, 1.0f);
  run(view_command::SetZoomPercent{100000});
  // 100000 % would be a zoom of 1000; it is held to 32, and another step in stays there.
  EXPECT_FLOAT_EQ(view().zoom, 32.0f);
  run(view_command::ZoomIn{});
  EXPECT_FLOAT_EQ(view().zoom, 32.0f);
}

TEST_F(ViewCommands, FitAndSelection) {
  // The fit uses this stored viewport size. The 100 pixel image ends at a zoom of 10, so 1000 of
  // the 1048 are used.
  state.last_viewport_width = 1048;
  state.last_viewport_height = 1048;
  DocumentWindow& window = state.add_untitled_document(100, 100);
  // Starts away from the expected result, so that both the zoom and the dropped centre are seen to
  // change.
  window.view.zoom = 3;
  window.view.centre_set = true;
  run(view_command::ZoomToWindow{});
  EXPECT_FLOAT_EQ(window.view.zoom, 1.0f);  // never above 100 %
  EXPECT_FALSE(window.view.centre_set);

  run(view_command::ZoomToSelection{});  // no selection: the whole image, past 100 %
  EXPECT_FLOAT_EQ(window.view.zoom, 10.0f);
  EXPECT_FLOAT_EQ(window.view.centre_x, 50);
  window.document.replace_selection(kyr_core::Mask::from_rect(100, 100, {20, 30, 10, 10}));
  run(view_command::ZoomToSelection{});
  // The selection is 10 pixels wide, and 1000 / 10 is the 100 that gets cut. Its centre is 20 + 5
  // across and 30 + 5 down.
  EXPECT_FLOAT_EQ(window.view.zoom, 32.0f);  // 100, held to 32
  EXPECT_FLOAT_EQ(window.view.centre_x, 25);
  EXPECT_FLOAT_EQ(window.view.centre_y, 35);
  EXPECT_TRUE(window.view.centre_set);
}

TEST_F(ViewCommands, RotationMirrorGridAndUnits) {
  // Angles end up above -180 and up to 180, so -180 becomes 180 and 195 becomes 195 - 360 = -165.
  // A value within a hair of a full turn, such as 359.995, snaps to 0.
  for (const auto& [in, out] : std::vector<std::pair<float, float>>{
           {-15, -15}, {165, 165}, {195, -165}, {360, 0}, {180, 180}, {-180, 180}, {359.995f, 0}, {540, 180}})
    EXPECT_FLOAT_EQ(normalize_rotation(in), out) << in;

  run(view_command::RotateLeft{});  // nothing without an image
  DocumentWindow& window = state.add_untitled_document(8, 8);
  run(view_command::RotateLeft{});
  EXPECT_FLOAT_EQ(window.view.rotation, -15);
  window.view.rotation = 180;
  run(view_command::RotateLeft{});
  EXPECT_FLOAT_EQ(window.view.rotation, 165);
  window.view.rotation = 0;
  for (int i = 0; i < 16; ++i) run(view_command::RotateRight{});
  // 16 steps of 15 degrees make 240, and 240 - 360 is -120. Eight more steps complete the turn and
  // must give exactly 0.
  EXPECT_FLOAT_EQ(window.view.rotation, -120);
  for (int i = 0; i < 8; ++i) run(view_command::RotateRight{});
  EXPECT_EQ(window.view.rotation, 0.0f);
  run(view_command::ToggleMirror{});
  EXPECT_TRUE(window.view.mirror);
  run(view_command::ResetRotation{});
  run(view_command::ToggleGrid{});
  run(view_command::ToggleRulers{});
  run(view_command::SetUnits{kyr_settings::LengthUnit::Inches});
  EXPECT_TRUE(state.show_grid);
  EXPECT_TRUE(state.show_rulers);
  EXPECT_EQ(state.units, kyr_settings::LengthUnit::Inches);
}

TEST_F(ViewCommands, TabsDuplicateRevealAndCopyPath) {
  EXPECT_EQ(duplicate_name("photo.png"), "photo copy");
  // Only the last extension goes, and a leading dot doesn't start one, so .hidden keeps its whole
  // name.
  EXPECT_EQ(duplicate_name("archive.tar.gz"), "archive.tar copy");
  EXPECT_EQ(duplicate_name("Untitled"), "Untitled copy");
  EXPECT_EQ(duplicate_name(".hidden"), ".hidden copy");

  run(window_command::PreviousImage{});  // no windows: nothing
  DocumentWindow& first = state.add_untitled_document(8, 6);
  first.file_path = "/pictures/photo.png";
  first.view.zoom = 2;
  state.add_untitled_document(8, 8);
  state.active = 0;
  run(window_command::PreviousImage{});
  // Going back from the first window wraps to the last, and going forward from there wraps to the
  // first.
  EXPECT_EQ(state.active, 1u);
  run(window_command::NextImage{});
  EXPECT_EQ(state.active, 0u);

  run(window_command::DuplicateImage{0});
  ASSERT_EQ(state.windows.size(), 3u);
  // The copy is added at the end and becomes the active window.
  EXPECT_EQ(state.active, 2u);
  const DocumentWindow& copy = state.windows[2];
  // The name comes from the window's own name, not from its file, which is photo.png.
  EXPECT_EQ(copy.name, "Untitled copy");
  EXPECT_EQ(copy.document.height, 6u);
  EXPECT_FLOAT_EQ(copy.view.zoom, 2);
  // The copy counts as unsaved without any edit, because it has no file of its own yet.
  EXPECT_TRUE(copy.is_dirty());
  EXPECT_FALSE(copy.file_path);
  EXPECT_NE(copy.id, state.windows[0].id);

  run(window_command::RevealImage{1});  // untitled: nothing
  run(window_command::CopyImagePath{2});
  // There is no window 7: an index past the end is ignored, just like a window without a file.
  run(window_command::RevealImage{7});
  EXPECT_TRUE(toolkit.revealed.empty());
  EXPECT_TRUE(toolkit.copied.empty());
  run(window_command::RevealImage{0});
  run(window_command::CopyImagePath{0});
  EXPECT_EQ(toolkit.revealed, std::vector<std::filesystem::path>{"/pictures/photo.png"});
  EXPECT_EQ(toolkit.copied, std::vector<std::string>{"/pictures/photo.png"});
  // A single notice, so the CopyImagePath for the window without a file added none.
  EXPECT_EQ(state.notices, std::vector<std::string>{"Copied the file's path"});
}

TEST_F(ViewCommands, CloseOthersStopsWhereTheUserCancels) {
  auto dialogs = std::make_unique<testing::FakeDialogs>();
  // The reference stays usable after the move, because the shell then owns the same object.
  testing::FakeDialogs& asked = *dialogs;
  shell.dialogs = std::move(dialogs);
  for (const char* name : {"a", "b", "c", "d"}) {
    DocumentWindow& window = state.add_untitled_document(8, 8);
    window.name = name;
    // Makes each window dirty, so that closing it has to ask.
    window.document.select_all(window.history);
  }
  // Keep b: d is given up, c is cancelled, so a and c stay.
  asked.answers = {1, 2};
  // Windows are closed from the end: d gets answer 1 and goes, c gets 2 and stops the rest, so a
  // is never asked about.
  run(window_command::CloseOthers{1});
  ASSERT_EQ(state.windows.size(), 3u);
  EXPECT_EQ(state.active_window()->name, "c");
  EXPECT_EQ(asked.asked.size(), 2u);
  // Asked again with every answer "Don't Save": only b is left, and active.
  asked.answers = {1, 1};
  // b is still at index 1, since only a window after it was closed.
  run(window_command::CloseOthers{1});
  ASSERT_EQ(state.windows.size(), 1u);
  EXPECT_EQ(state.active_window()->name, "b");
}

}  // namespace
}  // namespace brelva
