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
  // Each write takes the clipboard anew, as the helper serving it does; a
  // test sets it for another program's copy.
  std::atomic<std::uint64_t> owner_id{0};
  // Cleared, a write waits until it is set again, or for at most five
  // seconds: a write made on the frame's thread holds the test up, no more.
  std::atomic<bool> writing{true};
  std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!writing && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fail_write) return std::unexpected(*fail_write);
    image = ClipboardImageData{"image/png", png};
    written.push_back(std::move(png));
    ++owner_id;
    return {};
  }
  std::uint64_t owner() override { return owner_id; }
  std::optional<std::string> text() override { return clip_text; }
  void set_text(const std::string& text) override { clip_text = text; }
};

}  // namespace brelva::testing
