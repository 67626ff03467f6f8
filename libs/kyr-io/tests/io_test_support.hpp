#pragma once
// Helpers for the file-format tests: a scratch folder, the reference tools
// (ImageMagick, cjxl, avifenc, cwebp, tiffcp, netpbm) run as programs, and
// pixel comparisons.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kyr_core/function_ref.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_io::test {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Little-endian numbers appended to a file built byte by byte.
void put_le16(std::vector<std::uint8_t>& bytes, std::uint16_t v);
void put_le32(std::vector<std::uint8_t>& bytes, std::uint32_t v);
// A big-endian number appended.
void put_be32(std::vector<std::uint8_t>& bytes, std::uint32_t v);
// A PNG chunk of the type and data appended, its CRC wrong when asked.
void png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data,
               bool bad_crc = false);
// A PNG's signature and header chunk.
std::vector<std::uint8_t> png_head(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                   std::uint8_t color_type, std::uint8_t interlace = 0);
// The little-endian number stored at `at`.
std::uint64_t read_le64(const std::vector<std::uint8_t>& bytes, std::size_t at);

// The bytes as one Zstandard frame at level 3.
std::vector<std::uint8_t> zstd(const std::vector<std::uint8_t>& data);

// A folder removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The tool's full path; /usr/bin first, so that shell stand-ins earlier on
// PATH are passed over.
std::optional<std::filesystem::path> find_tool(const std::string& name);

// Runs the program with the arguments (no shell); its standard output is
// returned, or nothing when it fails to start or exits non-zero.
std::optional<std::vector<std::uint8_t>> run_tool(const std::string& tool, const std::vector<std::string>& args);
// Runs the tool and fails the calling test with the command when it fails.
bool run_ok(const std::string& tool, const std::vector<std::string>& args);

// The first picture of the file as ImageMagick decodes it, 8 bits per channel.
std::optional<kyr_core::Surface> magick_decode(const std::filesystem::path& file);

// The picture as the editor writes it: 0, 0, 0, 0 under every pixel of alpha 0.
kyr_core::Surface without_hidden_color(kyr_core::Surface picture);

// The largest difference of any channel of any pixel; the sizes must match.
int max_channel_difference(const kyr_core::Surface& a, const kyr_core::Surface& b);

// A deterministic picture with smooth gradients, some sharp edges and, when
// asked, an alpha ramp, as a PAM file that the tools read.
void write_source_pam(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, bool alpha);
kyr_core::Surface source_pixels(std::uint32_t width, std::uint32_t height, bool alpha);

// How far the process's address space grew past its largest before, at its
// largest while `work` ran: what the work held at once, allocated or not.
// Meaningful in a fresh process (a threadsafe death test), whose earlier
// peak is about where it stands.
std::size_t peak_address_space_growth(kyr_core::FunctionRef<void()> work);

// While it lives, the fresh processes that threadsafe death tests start run
// without the sanitizer's quarantine, in the sanitizer build: it keeps up to
// 256 MiB of freed blocks, resident, to catch late uses, so a process's peak
// resident memory there tells what the sanitizer held, not what the work did.
// Nothing elsewhere.
class FreedMemoryGivenBackInChildren {
 public:
  FreedMemoryGivenBackInChildren();
  ~FreedMemoryGivenBackInChildren();
  FreedMemoryGivenBackInChildren(const FreedMemoryGivenBackInChildren&) = delete;
  FreedMemoryGivenBackInChildren& operator=(const FreedMemoryGivenBackInChildren&) = delete;

 private:
  std::optional<std::string> before_;
  bool changed_ = false;
};

// The folder of the shared real-world fixtures (dds/, ktx/, …): the
// KYR_FIXTURES_DIR environment variable, else the one beside the checkout;
// nothing when neither exists.
std::optional<std::filesystem::path> fixtures_dir();

}  // namespace kyr_io::test

// Skips the test when the shared fixtures are not there; binds `dir` to their folder.
#define KYR_REQUIRE_FIXTURES(dir)                                              \
  const auto dir##_found = ::kyr_io::test::fixtures_dir();                     \
  if (!dir##_found) GTEST_SKIP() << "the shared fixtures are not there";        \
  const std::filesystem::path& dir = *dir##_found

// Skips the test with a message when the tool is not installed.
#define KYR_REQUIRE_TOOL(name)                                                      \
  do {                                                                              \
    if (!::kyr_io::test::find_tool(name)) GTEST_SKIP() << name " is not installed"; \
  } while (false)
