// libFuzzer target for the PNG reader that reads from the file a block at a
// time: the first byte picks the block size (0: the reader's own, else that
// many bytes, so that short files cross many block ends), the rest is written
// to a file and opened again by its path. Any file ends in a picture or in an
// error with a message, and both agree with the same bytes read from memory,
// a picture cut short in the rows that came.
// The rows pipeline, forced on pictures of any size, agrees with libpng alone.

#include <cstddef>
#include <cstdint>
#include <span>

#include "file_input.hpp"
#include "flat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block = data[0] == 0 ? kyr_io::png_file_block : data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  kyr_io::fuzz::OpenedInput file;
  kyr_io::fuzz::write_and_open(bytes.data(), bytes.size(), "input.png", file);
  bool file_cut = false, memory_cut = false, pipelined_cut = false, alone_cut = false;
  const auto from_file = kyr_io::decode_png_file(file.fd, block, kyr_io::PngPath::automatic, nullptr, &file_cut);
  if (!from_file && from_file.error().message().empty()) __builtin_trap();
  const auto from_memory = kyr_io::decode_png(bytes, kyr_io::PngPath::automatic, &memory_cut);
  if (from_file.has_value() != from_memory.has_value() || file_cut != memory_cut) __builtin_trap();
  if (from_file && *from_file != *from_memory) __builtin_trap();
  const auto pipelined = kyr_io::decode_png_file(file.fd, block, kyr_io::PngPath::pipelined, nullptr, &pipelined_cut);
  const auto alone = kyr_io::decode_png(bytes, kyr_io::PngPath::libpng_only, &alone_cut);
  if (pipelined.has_value() != alone.has_value() || pipelined_cut != alone_cut) __builtin_trap();
  if (pipelined ? *pipelined != *alone : pipelined.error().message() != alone.error().message()) __builtin_trap();
  // Without the flag a picture cut short is refused.
  if (file_cut && kyr_io::decode_png(bytes)) __builtin_trap();
  return 0;
}
