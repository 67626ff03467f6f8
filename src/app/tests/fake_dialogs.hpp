#pragma once
// Dialogs with scripted answers; every question asked is recorded.

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/files/dialogs.hpp"

namespace brelva::testing {

struct FakeDialogs final : Dialogs {
  struct Question {
    AlertLevel level;
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
  };
  struct Alert {
    std::string title;
    std::string text;
  };
  std::deque<std::vector<std::filesystem::path>> open_answers;
  std::deque<std::optional<std::filesystem::path>> save_answers;
  // Answers of `confirm` in order; an exhausted script answers 2, as a closed alert does.
  std::deque<std::size_t> answers;
  std::vector<FileDialogRequest> requests;
  std::vector<Question> asked;
  std::vector<Alert> errors;
  // Runs while each question waits for its answer, as the user's other programs do.
  std::function<void()> while_asking;

  std::vector<std::filesystem::path> open_files(const FileDialogRequest& request, bool) override {
    requests.push_back(request);
    if (open_answers.empty()) return {};
    auto answer = open_answers.front();
    open_answers.pop_front();
    return answer;
  }
  std::optional<std::filesystem::path> choose_folder(const FileDialogRequest&) override { return std::nullopt; }
  std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) override {
    requests.push_back(request);
    if (save_answers.empty()) return std::nullopt;
    auto answer = save_answers.front();
    save_answers.pop_front();
    return answer;
  }
  std::size_t confirm(AlertLevel level, const std::string& title, const std::string& text, const std::string& first,
                      const std::string& second, const std::string& third) override {
    asked.push_back({level, title, text, {first, second, third}});
    if (while_asking) while_asking();
    if (answers.empty()) return 2;
    const std::size_t answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void show_error(const std::string& title, const std::string& text) override { errors.push_back({title, text}); }
};

}  // namespace brelva::testing
