// The File, Edit, Image, Layer and Effect commands through the dispatcher,
// with scripted dialogs and clipboard and the real background jobs.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/brushes/brush_library.hpp"
#include "app/commands/command_queue.hpp"
#include "app/commands/command_text.hpp"
#include "app/core/jobs.hpp"
#include "app/documents/document_jobs.hpp"
#include "app/files/card_cache.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/open_flow.hpp"
#include "app/shell/save_flow.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_services.hpp"
#include "app/tests/shell_frames.hpp"
#include "app/tests/test_tool.hpp"
#include "app/toasts.hpp"
#include "app/tools/canvas_input.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_brush/brush_import.hpp"
#include "kyr_core/log.hpp"
#include "kyr_doc/limits.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/writers.hpp"
#include "kyr_settings/brushes.hpp"
#include "kyr_settings/settings.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;
using kyr_core::ColorBgra;
using kyr_io::ImageFormat;

struct CommandsTest : testing::ShellFrames {
  testing::FakeDialogs* dialogs = new testing::FakeDialogs;
  testing::FakeClipboard* clipboard = new testing::FakeClipboard;
  fs::path folder = fs::temp_directory_path() / ("brelva_commands_" + std::to_string(::getpid()));

  void SetUp() override {
    fs::create_directories(folder);
    shell.dialogs.reset(dialogs);
    shell.clipboard.reset(clipboard);
    shell.frame_drawn();
  }
  void TearDown() override { fs::remove_all(folder); }

  // Hands the brush file over as a launch or a drop does, and runs frames
  // until its job has answered with a notice or an alert.
  void open_brush_file(const fs::path& file) {
    const std::size_t before = shell.state.notices.size() + dialogs->errors.size();
    shell.pending_open.push_back(file);
    frames_until([&] { return shell.state.notices.size() + dialogs->errors.size() > before; });
  }

  // Plays the progress sheet a command asked for until the render has answered.
  void finish_effect() {
    ASSERT_TRUE(shell.sheet_request);
    const auto* request = std::get_if<ProgressSheet>(&*shell.sheet_request);
    ASSERT_NE(request, nullptr);
    const std::shared_ptr<EffectProgress> progress = request->progress;
    shell.sheet_request.reset();
    bool finished = false;
    frames_until([&] { return finished || (finished = progress->poll(shell.state)); });
  }
  // Saves through the command and waits for the background job.
  void save() {
    run(file_command::Save{});
    frames_until([&] { return !shell.save_job; });
  }
  void open(const fs::path& path) {
    const std::size_t before = shell.state.windows.size();
    shell.pending_open.push_back(path);
    frames_until([&] { return shell.state.windows.size() > before || !dialogs->errors.empty(); });
  }
  DocumentWindow& window() { return *shell.state.active_window(); }

  std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height, ColorBgra color) {
    return *kyr_io::write_png(kyr_core::Surface::filled(width, height, color), kyr_io::PngDepth::Bits32);
  }
  std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST(FileDrop, OnlyADropRightOfTheCanvasMiddleOfAnOpenImageAddsLayers) {
  AppState state = default_editor_state();
  state.add_untitled_document(16, 16);
  state.canvas.known = true;
  state.canvas.rect = kyr_core::RectF{100, 50, 1100, 850};  // the middle at x = 600
  const kyr_core::PointF right{601, 400};
  EXPECT_TRUE(drop_adds_layers(state, false, right));
  EXPECT_TRUE(drop_adds_layers(state, false, kyr_core::PointF{1250, 10}));  // over the inspector, right of the middle
  EXPECT_FALSE(drop_adds_layers(state, false, kyr_core::PointF{600, 400}));
  EXPECT_FALSE(drop_adds_layers(state, false, kyr_core::PointF{20, 400}));
  EXPECT_FALSE(drop_adds_layers(state, false, std::nullopt));
  EXPECT_FALSE(drop_adds_layers(state, true, right));
  state.canvas.known = false;
  EXPECT_FALSE(drop_adds_layers(state, false, right));
  state.canvas.known = true;
  state.windows.clear();
  EXPECT_FALSE(drop_adds_layers(state, false, right));
}

TEST_F(CommandsTest, FilesDroppedOnTheRightHalfBecomeLayersElsewhereImages) {
  shell.state.add_untitled_document(16, 16);
  shell.state.canvas.known = true;
  shell.state.canvas.rect = kyr_core::RectF{100, 50, 1100, 850};
  for (const auto& [name, color] :
       {std::pair{"red.png", ColorBgra{0, 0, 255, 255}}, std::pair{"blue.png", ColorBgra{255, 0, 0, 255}}}) {
    std::ofstream out(folder / name, std::ios::binary);
    const std::vector<std::uint8_t> bytes = png_bytes(8, 8, color);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream(folder / "broken.png") << "not a picture";
  // The tool's pending work is committed to the layer it was made on first.
  testing::ToolLog log;
  auto tool = std::make_unique<testing::RecordingTool>(log);
  std::optional<std::size_t> layers_at_commit;
  tool->on_commit = [&](kyr_tools::ToolContext& context) { layers_at_commit = context.document.layers.size(); };
  shell.state.tool = std::move(tool);

  // The files are read by a job on a worker; the image waits for them, as it was.
  toolkit.drops = {{{folder / "red.png", folder / "broken.png", folder / "blue.png"}, kyr_core::PointF{900, 400}}};
  frame();
  ASSERT_EQ(shell.state.windows.size(), 1u);
  EXPECT_TRUE(window().busy);
  EXPECT_EQ(window().document.layers.size(), 1u);
  EXPECT_EQ(layers_at_commit, 1u);
  // In order, each above the last, a step each; the unreadable one is reported and skipped.
  frames_until([&] { return !window().busy && !dialogs->errors.empty(); });
  const kyr_doc::Document& document = window().document;
  ASSERT_EQ(document.layers.size(), 3u);
  EXPECT_EQ(document.layers[1].properties.name, "red.png: Layer 1");
  EXPECT_EQ(document.layers[2].properties.name, "blue.png: Layer 1");
  EXPECT_EQ(document.layers[2].content_surface().at(0, 0), (ColorBgra{255, 0, 0, 255}));
  EXPECT_EQ(window().active_layer, 2u);
  EXPECT_EQ(window().history.undo().size(), 2u);
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "The image could not be imported.");
  EXPECT_NE(dialogs->errors[0].text.find("the file is not a PNG file"), std::string::npos) << dialogs->errors[0].text;
  EXPECT_TRUE(shell.pending_open.empty());

  // Left of the middle, the same file opens as an image of its own.
  toolkit.drops = {{{folder / "red.png"}, kyr_core::PointF{300, 400}}};
  frames_until([&] { return shell.state.windows.size() == 2; });
  EXPECT_EQ(window().name, "red.png");
  EXPECT_EQ(shell.state.windows[0].document.layers.size(), 3u);
}

// Files dropped on the right half of an image being changed on a worker are
// what the user asked for there: its layers, once it is free, in the order
// dropped, never images of their own.
TEST_F(CommandsTest, DropsOnABusyImageComeInAsItsLayersInOrderOnceItIsFree) {
  shell.state.add_untitled_document(16, 16);
  shell.state.canvas.known = true;
  shell.state.canvas.rect = kyr_core::RectF{100, 50, 1100, 850};
  const kyr_core::PointF right{900, 400};
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
    ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), folder / name, ImageFormat::Png, {}));
  const auto names = [&] {
    std::vector<std::string> shown;
    for (const kyr_doc::Layer& layer : window().document.layers) shown.push_back(layer.properties.name);
    return shown;
  };

  // Two drops in one frame: the second waits for the first one's job.
  const auto opens_nothing = [&] { return shell.pending_open.empty() && shell.state.opening.empty(); };
  toolkit.drops = {{{folder / "a.png", folder / "b.png"}, right}, {{folder / "c.png"}, right}};
  frame();
  ASSERT_TRUE(opens_nothing());
  EXPECT_TRUE(window().busy);
  frames_until([&] { return !window().busy && shell.waiting_commands.empty(); });
  EXPECT_EQ(names(), (std::vector<std::string>{"Background", "a.png: Layer 1", "b.png: Layer 1", "c.png: Layer 1"}));
  EXPECT_EQ(window().history.undo().size(), 3u);
  EXPECT_EQ(window().active_layer, 3u);

  // A drop while a whole-image change runs on a worker comes in after it.
  inline_work_limit = 0;
  struct RestoreLimit {
    ~RestoreLimit() { inline_work_limit = inline_work_pixels; }
  } restore;
  queue_command(image_command::Flip{kyr_doc::FlipDirection::Horizontal});
  toolkit.drops = {{{folder / "d.png"}, right}};
  frame();
  ASSERT_TRUE(opens_nothing());
  EXPECT_TRUE(window().busy);
  frames_until([&] { return !window().busy && shell.waiting_commands.empty(); });
  EXPECT_EQ(names().back(), "d.png: Layer 1");
  ASSERT_EQ(window().history.undo().size(), 5u);
  EXPECT_EQ(window().history.undo()[3].title, "Flip Horizontal");
  EXPECT_EQ(window().history.undo()[4].title, "Import From File");

  EXPECT_EQ(shell.state.windows.size(), 1u);
  EXPECT_TRUE(dialogs->errors.empty());
}

// A second batch handed to an open job before the first one's files arrive
// adds to them; none of the first batch is lost.
TEST_F(CommandsTest, BatchesStartedTogetherAllOpen) {
  std::vector<fs::path> paths;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    paths.push_back(folder / name);
    ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), paths.back(), ImageFormat::Png,
                                        kyr_io::default_save_options(ImageFormat::Png)));
  }
  shell.pending_open = {paths[0], paths[1]};
  open_pending_files(shell);
  shell.pending_open = {paths[2]};
  open_pending_files(shell);
  frames_until([&] { return shell.state.windows.size() == 3 || !dialogs->errors.empty(); });
  EXPECT_TRUE(dialogs->errors.empty());
  EXPECT_EQ(shell.state.windows.size(), 3u);
}

// Open, edit, save and open again through the commands, in the layered and the flat formats.
TEST_F(CommandsTest, OpenEditSaveReopenKeepsTheEdit) {
  const ColorBgra red{0, 0, 255, 255};
  for (ImageFormat format : {ImageFormat::Native, ImageFormat::OpenRaster, ImageFormat::Png, ImageFormat::Jpeg}) {
    SCOPED_TRACE(std::string(kyr_io::format_display_name(format)));
    const fs::path path =
        folder / ("image." + std::string(kyr_io::format_extensions(format).front()));
    ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(32, 24), path, format, kyr_io::default_save_options(format)));
    open(path);
    ASSERT_TRUE(dialogs->errors.empty());
    const bool layered = static_cast<std::uint8_t>(format) < 3;
    if (layered) run(layer_command::Add{});
    shell.state.env.primary = red;
    run(edit_command::FillSelection{});
    EXPECT_TRUE(window().is_dirty());
    save();
    EXPECT_FALSE(window().is_dirty());
    EXPECT_EQ(shell.state.notices.back(), "Saved " + path.filename().string());
    run(file_command::Close{});
    EXPECT_TRUE(dialogs->asked.empty()) << "a saved image closes without asking";
    ASSERT_TRUE(shell.state.windows.empty());

    open(path);
    const kyr_doc::Document& document = window().document;
    EXPECT_EQ(document.layers.size(), layered ? 2u : 1u);
    const ColorBgra pixel = document.layers.back().content_surface().at(5, 5);
    EXPECT_NEAR(pixel.r, 255, 3);
    EXPECT_NEAR(pixel.b, 0, 3);
    run(file_command::Close{});
  }
}

TEST_F(CommandsTest, AFailedBackgroundSaveKeepsWhatIsThereAndReports) {
  const fs::path path = folder / "kept.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), path, ImageFormat::Png, {}));
  const std::vector<std::uint8_t> before = read_bytes(path);
  open(path);
  run(edit_command::FillSelection{});
  // The picture's file moved into a folder that took its name: the save
  // cannot replace a folder, and touches neither it nor the file within.
  fs::rename(path, folder / "moved.png");
  fs::create_directories(path);
  fs::rename(folder / "moved.png", path / "kept.png");
  save();
  EXPECT_EQ(read_bytes(path / "kept.png"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(path), {}), 1);
  ASSERT_EQ(shell.state.image_error_notices.size(), 1u);
  const std::string& error = shell.state.image_error_notices[0].text;
  EXPECT_EQ(error, "The image could not be saved: " + path.string() + ": Is a directory") << error;
  EXPECT_TRUE(window().is_dirty());
  EXPECT_EQ(window().name, "kept.png");

  // The error stays shown until a later save of the image succeeds.
  std::vector<Toast> toasts;
  take_toasts(toasts, shell.state, 0.0);
  ASSERT_EQ(toasts.size(), 1u);
  fs::remove_all(path);
  run(edit_command::FillSelection{});
  take_toasts(toasts, shell.state, 1.0);
  EXPECT_EQ(toasts.size(), 1u);
  save();
  take_toasts(toasts, shell.state, 2.0);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].text, "Saved kept.png");
}

// A read-only picture is replaced only when the user says so, by Save, Save
// As and the save before closing alike; replaced, it stays read-only.
TEST_F(CommandsTest, SavingOverAReadOnlyPictureAsksFirst) {
  const fs::path path = folder / "kept.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), path, ImageFormat::Png, {}));
  const std::vector<std::uint8_t> before = read_bytes(path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  open(path);
  run(edit_command::FillSelection{});

  dialogs->answers = {1};  // Cancel
  run(file_command::Save{});
  EXPECT_FALSE(shell.save_job);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, "\u201ckept.png\u201d is read-only. Do you want to replace it?");
  EXPECT_EQ(dialogs->asked[0].buttons[0], "Replace");
  dialogs->save_answers = {path};
  dialogs->answers = {1};
  run(file_command::SaveAs{});
  EXPECT_FALSE(shell.sheet_request);
  dialogs->answers = {0, 1};  // Save, then Cancel at the read-only question
  run(file_command::Close{});
  EXPECT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(dialogs->asked.size(), 4u);
  // A Save that would flatten asks before its sheet, whose OK writes at once.
  run(layer_command::Add{});
  dialogs->answers = {1};
  run(file_command::Save{});
  EXPECT_FALSE(shell.sheet_request);
  EXPECT_EQ(dialogs->asked.size(), 5u);
  run(edit_command::Undo{});
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_TRUE(window().is_dirty());

  dialogs->answers = {0};  // Replace
  save();
  EXPECT_NE(read_bytes(path), before);
  EXPECT_FALSE(window().is_dirty());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A file replaced underneath (another editor's save, a move over it, a
// rewrite in place) is overwritten only when the user says so: Cancel keeps
// theirs byte for byte, Save As writes elsewhere, Replace writes, and the
// next save of the file as written asks no more. The save before closing asks too.
TEST_F(CommandsTest, SavingOverAFileChangedOnDiskAsksFirst) {
  const fs::path path = folder / "kept.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), path, ImageFormat::Png, {}));
  open(path);
  run(edit_command::FillSelection{});
  const std::vector<std::uint8_t> theirs = png_bytes(8, 8, ColorBgra{0, 0, 255, 255});
  {
    std::ofstream out(folder / "theirs.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
  }
  fs::rename(folder / "theirs.png", path);

  dialogs->answers = {2};  // Cancel
  save();
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, "\u201ckept.png\u201d was changed by another program.");
  EXPECT_EQ(dialogs->asked[0].buttons, (std::vector<std::string>{"Save As\u2026", "Replace", "Cancel"}));
  EXPECT_EQ(read_bytes(path), theirs);
  EXPECT_TRUE(window().is_dirty());

  dialogs->answers = {0, 2};  // Save, then Cancel at the question
  run(file_command::Close{});
  EXPECT_EQ(dialogs->asked.size(), 3u);
  EXPECT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(read_bytes(path), theirs);

  // QOI has no options: Save As writes without its sheet.
  const fs::path mine = folder / "mine.qoi";
  dialogs->answers = {0};  // Save As
  dialogs->save_answers = {mine};
  save();
  EXPECT_EQ(read_bytes(path), theirs);
  ASSERT_TRUE(fs::exists(mine));
  EXPECT_TRUE(path_eq(*window().file_path, mine));
  EXPECT_FALSE(window().is_dirty());

  // Rewritten in place: the same file, a later time.
  run(edit_command::FillSelection{});
  const auto later = fs::last_write_time(mine) + std::chrono::seconds(2);
  fs::last_write_time(mine, later);
  const std::size_t asked = dialogs->asked.size();
  dialogs->answers = {1};  // Replace
  save();
  EXPECT_EQ(dialogs->asked.size(), asked + 1);
  EXPECT_NE(fs::last_write_time(mine), later);
  EXPECT_FALSE(window().is_dirty());
  run(edit_command::SelectAll{});
  save();
  EXPECT_EQ(dialogs->asked.size(), asked + 1) << "its own save is what the image last wrote there";
  EXPECT_FALSE(window().is_dirty());
}

// A link planted at the image's name since it was read says where it leads,
// and Replace puts the picture at the name in place of the link: the file
// behind the link stays byte for byte, read-only or not. A named pipe put
// there is named as one and replaced the same way.
TEST_F(CommandsTest, SavingOverALinkPlantedAtTheFileReplacesTheLinkNotItsTarget) {
  const fs::path path = folder / "pic.png", secret = folder / "secret.txt";
  std::ofstream(secret) << "keep me";
  fs::permissions(secret, fs::perms::owner_read);
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), path, ImageFormat::Png, {}));
  open(path);
  run(edit_command::FillSelection{});
  fs::remove(path);
  fs::create_symlink(secret, path);

  dialogs->answers = {2};  // Cancel
  save();
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, "\u201cpic.png\u201d is now a link to another file.");
  EXPECT_EQ(dialogs->asked[0].text, "It leads to " + secret.string() +
                                        ", which is not the file Brelva last opened or saved. Replace puts the image "
                                        "at \u201cpic.png\u201d in place of the link and leaves " +
                                        secret.string() + " as it is; Save As saves it elsewhere.");
  EXPECT_EQ(dialogs->asked[0].buttons, (std::vector<std::string>{"Save As\u2026", "Replace", "Cancel"}));
  EXPECT_TRUE(fs::is_symlink(path));

  dialogs->answers = {1};  // Replace, and no question about the target's permissions
  save();
  EXPECT_EQ(dialogs->asked.size(), 2u);
  EXPECT_TRUE(dialogs->errors.empty());
  EXPECT_FALSE(fs::is_symlink(path));
  ASSERT_TRUE(kyr_io::open_image_file(path));
  EXPECT_EQ(read_bytes(secret), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(window().is_dirty());

  run(edit_command::SelectAll{});
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  dialogs->answers = {1};
  save();
  ASSERT_EQ(dialogs->asked.size(), 3u);
  EXPECT_EQ(dialogs->asked[2].title, "\u201cpic.png\u201d is no longer a file.");
  EXPECT_EQ(dialogs->asked[2].text, path.string() +
                                        " is a named pipe now. Replace puts the image file in its place; Save As saves "
                                        "it elsewhere.");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  fs::permissions(secret, fs::perms::owner_all);
}

// An image opened through a link is saved through it, as it was read: the
// file it leads to is replaced and the link stays, with no question.
TEST_F(CommandsTest, AnImageOpenedThroughALinkIsSavedThroughIt) {
  const fs::path real = folder / "real.png", link = folder / "pic.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), real, ImageFormat::Png, {}));
  fs::create_symlink(real, link);
  open(link);
  const std::vector<std::uint8_t> before = read_bytes(real);
  run(edit_command::FillSelection{});
  save();
  save();
  EXPECT_TRUE(dialogs->asked.empty());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(read_bytes(real), before);
  EXPECT_FALSE(window().is_dirty());
}

// Where no file can be made in the folder (here it is gone; a read-only file
// system in the window tests) the save says so and offers Save As, rather
// than a question whose Replace could not succeed.
TEST_F(CommandsTest, SavingWhereTheFolderCannotBeWrittenOffersSaveAs) {
  const fs::path gone = folder / "gone";
  fs::create_directories(gone);
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), gone / "pic.png", ImageFormat::Png, {}));
  open(gone / "pic.png");
  run(edit_command::FillSelection{});
  fs::remove_all(gone);

  dialogs->answers = {1};  // Cancel
  save();
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, "\u201cpic.png\u201d cannot be saved in its folder.");
  EXPECT_EQ(dialogs->asked[0].text, "The folder " + gone.string() +
                                        " cannot be written: No such file or directory. Save the image somewhere "
                                        "else with Save As.");
  EXPECT_EQ(dialogs->asked[0].buttons, (std::vector<std::string>{"Save As\u2026", "Cancel", ""}));
  EXPECT_TRUE(dialogs->requests.empty());
  EXPECT_TRUE(window().is_dirty());

  // Save As from there, and again when the place chosen cannot be written either.
  dialogs->answers = {0, 0};
  dialogs->save_answers = {gone / "again.png", folder / "pic.qoi"};
  save();
  EXPECT_EQ(dialogs->asked.size(), 3u);
  EXPECT_EQ(dialogs->requests.size(), 2u);
  EXPECT_TRUE(fs::exists(folder / "pic.qoi"));
  EXPECT_FALSE(window().is_dirty());

  // A folder that became a named pipe is said to be no folder.
  ASSERT_EQ(::mkfifo(gone.c_str(), 0644), 0);
  dialogs->answers = {1};  // Cancel
  dialogs->save_answers = {gone / "pic.png"};
  run(file_command::SaveAs{});
  ASSERT_EQ(dialogs->asked.size(), 4u);
  EXPECT_EQ(dialogs->asked[3].text, "The folder " + gone.string() + " cannot be written: " + gone.string() +
                                        " is not a folder. Save the image somewhere else with Save As.");

  // Without root's powers a folder without write permission says the same.
  if (::geteuid() == 0) return;
  const fs::path locked = folder / "locked";
  fs::create_directories(locked);
  dialogs->answers = {1};
  dialogs->save_answers = {locked / "pic.qoi"};
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  run(file_command::SaveAs{});
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_EQ(dialogs->asked.size(), 5u);
  EXPECT_NE(dialogs->asked[4].text.find("cannot be written: Permission denied."), std::string::npos);
  EXPECT_FALSE(fs::exists(locked / "pic.qoi"));
}

// A name holding a line break or a terminal's escape shows escaped in its
// tab, the title, an alert and every log line, so that it can neither break a
// line nor forge one; the save panel still suggests the file's own name.
TEST_F(CommandsTest, ControlCharactersInAFileNameShowEscaped) {
  std::mutex logged_lock;
  std::vector<std::string> logged;
  kyr_core::set_log_observer([&](kyr_core::LogLevel, std::string_view, std::string_view message) {
    const std::lock_guard lock(logged_lock);
    logged.emplace_back(message);
  });
  const std::shared_ptr<void> unobserved(nullptr, [](void*) { kyr_core::set_log_observer({}); });
  const fs::path path = folder / "two\nlines.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), path, ImageFormat::Png, {}));
  open(path);
  EXPECT_EQ(window().name, "two\\nlines.png");
  frame();
  EXPECT_EQ(shell.window_title(), "two\\nlines.png \u2014 Brelva");
  // Two files that fail: one alert that names each.
  for (const char* name : {"clear\x1b[2J\rname.png", "tab\tname.png"}) {
    std::ofstream(folder / name) << "not a picture";
    shell.pending_open.push_back(folder / name);
  }
  frames_until([&] { return !dialogs->errors.empty(); });
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].text.find_first_of("\r\t\x1b"), std::string::npos) << dialogs->errors[0].text;
  EXPECT_NE(dialogs->errors[0].text.find("clear\\x1b[2J\\rname.png"), std::string::npos) << dialogs->errors[0].text;
  EXPECT_NE(dialogs->errors[0].text.find("tab\\tname.png"), std::string::npos) << dialogs->errors[0].text;
  run(file_command::SaveAs{});
  ASSERT_FALSE(dialogs->requests.empty());
  EXPECT_EQ(dialogs->requests.back().file_name, "two\nlines.png");
  kyr_core::set_log_observer({});
  const std::lock_guard lock(logged_lock);
  ASSERT_FALSE(logged.empty());
  for (const std::string& line : logged) EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

// Opening a picture clears what killed saves left in its folder, of any
// picture there; a save still being written keeps its file.
TEST_F(CommandsTest, OpeningInAFolderRemovesLeftoversOfKilledSaves) {
  const fs::path path = folder / "a.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(8, 8), path, ImageFormat::Png, {}));
  std::ofstream(folder / ".b.png.brelva-tmp-Ab3dE9") << "left by a killed save";
  open(path);
  ASSERT_TRUE(dialogs->errors.empty());
  EXPECT_FALSE(fs::exists(folder / ".b.png.brelva-tmp-Ab3dE9"));
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(CommandsTest, ClosingWithUnsavedChangesAsks) {
  shell.state.add_untitled_document(8, 8);
  run(edit_command::SelectAll{});
  ASSERT_TRUE(window().is_dirty());

  dialogs->answers = {2};  // Cancel
  run(file_command::Close{});
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, "Save changes to \u201cUntitled\u201d?");
  EXPECT_EQ(dialogs->asked[0].text, "Your changes will be lost if you don't save them.");
  EXPECT_EQ(shell.state.windows.size(), 1u);

  // A save that fails (a folder holds the name): the alert, and the window stays.
  fs::create_directories(folder / "taken.png");
  dialogs->answers = {0};
  dialogs->save_answers = {folder / "taken.png"};
  run(file_command::Close{});
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "The image could not be saved.");
  EXPECT_EQ(shell.state.windows.size(), 1u);
  // The panel suggested the untitled name as PNG with the PNG filter first.
  ASSERT_FALSE(dialogs->requests.empty());
  EXPECT_EQ(dialogs->requests.back().file_name, "Untitled.png");
  EXPECT_EQ(dialogs->requests.back().filters.front().name, "PNG");

  dialogs->answers = {0};
  dialogs->save_answers = {folder / "chosen"};  // no extension: the suggested one is added
  run(file_command::Close{});
  EXPECT_TRUE(shell.state.windows.empty());
  EXPECT_TRUE(fs::exists(folder / "chosen.png"));

  shell.state.add_untitled_document(8, 8);
  run(edit_command::SelectAll{});
  dialogs->answers = {1};  // Don't Save
  run(file_command::Close{});
  EXPECT_TRUE(shell.state.windows.empty());
}

TEST_F(CommandsTest, SaveOfAnUntitledImageAsksAndAMultiLayerPngStaysUnsaved) {
  shell.state.add_untitled_document(8, 8);
  run(layer_command::Add{});
  dialogs->save_answers = {folder / "two.png"};
  run(file_command::Save{});
  EXPECT_EQ(dialogs->requests.back().file_name, "Untitled.brv") << "two layers suggest the native format";
  // PNG asks through the save sheet; its OK starts the save of its copy.
  ASSERT_TRUE(shell.sheet_request && std::holds_alternative<SaveSheet>(*shell.sheet_request));
  const SaveSheet sheet = std::get<SaveSheet>(*std::exchange(shell.sheet_request, std::nullopt));
  shell.save_job = spawn_save_job(sheet.origin, nullptr, sheet.path, sheet.format, sheet.options, sheet.document);
  frames_until([&] { return !shell.save_job; });
  EXPECT_EQ(window().name, "two.png");
  EXPECT_TRUE(window().is_dirty()) << "a flat format keeps only the composite";
  // Now it has a path: Save writes there without asking.
  const std::size_t asked = dialogs->requests.size();
  save();
  EXPECT_EQ(dialogs->requests.size(), asked);
}

// Save writes over the image's own file at once only when nothing is lost:
// layers or a mask that the file's format would flatten open the save sheet,
// and the unsaved-changes prompt's Save asks for a location on the same rule.
TEST_F(CommandsTest, SaveOverTheOwnFileAsksBeforeFlatteningLayersOrAMask) {
  const fs::path photo = folder / "photo.jpg";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(32, 24), photo, ImageFormat::Jpeg,
                                      kyr_io::default_save_options(ImageFormat::Jpeg)));
  std::vector<std::uint8_t> on_disk = read_bytes(photo);
  open(photo);
  const auto expect_sheet_for_the_file = [&](std::size_t layers) {
    EXPECT_FALSE(shell.save_job);
    ASSERT_TRUE(shell.sheet_request && std::holds_alternative<SaveSheet>(*shell.sheet_request));
    const SaveSheet& sheet = std::get<SaveSheet>(*shell.sheet_request);
    EXPECT_EQ(sheet.path, photo);
    EXPECT_EQ(sheet.format, ImageFormat::Jpeg);
    EXPECT_EQ(sheet.document->layers.size(), layers);
    shell.sheet_request.reset();  // Cancel
    frame();
    EXPECT_EQ(read_bytes(photo), on_disk);
    EXPECT_TRUE(window().is_dirty());
  };

  run(layer_command::Add{});
  shell.state.env.primary = ColorBgra{0, 0, 255, 255};
  run(edit_command::FillSelection{});
  run(file_command::Save{});
  expect_sheet_for_the_file(2);

  // One plain layer loses nothing: saved at once.
  run(image_command::Flatten{});
  save();
  EXPECT_NE(read_bytes(photo), on_disk);
  EXPECT_FALSE(window().is_dirty());
  EXPECT_TRUE(dialogs->requests.empty());
  on_disk = read_bytes(photo);

  run(layer_command::AddMask{kyr_doc::MaskInit::RevealAll});
  run(file_command::Save{});
  expect_sheet_for_the_file(1);

  // Closing: the prompt's Save suggests the layered format; cancelling its panel keeps all.
  dialogs->answers = {0};
  run(file_command::Close{});
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].file_name, "photo.brv");
  EXPECT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(read_bytes(photo), on_disk);
}

// A picture without an extension, as the desktop hands over a file typed by
// its content, opens by that content, and again from the recent list; a file
// of no known content still gets the clear message.
TEST_F(CommandsTest, APictureWithoutAnExtensionOpensByItsContent) {
  const fs::path picture = folder / "noext-png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(6, 4), folder / "made.png", ImageFormat::Png, {}));
  fs::rename(folder / "made.png", picture);
  open(picture);
  ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors[0].text;
  EXPECT_EQ(window().name, "noext-png");
  EXPECT_EQ(window().document.width, 6u);
  run(file_command::Close{});
  ASSERT_TRUE(shell.state.windows.empty());
  run(file_command::OpenRecent{0});
  frames_until([&] { return !shell.state.windows.empty() || !dialogs->errors.empty(); });
  ASSERT_EQ(shell.state.windows.size(), 1u);

  std::ofstream(folder / "notes") << "plain text";
  open(folder / "notes");
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_NE(dialogs->errors[0].text.find((folder / "notes").string() + " is not a supported image file"),
            std::string::npos)
      << dialogs->errors[0].text;
}

TEST_F(CommandsTest, OpenAndRecentCommands) {
  const fs::path a = folder / "a.png";
  const fs::path b = folder / "b.png";
  const fs::path c = folder / "c.png";
  for (const fs::path& p : {a, b, c}) ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(4, 4), p, ImageFormat::Png, {}));
  dialogs->open_answers = {{a, b, c}};
  run(file_command::Open{});
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].filters.size(), 20u);
  EXPECT_EQ(dialogs->requests[0].filters[0].name, "All Supported Images");
  EXPECT_EQ(dialogs->requests[0].filters.back().name, "All Files");
  EXPECT_TRUE(dialogs->requests[0].filters.back().extensions.empty());
  frames_until([&] { return shell.state.windows.size() == 3; });
  EXPECT_EQ(shell.state.windows[0].name, "a.png");
  EXPECT_EQ(shell.state.windows[2].name, "c.png");
  EXPECT_EQ(shell.state.recent_files, (std::vector<fs::path>{c, b, a}));

  run(file_command::OpenRecent{7});
  EXPECT_TRUE(shell.pending_open.empty());
  run(file_command::OpenRecent{2});  // a, already open: its tab becomes active
  EXPECT_EQ(shell.state.active, 0u);
  // The cleared files' cards go with them: each a picture and the whole path.
  const CardCache cards(folder / "cards", kept_card_bound);
  shell.state.recent_thumbnails.keep_cards_in(cards.folder());
  for (const fs::path& p : {a, b, c})
    ASSERT_TRUE(cards.keep(p, *file_stamp(p), KeptCard{std::vector<std::uint8_t>(4, 9), 1, 1}));
  run(file_command::ClearRecent{});
  EXPECT_TRUE(shell.state.recent_files.empty());
  EXPECT_TRUE(wait_for_workers(testing::wait_limit));
  for (const fs::path& p : {a, b, c}) EXPECT_FALSE(fs::exists(cards.entry_file(p))) << p;
}

TEST_F(CommandsTest, PasteIntoNewImageMakesAnUnsavedImageOfThatSize) {
  run(edit_command::PasteIntoNewImage{});
  EXPECT_EQ(shell.state.notices.back(), "The clipboard does not contain an image");
  EXPECT_TRUE(shell.state.windows.empty());

  clipboard->image = ClipboardImageData{"image/png", png_bytes(300, 200, {10, 20, 30, 255})};
  shell.state.last_viewport_width = 348;
  shell.state.last_viewport_height = 148;
  run(edit_command::PasteIntoNewImage{});
  ASSERT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(window().document.width, 300u);
  EXPECT_EQ(window().document.height, 200u);
  EXPECT_EQ(window().document.layers[0].content_surface().at(299, 199), (ColorBgra{10, 20, 30, 255}));
  EXPECT_TRUE(window().is_dirty());
  EXPECT_FLOAT_EQ(window().view.zoom, 0.5f);
}

TEST_F(CommandsTest, PasteFloatsThePixelsAndUndoRestoresThem) {
  shell.state.add_untitled_document(40, 30);
  // The whole image is in view: the paste lands at its top left.
  shell.state.last_viewport_width = 100;
  shell.state.last_viewport_height = 100;
  clipboard->image = ClipboardImageData{"image/png", png_bytes(10, 6, {0, 255, 0, 255})};
  run(edit_command::Paste{});
  EXPECT_EQ(shell.state.tool_kind.value, kyr_tools::ToolKind::MoveSelectedPixels);
  ASSERT_EQ(window().history.undo().size(), 1u);
  EXPECT_EQ(window().history.undo().back().title, "Paste");
  EXPECT_EQ(window().document.layers[0].content_surface().at(0, 0), (ColorBgra{0, 255, 0, 255}));
  EXPECT_EQ(window().document.selection_bounds(), (kyr_core::RectI{0, 0, 10, 6}));
  run(edit_command::Undo{});
  EXPECT_EQ(window().document.layers[0].content_surface().at(0, 0), (ColorBgra{255, 255, 255, 255}));
  EXPECT_FALSE(window().document.selection.has_value());

  // Without a known viewport the paste lands at the view's centre; the float then moves with the tool.
  shell.state.last_viewport_width = 0;
  shell.state.last_viewport_height = 0;
  run(edit_command::Paste{});
  EXPECT_EQ(window().document.selection_bounds(), (kyr_core::RectI{20, 15, 10, 6}));
  apply_tool_outcome(shell.state, [](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    EXPECT_TRUE(tool.nudge(context, 3, 0));
  });
  run(edit_command::Deselect{});  // commits the float first
  const kyr_core::Surface& pixels = window().document.layers[0].content_surface();
  EXPECT_EQ(pixels.at(22, 15), (ColorBgra{255, 255, 255, 255}));
  EXPECT_EQ(pixels.at(23, 15), (ColorBgra{0, 255, 0, 255}));
  EXPECT_EQ(pixels.at(32, 20), (ColorBgra{0, 255, 0, 255}));

  // Larger than the canvas: asked; Cancel changes nothing, Expand grows the canvas.
  clipboard->image = ClipboardImageData{"image/png", png_bytes(50, 20, {0, 0, 255, 255})};
  dialogs->answers = {2, 0};
  run(edit_command::PasteIntoNewLayer{});
  EXPECT_EQ(window().document.layers.size(), 1u);
  run(edit_command::PasteIntoNewLayer{});
  EXPECT_EQ(dialogs->asked.back().title, "The image being pasted is larger than the canvas.");
  EXPECT_EQ(window().document.width, 50u);
  EXPECT_EQ(window().document.height, 30u);
  EXPECT_EQ(window().document.layers.size(), 2u);
}

// The clipboard's owner is another program: a paste's read runs beside the
// frames, and the image lands once it comes; a read that gets no answer is
// told, and New Image then opens without the clipboard's size.
TEST_F(CommandsTest, AClipboardImageIsReadBesideTheFrames) {
  shell.state.add_untitled_document(40, 30);
  clipboard->image = ClipboardImageData{"image/png", png_bytes(10, 6, {0, 255, 0, 255})};
  clipboard->answering = false;
  queue_command(edit_command::Paste{});
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_TRUE(shell.clipboard_image_read);
  EXPECT_TRUE(window().history.undo().empty());
  clipboard->answering = true;
  frames_until([&] { return !shell.clipboard_image_read; });
  ASSERT_EQ(window().history.undo().size(), 1u);
  EXPECT_EQ(window().history.undo().back().title, "Paste");
  run(edit_command::Deselect{});

  const std::string unanswered = "Nothing was pasted: the program holding the clipboard did not answer";
  clipboard->fail_read = unanswered;
  for (const Command& paste : {Command{edit_command::Paste{}}, Command{edit_command::PasteIntoNewLayer{}},
                               Command{edit_command::PasteIntoNewImage{}}}) {
    shell.state.notices.clear();
    run(paste);
    EXPECT_EQ(shell.state.notices, std::vector<std::string>{unanswered}) << command_text(paste);
  }
  EXPECT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(window().document.layers.size(), 1u);
  const auto new_image_clipboard_size = [&] {
    run(file_command::New{});
    const auto* sheet = shell.sheet_request ? std::get_if<NewImageSheet>(&*shell.sheet_request) : nullptr;
    EXPECT_NE(sheet, nullptr);
    const auto size = sheet ? sheet->clipboard_size : std::nullopt;
    shell.sheet_request.reset();
    return size;
  };
  EXPECT_EQ(new_image_clipboard_size(), std::nullopt);
  clipboard->fail_read.reset();
  EXPECT_EQ(new_image_clipboard_size(), std::pair(10u, 6u));
}

TEST_F(CommandsTest, APastedImageOverTheDecodeLimitIsRefusedBeforeDecoding) {
  // A PNG header that claims 40000 × 40000 pixels (6.4 GB decoded) and carries almost nothing.
  std::vector<std::uint8_t> png = png_bytes(1, 1, {0, 0, 0, 255});
  const auto put_be32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  put_be32(16, 40000);
  put_be32(20, 40000);
  // The header's checksum over its type and data, so that only the size is wrong.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put_be32(29, ~crc);
  clipboard->image = ClipboardImageData{"image/png", png};
  run(edit_command::PasteIntoNewImage{});
  EXPECT_TRUE(shell.state.windows.empty());
  EXPECT_EQ(shell.state.notices.back(), "The clipboard does not contain an image");
  // The same bytes as a file: refused with the limit's message.
  const fs::path path = folder / "huge.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  open(path);
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_NE(dialogs->errors[0].text.find("limit"), std::string::npos) << dialogs->errors[0].text;
  EXPECT_TRUE(shell.state.windows.empty());
}

TEST_F(CommandsTest, CopyAndCut) {
  shell.state.add_untitled_document(20, 10);
  run(edit_command::Copy{});
  EXPECT_EQ(shell.state.notices.back(), "Copied 20 \u00d7 10");
  frames_until([&] { return clipboard->written.size() == 1; });
  EXPECT_EQ(read_clipboard_image(*clipboard)->width(), 20u);

  // The clipboard refuses the PNG: told; the cut pixels still paste here.
  clipboard->fail_write = "held elsewhere";
  run(edit_command::Cut{});
  frames_until([&] { return !shell.state.error_notices.empty(); });
  EXPECT_EQ(shell.state.error_notices.back(), "Copy failed: held elsewhere");
  EXPECT_EQ(shell.state.notices.back(), "Cut 20 \u00d7 10");
  ASSERT_EQ(window().history.undo().size(), 2u);
  EXPECT_EQ(window().history.undo()[0].title, "Select All");
  EXPECT_EQ(window().document.layers[0].content_surface().at(3, 3).a, 0);
  // The whole image in view: the paste lands at its top left.
  shell.state.last_viewport_width = 100;
  shell.state.last_viewport_height = 100;
  run(edit_command::Paste{});
  EXPECT_EQ(window().history.undo().back().title, "Paste");
  EXPECT_EQ(window().document.layers[0].content_surface().at(3, 3), ColorBgra::from_u32(0xFFFFFFFF));

  // Without a clipboard a cut erases nothing.
  run(edit_command::Deselect{});
  const std::size_t steps = window().history.undo().size();
  shell.clipboard.reset();
  clipboard = nullptr;
  run(edit_command::Cut{});
  EXPECT_EQ(shell.state.error_notices.back(),
            "Copy failed: The selected clipboard is not supported with the current system configuration.");
  EXPECT_EQ(window().history.undo().size(), steps);
}

// A copy takes the pixels and returns before its PNG is made: the PNG and
// its offer wait on workers while frames go on. A paste here meanwhile takes
// the pixels themselves; another program's copy, after it or while its PNG
// is made, wins over it.
TEST_F(CommandsTest, ACopyReturnsBeforeItsPngIsMadeAndPastesHereFromItsPixels) {
  shell.state.add_untitled_document(30, 20);
  kyr_core::Surface& pixels = *window().document.pixel_target(0, false);
  pixels.row_mut(2)[3] = ColorBgra{1, 2, 3, 255};
  clipboard->writing = false;
  run(edit_command::Copy{});
  EXPECT_TRUE(clipboard->written.empty()) << "the copy waited for its PNG";
  EXPECT_EQ(shell.state.notices.back(), "Copied 30 \u00d7 20");
  // The layer painted after the copy: the copy keeps the pixels it took.
  window().document.pixel_target(0, false)->row_mut(2)[3] = ColorBgra{9, 9, 9, 255};
  for (int i = 0; i < 5; ++i) frame();
  run(edit_command::PasteIntoNewImage{});
  ASSERT_EQ(shell.state.windows.size(), 2u);
  EXPECT_EQ(window().document.layers[0].content_surface().at(3, 2), (ColorBgra{1, 2, 3, 255}));
  EXPECT_TRUE(clipboard->written.empty()) << "the paste waited for the PNG";
  clipboard->writing = true;
  frames_until([&] { return clipboard->written.size() == 1; });
  EXPECT_EQ(read_clipboard_image(*clipboard)->at(3, 2), (ColorBgra{1, 2, 3, 255}));

  // Another program copies: a paste reads its picture.
  for (int i = 0; i < 3; ++i) frame();
  clipboard->image = ClipboardImageData{"image/png", png_bytes(7, 5, {0, 255, 0, 255})};
  ++clipboard->owner_id;
  run(edit_command::PasteIntoNewImage{});
  ASSERT_EQ(shell.state.windows.size(), 3u);
  EXPECT_EQ(window().document.width, 7u);

  // Another program copies while the PNG is made: the PNG is not offered over it.
  shell.state.select_tab(0);
  clipboard->writing = false;
  copy_selection_to_clipboard(shell, false);
  ++clipboard->owner_id;
  clipboard->writing = true;
  frames_until([&] { return !shell.clipboard_copy; });
  EXPECT_EQ(clipboard->written.size(), 1u);
  run(edit_command::PasteIntoNewImage{});
  ASSERT_EQ(shell.state.windows.size(), 4u);
  EXPECT_EQ(window().document.width, 7u);
}

// Erased pixels, and those the selection leaves out of its bounds, keep their
// colour in the layer; the copy carries none of it.
TEST_F(CommandsTest, ACopyCarriesNoColourUnderTransparentPixels) {
  shell.state.add_untitled_document(20, 10);
  kyr_core::Surface& pixels = *window().document.pixel_target(0, false);
  pixels.row_mut(1)[2].a = 0;
  for (const bool triangle : {false, true}) {
    SCOPED_TRACE(triangle ? "triangle" : "all");
    if (triangle) {
      // Its bounds are the whole canvas; the bottom right corner lies outside it.
      const kyr_core::PointF corners[] = {{0, 0}, {30, 0}, {0, 15}};
      window().document.replace_selection(kyr_core::Mask::from_polygon(20, 10, corners, false));
    }
    const std::size_t written = clipboard->written.size();
    run(edit_command::Copy{});
    frames_until([&] { return clipboard->written.size() > written; });
    const auto copied = read_clipboard_image(*clipboard);
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->width(), 20u);
    ASSERT_EQ(copied->height(), 10u);
    EXPECT_EQ(copied->at(2, 1), ColorBgra{});
    EXPECT_EQ(copied->at(5, 5), ColorBgra::from_u32(0xFFFFFFFF));
    EXPECT_EQ(copied->at(19, 9), triangle ? ColorBgra{} : ColorBgra::from_u32(0xFFFFFFFF));
  }
  EXPECT_EQ(window().document.layers[0].content_surface().at(2, 1), ColorBgra::from_u32(0x00FFFFFF))
      << "the layer keeps what was erased, for undo";
}

TEST_F(CommandsTest, ImportFromFileAddsACroppedLayerAboveTheActiveOne) {
  const fs::path photo = folder / "photo.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(100, 50), photo, ImageFormat::Png, {}));
  shell.state.add_untitled_document(40, 40);
  dialogs->open_answers = {{photo}};
  run(layer_command::ImportFromFile{});
  // The file is read by a job on a worker; the image waits for it, as it was.
  EXPECT_TRUE(window().busy);
  EXPECT_EQ(window().document.layers.size(), 1u);
  frames_until([&] { return !window().busy; });
  ASSERT_EQ(window().document.layers.size(), 2u);
  EXPECT_EQ(window().active_layer, 1u);
  EXPECT_EQ(window().document.layers[1].properties.name, "photo.png: Layer 1");
  EXPECT_EQ(window().document.layers[1].content_surface().at(39, 39).a, 255);
  ASSERT_EQ(window().history.undo().size(), 1u);
  EXPECT_EQ(window().history.undo().back().title, "Import From File");
  run(edit_command::Undo{});
  EXPECT_EQ(window().document.layers.size(), 1u);

  dialogs->open_answers = {{folder / "missing.png"}};
  run(layer_command::ImportFromFile{});
  frames_until([&] { return !dialogs->errors.empty(); });
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "The image could not be imported.");
  EXPECT_EQ(window().document.layers.size(), 1u);
}

// The imported picture lands at the canvas's corner, pixel for pixel: cut
// off where it is larger, transparent around it where it is smaller.
TEST_F(CommandsTest, AnImportedLayerHoldsThePicturesPixelsCutToTheCanvas) {
  shell.state.add_untitled_document(40, 30);
  for (const auto& [width, height] : {std::pair{40u, 30u}, std::pair{60u, 20u}, std::pair{25u, 45u}}) {
    SCOPED_TRACE(fmt::format("{} x {}", width, height));
    kyr_core::Surface picture(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        picture.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                 static_cast<std::uint8_t>(x + y), 255};
    const fs::path file = folder / fmt::format("picture-{}x{}.png", width, height);
    kyr_doc::Document document = kyr_doc::document_from_layers(width, height, {});
    document.insert_layer(0, kyr_doc::Layer{{"Picture", true, false, kyr_core::BlendMode::Normal, 255},
                                            std::nullopt, kyr_doc::Layer::Raster{picture}});
    ASSERT_TRUE(kyr_io::save_image_file(document, file, ImageFormat::Png, {}));
    dialogs->open_answers = {{file}};
    run(layer_command::ImportFromFile{});
    frames_until([&] { return !window().busy; });
    kyr_core::Surface expected(40, 30);
    expected.paste(picture, 0, 0);
    EXPECT_EQ(window().document.layers[window().active_layer].content_surface(), expected);
  }
}

// Every way of adding layers stops at the document's limit: from 1,000 layers
// it adds none, from 999 the last one.
TEST_F(CommandsTest, NoWayOfAddingLayersGoesPastTheLimit) {
  const fs::path dot = folder / "dot.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(1, 1), dot, ImageFormat::Png, {}));
  clipboard->image = ClipboardImageData{"image/png", png_bytes(1, 1, {0, 0, 255, 255})};
  shell.state.canvas.known = true;
  shell.state.canvas.rect = kyr_core::RectF{100, 50, 1100, 850};
  struct Case {
    std::string_view what;
    std::function<void()> add;
    std::optional<std::string> notice_at_limit;
  };
  const std::vector<Case> cases = {
      {"New Layer", [&] { run(layer_command::Add{}); }, std::nullopt},
      {"Duplicate Layer", [&] { run(layer_command::Duplicate{}); }, std::nullopt},
      {"Paste into New Layer",
       [&] {
         run(edit_command::PasteIntoNewLayer{});
         run(edit_command::Deselect{});
       },
       std::nullopt},
      {"Import from File",
       [&] {
         dialogs->open_answers = {{dot}};
         run(layer_command::ImportFromFile{});
         frames_until([&] { return !window().busy; });
         frame();
       },
       "The document holds at most 1,000 layers: 1 file was not added"},
      {"dropped files",
       [&] {
         toolkit.drops = {{{dot, dot}, kyr_core::PointF{900, 400}}};
         frame();
         frames_until([&] { return !window().busy; });
         // The job's report is sent before its document, so the next frame takes it.
         frame();
       },
       "The document holds at most 1,000 layers: 2 files were not added"},
  };
  for (const Case& c : cases) {
    for (const std::size_t start : {kyr_doc::max_layers - 1, kyr_doc::max_layers}) {
      shell.state.notices.clear();
      DocumentWindow& added = shell.state.add_untitled_document(1, 1);
      added.document.layers.resize(start, added.document.layers[0]);
      c.add();
      const std::string what = fmt::format("{} from {} layers", c.what, start);
      ASSERT_EQ(&window(), &added) << what;
      EXPECT_EQ(window().document.layers.size(), kyr_doc::max_layers) << what;
      if (start == kyr_doc::max_layers) {
        EXPECT_TRUE(window().history.undo().empty()) << what;
        EXPECT_EQ(shell.state.notices.empty() ? std::nullopt : std::optional(shell.state.notices.back()),
                  c.notice_at_limit)
            << what;
      }
    }
  }
  // One free layer and two dropped files: the first comes in, the toast counts the other.
  DocumentWindow& last = shell.state.add_untitled_document(1, 1);
  last.document.layers.resize(kyr_doc::max_layers - 1, last.document.layers[0]);
  toolkit.drops = {{{dot, dot}, kyr_core::PointF{900, 400}}};
  frame();
  frames_until([&] { return !window().busy; });
  frame();
  EXPECT_EQ(window().document.layers.size(), kyr_doc::max_layers);
  EXPECT_EQ(shell.state.notices.back(), "The document holds at most 1,000 layers: 1 file was not added");
}

// A paste or a drop adds to an open document: the document after the
// addition, with its new layer, its grown canvas and the layers of a file
// being read, must fit what one document may use of the computer's memory.
TEST_F(CommandsTest, APasteOrADropStopsAtTheDocumentMemoryBound) {
  const fs::path dot = folder / "dot.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(1, 1), dot, ImageFormat::Png, {}));
  const fs::path two_layers = folder / "two.brv";
  kyr_doc::Document layered(100, 100);
  layered.layers.resize(2, layered.layers[0]);
  ASSERT_TRUE(kyr_io::save_image_file(layered, two_layers, ImageFormat::Native, {}));
  // Three layers of 100 × 100 on a computer whose half holds four.
  const auto three_layers = [&]() -> DocumentWindow& {
    DocumentWindow& added = shell.state.add_untitled_document(100, 100);
    added.document.layers.resize(3, added.document.layers[0]);
    return added;
  };
  shell.state.machine_memory = 2 * kyr_io::document_memory_need(100, 100, 4, 0);
  const std::string computer = ", and a document may use half of this computer's 824.5 KiB";

  // The fourth layer comes in, a fifth does not.
  three_layers();
  clipboard->image = ClipboardImageData{"image/png", png_bytes(10, 10, {0, 0, 255, 255})};
  run(edit_command::PasteIntoNewLayer{});
  run(edit_command::Deselect{});
  EXPECT_EQ(window().document.layers.size(), 4u);
  EXPECT_TRUE(shell.state.error_notices.empty());
  run(edit_command::PasteIntoNewLayer{});
  EXPECT_EQ(window().document.layers.size(), 4u);
  ASSERT_FALSE(shell.state.error_notices.empty());
  EXPECT_EQ(shell.state.error_notices.back(),
            "Nothing was pasted: it needs 515.3 KiB for 5 layers of 100 × 100 pixels" + computer);
  const std::size_t entries = window().history.undo().size();
  add_dropped_files_as_layers(shell, toolkit, {dot});
  frames_until([&] { return dialogs->errors.size() == 1; });
  EXPECT_EQ(dialogs->errors[0].title, "The image could not be imported.");
  EXPECT_NE(dialogs->errors[0].text.find("The image can't take another layer: it needs 515.3 KiB for 5 layers of "
                                         "100 × 100 pixels" +
                                         computer),
            std::string::npos)
      << dialogs->errors[0].text;
  EXPECT_EQ(window().document.layers.size(), 4u);
  EXPECT_EQ(window().history.undo().size(), entries);

  // A picture that grows the canvas: its three layers at 200 × 100 do not fit.
  three_layers();
  clipboard->image = ClipboardImageData{"image/png", png_bytes(200, 100, {0, 0, 255, 255})};
  dialogs->answers = {0};
  run(edit_command::Paste{});
  EXPECT_EQ(dialogs->asked.back().title, "The image being pasted is larger than the canvas.");
  EXPECT_EQ(window().document.width, 100u);
  EXPECT_TRUE(window().history.undo().empty());
  EXPECT_EQ(shell.state.error_notices.back(),
            "Nothing was pasted: it needs 426.4 KiB for 3 layers of 200 × 100 pixels" + computer);

  // A flat picture takes the one free layer; a layered file's own two layers,
  // read beside the document and its new layer, do not fit.
  three_layers();
  add_dropped_files_as_layers(shell, toolkit, {dot});
  frames_until([&] { return !window().busy && window().document.layers.size() == 4; });
  three_layers();
  add_dropped_files_as_layers(shell, toolkit, {two_layers});
  frames_until([&] { return dialogs->errors.size() == 2; });
  EXPECT_NE(dialogs->errors[1].text.find("This brelva image is too large to open: it needs 206.1 KiB for 2 layers of "
                                         "100 × 100 pixels beside the 412.3 KiB of the image it is added to" +
                                         computer),
            std::string::npos)
      << dialogs->errors[1].text;
  EXPECT_EQ(window().document.layers.size(), 3u);
}

TEST_F(CommandsTest, LayerAndImageCommandsReachTheDocument) {
  shell.state.add_untitled_document(30, 20);
  run(layer_command::Add{});
  run(layer_command::Add{});
  EXPECT_EQ(window().document.layers.size(), 3u);
  // Hiding the active middle layer with the lower one hidden makes the upper one active.
  run(layer_command::Select{1});
  run(layer_command::ToggleVisibility{0});
  EXPECT_EQ(window().active_layer, 1u);
  run(layer_command::ToggleVisibility{1});
  EXPECT_EQ(window().active_layer, 2u);
  run(layer_command::SelectAbove{});
  EXPECT_EQ(window().active_layer, 2u);

  run(layer_command::AddMask{kyr_doc::MaskInit::RevealAll});
  EXPECT_TRUE(window().editing_mask);
  run(layer_command::ToggleShowMask{});
  EXPECT_TRUE(window().showing_mask);
  run(layer_command::SelectPart{2, LayerPart::Content});
  EXPECT_FALSE(window().showing_mask);

  run(image_command::Rotate{kyr_doc::RotateKind::Clockwise});
  EXPECT_EQ(window().document.width, 20u);
  EXPECT_EQ(window().document.height, 30u);
  run(image_command::Flatten{});
  EXPECT_EQ(window().document.layers.size(), 1u);

  run(image_command::Resize{});
  ASSERT_TRUE(shell.sheet_request);
  const auto* resize = std::get_if<ResizeImageSheet>(&*shell.sheet_request);
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->new_width, 20u);
  EXPECT_TRUE(resize->choices.keep_ratio);
}

TEST_F(CommandsTest, AnEffectWithoutParametersRunsInTheBackgroundAsOneStep) {
  shell.state.add_untitled_document(16, 16);
  run(effect_command::Adjustment{kyr_effects::AdjustmentKind::InvertColors});
  finish_effect();
  ASSERT_EQ(window().history.undo().size(), 1u);
  EXPECT_EQ(window().history.undo().back().title, "Invert Colors");
  EXPECT_EQ(window().document.layers[0].content_surface().at(4, 4), (ColorBgra{0, 0, 0, 255}));
  run(effect_command::RepeatLast{});
  finish_effect();
  EXPECT_EQ(window().history.undo().size(), 2u);
  EXPECT_EQ(window().document.layers[0].content_surface().at(4, 4), (ColorBgra{255, 255, 255, 255}));

  // With parameters: the effect's sheet is asked for with the defaults.
  run(effect_command::Effect{kyr_effects::EffectKind::GaussianBlur});
  ASSERT_TRUE(shell.sheet_request);
  EXPECT_NE(std::get_if<EffectSheet>(&*shell.sheet_request), nullptr);
}

TEST_F(CommandsTest, PixelCommandsOnAVectorLayerAskToRasterizeFirst) {
  shell.state.add_untitled_document(16, 16);
  kyr_doc::Document& document = window().document;
  kyr_doc::Layer vector;
  vector.properties.name = "Shapes";
  vector.content = kyr_doc::Layer::Vector{{}, kyr_core::Surface(16, 16), {}, 0, false};
  document.insert_layer(1, std::move(vector));
  window().active_layer = 1;

  run(effect_command::Adjustment{kyr_effects::AdjustmentKind::InvertColors});
  ASSERT_TRUE(shell.sheet_request);
  const auto* prompt = std::get_if<RasterizePrompt>(&*shell.sheet_request);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->message,
            "\u201cShapes\u201d is a vector layer. Rasterize it to apply Invert Colors? Its source will no longer be "
            "editable; Undo brings it back.");
  EXPECT_EQ(prompt->button, "Rasterize and Apply");

  // The sheet host has taken the request by the time the prompt is confirmed.
  const RasterizePrompt copy = *prompt;
  shell.sheet_request.reset();
  confirm_rasterize(shell.state, copy);
  EXPECT_TRUE(window().document.layers[1].is_raster());
  frame();  // the follow-up runs
  finish_effect();
  EXPECT_EQ(window().history.undo().back().title, "Invert Colors");
}

// Every pixel tool pressed on a text layer, or on a vector mask being edited,
// asks to rasterize it; confirming turns it into pixels and the next press paints.
TEST_F(CommandsTest, PixelToolsOnATextLayerOrVectorMaskAskToRasterizeFirst) {
  using kyr_tools::ToolKind;
  struct Case {
    ToolKind tool;
    std::string_view action;
  };
  const Case cases[] = {
      {ToolKind::Paintbrush, "paint on it"}, {ToolKind::Pencil, "paint on it"},
      {ToolKind::Eraser, "erase its pixels"}, {ToolKind::PaintBucket, "fill it"},
      {ToolKind::Gradient, "draw a gradient on it"}, {ToolKind::CloneStamp, "clone onto it"},
      {ToolKind::Recolor, "recolor it"}, {ToolKind::Smudge, "smudge it"},
      {ToolKind::Rectangle, "draw on it"}, {ToolKind::FreeformShape, "draw on it"},
  };
  ViewTransform view;
  view.zoom = 1.0f;
  CanvasInput press;
  press.hover = kyr_core::PointF{8, 8};
  press.hovered = true;
  press.events = {{PointerEvent::Kind::Press, PointerButton::Primary, {8, 8}}};
  const auto press_and_run = [&] {
    route_canvas_input(shell.state, press, view);
    frame();
  };
  for (const bool on_mask : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", ToolKind::display_name(c.tool), on_mask ? " on a vector mask" : ""));
      shell.state.add_untitled_document(16, 16);
      kyr_doc::Layer text;
      text.properties.name = "Title";
      text.content = kyr_doc::Layer::Text{{}, kyr_core::Surface(16, 16), {}, 0, false};
      window().document.insert_layer(1, std::move(text));
      window().active_layer = 1;
      if (on_mask) {
        window().document.rasterize_layer(window().history, 1);
        window().document.add_vector_mask(window().history, 1);
        window().editing_mask = true;
      }
      shell.state.env.vector_shapes = false;
      switch_tool(shell.state, c.tool);
      const std::size_t steps = window().history.undo().size();

      press_and_run();
      EXPECT_FALSE(shell.state.pressed_button);
      EXPECT_EQ(window().history.undo().size(), steps) << "nothing was painted";
      ASSERT_TRUE(shell.sheet_request);
      const auto* prompt = std::get_if<RasterizePrompt>(&*shell.sheet_request);
      ASSERT_NE(prompt, nullptr);
      EXPECT_EQ(prompt->message,
                on_mask ? fmt::format("The mask of \u201cTitle\u201d is a vector mask. Rasterize it to {}? Its shapes "
                                      "will no longer be editable; Undo brings them back.",
                                      c.action)
                        : fmt::format("\u201cTitle\u201d is a text layer. Rasterize it to {}? Its source will no "
                                      "longer be editable; Undo brings it back.",
                                      c.action));
      EXPECT_EQ(prompt->button, "Rasterize");
      EXPECT_FALSE(prompt->follow_up) << "a stroke cannot be replayed";
      EXPECT_EQ(prompt->part, on_mask ? 1 : 0);

      const RasterizePrompt copy = *prompt;
      shell.sheet_request.reset();
      confirm_rasterize(shell.state, copy);
      frame();
      EXPECT_FALSE(shell.sheet_request);
      press_and_run();
      EXPECT_FALSE(shell.sheet_request) << "a rasterized layer takes the press";
      EXPECT_TRUE(shell.state.pressed_button);
      shell.state.pressed_button.reset();
      commit_active_tool(shell.state);
    }
}

TEST_F(CommandsTest, BrushFilesOfEachKindImport) {
  const std::string gimp = "/usr/share/gimp/2.0/brushes/";
  const std::vector<fs::path> files{gimp + "Basic/pixel.gbr", gimp + "Legacy/confetti.gih", gimp + "Basic/Star.vbr",
                                    "/usr/share/krita/paintoppresets/a)_Eraser_Circle.kpp"};
  for (const fs::path& file : files)
    if (!fs::exists(file)) GTEST_SKIP() << file << " is not installed";

  kyr_brush::BrushPreset preset = kyr_brush::round_sweep_preset();
  preset.name = "Mine";
  preset.size = 900;
  const fs::path json = folder / "Brushes.JSON";
  std::ofstream(json) << kyr_brush::brush_preset_to_json(preset);

  shell.state.tool_kind = kyr_tools::ToolKind::Eraser;
  open_brush_file(json);
  EXPECT_EQ(shell.state.notices.back(), "Imported brush \u201cMine\u201d");
  EXPECT_EQ(shell.state.env.brushes.erase.name, "Mine");
  EXPECT_EQ(shell.state.env.pen_width, 500.0f);

  open_brush_file(json);
  EXPECT_EQ(shell.state.notices.back(), "Imported brush \u201cMine 2\u201d");

  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::size_t before = shell.state.brush_library.size();
    open_brush_file(file);
    EXPECT_TRUE(dialogs->errors.empty());
    EXPECT_GT(shell.state.brush_library.size(), before);
    EXPECT_TRUE(shell.state.notices.back().starts_with("Imported ")) << shell.state.notices.back();
  }

  const fs::path bad = folder / "broken.gih";
  std::ofstream(bad) << "only one line";
  open_brush_file(bad);
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "The brush could not be imported.");
  EXPECT_TRUE(shell.state.windows.empty());
}

// The brush library is stored whole and read at every start: a preset past a
// bound of its own, or one that would bring the library past what a record
// can hold, is refused with an alert and nothing of it is taken, so the
// records saved after it read back as quickly as before.
TEST_F(CommandsTest, BrushesPastTheLibrarysBoundsAreRefused) {
  const auto preset_with_tip = [](std::string name, std::uint32_t width, std::uint32_t height) {
    kyr_brush::BrushPreset preset = kyr_brush::round_sweep_preset();
    preset.name = std::move(name);
    preset.tip = kyr_brush::TipShape{kyr_brush::TipShape::Image{
        kyr_brush::TipImage(width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 7))}};
    return preset;
  };
  const auto refused = [&](const fs::path& file, std::string_view reason) {
    const std::size_t before = shell.state.brush_library.size();
    dialogs->errors.clear();
    open_brush_file(file);
    ASSERT_EQ(dialogs->errors.size(), 1u) << file;
    EXPECT_EQ(dialogs->errors[0].title, "The brush could not be imported.");
    EXPECT_NE(dialogs->errors[0].text.find(reason), std::string::npos) << dialogs->errors[0].text;
    EXPECT_EQ(shell.state.brush_library.size(), before);
  };
  // Past a bound a preset file may declare.
  const fs::path images = folder / "images.json";
  {
    std::ofstream out(images);
    out << R"~({"name":"Many","tip":{"Animated":{"images":[)~";
    for (int i = 0; i < 4097; ++i) out << (i ? "," : "") << R"~({"width":1,"height":1,"data":"AA=="})~";
    out << R"~(],"select":"Random"}}})~";
  }
  refused(images, "4097 tip images, more than the 4096");
  // A preset whose tips alone would take more than a brush keeps.
  const fs::path large = folder / "large.json";
  std::ofstream(large) << kyr_brush::brush_preset_to_json(preset_with_tip("Large", 2048, 2048));
  refused(large, "more than the 4 MiB a brush can keep");
  // A library that would pass its record's bound.
  const kyr_brush::BrushPreset filler = preset_with_tip("Filler", 2000, 1000);
  for (int i = 0; i < 9; ++i) shell.state.brush_library.push_back(filler);
  const fs::path one_more = folder / "one-more.json";
  std::ofstream(one_more) << kyr_brush::brush_preset_to_json(preset_with_tip("One more", 2000, 1000));
  refused(one_more, "The brush library would pass");
  const fs::path small = folder / "small.json";
  std::ofstream(small) << kyr_brush::brush_preset_to_json(preset_with_tip("Small", 8, 8));
  open_brush_file(small);
  EXPECT_EQ(shell.state.brush_library.size(), 10u);

  kyr_settings::KeyValueStore store(folder / "config");
  shell.save_state(&store);
  EXPECT_TRUE(shell.state.error_notices.empty());
  for (const std::string_view key : {kyr_settings::kSettingsKey, kyr_settings::kBrushesKey})
    EXPECT_LE(store.get(key).value().value().size(), kyr_settings::kMaxRecordBytes) << key;
  EventChannel channel = make_event_channel();
  AppShell next(std::move(channel.receiver), channel.sender);
  next.restore_stored_state(&store);
  EXPECT_EQ(next.state.brush_library.size(), 10u);
  EXPECT_TRUE(next.state.error_notices.empty());
}

// A named pipe with no writer would hold a blocking open up for good, and a
// device would feed the read without end: whatever their names, each is
// refused at once with its own alert, and the frames go on meanwhile.
TEST_F(CommandsTest, PipesAndDevicesNamedLikePicturesOrBrushesAreRefusedAtOnce) {
  for (const char* name : {"pipe.png", "pipe.gbr"}) ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
  const std::pair<const char*, const char*> links[] = {{"zero.png", "/dev/zero"},   {"random.jpg", "/dev/urandom"},
                                                       {"zero.brv", "/dev/zero"},   {"random.ora", "/dev/urandom"},
                                                       {"zero.gbr", "/dev/zero"},   {"random.kpp", "/dev/urandom"}};
  for (const auto& [name, device] : links) fs::create_symlink(device, folder / name);
  for (const char* name : {"pipe.png", "zero.png", "random.jpg", "zero.brv", "random.ora", "pipe.gbr", "zero.gbr",
                           "random.kpp"})
    shell.pending_open.push_back(folder / name);
  // Handed over together, they are refused together: one alert that counts them.
  frames_until([&] { return dialogs->errors.size() == 1 && shell.state.opening.empty(); });
  EXPECT_EQ(dialogs->errors[0].title, "8 files could not be opened.");
  EXPECT_NE(dialogs->errors[0].text.find(" is not a regular file"), std::string::npos);
  EXPECT_NE(dialogs->errors[0].text.find("and 3 more"), std::string::npos) << dialogs->errors[0].text;

  // Dropped on an open picture to become layers.
  shell.state.add_untitled_document(16, 16);
  add_dropped_files_as_layers(shell, toolkit, {folder / "pipe.png", folder / "zero.png"});
  frames_until([&] { return dialogs->errors.size() == 2; });
  EXPECT_EQ(dialogs->errors[1].title, "2 images could not be imported.");
  for (const char* name : {"pipe.png", "zero.png"})
    EXPECT_NE(dialogs->errors[1].text.find((folder / name).string() + " is not a regular file"), std::string::npos)
        << dialogs->errors[1].text;
  EXPECT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(shell.state.windows[0].document.layers.size(), 1u);
}

TEST_F(CommandsTest, UniqueBrushNames) {
  std::vector<kyr_brush::BrushPreset> library(2);
  library[0].name = "Ink";
  library[1].name = "Ink 2";
  std::vector<kyr_brush::BrushPreset> builtin(1);
  builtin[0].name = "Round";
  EXPECT_EQ(unique_brush_name(library, builtin, "Ink 7"), "Ink 3");
  EXPECT_EQ(unique_brush_name(library, builtin, "Round"), "Round 2");
  EXPECT_EQ(unique_brush_name(library, builtin, "42"), "Brush");
  EXPECT_EQ(unique_brush_name(library, builtin, "Pen"), "Pen");
}

// A worker that throws, or ends without a result, still answers.
TEST(OneShotJob, AWorkerThatFailsReportsInsteadOfHanging) {
  struct Message {
    std::string text;
  };
  auto thrown = spawn_one_shot_job<Message>(
      nullptr, []() -> std::optional<Message> { throw std::runtime_error("disk on fire"); },
      [](const std::string& text) { return Message{text}; });
  auto empty = spawn_one_shot_job<Message>(
      nullptr, []() -> std::optional<Message> { return std::nullopt; },
      [](const std::string& text) { return Message{text}; });
  const auto wait = [](kyr_core::Receiver<Message>& receiver) {
    std::optional<Message> message;
    testing::step_until([] {}, [&] { return (message = receiver.try_recv()).has_value(); });
    return message ? message->text : std::string("no answer");
  };
  EXPECT_EQ(wait(thrown), "the background task stopped: disk on fire");
  EXPECT_EQ(wait(empty), "the background task ended without a result");
}

// A worker counts as running until what it owns is gone too: the program
// waits for that before its globals are destroyed.
TEST(OneShotJob, WorkersAreWaitedForUntilTheirStateIsGone) {
  std::atomic<bool> release{false};
  std::atomic<bool> state_gone{false};
  struct Owned {
    explicit Owned(std::atomic<bool>* flag) : gone(flag) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    std::atomic<bool>* gone;
    ~Owned() {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gone->store(true);
    }
  };
  start_worker([&release, owned = std::make_shared<Owned>(&state_gone)] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(wait_for_workers(std::chrono::milliseconds(30)));
  release.store(true);
  EXPECT_TRUE(wait_for_workers(std::chrono::seconds(10)));
  EXPECT_TRUE(state_gone.load());
}

}  // namespace
}  // namespace brelva
