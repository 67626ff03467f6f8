#pragma once
// A clipboard with scripted contents, recording what was written; and the scripted dialogs.

#include <deque>
#include <optional>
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
