/*
 * Runs another program to its end, feeding its standard input and collecting its standard output
 * in one poll loop, with an optional time limit and a size limit. The child is started by
 * posix_spawnp or, where it is to die with its caller, by a fork of its own; both give a pid or an
 * errno value to the same code. The parent then closes the child's pipe ends, exchanges data until
 * its own are closed too, and waits for the child.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace brelva::platform {

namespace {

// Closes the descriptor once, whatever path the run takes.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Descriptor read, write;
  bool open() {
    int ends[2];
    // Close-on-exec keeps the child from inheriting the parent's ends; holding the write end of
    // its own input, it would never see that input end. The copies dup2 makes onto the standard
    // descriptors lose the flag and stay open.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read.fd = ends[0];
    write.fd = ends[1];
    return true;
  }
};

std::string errno_text(int code) { return std::strerror(code); }

// Starts the program as posix_spawnp would, with the same standard input,
// output and error, and with the system told to kill it when the calling
// thread ends; an errno value when it could not be started. Between the fork
// and the exec the child calls only what is safe in a copy of a process of
// several threads.
std::expected<pid_t, int> spawn_ending_with_caller(std::vector<char*>& argv, int input, int output) {
  std::string program = argv[0];
  // Searched before the fork, because the search allocates memory and execve does not look through
  // PATH.
  if (program.find('/') == std::string::npos) program = find_program(program);
  if (program.empty()) return std::unexpected(ENOENT);
  // Carries the child's errno back when the exec fails.
  int failed[2];
  if (::pipe2(failed, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int code = errno;
    ::close(failed[0]);
    ::close(failed[1]);
    return std::unexpected(code);
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The editor may have died before the request above: then nothing would come.
    if (::getppid() != parent) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    const bool placed = ::dup2(input, STDIN_FILENO) >= 0 &&
                        ::dup2(output >= 0 ? output : null_fd, STDOUT_FILENO) >= 0 &&
                        ::dup2(null_fd, STDERR_FILENO) >= 0;
    if (placed) ::execve(program.c_str(), argv.data(), environ);
    const int code = placed ? errno : EBADF;
    [[maybe_unused]] const ssize_t told = ::write(failed[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(failed[1]);
  // Nothing comes through once the exec has closed the pipe's end.
  int code = 0;
  ssize_t n = 0;
  while ((n = ::read(failed[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(failed[0]);
  // A whole int means that the program never started; the child is then reaped here, since the
  // caller gets no pid to wait for. A read of 0 bytes means the exec went through.
  if (n == static_cast<ssize_t>(sizeof code)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(code);
  }
  return pid;
}

}  // namespace

std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& arguments,
                                                      const ProgramOptions& options) {
  if (arguments.empty()) return std::unexpected("no program given");
  std::vector<char*> argv;
  // The pointers lead into `arguments`, which must stay unchanged until the program has started.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  Pipe in, out;
  if (!in.open() || !out.open()) return std::unexpected(errno_text(errno));
  pid_t pid = 0;
  // An errno value, 0 when the program has started.
  int spawned = 0;
  if (options.ends_with_this_program) {
    const auto started = spawn_ending_with_caller(argv, in.read.fd, options.capture_output ? out.write.fd : -1);
    if (started)
      pid = *started;
    else
      spawned = started.error();
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.fd, STDIN_FILENO);
    if (options.capture_output)
      posix_spawn_file_actions_adddup2(&actions, out.write.fd, STDOUT_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The parent has to drop its copies of the child's ends: while it held `out.write`, reading the
  // output would never reach its end.
  in.read.close();
  out.write.close();
  if (!options.capture_output) out.read.close();
  if (spawned != 0) return std::unexpected(errno_text(spawned));

  ProgramResult result;
  std::size_t written = 0;
  if (options.input.empty()) in.write.close();
  using Clock = std::chrono::steady_clock;
  // One fixed moment for the whole exchange, not a limit for each wait: with a timeout of 5 s, a
  // poll after 3 s waits at most 2000 ms.
  const std::optional<Clock::time_point> deadline =
      options.timeout ? std::optional(Clock::now() + *options.timeout) : std::nullopt;
  std::optional<std::string> stopped;
  while (out.read.fd >= 0 || in.write.fd >= 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Milliseconds are cut off, not rounded, so 0.6 ms left already counts as timed out.
      if (left <= 0) {
        stopped = std::string(program_timed_out);
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    // A negative descriptor is skipped by poll.
    pollfd fds[2] = {{out.read.fd, POLLIN, 0}, {in.write.fd, POLLOUT, 0}};
    if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
    if (in.write.fd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::span<const std::uint8_t> rest = options.input.subspan(written);
      const ssize_t n = ::write(in.write.fd, rest.data(), rest.size());
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == options.input.size()) in.write.close();
    }
    if (out.read.fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::array<char, 65536> buffer;
      const ssize_t n = ::read(out.read.fd, buffer.data(), buffer.size());
      if (n > 0) {
        result.output.append(buffer.data(), static_cast<std::size_t>(n));
        // Checked after appending, so the output may pass the limit by up to one buffer before the
        // run is stopped.
        if (result.output.size() > options.max_output) {
          stopped = "it wrote more than can be read";
          break;
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        out.read.close();
      }
    }
  }
  in.write.close();
  out.read.close();
  // SIGKILL cannot be caught, so the wait below ends; it is needed after a kill too, or the child
  // would remain as a zombie.
  if (stopped) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped) return std::unexpected(*stopped);
  // An exit with 3 gives 3; an end by signal 9 gives 128 + 9 = 137, as shells report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Takes the first folder of PATH with an executable of that name, and gives an empty string when
// none has one.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // From "/usr/bin:/bin" the first round takes "/usr/bin" and leaves "/bin"; the second finds no
    // colon and leaves nothing, which ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

}  // namespace brelva::platform
