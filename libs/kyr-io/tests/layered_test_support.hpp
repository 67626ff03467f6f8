#pragma once
// Documents with every kind of layer and mask for the layered formats, layer
// comparisons, and a look inside the ZIP archives they write.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kyr_doc/document.hpp"

namespace kyr_io::test {

// Raster, text and vector layers; raster and vector masks (enabled, disabled,
// unlinked); all 14 blend modes; hidden layers; varied opacities; a selection.
kyr_doc::Document rich_document(std::uint32_t width = 48, std::uint32_t height = 32);

// A deterministic picture of the size with an alpha ramp.
kyr_core::Surface pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// Fails the calling test at the first difference between the layers.
void expect_layers_equal(const kyr_doc::Layer& expected, const kyr_doc::Layer& actual);

struct ZipEntry {
  std::string name;
  // ZIP compression method: 0 stored, 8 deflate.
  int method = 0;
  std::uint16_t dos_date = 0;
  std::uint16_t dos_time = 0;
  std::vector<std::uint8_t> data;
};

// The entries in archive order, read with the ZIP library.
std::vector<ZipEntry> zip_entries(const std::vector<std::uint8_t>& archive);
// A new archive of the entries (deflated when their method says so).
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries);
// The archive with the named entry's data replaced, or removed when none.
std::vector<std::uint8_t> replace_entry(const std::vector<std::uint8_t>& archive, const std::string& name,
                                        std::optional<std::vector<std::uint8_t>> data);
std::vector<std::uint8_t> bytes_of(std::string_view text);
std::string text_of(const std::vector<std::uint8_t>& bytes);

}  // namespace kyr_io::test
