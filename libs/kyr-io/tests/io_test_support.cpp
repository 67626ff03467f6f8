/*
 * Builds unusual or damaged files byte by byte, draws a source picture with known pixels, and runs
 * command-line tools that write or read image files. Running goes through find_tool and run_tool;
 * run_ok adds a test failure on top, and magick_decode combines two runs into a picture that
 * max_channel_difference can compare. Tools start with the current environment, so changes made to
 * it here reach them. Some helpers depend on Linux, such as the one that reads /proc.
 */
#include "io_test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kyr_io/open.hpp"

extern char** environ;

namespace kyr_io::test {

namespace {

// VmPeak of /proc/self/status in bytes.
std::size_t peak_address_space() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmPeak:   123456 kB": substr skips the seven characters of the label,
    // stoull skips the blanks and stops at the unit, and 1024 turns kB into bytes.
    if (line.starts_with("VmPeak:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

}  // namespace

void put_be32(std::vector<std::uint8_t>& bytes, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length counts the data alone, while the checksum covers type and data. type must hold at
// least four characters. With bad_crc one bit of the checksum is flipped, which makes it certain
// to be wrong.
void png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data, bool bad_crc) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  put_be32(out, bad_crc ? crc ^ 1u : crc);
}

// Writes the signature and a header chunk with 13 bytes of data, 33 bytes in all. The values go in
// unchecked, so tests can declare sizes the format forbids.
std::vector<std::uint8_t> png_head(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                   std::uint8_t color_type, std::uint8_t interlace) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {bit_depth, color_type, 0, 0, interlace});
  png_chunk(out, "IHDR", ihdr);
  return out;
}

// The peak of a process does not fall, so this reports just what work adds beyond everything
// before it: work that stays under an earlier peak gives 0.
std::size_t peak_address_space_growth(kyr_core::FunctionRef<void()> work) {
  const std::size_t before = peak_address_space();
  work();
  const std::size_t after = peak_address_space();
  return after > before ? after - before : 0;
}

FreedMemoryGivenBackInChildren::FreedMemoryGivenBackInChildren() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  // Copied, since the pointer from getenv may not outlive the setenv below.
  if (options) before_ = options;
  // The later of two settings counts; the thread's own cache goes too.
  const std::string without = (options && *options ? std::string(options) + ":" : std::string()) +
                              "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  changed_ = ::setenv("ASAN_OPTIONS", without.c_str(), 1) == 0;
#endif
}

FreedMemoryGivenBackInChildren::~FreedMemoryGivenBackInChildren() {
  if (!changed_) return;
  // A variable that was not set before is removed again instead of being left empty.
  if (before_)
    ::setenv("ASAN_OPTIONS", before_->c_str(), 1);
  else
    ::unsetenv("ASAN_OPTIONS");
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put_le16(std::vector<std::uint8_t>& bytes, std::uint16_t v) {
  bytes.push_back(static_cast<std::uint8_t>(v));
  bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(std::vector<std::uint8_t>& bytes, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
}

// Needs 8 bytes from at on. The loop starts with the highest byte, at + 7, and shifts it up: 2, 1
// and six zeros give 258.
std::uint64_t read_le64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes[at + i];
  return v;
}

std::vector<std::uint8_t> zstd(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kyr-io-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X, so it needs the string's own mutable buffer.
  const char* made = ::mkdtemp(pattern.data());
  if (!made) std::abort();
  path_ = made;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::filesystem::path> find_tool(const std::string& name) {
  // Searched before the folders of PATH, so a tool in /usr/bin wins over one of the same name
  // elsewhere.
  std::vector<std::filesystem::path> folders{"/usr/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::stringstream list(path);
    for (std::string folder; std::getline(list, folder, ':');) folders.emplace_back(folder);
  }
  for (const auto& folder : folders) {
    const auto candidate = folder / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Returns what the tool wrote to standard output, and nothing when it is not found, cannot start,
// is killed or exits with a code other than 0. An empty vector is a success without output.
std::optional<std::vector<std::uint8_t>> run_tool(const std::string& tool, const std::vector<std::string>& args) {
  const auto program = find_tool(tool);
  if (!program) return std::nullopt;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts at descriptor 1
  // does not carry the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_storage{program->string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed by now; while it stayed open, read would not report the end.
  // Reading comes before waitpid because a child with much output would block on a full pipe and
  // not exit.
  std::vector<std::uint8_t> output;
  if (spawned == 0) {
    std::uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.insert(output.end(), buffer, buffer + n);
    }
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

bool run_ok(const std::string& tool, const std::vector<std::string>& args) {
  if (run_tool(tool, args)) return true;
  std::string command = tool;
  for (const auto& a : args) command += " " + a;
  ADD_FAILURE() << "command failed: " << command;
  return false;
}

std::optional<kyr_core::Surface> magick_decode(const std::filesystem::path& file) {
  // [0] picks the first image of a file with several. The raw RGBA output carries no size, so
  // identify is asked for it first and the byte count is checked against it.
  const std::string first = file.string() + "[0]";
  const auto size = run_tool("identify", {"-format", "%w %h", first});
  if (!size) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  std::stringstream(std::string(size->begin(), size->end())) >> width >> height;
  const auto rgba = run_tool("convert", {first, "-depth", "8", "RGBA:-"});
  if (!rgba || rgba->size() != std::size_t{width} * height * 4) return std::nullopt;
  return surface_from_rgba8(*rgba, width, height);
}

int max_channel_difference(const kyr_core::Surface& a, const kyr_core::Surface& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  // 256 is beyond the largest possible channel difference, 255, so it cannot pass for a match.
  if (a.width() != b.width() || a.height() != b.height()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels().size(); ++i) {
    const auto p = a.pixels()[i], q = b.pixels()[i];
    worst = std::max({worst, std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r), std::abs(p.a - q.a)});
  }
  return worst;
}

kyr_core::Surface without_hidden_color(kyr_core::Surface picture) {
  kyr_core::clear_hidden_color(picture);
  return picture;
}

// Red rises from left to right, green from top to bottom, and alpha from 0 at the top left to 255
// at the bottom right; blue alternates in 8-pixel squares. For a width of 48, x = 1 gives red 255
// / 47 = 5 and x = 47 gives 255. The max calls avoid dividing by zero for a one-pixel side.
kyr_core::Surface source_pixels(std::uint32_t width, std::uint32_t height, bool alpha) {
  kyr_core::Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto r = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
      const auto g = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
      const auto b = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) ? 200 : 40);
      const auto a = static_cast<std::uint8_t>(alpha ? (x + y) * 255 / std::max(1u, width + height - 2) : 255);
      s.row_mut(y)[x] = {b, g, r, a};
    }
  }
  return s;
}

void write_source_pam(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, bool alpha) {
  const kyr_core::Surface s = source_pixels(width, height, alpha);
  std::ostringstream header;
  header << "P7\nWIDTH " << width << "\nHEIGHT " << height << "\nDEPTH " << (alpha ? 4 : 3) << "\nMAXVAL 255\nTUPLTYPE "
         << (alpha ? "RGB_ALPHA" : "RGB") << "\nENDHDR\n";
  const std::string text = header.str();
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  for (const auto& p : s.pixels()) {
    bytes.insert(bytes.end(), {p.r, p.g, p.b});
    if (alpha) bytes.push_back(p.a);
  }
  write_file(path, bytes);
}

// A usable KYR_FIXTURES_DIR wins over the folder built in; one that is empty or not a folder is
// passed over. The error_code form turns a failed lookup into false instead of an exception.
std::optional<std::filesystem::path> fixtures_dir() {
  std::error_code ec;
  if (const char* env = std::getenv("KYR_FIXTURES_DIR"); env && *env && std::filesystem::is_directory(env, ec)) {
    return std::filesystem::path(env);
  }
#ifdef KYR_FIXTURES
  if (std::filesystem::is_directory(KYR_FIXTURES, ec)) return std::filesystem::path(KYR_FIXTURES);
#endif
  return std::nullopt;
}

}  // namespace kyr_io::test
