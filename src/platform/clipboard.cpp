#include "platform/clipboard.hpp"

#include <GLFW/glfw3.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/core/jobs.hpp"
#include "kyr_core/log.hpp"
#include "kyr_io/open.hpp"
#include "platform/image_selection.hpp"
#include "platform/native_window.hpp"
#include "platform/spawn.hpp"

namespace brelva::platform {

namespace {

// Pasted text past this is not read: no field of the interface takes that much.
constexpr std::size_t max_clipboard_text_bytes = 64u << 20;
// Encoded image bytes beyond this are not read: their picture would be over the decode limit anyway.
constexpr std::size_t max_clipboard_bytes = kyr_io::decode_memory_limit;

// Runs xclip with the bytes as its input, within the time limit (a clipboard
// owner that never answers must not hold a read for good) and the size limit.
std::expected<ProgramResult, std::string> run_xclip(std::vector<std::string> arguments,
                                                   std::span<const std::uint8_t> input = {}, bool capture = true,
                                                   std::chrono::milliseconds timeout = clipboard_read_timeout,
                                                   std::size_t max_bytes = max_clipboard_bytes) {
  arguments.insert(arguments.begin(), {"xclip", "-selection", "clipboard"});
  return run_program(arguments, {input, capture, timeout, max_bytes});
}

constexpr std::string_view no_answer = "Nothing was pasted: the program holding the clipboard did not answer";

class XclipClipboard final : public Clipboard {
 public:
  std::expected<std::optional<ClipboardImageData>, std::string> read_image() override {
    // Runs on a worker and asks the X server nothing itself. When the
    // program owns the clipboard (a field copied text), its frames go on and
    // answer xclip's questions: text, no image.
    // One bound for the whole read, both questions to the owner together.
    const auto deadline = std::chrono::steady_clock::now() + clipboard_read_timeout;
    const auto left = [&] {
      return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                      std::chrono::milliseconds(1));
    };
    const auto targets = run_xclip({"-t", "TARGETS", "-o"}, {}, true, left());
    if (!targets && targets.error() == program_timed_out) return std::unexpected(std::string(no_answer));
    if (!targets || targets->status != 0) return std::nullopt;
    const std::string_view listing = targets->output;
    const auto offers = [&](std::string_view target) {
      std::size_t start = 0;
      while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        std::string_view line = listing.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line == target) return true;
        start = end + 1;
      }
      return false;
    };
    for (std::string_view type : {std::string_view("image/png"), std::string_view("image/tiff")}) {
      if (!offers(type)) continue;
      const auto data = run_xclip({"-t", std::string(type), "-o"}, {}, true, left());
      if (!data && data.error() == program_timed_out) return std::unexpected(std::string(no_answer));
      if (!data || data->status != 0 || data->output.empty()) return std::nullopt;
      return ClipboardImageData{std::string(type), std::vector<std::uint8_t>(data->output.begin(), data->output.end())};
    }
    return std::nullopt;
  }

  void claim_for_image() override { claimed_ = claim_clipboard_for_image(); }

  std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) override {
    // The programs that asked while the PNG was made get it from the
    // clipboard taken at the copy; xclip then serves it, past this program's end.
    const bool held = claimed_.exchange(false) && claimed_clipboard_held();
    if (held) offer_claimed_image(std::make_shared<const std::vector<std::uint8_t>>(png));
    // xclip reads the bytes, then stays in the background to serve them.
    const auto result = run_xclip({"-t", "image/png", "-i"}, png, false);
    if (held && (!result || result->status != 0)) {
      kyr_core::log_info("brelva::platform::clipboard",
                         "xclip could not take the copied picture: it is served until the editor ends");
      return {};
    }
    if (!result) return std::unexpected(std::string(
        "The selected clipboard is not supported with the current system configuration."));
    if (result->status != 0)
      return std::unexpected(
          std::string("Unknown error while interacting with the clipboard: xclip exited with status ") +
          std::to_string(result->status));
    return {};
  }

  std::uint64_t owner() override { return clipboard_owner(running_native_window()); }

  std::optional<std::string> text() override {
    GLFWwindow* window = glfwGetCurrentContext();
    if (!window) return std::nullopt;
    const char* text = glfwGetClipboardString(window);
    if (!text) return std::nullopt;
    return std::string(text);
  }

  void set_text(const std::string& text) override {
    if (GLFWwindow* window = glfwGetCurrentContext()) glfwSetClipboardString(window, text.c_str());
  }

 private:
  // The last copy took the clipboard (UI thread); its write (a worker) reads it after.
  std::atomic<bool> claimed_{false};
};

}  // namespace

std::optional<std::string> own_clipboard_text() {
  GLFWwindow* window = running_glfw_window();
  // The toolkit answers its own selection from memory; another owner's it waits for.
  if (!window || !clipboard_is_own(running_native_window())) return std::nullopt;
  const char* text = glfwGetClipboardString(window);
  if (!text) return std::nullopt;
  return std::string(text);
}

kyr_core::Receiver<ClipboardText> read_clipboard_text_later() {
  auto [sender, receiver] = kyr_core::make_channel<ClipboardText>();
  if (running_glfw_window() && clipboard_is_own(running_native_window())) {
    sender.send({own_clipboard_text(), std::nullopt});
    return std::move(receiver);
  }
  start_worker([sender = std::move(sender)] {
    // xclip asks for UTF-8 text and falls back to Latin-1 text itself.
    const auto read = run_xclip({"-o"}, {}, true, clipboard_read_timeout, max_clipboard_text_bytes);
    ClipboardText answer;
    if (!read) {
      kyr_core::log_info("brelva::platform::clipboard", fmt::format("clipboard text not read: {}", read.error()));
      answer.failure = std::string(read.error() == program_timed_out ? no_answer
                                                                      : "Nothing was pasted: the clipboard could not be read");
    } else if (read->status == 0) {
      answer.text = read->output;
    }
    sender.send(std::move(answer));
    glfwPostEmptyEvent();
  });
  return std::move(receiver);
}

std::unique_ptr<Clipboard> make_system_clipboard() {
  // A helper that quits before reading all its input must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  prepare_clipboard_holder();
  return std::make_unique<XclipClipboard>();
}

}  // namespace brelva::platform
