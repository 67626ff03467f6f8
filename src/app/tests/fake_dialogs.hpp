#pragma once
// Dialogs with scripted answers; every question asked is recorded.

#include <deque>
#include <string>
#include <vector>

#include "app/dialogs.hpp"

namespace brelva::testing {

struct FakeDialogs final : Dialogs {
  struct Question {
    AlertLevel level;
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
  };
  // Answers of `confirm` in order; an exhausted script answers 2, as a closed alert does.
  std::deque<std::size_t> answers;
  std::vector<Question> asked;
  std::deque<std::filesystem::path> paths;
  std::vector<FileDialogRequest> file_requests;
  std::vector<std::pair<std::string, std::string>> errors;

  std::vector<std::filesystem::path> open_files(const FileDialogRequest& request, bool) override {
    file_requests.push_back(request);
    if (paths.empty()) return {};
    std::vector<std::filesystem::path> chosen{paths.front()};
    paths.pop_front();
    return chosen;
  }
  std::optional<std::filesystem::path> choose_folder(const FileDialogRequest& request) override {
    return save_file(request);
  }
  std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) override {
    file_requests.push_back(request);
    if (paths.empty()) return std::nullopt;
    std::filesystem::path chosen = paths.front();
    paths.pop_front();
    return chosen;
  }
  std::size_t confirm(AlertLevel level, const std::string& title, const std::string& text, const std::string& first,
                      const std::string& second, const std::string& third) override {
    asked.push_back({level, title, text, {first, second, third}});
    if (answers.empty()) return 2;
    const std::size_t answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void show_error(const std::string& title, const std::string& text) override { errors.emplace_back(title, text); }
};

}  // namespace brelva::testing
