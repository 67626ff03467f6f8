/*
 * Shows the editor's file dialogs and alerts in one of two ways behind the same interface.
 * ProgramDialogs turns each request into an argument vector, runs the dialog program and reads the
 * answer back from its exit status and output. When a run gives no result, that same request goes
 * to the WindowDialogs it owns, which draws the dialog with Dear ImGui in modal frames. The
 * functions that build arguments must agree with those that read answers: button labels and the
 * newline between paths pass through both.
 */
#include "platform/desktop_dialogs.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "kyr_core/log.hpp"
#include "kyr_core/utf8.hpp"
#include "platform/file_chooser.hpp"
#include "platform/frame_keys.hpp"
#include "platform/modal_frames.hpp"
#include "platform/spawn.hpp"

namespace brelva::platform {

namespace {

constexpr const char* log_target = "brelva::platform::dialogs";
constexpr const char* program_variable = "BRELVA_DIALOG_PROGRAM";

// The alert's message and its informative text, as one text: the program
// shows no separate heading.
// Each part as much as a screen can hold: a message may name a path of any
// length, the window wraps the text every frame, and a program's argument is bounded.
std::string alert_text(const std::string& title, const std::string& text) {
  const std::string shown_title = kyr_core::utf8_middle_cut(title, kyr_core::shown_text_characters);
  const std::string shown_text = kyr_core::utf8_middle_cut(text, kyr_core::shown_text_characters);
  // The blank line between the parts appears only when both hold text, so an alert with one part
  // starts and ends without empty lines.
  if (shown_text.empty()) return shown_title;
  if (shown_title.empty()) return shown_text;
  return shown_title + "\n\n" + shown_text;
}

std::string_view icon_name(AlertLevel level) {
  switch (level) {
    case AlertLevel::Informational: return "dialog-information";
    case AlertLevel::Warning: return "dialog-warning";
    case AlertLevel::Error: return "dialog-error";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // still warn when a new level is not handled.
  return "dialog-information";
}

// Takes off one newline at most, and returns a view into the caller's text, which must outlive it.
std::string_view without_final_newline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// The program's dialogs; nothing when it could not be started.
class ProgramDialogs final : public Dialogs {
 public:
  // The fallback must not be null: the methods call it without a check.
  ProgramDialogs(std::string program, std::unique_ptr<Dialogs> fallback)
      : program_(std::move(program)), fallback_(std::move(fallback)) {}

  std::vector<std::filesystem::path> open_files(const FileDialogRequest& request, bool multiple) override {
    // A dialog that ran is the answer even when it was cancelled: the empty list is returned and
    // the fallback does not ask a second time.
    if (auto result = run(file_arguments(request, multiple ? FileDialogKind::OpenMultiple : FileDialogKind::Open)))
      return chosen_paths(result->status, result->output);
    return fallback_->open_files(request, multiple);
  }
  std::optional<std::filesystem::path> choose_folder(const FileDialogRequest& request) override {
    return single(request, FileDialogKind::Folder);
  }
  std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) override {
    return single(request, FileDialogKind::Save);
  }
  std::size_t confirm(AlertLevel level, const std::string& title, const std::string& text, const std::string& first,
                      const std::string& second, const std::string& third) override {
    if (auto result = run(confirm_arguments(level, title, text, first, second, third))) {
      const std::size_t answer = confirm_answer(result->status, result->output, first, second);
      // Without a third button the second is the one that cancels.
      return third.empty() ? std::min<std::size_t>(answer, 1) : answer;
    }
    return fallback_->confirm(level, title, text, first, second, third);
  }
  void show_error(const std::string& title, const std::string& text) override {
    // Only whether the program ran matters here; its exit status is ignored, as an error has
    // nothing to choose.
    if (!run(error_arguments(title, text))) fallback_->show_error(title, text);
  }

 private:
  // Shared by the dialogs that give one path. Pass only Folder or Save: the fallback at the end
  // treats every kind but Folder as a save.
  std::optional<std::filesystem::path> single(const FileDialogRequest& request, FileDialogKind kind) {
    if (auto result = run(file_arguments(request, kind))) {
      std::vector<std::filesystem::path> paths = chosen_paths(result->status, result->output);
      if (paths.empty()) return std::nullopt;
      return paths.front();
    }
    return kind == FileDialogKind::Folder ? fallback_->choose_folder(request) : fallback_->save_file(request);
  }

  // Puts the program in front of its arguments and runs it. A non-zero exit is still a result,
  // left for the caller to read as a cancel or another button; nothing comes back only when
  // run_program itself reports an error.
  std::optional<ProgramResult> run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program_);
    ProgramOptions options;
    options.ends_with_this_program = true;
    auto result = run_program(arguments, options);
    if (!result) {
      kyr_core::log_warn(log_target, fmt::format("could not start {}: {}; the dialogs show in the window",
                                                 program_, result.error()));
      return std::nullopt;
    }
    return *result;
  }

  std::string program_;
  std::unique_ptr<Dialogs> fallback_;
};

// In-window dialogs, drawn over the dimmed window: a file chooser, and alerts
// answered with the mouse, Enter (the first button) or Escape (closed without choosing).
class WindowDialogs final : public Dialogs {
 public:
  // The in-window chooser gives one path at most, so the request for several files is not used
  // here.
  std::vector<std::filesystem::path> open_files(const FileDialogRequest& request, bool) override {
    std::optional<ChooserAnswer> answer = run_file_chooser(request, ChooserMode::Open, 0, folders_);
    if (!answer) return {};
    remember(answer->path.parent_path());
    return {answer->path};
  }
  std::optional<std::filesystem::path> choose_folder(const FileDialogRequest& request) override {
    std::optional<ChooserAnswer> answer = run_file_chooser(request, ChooserMode::Folder, 0, folders_);
    if (!answer) return std::nullopt;
    // The chosen folder itself is remembered here, while the file dialogs remember the folder that
    // holds the file.
    remember(answer->path);
    return answer->path;
  }
  std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) override {
    // A copy, because a declined replacement changes the folder and name that the next round of
    // the chooser starts from.
    FileDialogRequest again = request;
    std::size_t filter = 0;
    for (;;) {
      std::optional<ChooserAnswer> answer = run_file_chooser(again, ChooserMode::Save, filter, folders_);
      if (!answer) return std::nullopt;
      std::error_code error;
      const std::string name = answer->path.filename().string();
      // With the error code, a check that fails does not throw but counts as "does not exist", and
      // the path is taken without a question. At the question, only 0 (Replace) accepts; Cancel
      // gives 1 and Escape 2, and both lead back to the chooser.
      if (!std::filesystem::exists(answer->path, error) ||
          confirm(AlertLevel::Warning, fmt::format("\u201c{}\u201d already exists. Do you want to replace it?", name),
                  "", "Replace", "Cancel", "") == 0) {
        remember(answer->path.parent_path());
        return answer->path;
      }
      // Back in the chooser where the user left it.
      again.folder = answer->path.parent_path();
      again.file_name = name;
      filter = answer->filter;
    }
  }
  std::size_t confirm(AlertLevel, const std::string& title, const std::string& text, const std::string& first,
                      const std::string& second, const std::string& third) override {
    // Stays 2 when the modal frames end without an answer, for example because the window's close
    // button was pressed, so that reads like Escape.
    std::size_t answer = 2;
    const std::array<const std::string*, 3> labels{&first, &second, &third};
    const std::string shown = alert_text(title, text);
    run_modal_frames(title.empty() ? text : title, [&] {
      begin_box();
      // The text goes through "%s" because it may hold a file name, whose percent signs would
      // otherwise be read as format directives.
      ImGui::TextWrapped("%s", shown.c_str());
      ImGui::Spacing();
      bool done = false;
      for (std::size_t i = 0; i < labels.size(); ++i) {
        // An empty label gets no button, but the others keep their index: the answer is the
        // position among the three labels, not among the buttons drawn.
        if (labels[i]->empty()) continue;
        if (i > 0) ImGui::SameLine();
        if (ImGui::Button(labels[i]->c_str())) answer = i, done = true;
        // The arrow keys start from the first button.
        if (i == 0) ImGui::SetItemDefaultFocus();
      }
      // Checked after the buttons, so in a frame with several inputs Enter replaces a click's
      // answer, and Escape replaces both.
      if (own_key_pressed(ImGuiKey_Enter)) answer = 0, done = true;
      if (own_escape_pressed()) answer = 2, done = true;
      ImGui::End();
      return done;
    });
    return answer;
  }
  void show_error(const std::string& title, const std::string& text) override {
    const std::string shown = alert_text(title, text);
    run_modal_frames(title.empty() ? text : title, [&] {
      begin_box();
      ImGui::TextWrapped("%s", shown.c_str());
      ImGui::Spacing();
      const bool done = ImGui::Button("OK") || own_key_pressed(ImGuiKey_Enter) || own_escape_pressed();
      ImGui::End();
      return done;
    });
  }

 private:
  // Opens the dialog's box and leaves it open: the caller adds the content and must call
  // ImGui::End in the same frame. The pivot of 0.5 centres the box on the viewport; the fixed
  // width gives the text an edge to wrap at, and the height of 0 follows the content.
  static void begin_box() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(460, 0), ImGuiCond_Always);
    ImGui::Begin("dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize);
  }

  // The folders chosen in from this run, most recent first, for the chooser's places.
  void remember(const std::filesystem::path& folder) {
    // Erasing first moves a known folder to the front instead of listing it twice. Each call adds
    // one entry at most, so a single pop keeps the limit: 8 folders and a new one make 9, and the
    // oldest goes.
    std::erase(folders_, folder);
    folders_.insert(folders_.begin(), folder);
    if (folders_.size() > 8) folders_.pop_back();
  }

  std::vector<std::filesystem::path> folders_;
};

}  // namespace

std::vector<std::string> confirm_arguments(AlertLevel level, const std::string& title, const std::string& text,
                                           const std::string& first, const std::string& second,
                                           const std::string& third) {
  // Without markup the texts (file names among them) show as they are.
  std::vector<std::string> arguments{"--question",
                                     "--no-markup",
                                     "--title=Brelva",
                                     fmt::format("--icon-name={}", icon_name(level)),
                                     "--text=" + alert_text(title, text),
                                     "--ok-label=" + first};
  // Two buttons when there is no third: the second cancels, and no button stands empty.
  if (third.empty()) {
    arguments.push_back("--cancel-label=" + second);
  } else {
    // The extra button is recognised by its printed label, so confirm_answer must be given the
    // same text for the second button as is passed here.
    arguments.push_back("--extra-button=" + second);
    arguments.push_back("--cancel-label=" + third);
  }
  return arguments;
}

std::vector<std::string> error_arguments(const std::string& title, const std::string& text) {
  return {"--error", "--no-markup", "--title=Brelva", "--text=" + alert_text(title, text)};
}

std::vector<std::string> file_arguments(const FileDialogRequest& request, FileDialogKind kind) {
  std::vector<std::string> arguments{"--file-selection"};
  if (!request.title.empty()) arguments.push_back("--title=" + request.title);
  switch (kind) {
    case FileDialogKind::Open: break;
    // chosen_paths splits the output at newlines, so the separator must stay a newline.
    case FileDialogKind::OpenMultiple: arguments.insert(arguments.end(), {"--multiple", "--separator=\n"}); break;
    case FileDialogKind::Folder: arguments.push_back("--directory"); break;
    case FileDialogKind::Save: arguments.insert(arguments.end(), {"--save", "--confirm-overwrite"}); break;
  }
  // The program starts in a folder when the name ends with a separator.
  if (request.folder || !request.file_name.empty()) {
    // Folder "/home/u" with name "a.png" gives "/home/u/a.png", and the folder alone gives
    // "/home/u/". Without a folder the start stays empty and gets no slash, which would otherwise
    // move the name to the root.
    std::string start = request.folder ? request.folder->string() : std::string();
    if (!start.empty() && start.back() != '/') start += '/';
    arguments.push_back("--filename=" + start + request.file_name);
  }
  for (const FileFilter& filter : request.filters) {
    // "|" separates the name from the patterns.
    std::string name = filter.name;
    std::erase(name, '|');
    std::string patterns;
    for (const std::string& extension : filter.extensions) {
      std::string upper = extension;
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF, which a plain char can hold for non-ASCII bytes.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      patterns += fmt::format(" *.{}", extension);
      // Extension "png" gives " *.png *.PNG"; one without lowercase letters gives a single
      // pattern. With the name "Images", the argument ends in "Images | *.png *.PNG".
      if (upper != extension) patterns += fmt::format(" *.{}", upper);
    }
    // A filter of no extensions lists every file, as the in-window chooser does.
    if (patterns.empty()) patterns = " *";
    arguments.push_back(fmt::format("--file-filter={} |{}", name, patterns));
  }
  return arguments;
}

std::size_t confirm_answer(int status, std::string_view output, const std::string& first, const std::string& second) {
  // Exit status 0 decides alone, whatever was printed. Otherwise the label does: "Discard\n" with
  // second "Discard" gives 1, and empty output matches no non-empty label and gives 2.
  if (status == 0) return 0;
  // The extra button prints its label and exits like Cancel.
  const std::string_view label = without_final_newline(output);
  if (label == first) return 0;
  if (label == second) return 1;
  return 2;
}

std::vector<std::filesystem::path> chosen_paths(int status, std::string_view output) {
  std::vector<std::filesystem::path> paths;
  if (status != 0) return paths;
  output = without_final_newline(output);
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    // Empty lines are skipped: "/a\n\n/b\n" gives "/a" and "/b". For the last line, end is npos
    // and substr takes all that is left.
    if (end != 0) paths.emplace_back(std::string(output.substr(0, end)));
    // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last path without end.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return paths;
}

std::unique_ptr<Dialogs> make_desktop_dialogs() {
  auto fallback = std::make_unique<WindowDialogs>();
  const char* chosen = std::getenv(program_variable);
  // A variable set to an empty string counts as unset. A program named there is not checked here;
  // if it cannot be started, each dialog falls back to the window when it is asked for.
  std::string program = chosen && *chosen ? std::string(chosen) : find_program("zenity");
  if (program.empty()) {
    kyr_core::log_info(log_target, "zenity is not installed: the dialogs show in the window");
    return fallback;
  }
  return std::make_unique<ProgramDialogs>(std::move(program), std::move(fallback));
}

}  // namespace brelva::platform
