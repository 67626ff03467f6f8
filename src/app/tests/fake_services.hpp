#pragma once
// A clipboard with scripted contents, recording what was written; and the scripted dialogs.

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "app/files/clipboard.hpp"
#include "app/tests/fake_dialogs.hpp"

namespace brelva::testing {

struct FakeClipboard final : Clipboard {
  std::optional<ClipboardImageData> image;
  std::vector<std::vector<std::uint8_t>> written;
  std::optional<std::string> fail_write;
  std::optional<std::string> clip_text;

  std::optional<std::string> fail_read;
  // Cleared, a read waits (on its worker) until it is set again: an owner that answers late.
  std::atomic<bool> answering{true};
  std::expected<std::optional<ClipboardImageData>, std::string> read_image() override {
    while (!answering) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fail_read) return std::unexpected(*fail_read);
    return image;
  }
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
