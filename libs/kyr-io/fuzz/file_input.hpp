#pragma once
// The fuzz input as a file on disk: written to a path in a temporary folder
// and opened again by that path, as the editor opens what the user picked.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kyr_io::fuzz {

// A new folder under $TMPDIR (or /tmp).
inline std::string make_input_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string name = std::string(base && *base ? base : "/tmp") + "/brelva-fuzz-XXXXXX";
  if (!::mkdtemp(name.data())) std::abort();
  return name;
}

// An open file; closed with this.
struct OpenedInput {
  int fd = -1;
  std::uint64_t size = 0;
  OpenedInput() = default;
  OpenedInput(const OpenedInput&) = delete;
  OpenedInput& operator=(const OpenedInput&) = delete;
  ~OpenedInput() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the bytes to `name` in a folder of their own and opens that path for
// reading. The file and its folder are removed at once: the descriptor keeps
// the file readable, and nothing stays behind however the fuzzer ends.
inline void write_and_open(const std::uint8_t* data, std::size_t size, const char* name, OpenedInput& opened) {
  const std::string folder = make_input_folder();
  const std::string path = folder + "/" + name;
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(out, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(out);
  opened.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0) std::abort();
  opened.size = static_cast<std::uint64_t>(info.st_size);
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace kyr_io::fuzz
