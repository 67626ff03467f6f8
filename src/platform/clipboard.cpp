#include "platform/clipboard.hpp"

#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "kyr_core/log.hpp"
#include "kyr_io/open.hpp"

extern char** environ;

namespace brelva::platform {

namespace {

// A clipboard owner that never answers must not freeze the interface.
constexpr auto xclip_timeout = std::chrono::seconds(5);
// Encoded image bytes beyond this are not read: their picture would be over the decode limit anyway.
constexpr std::size_t max_clipboard_bytes = kyr_io::decode_memory_limit;

struct ProcessResult {
  int exit_code = -1;
  std::vector<std::uint8_t> output;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Runs the program with the argument vector (no shell), feeds it `input` and
// collects its standard output when `capture` is set; none when it cannot
// start or overruns the timeout. Without capture the output goes nowhere, so
// a child left serving in the background holds no pipe of ours.
std::optional<ProcessResult> run_program(std::vector<std::string> argv, std::span<const std::uint8_t> input,
                                         bool capture) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    close_fd(in_pipe[0]);
    close_fd(in_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  if (capture)
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  if (!capture) close_fd(out_pipe[0]);
  if (spawned != 0) {
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    return std::nullopt;
  }

  ProcessResult result;
  std::size_t written = 0;
  if (input.empty()) close_fd(in_pipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + xclip_timeout;
  bool overrun = false;
  while (out_pipe[0] >= 0 || in_pipe[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      overrun = true;
      break;
    }
    // A negative descriptor is skipped by poll.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    if (in_pipe[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::write(in_pipe[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno != EINTR && errno != EAGAIN) close_fd(in_pipe[1]);
      if (written == input.size()) close_fd(in_pipe[1]);
    }
    if (out_pipe[0] >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::uint8_t buffer[65536];
      const ssize_t r = ::read(out_pipe[0], buffer, sizeof buffer);
      if (r > 0) {
        result.output.insert(result.output.end(), buffer, buffer + r);
        if (result.output.size() > max_clipboard_bytes) {
          overrun = true;
          break;
        }
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(out_pipe[0]);
      }
    }
  }
  close_fd(in_pipe[1]);
  close_fd(out_pipe[0]);
  if (overrun) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (overrun) return std::nullopt;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class XclipClipboard final : public Clipboard {
 public:
  std::optional<ClipboardImageData> read_image() override {
    const std::optional<ProcessResult> targets =
        run_program({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, {}, true);
    if (!targets || targets->exit_code != 0) return std::nullopt;
    const std::string_view listing(reinterpret_cast<const char*>(targets->output.data()), targets->output.size());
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
      std::optional<ProcessResult> data =
          run_program({"xclip", "-selection", "clipboard", "-t", std::string(type), "-o"}, {}, true);
      if (!data || data->exit_code != 0 || data->output.empty()) return std::nullopt;
      return ClipboardImageData{std::string(type), std::move(data->output)};
    }
    return std::nullopt;
  }

  std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) override {
    // xclip reads the bytes, then stays in the background to serve them.
    const std::optional<ProcessResult> result =
        run_program({"xclip", "-selection", "clipboard", "-t", "image/png", "-i"}, png, false);
    if (!result) return std::unexpected(std::string(
        "The selected clipboard is not supported with the current system configuration."));
    if (result->exit_code != 0)
      return std::unexpected(
          std::string("Unknown error while interacting with the clipboard: xclip exited with status ") +
          std::to_string(result->exit_code));
    return {};
  }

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
};

}  // namespace

std::unique_ptr<Clipboard> make_system_clipboard() {
  // A helper that quits before reading all its input must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<XclipClipboard>();
}

}  // namespace brelva::platform
