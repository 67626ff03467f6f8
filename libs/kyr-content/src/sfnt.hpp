#pragma once
// Just enough of the OpenType file format to list a file's faces with their
// family name, weight class and style, from memory or straight from a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_core/regular_file.hpp"

namespace kyr_content {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills `out` from `offset`; false when the range is not all there.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads a regular file piecewise; anything else (a directory, a pipe) reads as empty.
class FileReader final : public ByteReader {
 public:
  explicit FileReader(const std::filesystem::path& path);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool is_open() const { return file_.has_value(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::optional<kyr_core::RegularFile> file_;
};

struct SfntFace {
  // The typographic family name when the face has one, else the family name;
  // empty when neither can be decoded.
  std::string family;
  std::uint16_t weight = 400;
  // Neither italic nor oblique.
  bool upright = true;
};

// Faces in the file: the count of a collection ("ttcf", none when the file is
// too short for its offsets), 1 for a single font (0x00010000, "true",
// "OTTO"), 0 for anything else.
std::uint32_t sfnt_face_count(const ByteReader& reader);
// None when the face's table directory cannot be read.
std::optional<SfntFace> read_sfnt_face(const ByteReader& reader, std::uint32_t index);

// The largest font file read whole: the collections of the largest scripts
// are some tens of MiB.
inline constexpr std::uint64_t max_font_file_bytes = std::uint64_t{256} << 20;

// The whole file, or none when it cannot be read or is larger than max_font_file_bytes.
std::optional<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

}  // namespace kyr_content
