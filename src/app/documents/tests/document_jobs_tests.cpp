// Long document changes on workers: the same bytes as the synchronous
// change, the commands meant for the busy document kept in order, and a busy
// tab that goes away safely.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <functional>
#include <string>
#include <utility>

#include "app/commands/command_queue.hpp"
#include "app/core/jobs.hpp"
#include "app/documents/document_jobs.hpp"
#include "app/sheets/image_sheets.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/save_flow.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/tab_work.hpp"
#include "app/tests/fake_dialogs.hpp"
#include "app/tests/lowered_jobs.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_core/log.hpp"

namespace brelva {
namespace {

using kyr_core::Surface;
using kyr_doc::Document;
using kyr_doc::Layer;

Surface job_pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  Surface s(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      s.pixels_mut()[std::size_t{y} * w + x] = {static_cast<std::uint8_t>(x * 7 + seed),
                                                static_cast<std::uint8_t>(y * 5), static_cast<std::uint8_t>(x + y),
                                                static_cast<std::uint8_t>(128 + (x ^ y) % 128)};
  return s;
}

// A background and a half-transparent layer with a raster mask, and a
// selection that is not a rectangle's.
Document job_document(std::uint32_t w, std::uint32_t h) {
  Document document(w, h);
  document.layers[0].content = Layer::Raster{job_pattern(w, h, 0)};
  Layer masked;
  masked.properties.name = "Masked";
  masked.content = Layer::Raster{job_pattern(w, h, 90)};
  std::vector<std::uint8_t> values(std::size_t{w} * h);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 3);
  masked.mask = kyr_doc::LayerMask::from_bytes(w, h, values);
  document.layers.push_back(std::move(masked));
  kyr_core::Mask selection = kyr_core::Mask::from_rect(w, h, {5, 4, 30, 20});
  selection.data_mut()[std::size_t{6} * w + 9] = 100;
  document.replace_selection(std::move(selection));
  return document;
}

void expect_same_job_document(const Document& a, const Document& b, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  EXPECT_EQ(a.dpi, b.dpi);
  ASSERT_EQ(a.layers.size(), b.layers.size());
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    EXPECT_TRUE(a.layers[i].content_surface() == b.layers[i].content_surface()) << "layer " << i;
    EXPECT_EQ(a.layers[i].properties.name, b.layers[i].properties.name);
    ASSERT_EQ(a.layers[i].mask.has_value(), b.layers[i].mask.has_value());
    if (a.layers[i].mask) {
      EXPECT_TRUE(a.layers[i].mask->surface() == b.layers[i].mask->surface()) << "mask " << i;
    }
  }
  ASSERT_EQ(a.selection.has_value(), b.selection.has_value());
  if (a.selection) {
    EXPECT_TRUE(*a.selection == *b.selection);
  }
}

std::vector<std::string> record_titles(const std::vector<kyr_doc::HistoryRecord>& records) {
  std::vector<std::string> out;
  for (const kyr_doc::HistoryRecord& record : records) out.push_back(record.title);
  return out;
}

struct DocumentJobs : testing::ShellFrames {
  AppState& state = shell.state;

  void SetUp() override { take_queued_commands(); }
  void TearDown() override {
    inline_work_limit = inline_work_pixels;
    take_queued_commands();
    for (DocumentWindow& window : state.windows) wait_for_document_job(window);
  }

  DocumentWindow& add(Document document) {
    DocumentWindow& window = state.add_untitled_document(document.width, document.height);
    window.document = std::move(document);
    window.active_layer = 1;
    return window;
  }
  // Runs the change on the window, on a worker or at once, and waits for it.
  void run_on(std::size_t index, bool on_worker, bool job, const std::function<void()>& change) {
    state.active = index;
    inline_work_limit = on_worker ? 0 : std::numeric_limits<std::uint64_t>::max();
    change();
    EXPECT_EQ(state.windows[index].busy != nullptr, on_worker && job);
    wait_for_document_job(state.windows[index]);
  }
  // Frames of the logic alone until no document is busy and no command waits.
  void frames_until_settled() {
    shell.per_frame_logic(toolkit);
    ASSERT_TRUE(testing::step_until([&] { shell.per_frame_logic(toolkit); },
                                    [&] {
                                      return std::ranges::none_of(state.windows,
                                                                  [](const DocumentWindow& w) { return w.busy != nullptr; }) &&
                                             shell.waiting_commands.empty() && !commands_queued();
                                    }))
        << "the document jobs never settled";
  }
};

TEST_F(DocumentJobs, EveryStepOnAWorkerEqualsTheSynchronousStepByteForByte) {
  using namespace image_command;
  struct Case {
    const char* name;
    std::function<void(DocumentJobs&)> change;
  };
  const auto command = [](Command c) {
    return [c](DocumentJobs& t) { execute_command(t.shell, t.toolkit, c); };
  };
  const std::vector<Case> cases{
      {"rotate clockwise", command(Rotate{kyr_doc::RotateKind::Clockwise})},
      {"rotate half", command(Rotate{kyr_doc::RotateKind::Half})},
      {"flip horizontal", command(Flip{kyr_doc::FlipDirection::Horizontal})},
      {"flip vertical", command(Flip{kyr_doc::FlipDirection::Vertical})},
      {"resize", [](DocumentJobs& t) { apply_resize_image(t.state, 23, 61, kyr_core::ResizeMethod::Bicubic, 150); }},
      {"canvas size", [](DocumentJobs& t) { apply_canvas_size(t.state, 70, 33, 2); }},
      {"crop", command(CropToSelection{})},
      {"flatten", command(Flatten{})},
      {"stroke", command(edit_command::FillSelection{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.windows.clear();
    add(job_document(48, 40));
    add(job_document(48, 40));
    // Run the same change, then its undo, redo and a jump to the start and
    // back, on both: at once on the first, on workers on the second.
    const std::vector<std::pair<const char*, std::function<void(DocumentJobs&)>>> steps{
        {"change", c.change},
        {"undo", command(edit_command::Undo{})},
        {"redo", command(edit_command::Redo{})},
        {"jump to start", command(edit_command::HistoryJump{0})},
        {"jump back", command(edit_command::HistoryJump{1})},
    };
    for (const auto& [what, step] : steps) {
      // A stroke is no job; its undo and redo are.
      const bool job = std::string_view(c.name) != "stroke" || std::string_view(what) != "change";
      run_on(0, false, job, [&] { step(*this); });
      run_on(1, true, job, [&] { step(*this); });
      const DocumentWindow &now = state.windows[0], &worker = state.windows[1];
      expect_same_job_document(now.document, worker.document, what);
      EXPECT_EQ(record_titles(now.history.undo()), record_titles(worker.history.undo())) << what;
      EXPECT_EQ(record_titles(now.history.redo()), record_titles(worker.history.redo())) << what;
      EXPECT_EQ(now.active_layer, worker.active_layer) << what;
      EXPECT_EQ(now.tiles.epoch, worker.tiles.epoch) << what;
      // The canvas is told at the swap-in where the pixels went, as at once.
      EXPECT_TRUE(now.image_geometries == worker.image_geometries) << what;
      EXPECT_TRUE(now.tiles.old_picture.placed == worker.tiles.old_picture.placed) << what;
    }
  }
}

TEST_F(DocumentJobs, ABusyDocumentKeepsItsCommandsInOrderWhileOtherTabsWork) {
  add(job_document(48, 40));
  DocumentWindow& other = add(job_document(16, 16));
  inline_work_limit = 0;
  state.active = 0;
  execute_command(shell, toolkit, image_command::Rotate{kyr_doc::RotateKind::Clockwise});
  ASSERT_TRUE(state.windows[0].busy);
  // The History panel shows the window as it was; Undo and Redo stay on
  // offer, to run afterwards.
  EXPECT_EQ(history_rows(state.windows[0]).size(), 1u);
  EXPECT_TRUE(state.windows[0].can_undo() && state.windows[0].can_redo());
  queue_command(image_command::Flip{kyr_doc::FlipDirection::Horizontal});
  queue_command(edit_command::Undo{});
  queue_command(edit_command::SelectAll{});
  shell.per_frame_logic(toolkit);
  // Another tab takes commands at once.
  const std::uint64_t other_id = other.id;
  state.active = 1;
  execute_command(shell, toolkit, edit_command::Deselect{});
  EXPECT_FALSE(window_with_id(state, other_id)->document.selection);
  state.active = 0;
  frames_until_settled();
  // Rotate, Flip, Undo (of the flip), Select All: in that order.
  const DocumentWindow& window = state.windows[0];
  EXPECT_EQ(record_titles(window.history.undo()), (std::vector<std::string>{"Rotate 90° Clockwise", "Select All"}));
  EXPECT_EQ(window.document.width, 40u);
}

TEST_F(DocumentJobs, ABusyTabClosesAfterItsChangeAndAGoneOneLeavesItsWorkerSafely) {
  auto dialogs = std::make_unique<testing::FakeDialogs>();
  dialogs->answers.push_back(1);  // Don't Save
  shell.dialogs = std::move(dialogs);
  add(job_document(48, 40));
  inline_work_limit = 0;
  execute_command(shell, toolkit, image_command::Flatten{});
  execute_command(shell, toolkit, file_command::Close{});
  ASSERT_EQ(state.windows.size(), 1u);
  frames_until_settled();
  EXPECT_TRUE(state.windows.empty());

  // A window that goes while its worker runs: the worker finishes alone.
  add(job_document(48, 40));
  execute_command(shell, toolkit, image_command::Rotate{kyr_doc::RotateKind::Half});
  ASSERT_TRUE(state.windows[0].busy);
  state.windows.clear();
  EXPECT_TRUE(wait_for_workers(std::chrono::seconds(20)));
}

// A busy document is work on its tab, as a save is, through the one list the
// tab strip and the status bar draw: after half a second, in tab order, and
// over a save of the same window, whose edits it is what holds up.
TEST_F(DocumentJobs, ABusyDocumentIsWorkOnItsTabOnceItHasRunHalfASecond) {
  add(job_document(48, 40));
  add(job_document(48, 40));
  inline_work_limit = 0;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("brelva_busy_tab_" + std::to_string(::getpid()) + ".brv");
  state.active = 1;
  shell.save_job = start_document_save(state, shell.events.link, path, kyr_io::ImageFormat::Native,
                                       kyr_io::default_save_options(kyr_io::ImageFormat::Native));
  ASSERT_TRUE(shell.save_job);
  const auto saved = shell.save_job->started;
  EXPECT_EQ(tab_work_frame_wait(shell, saved), 0.15) << "a frame comes when the save is due to show";
  for (const std::size_t index : {0u, 1u}) {
    state.active = index;
    execute_command(shell, toolkit, image_command::Rotate{kyr_doc::RotateKind::Clockwise});
    ASSERT_TRUE(state.windows[index].busy);
  }
  const auto started = state.windows[1].busy->started;

  const auto texts = [](const std::vector<TabWork>& work) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (const TabWork& item : work) out.emplace_back(item.tab, item.text);
    return out;
  };
  using Texts = std::vector<std::pair<std::size_t, std::string>>;
  EXPECT_EQ(texts(tab_work(shell, saved + save_quiet_time)),
            (Texts{{1, "Saving " + path.filename().string() + "\u2026"}}))
      << "a change shorter than half a second never shows";
  const std::vector<TabWork> due = tab_work(shell, started + busy_look_delay);
  EXPECT_EQ(texts(due), (Texts{{0, "Rotating\u2026"}, {1, "Rotating\u2026"}}));
  EXPECT_EQ(due[0].fraction, std::nullopt) << "a rotation cannot tell how far it is";
  ASSERT_EQ(shown_tab_work(due, state), &due[1]);
  EXPECT_EQ(tab_work_frame_wait(shell, started + busy_look_delay), 0.25);

  frames_until_settled();
  testing::wait_for_save(shell, toolkit);
  ASSERT_FALSE(shell.save_job);
  EXPECT_TRUE(tab_work(shell, started + busy_look_delay).empty());
  EXPECT_EQ(tab_work_frame_wait(shell, started + busy_look_delay), std::nullopt) << "no frames once all work is done";
  std::filesystem::remove(path);
}

// The log tells how long the change ran from its start, not how long taking
// its result back into the window took.
TEST_F(DocumentJobs, TheFinishedLineGivesTheTimeTheChangeRan) {
  DocumentWindow& window = add(job_document(8, 8));
  inline_work_limit = 0;
  std::mutex lock;
  std::vector<std::string> finished;
  kyr_core::set_log_observer([&](kyr_core::LogLevel, std::string_view, std::string_view message) {
    const std::lock_guard hold(lock);
    if (message.starts_with("document job finished")) finished.emplace_back(message);
  });
  const std::shared_ptr<void> unobserved(nullptr, [](void*) { kyr_core::set_log_observer({}); });
  run_document_job(window, state.job_starts, state.link, "Waiting", 1,
                   [](Document&, kyr_doc::History&, kyr_io::Progress&) -> DocumentFinish {
                     std::this_thread::sleep_for(std::chrono::milliseconds(80));
                     return nullptr;
                   });
  ASSERT_TRUE(window.busy);
  wait_for_document_job(window);
  ASSERT_EQ(finished.size(), 1u);
  const std::string& line = finished[0];
  ASSERT_TRUE(line.starts_with("document job finished: Waiting, taken in ")) << line;
  EXPECT_GE(std::stod(line.substr(line.find(" in ") + 4)), 80.0) << line;
}

// Where background jobs run lowered, so does a long change of a document: on
// few cores its loops would otherwise stretch the frames drawn meanwhile.
TEST_F(DocumentJobs, AChangeOnAWorkerRunsBelowTheInterfacesPriority) {
  const int interface = testing::thread_niceness();
  const testing::LoweredJobs lowered(4);
  DocumentWindow& window = add(job_document(8, 8));
  inline_work_limit = 0;
  std::atomic<int> working{interface};
  run_document_job(window, state.job_starts, state.link, "Lowered", 1,
                   [&](Document&, kyr_doc::History&, kyr_io::Progress&) -> DocumentFinish {
                     working = testing::thread_niceness();
                     return nullptr;
                   });
  wait_for_document_job(window);
  EXPECT_EQ(working, std::min(interface + 4, 19));
  EXPECT_EQ(testing::thread_niceness(), interface) << "the interface thread keeps its own";
}

TEST_F(DocumentJobs, QuittingWaitsForABusyDocument) {
  add(job_document(48, 40));
  inline_work_limit = 0;
  execute_command(shell, toolkit, image_command::Rotate{kyr_doc::RotateKind::Half});
  toolkit.close_request = true;
  // The quit flow runs before the frame takes finished jobs: still busy.
  shell.per_frame_logic(toolkit);
  EXPECT_EQ(toolkit.close_cancels, 1);
  EXPECT_EQ(state.notices.back(), "Brelva quits once the image has finished changing");
  // Once the rotation is back, the quit is asked for again.
  ASSERT_TRUE(testing::step_until([&] { shell.per_frame_logic(toolkit); }, [&] { return toolkit.close_requested; }));
  EXPECT_EQ(state.windows[0].busy, nullptr);
}

}  // namespace
}  // namespace brelva
