// The save, Resize Image, Canvas Size, Rotate / Zoom and About sheets in
// headless frames, opened by their commands and answered with Enter or Escape.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <imgui_internal.h>
#include "../../app/tests/fake_dialogs.hpp"
#include "app/commands/command_text.hpp"
#include "app/documents/document_jobs.hpp"
#include "kyr_doc/history.hpp"

#include "kyr_io/save.hpp"
#include "sheet_frames.hpp"

namespace brelva::ui {
namespace {

using testing::enter_key;
using testing::escape_key;

namespace fs = std::filesystem;
using kyr_io::ImageFormat;
using kyr_io::SaveOptions;

// The folder's name holds the process id, so test programs running side by side don't write into
// each other's files. Within one program each test removes it again at its end.
struct SaveAndSizeSheets : testing::SheetFrames {
  // SetUp hands this to shell.dialogs, which owns it from then on. The raw pointer stays only so
  // that a test can set the answers while the shell lives, and must not be deleted here.
  testing::FakeDialogs* dialogs = new testing::FakeDialogs;
  fs::path folder = fs::temp_directory_path() / ("brelva_dialog_sheets_" + std::to_string(::getpid()));

  void SetUp() override {
    SheetFrames::SetUp();
    shell.dialogs.reset(dialogs);
    fs::create_directories(folder);
  }
  void TearDown() override {
    SheetFrames::TearDown();
    fs::remove_all(folder);
  }
  // The 432 pixels differ from each other in bytes that wrap at 256: pixel 100 becomes 100, 44
  // (300 - 256), 90 and 253 (255 - 100 % 7). The last value runs from 249 to 255, so a save that
  // drops or rounds it shows in the comparison.
  DocumentWindow& add_document() {
    DocumentWindow& window = shell.state.add_untitled_document(24, 18);
    kyr_core::Surface pixels(24, 18);
    for (std::uint32_t i = 0; i < pixels.pixels().size(); ++i)
      pixels.pixels_mut()[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3), 90,
                                static_cast<std::uint8_t>(255 - i % 7)};
    // Put in directly, past window.history, so the undo list is still empty when a test begins.
    // The tests that expect no recorded step rely on this.
    window.document.layers[0].content = kyr_doc::Layer::Raster{std::move(pixels)};
    return window;
  }
};

// A file that can't be opened gives an empty vector, so a save that wrote nothing fails the
// comparison with the expected bytes instead of throwing.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Through the sheet, every writable format writes exactly what encode_image
// gives for the same options, a layered image in the layered formats.
TEST_F(SaveAndSizeSheets, SavingThroughTheSheetEqualsEncodeImageInEveryFormat) {
  DocumentWindow& window = add_document();
  window.document.add_layer(window.history, 0);
  struct Case {
    ImageFormat format;
    SaveOptions options;
  };
  const std::vector<Case> cases{
      {ImageFormat::Native, {}},
      {ImageFormat::OpenRaster, {}},
      {ImageFormat::Png, SaveOptions::Png{kyr_io::PngDepth::Bits8}},
      {ImageFormat::Jpeg, SaveOptions::Jpeg{40}},
      {ImageFormat::WebP, {}},
      {ImageFormat::Bmp, SaveOptions::Bmp{kyr_io::BmpDepth::Bits32}},
      {ImageFormat::Gif, SaveOptions::Gif{200}},
      {ImageFormat::Tiff, {}},
      {ImageFormat::Tga, SaveOptions::Tga{false}},
      {ImageFormat::Qoi, {}},
      {ImageFormat::Ico, SaveOptions::Ico{0b000011}},
      {ImageFormat::Netpbm, SaveOptions::Pnm{kyr_io::PnmKind::Ppm}},
      {ImageFormat::Dds, SaveOptions::Dds{kyr_io::DdsFormat::Dxt1, true, kyr_io::BcCompressor::RangeFit,
                                          kyr_io::ErrorMetric::Uniform, true, kyr_io::Bc7Quality::Fast}},
      {ImageFormat::Ktx2, SaveOptions::Ktx2{5, false, true, kyr_io::Ktx2Format::Bc3, kyr_io::BcCompressor::RangeFit,
                                            kyr_io::ErrorMetric::Uniform, false, kyr_io::Bc7Quality::Fast}},
  };
  for (const Case& c : cases) {
    const std::string name = "saved." + std::string(kyr_io::format_extensions(c.format).front());
    SCOPED_TRACE(name);
    // The window remembers these options, so the sheet opens with them.
    window.save_format = std::pair{c.format, c.options};
    dialogs->save_answers = {folder / name};
    // Two plain frames instead of open(), which asserts that a sheet is there: the layered formats
    // save without one.
    queue_command(file_command::SaveAs{});
    frame();
    frame();
    if (c.format == ImageFormat::Native || c.format == ImageFormat::OpenRaster) {
      ASSERT_FALSE(shell.sheet) << "a layered format keeps plain layers and has no options";
    } else {
      ASSERT_TRUE(shell.sheet);
      EXPECT_EQ(shell.sheet->title(), "Save");
      press(enter_key);
      EXPECT_FALSE(shell.sheet);
    }
    // The save is a job that outlives the key press, so the file is complete only after this wait.
    // The layered formats come here with their save already asked for by the command alone.
    testing::wait_for_save(shell, toolkit);
    const auto expected = kyr_io::encode_image(window.document, c.format, c.options);
    ASSERT_TRUE(expected);
    EXPECT_EQ(read_bytes(folder / name), *expected);
    // The save may end while a frame runs, which turns the notice into a toast.
    const std::string saved = "Saved " + name;
    const bool noticed = std::ranges::count(shell.state.notices, saved) > 0 ||
                         std::ranges::any_of(memory.toasts, [&](const Toast& toast) { return toast.text == saved; });
    EXPECT_TRUE(noticed) << saved;
  }
}

// A key that reaches the sheet before it has ever shown, in the frame whose
// command opens it or the next, while its file size is still being worked
// out: Return saves with the options the sheet opened with, Escape cancels.
TEST_F(SaveAndSizeSheets, TheSaveSheetAnswersKeysFromItsFirstFrame) {
  DocumentWindow& window = add_document();
  window.save_format = std::pair{ImageFormat::Jpeg, SaveOptions{SaveOptions::Jpeg{61}}};
  // With 0 the key is already down in the frame that runs the command, since press() draws that
  // frame itself. With 1 the command's frame has passed and the key comes in the one after it.
  for (const int frames_before : {0, 1}) {
    for (const int key : {enter_key, escape_key}) {
      const std::string name = fmt::format("first_{}_{}.jpg", frames_before, key);
      SCOPED_TRACE(name);
      dialogs->save_answers = {folder / name};
      queue_command(file_command::SaveAs{});
      for (int i = 0; i < frames_before; ++i) frame();
      press(key);
      EXPECT_FALSE(shell.sheet);
      // Waited for after Escape too, so that a save started in spite of it would have written its
      // file before the check below.
      testing::wait_for_save(shell, toolkit);
      EXPECT_EQ(fs::exists(folder / name), key == enter_key);
    }
  }
  // The name is put together above from no frames before the key and the value of enter_key, 257.
  // Its bytes show that quality 61 was used although the sheet had never been drawn before the key
  // came.
  EXPECT_EQ(read_bytes(folder / "first_0_257.jpg"),
            *kyr_io::encode_image(window.document, ImageFormat::Jpeg, SaveOptions::Jpeg{61}));
}

TEST_F(SaveAndSizeSheets, CancelledSaveSheetWritesNothing) {
  add_document();
  // The file dialog does give a path, so only Escape in the options sheet stands between the
  // command and a written file. With no save job left afterwards, the file can't appear later
  // either.
  dialogs->save_answers = {folder / "none.png"};
  queue_command(file_command::SaveAs{});
  frame();
  frame();
  ASSERT_TRUE(shell.sheet);
  press(escape_key);
  EXPECT_FALSE(shell.sheet);
  EXPECT_FALSE(shell.save_job);
  EXPECT_FALSE(fs::exists(folder / "none.png"));
}

TEST_F(SaveAndSizeSheets, ResizeImageByRememberedPercentage) {
  DocumentWindow& window = add_document();
  // Copied before the sheet changes the document, and resized directly with a history of its own.
  // Half of 24 × 18 is the 12 × 9 passed here, so the sheet must reach the same pixels from its
  // remembered 50 percent.
  kyr_doc::Document expected = window.document;
  kyr_doc::History history;
  ASSERT_TRUE(kyr_doc::resize_image(expected, history, 12, 9, kyr_core::ResizeMethod::NearestNeighbor));
  shell.resize_memory = ResizeMemory{50, true, true, kyr_core::ResizeMethod::NearestNeighbor};
  open(image_command::Resize{});
  EXPECT_EQ(shell.sheet->title(), "Resize Image");
  // Nothing is typed first: the values the sheet took from the memory are what Enter confirms.
  press(enter_key);
  EXPECT_FALSE(shell.sheet);
  ASSERT_EQ(window.document.width, 12u);
  EXPECT_TRUE(window.document.layers[0].content_surface() == expected.layers[0].content_surface());
  EXPECT_EQ(window.history.undo().back().title, "Resize Image");
  ASSERT_TRUE(shell.resize_memory);
  EXPECT_EQ(shell.resize_memory->percentage, 50);
}

TEST_F(SaveAndSizeSheets, AHugeSizeIsRefusedWithAMessageAndTheSheetStays) {
  DocumentWindow& window = add_document();
  // Asked for with the size already filled in, so no typing is needed. 65535 × 65535 is
  // 4,294,836,225 pixels, and the refusal has to come before the document or its history is
  // touched.
  shell.sheet_request = ResizeImageSheet{96, 24, 18, 65535, 65535, ResizeMemory{100, false, true, {}}};
  frame();
  press(enter_key);
  ASSERT_TRUE(shell.sheet) << "the user can still choose another size";
  ASSERT_EQ(memory.toasts.size(), 1u);
  EXPECT_EQ(memory.toasts[0].kind, ToastKind::Error);
  EXPECT_TRUE(memory.toasts[0].text.starts_with("The image can't be made 65535 \u00d7 65535 pixels"));
  EXPECT_EQ(window.document.width, 24u);
  EXPECT_TRUE(window.history.undo().empty());
  // The same through Canvas Size.
  shell.sheet_request = CanvasSizeSheet{24, 18, 65535, 65535, CanvasSizeMemory{}};
  frame();
  press(enter_key);
  ASSERT_EQ(memory.toasts.size(), 1u) << "the same message replaces the shown one";
  EXPECT_TRUE(shell.sheet);
  EXPECT_EQ(window.document.width, 24u);
  press(escape_key);
  EXPECT_FALSE(shell.sheet);
}

TEST_F(SaveAndSizeSheets, CanvasSizeByRememberedPercentageAndAnchor) {
  DocumentWindow& window = add_document();
  shell.state.env.secondary = {1, 2, 3, 255};
  // Set before the copy is taken, as the secondary color is, so the direct call and the sheet
  // start from the same state. Twice 24 × 18 gives 48 × 36, and the 8 is the anchor in both the
  // call and the memory.
  window.document.layers[0].properties.is_background = true;
  kyr_doc::Document expected = window.document;
  kyr_doc::History history;
  ASSERT_TRUE(expected.resize_canvas(history, 48, 36, 8, shell.state.env.secondary));
  shell.canvas_size_memory = CanvasSizeMemory{200, true, false, 8};
  open(image_command::CanvasSize{});
  EXPECT_EQ(shell.sheet->title(), "Canvas Size");
  press(enter_key);
  EXPECT_FALSE(shell.sheet);
  ASSERT_EQ(window.document.width, 48u);
  EXPECT_TRUE(window.document.layers[0].content_surface() == expected.layers[0].content_surface());
  EXPECT_EQ(window.history.undo().back().title, "Canvas Size");
}

// In the window, the frame in which a size sheet goes draws the whole window
// anew: the step's job waits until that frame is on screen, and a step asked
// for by a frame's logic (an undo's key) waits only for that frame.
TEST_F(SaveAndSizeSheets, AStepConfirmedInASheetStartsOnceAFrameWithoutTheSheetIsOnScreen) {
  DocumentWindow& window = add_document();
  // With no pixels allowed inline, even this small image's steps become jobs, which the test can
  // then see held and started.
  inline_work_limit = 0;
  shell.state.job_starts.hold_until_presented(true);
  // A shared_ptr made from null with a deleter still runs the deleter when it goes out of scope.
  // That restores both settings even when a failed ASSERT returns early.
  const std::shared_ptr<void> restore(nullptr, [this](void*) {
    inline_work_limit = inline_work_pixels;
    shell.state.job_starts.hold_until_presented(false);
  });
  // Every step also reports its frame as drawn, because held jobs start only then; frames alone
  // would leave the window busy. A failed ASSERT in here leaves only the lambda, so the checks
  // after it still run.
  const auto settle = [&] {
    ASSERT_TRUE(testing::step_until(
        [&] {
          frame();
          shell.frame_drawn();
        },
        [&] { return !window.busy; }));
  };
  // The rounds build on each other: 50 percent takes the width from 24 to 12, then 200 percent
  // takes it from 12 back to 24.
  for (const auto& [command, width] :
       {std::pair{Command{image_command::Resize{}}, 12u}, std::pair{Command{image_command::CanvasSize{}}, 24u}}) {
    SCOPED_TRACE(command_text(command));
    shell.resize_memory = ResizeMemory{50, true, true, kyr_core::ResizeMethod::NearestNeighbor};
    shell.canvas_size_memory = CanvasSizeMemory{200, true, false, 4};
    open(command);
    // The key is set by hand because press() draws a second frame after letting go, and the job
    // has to be looked at between the two.
    ImGui::GetIO().KeysDown[enter_key] = true;
    frame();
    ImGui::GetIO().KeysDown[enter_key] = false;
    ASSERT_FALSE(shell.sheet);
    ASSERT_TRUE(window.busy);
    EXPECT_EQ(shell.state.job_starts.held(), 1u);
    // That frame still drew the sheet.
    shell.frame_drawn();
    EXPECT_EQ(shell.state.job_starts.held(), 1u);
    frame();
    EXPECT_FALSE(shell.state.sheet_open);
    EXPECT_EQ(shell.state.job_starts.held(), 1u) << "laid out, not yet on screen";
    shell.frame_drawn();
    EXPECT_EQ(shell.state.job_starts.held(), 0u);
    settle();
    EXPECT_EQ(window.document.width, width);
  }
  queue_command(edit_command::Undo{});
  // Only the logic half of a frame, so the undo's job can be seen held before anything is drawn.
  // One drawn frame then frees it, and undoing Canvas Size brings the width from 24 back to 12.
  shell.per_frame_logic(toolkit);
  ASSERT_TRUE(window.busy);
  EXPECT_EQ(shell.state.job_starts.held(), 1u);
  ui_frame();
  shell.frame_drawn();
  EXPECT_EQ(shell.state.job_starts.held(), 0u);
  settle();
  EXPECT_EQ(window.document.width, 12u);
}

TEST_F(SaveAndSizeSheets, RotateZoomOkRecordsOnceAndCancelRecordsNothing) {
  DocumentWindow& window = add_document();
  open(layer_command::RotateZoom{});
  EXPECT_EQ(shell.sheet->title(), "Rotate / Zoom");
  press(escape_key);
  EXPECT_FALSE(shell.sheet);
  EXPECT_TRUE(window.history.undo().empty());
  open(layer_command::RotateZoom{});
  // The sheet's opening values are confirmed unchanged, and that still counts as one step.
  press(enter_key);
  ASSERT_EQ(window.history.undo().size(), 1u);
  EXPECT_EQ(window.history.undo().back().title, "Rotate / Zoom");
}

TEST_F(SaveAndSizeSheets, EscapeClosesTheSizeSheetsWhileTheWidthFieldHasTheFocus) {
  DocumentWindow& window = add_document();
  for (Command command : {Command{image_command::Resize{}}, Command{image_command::CanvasSize{}}}) {
    open(command);
    // One frame more than open() draws, so the width field has the focus. Dear ImGui uses Escape
    // to end editing in an active text field, yet a single press must close the sheet as well.
    frame();
    press(escape_key);
    EXPECT_FALSE(shell.sheet);
  }
  EXPECT_TRUE(window.history.undo().empty());
}

TEST_F(SaveAndSizeSheets, AboutClosesWithEnterOrEscape) {
  for (const int key : {enter_key, escape_key}) {
    open(window_command::About{});
    EXPECT_EQ(shell.sheet->title(), "About Brelva");
    press(key);
    EXPECT_FALSE(shell.sheet);
  }
}

// Once settled, each sheet's scrolling body is exactly as tall as what it
// holds: no scroll bar eating into its rows and no empty space below them.
TEST_F(SaveAndSizeSheets, SheetBodiesFitTheirContent) {
  add_document();
  for (Command command : {Command{image_command::Resize{}}, Command{image_command::CanvasSize{}},
                          Command{layer_command::Properties{}}, Command{file_command::New{}}}) {
    // Dear ImGui puts the parent's name before a child window's and an id after it, so the name is
    // searched for as a part. Its list also keeps windows no longer shown, hence the Active check.
    const auto body_window = [&] {
      const std::string body_name = "sheet_body/" + title();
      const ImGuiWindow* body = nullptr;
      for (const ImGuiWindow* window : GImGui->Windows)
        if (window->Active && std::string_view(window->Name).find(body_name) != std::string_view::npos) body = window;
      return body;
    };
    // Every frame that shows the sheet shows it at its final size: none at
    // the first guess of the body's height.
    std::vector<ImVec2> shown_sizes;
    // Queued by hand because open() would draw the first two frames unseen, and a wrong first size
    // would show in just those.
    queue_command(command);
    for (int i = 0; i < 6; ++i) {
      frame();
      const ImGuiWindow* body = body_window();
      // A hidden window is laid out but not seen, so the frames in which Dear ImGui only measures
      // it don't count.
      if (body && !body->ParentWindow->Hidden) shown_sizes.push_back(body->ParentWindow->Size);
    }
    const ImGuiWindow* body = body_window();
    ASSERT_NE(body, nullptr) << title();
    ASSERT_FALSE(shown_sizes.empty()) << title();
    for (const ImVec2 size : shown_sizes) {
      EXPECT_EQ(size.x, body->ParentWindow->Size.x) << title();
      EXPECT_EQ(size.y, body->ParentWindow->Size.y) << title();
    }
    EXPECT_FALSE(body->ScrollbarY) << title();
    EXPECT_EQ(body->ScrollMax.y, 0.0f) << title();
    // Content taller than the body would make this difference negative and pass, which the
    // ScrollMax check above rules out. Here only empty space is caught, with less than a pixel
    // left for rounding.
    EXPECT_LT(body->Size.y - body->ContentSize.y, 1.0f) << title();
    press(escape_key);
    EXPECT_FALSE(shell.sheet);
  }
}

}  // namespace
}  // namespace brelva::ui
