#pragma once
// ZIP archives in memory for the layered formats. Entries are written with
// the DOS time 1980-01-01 00:00:00 so that equal documents give equal
// archives; reading inflates every entry under a cap that the caller derives
// from what the entry may sensibly hold.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_io/error.hpp"

namespace kyr_io {

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;

  // Adds the entry, stored or deflated at the highest level. The archive keeps
  // the bytes until finish().
  std::expected<void, ImageFileError> add(std::string_view name, std::vector<std::uint8_t> data, bool deflate);
  // Adds a stored entry without copying: the bytes must stay alive and
  // unchanged until finish() returns.
  std::expected<void, ImageFileError> add_stored_view(std::string_view name, std::span<const std::uint8_t> data);
  // The complete archive; the writer is spent afterwards. The checksums of
  // the entries are taken on the shared pool, and the bytes are copied once,
  // straight into the result.
  std::expected<std::vector<std::uint8_t>, ImageFileError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class ZipReader {
 public:
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;

  // BadArchive when the bytes are not a ZIP archive the library can read. The
  // bytes must outlive the reader.
  static std::expected<ZipReader, ImageFileError> open(std::span<const std::uint8_t> bytes);

  bool contains(std::string_view name) const;
  // The whole entry: BadArchive when it is missing, Decompress when it cannot
  // be read or inflates to more than `cap` bytes.
  std::expected<std::vector<std::uint8_t>, ImageFileError> read(std::string_view name, std::uint64_t cap) const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kyr_io
