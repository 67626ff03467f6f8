#pragma once
// Dialogs and a clipboard with scripted answers, recording what was asked.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/clipboard.hpp"
#include "app/dialogs.hpp"

namespace brelva::testing {

struct FakeDialogs final : Dialogs {
  struct Alert {
    std::string title;
    std::string text;
  };
  std::deque<std::vector<std::filesystem::path>> open_answers;
  std::deque<std::optional<std::filesystem::path>> save_answers;
  std::deque<std::size_t> confirm_answers;
  std::vector<FileDialogRequest> requests;
  std::vector<Alert> confirms;
  std::vector<Alert> errors;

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
  std::size_t confirm(AlertLevel, const std::string& title, const std::string& text, const std::string&,
                      const std::string&, const std::string&) override {
    confirms.push_back({title, text});
    if (confirm_answers.empty()) return 2;
    const std::size_t answer = confirm_answers.front();
    confirm_answers.pop_front();
    return answer;
  }
  void show_error(const std::string& title, const std::string& text) override { errors.push_back({title, text}); }
};

struct FakeClipboard final : Clipboard {
  std::optional<ClipboardImageData> image;
  std::vector<std::vector<std::uint8_t>> written;
  std::optional<std::string> fail_write;
  std::optional<std::string> clip_text;

  std::optional<ClipboardImageData> read_image() override { return image; }
  std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) override {
    if (fail_write) return std::unexpected(*fail_write);
    image = ClipboardImageData{"image/png", png};
    written.push_back(std::move(png));
    return {};
  }
  std::optional<std::string> text() override { return clip_text; }
  void set_text(const std::string& text) override { clip_text = text; }
};

}  // namespace brelva::testing
