// libFuzzer target for the native reader that works where the file lies:
// the bytes are written to a file, opened again by its path and read through
// ZipReader::open_file, with each stored layer entry read a block at a time.
// Any file ends in a document or in an error, never in a crash, a hang or an
// allocation beyond the decode limits; a file read in place gives the same
// document as its bytes read from memory.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs.hpp"
#include "file_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyr_io::fuzz::OpenedInput file;
  kyr_io::fuzz::write_and_open(data, size, "input.brv", file);
  const auto in_place = kyr_io::read_native_file(file.fd, file.size);
  if (!in_place) {
    if (in_place.error().message().empty()) __builtin_trap();
    return 0;
  }
  // The editor falls back to reading the whole file when the read in place
  // fails, but one that succeeds must not accept what the whole read refuses.
  const auto whole = kyr_io::read_native(std::span(data, size));
  if (!whole) __builtin_trap();
  if (whole->width != in_place->width || whole->height != in_place->height ||
      whole->layers.size() != in_place->layers.size())
    __builtin_trap();
  for (std::size_t i = 0; i < whole->layers.size(); ++i) {
    const kyr_doc::Layer& a = whole->layers[i];
    const kyr_doc::Layer& b = in_place->layers[i];
    if (a.properties != b.properties || a.content_surface() != b.content_surface() ||
        a.mask.has_value() != b.mask.has_value())
      __builtin_trap();
  }
  return 0;
}
