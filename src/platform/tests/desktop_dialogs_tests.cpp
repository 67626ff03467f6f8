/*
 * Checks how questions are put to other programs: the argument vectors built for a dialog, the
 * reading of its exit status and output, the runner that starts programs, and the vectors that
 * show a file in its folder. The argument and answer checks compare plain data, while the runner
 * checks start real programs such as printf, cat, sleep and yes, which must be on PATH. The test
 * that kills an editor forks a process of its own and reads /proc, so it needs Linux.
 */
#include "platform/desktop_dialogs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/reveal.hpp"
#include "platform/spawn.hpp"

namespace brelva::platform {
namespace {

using Arguments = std::vector<std::string>;

TEST(DesktopDialogs, QuestionArgumentsAndAnswers) {
  // The text holds markup on purpose: it must come through unescaped, with --no-markup telling the
  // dialog to show it as typed. Message and detail are joined by an empty line, which falls away
  // when the detail is empty, as in "Replace?" below.
  const Arguments arguments = confirm_arguments(AlertLevel::Warning, "Save changes to \u201c<b>a</b>\u201d?",
                                                "Your changes will be lost.", "Save", "Don't Save", "Cancel");
  EXPECT_EQ(arguments, (Arguments{"--question", "--no-markup", "--title=Brelva", "--icon-name=dialog-warning",
                                  "--text=Save changes to \u201c<b>a</b>\u201d?\n\nYour changes will be lost.",
                                  "--ok-label=Save", "--extra-button=Don't Save", "--cancel-label=Cancel"}));
  struct Case {
    int status;
    const char* output;
    std::size_t answer;
  };
  // Status 1 is shared by the extra button and by cancelling, so the output decides: "Don't
  // Save\n" gives 1, nothing gives 2. The label must match whole, so "Don't Save but more" counts
  // as cancel, as do the statuses 5 and 255.
  for (const Case& c : {Case{0, "", 0}, Case{1, "Don't Save\n", 1}, Case{1, "", 2}, Case{1, "Save\n", 0},
                        Case{5, "", 2}, Case{255, "", 2}, Case{1, "Don't Save but more\n", 2}})
    EXPECT_EQ(confirm_answer(c.status, c.output, "Save", "Don't Save"), c.answer) << c.status << c.output;
  // Two buttons: the second cancels, and no button is left without a label.
  EXPECT_EQ(confirm_arguments(AlertLevel::Warning, "Replace?", "", "Replace", "Cancel", ""),
            (Arguments{"--question", "--no-markup", "--title=Brelva", "--icon-name=dialog-warning", "--text=Replace?",
                       "--ok-label=Replace", "--cancel-label=Cancel"}));
}

TEST(DesktopDialogs, FileSelectionArguments) {
  FileDialogRequest request;
  EXPECT_EQ(file_arguments(request, FileDialogKind::Open), Arguments{"--file-selection"});
  request.title = "Open";
  // The bar parts a filter's name from its patterns, so the one in "Images | all" is dropped and
  // leaves two spaces. Each extension is given as written and in capitals; "BRV" is the same in
  // both and appears once. A filter without extensions becomes "*".
  request.filters = {{"Images | all", {"png", "jpg"}}, {"Brelva", {"BRV"}}, {"All Files", {}}};
  EXPECT_EQ(file_arguments(request, FileDialogKind::OpenMultiple),
            (Arguments{"--file-selection", "--title=Open", "--multiple", "--separator=\n",
                       "--file-filter=Images  all | *.png *.PNG *.jpg *.JPG", "--file-filter=Brelva | *.BRV",
                       "--file-filter=All Files | *"}));
  FileDialogRequest save;
  save.folder = "/home/me/Pictures";
  save.file_name = "Untitled.png";
  EXPECT_EQ(file_arguments(save, FileDialogKind::Save),
            (Arguments{"--file-selection", "--save", "--confirm-overwrite",
                       "--filename=/home/me/Pictures/Untitled.png"}));
  FileDialogRequest folder;
  folder.folder = "/srv/";
  EXPECT_EQ(file_arguments(folder, FileDialogKind::Folder),
            (Arguments{"--file-selection", "--directory", "--filename=/srv/"}));

  // Output is split at newlines, matching the --separator above, so the bar in "/d|e.jpg" stays
  // part of the name and the last newline adds no empty path.
  EXPECT_EQ(chosen_paths(0, "/a/b.png\n"), std::vector<std::filesystem::path>{"/a/b.png"});
  EXPECT_EQ(chosen_paths(0, "/a/b c.png\n/d|e.jpg\n"),
            (std::vector<std::filesystem::path>{"/a/b c.png", "/d|e.jpg"}));
  EXPECT_TRUE(chosen_paths(1, "").empty());
  EXPECT_TRUE(chosen_paths(0, "").empty());
}

// The program runs from its argument vector: a quote or a semicolon in an
// argument stays part of it.
TEST(DesktopDialogs, ProgramsRunWithoutAShell) {
  // printf repeats its format for each argument left, so three arguments give three pieces ending
  // in "|"; an argument split or expanded on the way would change the output.
  const auto echoed = run_program({"printf", "%s|", "a'b", "c; exit 3", "$(x)"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->status, 0);
  EXPECT_EQ(echoed->output, "a'b|c; exit 3|$(x)|");
  // A program that ran and failed is still a result with its status; the error is for one that
  // could not be started.
  const auto failed = run_program({"sh", "-c", "exit 4"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 4);
  EXPECT_FALSE(run_program({"/nonexistent/brelva-dialog"}));
  EXPECT_FALSE(find_program("sh").empty());
  EXPECT_TRUE(find_program("brelva-no-such-program").empty());
}

// What the clipboard relies on: input fed and closed, and a program that
// hangs or floods is stopped instead of holding the interface.
TEST(DesktopDialogs, ProgramsGetInputAndAreStoppedAtTheirLimits) {
  const std::string text = "bytes in\n";
  const std::vector<std::uint8_t> input(text.begin(), text.end());
  ProgramOptions options;
  // The options only view these bytes, so the vector must outlive the run. cat ends when its input
  // closes, so a pipe left open would hang here.
  options.input = input;
  const auto echoed = run_program({"cat"}, options);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->output, text);
  options = {};
  options.timeout = std::chrono::milliseconds(50);
  const auto slow = run_program({"sleep", "5"}, options);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "it did not finish in time");
  options = {};
  options.max_output = 100'000;
  // yes writes without end, so only the output limit can end this run.
  const auto flood = run_program({"yes"}, options);
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error(), "it wrote more than can be read");
  options = {};
  options.capture_output = false;
  const auto quiet = run_program({"printf", "x"}, options);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->output, "");
}

// A dialog lives no longer than the editor that asked: killed while the
// dialog shows, the editor takes it along, whose buttons could save nothing.
// Otherwise the program runs as any other does.
TEST(DesktopDialogs, AProgramThatEndsWithTheEditorIsKilledWithIt) {
  ProgramOptions options;
  options.ends_with_this_program = true;
  const std::string text = "a'b; exit 3\n";
  const std::vector<std::uint8_t> input(text.begin(), text.end());
  options.input = input;
  const auto echoed = run_program({"cat"}, options);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->status, 0);
  EXPECT_EQ(echoed->output, text);
  options.input = {};
  EXPECT_EQ(run_program({"sh", "-c", "exit 4"}, options)->status, 4);
  // A path with a slash and a name looked up on PATH must fail with the same text.
  EXPECT_EQ(run_program({"/nonexistent/brelva-dialog"}, options).error(), "No such file or directory");
  EXPECT_EQ(run_program({"brelva-no-such-program"}, options).error(), "No such file or directory");

  std::string folder = (std::filesystem::temp_directory_path() / "brelva-dialog-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string pid_file = folder + "/pid";
  // An editor of its own, asking; its dialog says which process it is.
  const pid_t editor = ::fork();
  ASSERT_GE(editor, 0);
  if (editor == 0) {
    // The number is written beside the final name and then moved there, so a pid file that exists
    // is complete. exec keeps the process number, so it still names the sleep that follows. The
    // second "sh" is $0, which makes the pid file $1.
    run_program({"sh", "-c", "echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\" && exec sleep 600", "sh", pid_file},
                options);
    ::_exit(0);
  }
  const auto wait_until = [](auto done) {
    // Up to 4000 waits of 5 ms, about 20 seconds, before giving up.
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  // Kept rather than asserted at once, so that the editor is killed and collected even when no
  // dialog appeared.
  const bool shown = wait_until([&] { return std::filesystem::exists(pid_file); });
  ::kill(editor, SIGKILL);
  ::waitpid(editor, nullptr, 0);
  ASSERT_TRUE(shown);
  pid_t dialog = 0;
  std::ifstream(pid_file) >> dialog;
  std::filesystem::remove_all(folder);
  // A failed read leaves 0, and kill with 0 would signal the test's own process group.
  ASSERT_GT(dialog, 0);
  // Gone, or ended and waiting for whoever took it over to collect it.
  const auto ended = [dialog] {
    // Signal 0 sends nothing and only asks whether the process exists. The dialog is the editor's
    // child, not ours, so waitpid cannot be used on it.
    if (::kill(dialog, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(dialog) + "/stat");
    std::string pid, name, state;
    // The third field is the state, Z for a process that ended but was not collected. Should the
    // file vanish before it is read, the state stays empty and the next round finds the process
    // gone.
    stat >> pid >> name >> state;
    return state == "Z";
  };
  const bool gone = wait_until(ended);
  // A failing test must not leave the sleep behind for its 600 seconds.
  if (!gone) ::kill(dialog, SIGKILL);
  EXPECT_TRUE(gone);
}

TEST(Reveal, FileManagerArguments) {
  // Slashes stay, while the space, the apostrophe and each UTF-8 byte are escaped: ü is two bytes,
  // %C3%BC.
  EXPECT_EQ(file_uri("/home/me/a b/it's ü.png"), "file:///home/me/a%20b/it%27s%20%C3%BC.png");
  const Arguments show = show_items_arguments("/p/q'].png");
  ASSERT_EQ(show.size(), 11u);
  EXPECT_EQ(show[0], "gdbus");
  // The address sits inside a quoted list, which a bare ' or ] from the file name could close
  // early.
  EXPECT_EQ(show[9], "['file:///p/q%27%5D.png']");
  EXPECT_EQ(open_folder_arguments("/p/q/r.png"), (Arguments{"xdg-open", "/p/q"}));
}

}  // namespace
}  // namespace brelva::platform
