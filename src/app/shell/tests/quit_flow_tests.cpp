#include "app/shell/quit_flow.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "app/shell/save_flow.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_dialogs.hpp"
#include "app/tests/fake_toolkit.hpp"
#include "kyr_tools/context.hpp"

namespace brelva {
namespace {

constexpr std::size_t first = 0, second = 1, third = 2;

struct QuitFlow : ::testing::Test {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  testing::FakeToolkit toolkit;
  testing::FakeDialogs* dialogs = nullptr;
  // Indexes of the windows "Save" was chosen for, in order.
  std::vector<std::size_t> saved;
  bool save_succeeds = true;

  void SetUp() override {
    auto fake = std::make_unique<testing::FakeDialogs>();
    dialogs = fake.get();
    shell.dialogs = std::move(fake);
    // The save marks the window clean, as a finished save does.
    shell.quit_hooks.save_active_window = [this](AppShell& s) {
      DocumentWindow& window = *s.state.active_window();
      saved.push_back(s.state.active);
      if (!save_succeeds) return false;
      window.saved_marker = window.history.undo().back().seq;
      return true;
    };
  }

  // Windows named a, b, c…; those marked true get an edit.
  void open_windows(std::vector<bool> edited) {
    for (std::size_t i = 0; i < edited.size(); ++i) {
      DocumentWindow& window = shell.state.add_untitled_document(8, 8);
      window.name = std::string(1, static_cast<char>('a' + i));
      if (edited[i]) window.document.select_all(window.history);
    }
  }

  void close_request(std::vector<std::size_t> answers) {
    dialogs->answers.assign(answers.begin(), answers.end());
    toolkit.close_request = true;
    run_quit_flow(shell, toolkit);
  }
  bool closing() const { return toolkit.close_request || toolkit.window_closed; }
  std::vector<std::string> titles() const {
    std::vector<std::string> result;
    for (const auto& question : dialogs->asked) result.push_back(question.title);
    return result;
  }
};

TEST_F(QuitFlow, NothingUnsavedLetsTheRequestStandWithoutADialog) {
  close_request({});
  EXPECT_TRUE(toolkit.close_request);
  EXPECT_EQ(toolkit.close_cancels, 0);
  open_windows({false, false});
  close_request({});
  EXPECT_TRUE(toolkit.close_request);
  EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(QuitFlow, QuittingStopsTheFilesStillBeingRead) {
  struct Case {
    std::vector<bool> edited;
    std::vector<std::size_t> answers;
    bool stops;
  };
  // Nothing to save; "Don't Save"; "Cancel", which keeps the window and its readings.
  for (const Case& c : {Case{{false}, {}, true}, Case{{true}, {second}, true}, Case{{true}, {third}, false}}) {
    SetUp();
    shell.state.windows.clear();
    shell.state.opening.clear();
    open_windows(c.edited);
    OpeningFile& file = shell.state.begin_opening("/pictures/long.jpg");
    file.started = true;
    const std::shared_ptr<kyr_io::Progress> progress = file.progress;
    const std::shared_ptr<std::atomic<bool>> dropped = file.dropped;
    close_request(c.answers);
    EXPECT_EQ(progress->stopped(), c.stops);
    EXPECT_EQ(dropped->load(), c.stops);
    EXPECT_EQ(shell.state.opening.empty(), c.stops);
  }
}

TEST_F(QuitFlow, OneEditedImageIsAskedAboutDirectly) {
  struct Case {
    std::size_t answer;
    bool closes;
    std::size_t saves;
  };
  for (const Case& c : {Case{first, true, 1}, Case{second, true, 0}, Case{third, false, 0}}) {
    SCOPED_TRACE(c.answer);
    SetUp();
    shell.state.windows.clear();
    shell.quit_confirmed = false;
    toolkit.close_cancels = 0;
    toolkit.window_closed = false;
    saved.clear();
    open_windows({false, true});
    close_request({c.answer});
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].title, "Save changes to \u201cb\u201d?");
    EXPECT_EQ(dialogs->asked[0].text, "Your changes will be lost if you don't save them.");
    EXPECT_EQ(dialogs->asked[0].buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
    EXPECT_EQ(toolkit.close_cancels, 1);
    EXPECT_EQ(toolkit.window_closed, c.closes);
    EXPECT_EQ(shell.quit_confirmed, c.closes);
    EXPECT_EQ(saved.size(), c.saves);
  }
}

TEST_F(QuitFlow, SeveralEditedImagesAskFirstAndReviewFromTheLastTab) {
  open_windows({true, false, true, true});
  shell.state.active = 1;
  close_request({first, first, third});
  ASSERT_EQ(dialogs->asked.size(), 3u);
  EXPECT_EQ(dialogs->asked[0].title, "You have 3 images with unsaved changes.");
  EXPECT_EQ(dialogs->asked[0].text,
            "Do you want to review these changes before quitting? If you don't review them, all your changes will be "
            "lost.");
  EXPECT_EQ(dialogs->asked[0].buttons,
            (std::vector<std::string>{"Review Changes\u2026", "Discard Changes", "Cancel"}));
  EXPECT_EQ(dialogs->asked[0].level, AlertLevel::Warning);
  EXPECT_EQ(titles()[1], "Save changes to \u201cd\u201d?");
  EXPECT_EQ(titles()[2], "Save changes to \u201cc\u201d?");
  // Cancelled at c: it stays active, d stays saved, nothing closes.
  EXPECT_EQ(saved, std::vector<std::size_t>{3});
  EXPECT_EQ(shell.state.active, 2u);
  EXPECT_FALSE(shell.state.windows[3].is_dirty());
  EXPECT_FALSE(closing());

  // Asked again: only a and c are left; a single image skips the summary.
  close_request({first, second, first});
  EXPECT_EQ(titles().size(), 6u);
  EXPECT_EQ(titles()[3], "You have 2 images with unsaved changes.");
  EXPECT_EQ(titles()[4], "Save changes to \u201cc\u201d?");
  EXPECT_EQ(titles()[5], "Save changes to \u201ca\u201d?");
  EXPECT_TRUE(toolkit.window_closed);
  EXPECT_TRUE(shell.quit_confirmed);
}

TEST_F(QuitFlow, SummaryAnswers) {
  open_windows({true, true});
  close_request({third});
  EXPECT_FALSE(closing());
  EXPECT_EQ(dialogs->asked.size(), 1u);
  close_request({second});
  EXPECT_TRUE(toolkit.window_closed);
  EXPECT_TRUE(shell.quit_confirmed);
  EXPECT_EQ(dialogs->asked.size(), 2u);
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(shell.state.windows[0].is_dirty());
}

TEST_F(QuitFlow, AFailedSaveStopsTheReview) {
  open_windows({true, true});
  save_succeeds = false;
  close_request({first, first});
  EXPECT_EQ(saved, std::vector<std::size_t>{1});
  EXPECT_EQ(dialogs->asked.size(), 2u);
  EXPECT_FALSE(closing());
  EXPECT_EQ(shell.state.active, 1u);
}

// A quit asked for while a save runs waits for it, once, and then goes on to
// the questions of any other unsaved image.
TEST_F(QuitFlow, ARunningSavePutsQuittingOffUntilItEnds) {
  bool save_running = true;
  shell.quit_hooks.save_running = [&](const AppShell&) { return save_running; };
  open_windows({true});
  close_request({});
  close_request({});
  EXPECT_FALSE(closing());
  EXPECT_EQ(shell.state.notices, std::vector<std::string>{"Brelva quits once the save has finished"});
  EXPECT_TRUE(dialogs->asked.empty());
  resume_waiting_quit(shell, toolkit);
  EXPECT_FALSE(toolkit.close_requested) << "the save still runs";

  save_running = false;
  resume_waiting_quit(shell, toolkit);
  EXPECT_TRUE(toolkit.close_requested);
  EXPECT_FALSE(shell.quit_waiting);
  close_request({second});
  EXPECT_EQ(titles(), std::vector<std::string>{"Save changes to \u201ca\u201d?"});
  EXPECT_TRUE(toolkit.window_closed);
}

TEST_F(QuitFlow, AConfirmedQuitIsNotExaminedAgain) {
  open_windows({true});
  shell.quit_confirmed = true;
  toolkit.close_request = true;
  shell.on_raw_input(toolkit);
  shell.per_frame_logic(toolkit);
  EXPECT_TRUE(toolkit.close_request);
  EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(QuitFlow, PendingToolWorkIsCommittedBeforeCounting) {
  open_windows({false});
  shell.state.pressed_button = PointerButton::Primary;
  // Stands for text still being typed: the commit records an edit.
  struct CommittingTool final : kyr_tools::Tool {
    void commit(kyr_tools::ToolContext& context) override { context.document.select_all(context.history); }
  };
  shell.state.tool = std::make_unique<CommittingTool>();
  close_request({third});
  EXPECT_FALSE(shell.state.pressed_button.has_value());
  EXPECT_EQ(dialogs->asked.size(), 1u);
  EXPECT_FALSE(closing());
}

// A later start hands a file over while a question of the review waits: the
// quit ends there, whatever the answer that let it go on, and the file opens.
TEST_F(QuitFlow, AFileHandedOverDuringTheReviewEndsTheQuitAndOpens) {
  struct Case {
    const char* name;
    std::vector<bool> edited;
    std::vector<std::size_t> answers;
    // The question during which the file comes, counted from 1.
    std::size_t handed_at;
    std::size_t asked;
  };
  const Case cases[] = {
      {"Don't Save", {true}, {second}, 1, 1},
      {"Save", {true}, {first}, 1, 1},
      {"Discard Changes", {true, true}, {second}, 1, 1},
      {"Review Changes", {true, true}, {first, second, second}, 1, 1},
      {"second image's Don't Save", {true, true}, {first, second, second}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    shell.state.windows.clear();
    shell.pending_open.clear();
    shell.quit_confirmed = false;
    toolkit.window_closed = false;
    open_windows(c.edited);
    dialogs->while_asking = [&, question = std::size_t{0}]() mutable {
      if (++question == c.handed_at) send_ui_event(channel.sender, OpenFileEvent("/pictures/handed.png"));
    };
    close_request(c.answers);
    EXPECT_EQ(dialogs->asked.size(), c.asked);
    EXPECT_FALSE(closing());
    EXPECT_FALSE(shell.quit_confirmed);
    shell.on_raw_input(toolkit);
    EXPECT_EQ(shell.pending_open, std::vector<std::filesystem::path>{"/pictures/handed.png"});
  }
}

// Other events that came while a question waited are not lost or reordered.
TEST_F(QuitFlow, EventsHeldDuringAQuestionReachTheNextFrameInOrder) {
  open_windows({true});
  dialogs->while_asking = [&] {
    send_ui_event(channel.sender, InputEventMessage{key_input("A", {})});
    send_ui_event(channel.sender, OpenFileEvent("/pictures/one.png"));
  };
  close_request({third});
  send_ui_event(channel.sender, OpenFileEvent("/pictures/two.png"));
  shell.on_raw_input(toolkit);
  EXPECT_EQ(shell.pending_open, (std::vector<std::filesystem::path>{"/pictures/one.png", "/pictures/two.png"}));
  ASSERT_EQ(toolkit.injected.size(), 1u);
  EXPECT_EQ(toolkit.injected[0].key, "A");
}

// Close's question for one tab: the tab closes as answered, and the file
// handed over meanwhile opens in the next frame.
TEST_F(QuitFlow, AFileHandedOverDuringTheCloseQuestionStillOpens) {
  open_windows({true, false});
  shell.state.active = 0;
  dialogs->answers = {second};
  dialogs->while_asking = [&] { send_ui_event(channel.sender, OpenFileEvent("/pictures/handed.png")); };
  EXPECT_TRUE(close_active_document(shell));
  EXPECT_EQ(shell.state.windows.size(), 1u);
  shell.on_raw_input(toolkit);
  EXPECT_EQ(shell.pending_open, std::vector<std::filesystem::path>{"/pictures/handed.png"});
}

// Quit's chord under a sheet asks for the close. A sheet that watches work
// (an effect being applied) lets the quit through as it stands, and its work
// is stopped only once the quit goes on; any other sheet is first asked to
// give way, with nothing asked of the user yet. A shortcut being recorded
// takes the chord as a key of its own.
TEST_F(QuitFlow, QuitReachesPastEverySheetAndStopsTheWorkOfOneThatWatches) {
  struct WatchingSheet final : Sheet {
    bool gives_way = true;
    bool recording = false;
    int stopped = 0;
    std::string title() const override { return "Applying"; }
    SheetOutcome ui(SheetEnv&) override { return SheetKeep{}; }
    bool gives_way_to_quit() const override { return gives_way; }
    bool takes_quit_chord() const override { return recording; }
    void quit_goes_on() override { ++stopped; }
  };
  const InputEvent ctrl_q = key_input("Q", {true, false, false});
  auto sheet = std::make_unique<WatchingSheet>();
  WatchingSheet& watching = *sheet;
  shell.sheet = std::move(sheet);
  open_windows({true});

  watching.recording = true;
  toolkit.keyboard = {ctrl_q};
  shell.per_frame_logic(toolkit);
  EXPECT_FALSE(toolkit.close_requested) << "a shortcut being recorded takes the chord";
  EXPECT_EQ(shell.state.sheet_key_input, std::vector<InputEvent>{ctrl_q});
  watching.recording = false;

  watching.gives_way = false;
  toolkit.keyboard = {ctrl_q};
  shell.per_frame_logic(toolkit);
  EXPECT_TRUE(std::exchange(toolkit.close_requested, false));
  EXPECT_TRUE(shell.state.sheet_key_input.empty());
  toolkit.close_request = true;
  shell.per_frame_logic(toolkit);
  EXPECT_TRUE(shell.sheet_giving_way);
  EXPECT_FALSE(closing());
  EXPECT_TRUE(dialogs->asked.empty()) << "the review waits for the sheet to be cancelled";
  shell.sheet_giving_way = false;

  watching.gives_way = true;
  toolkit.keyboard = {ctrl_q};
  shell.per_frame_logic(toolkit);
  EXPECT_TRUE(toolkit.close_requested);
  EXPECT_TRUE(shell.state.sheet_key_input.empty());

  close_request({third});
  EXPECT_EQ(titles(), std::vector<std::string>{"Save changes to \u201ca\u201d?"});
  EXPECT_FALSE(shell.sheet_giving_way);
  EXPECT_EQ(watching.stopped, 0) << "a cancelled quit leaves the effect running";
  close_request({second});
  EXPECT_TRUE(toolkit.window_closed);
  EXPECT_EQ(watching.stopped, 1);
}

}  // namespace
}  // namespace brelva
