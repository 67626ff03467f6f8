#pragma once
// ZIP archives in memory for the layered formats. Entries are written with
// the DOS time 1980-01-01 00:00:00 so that equal documents give equal
// archives; reading inflates every entry under a cap that the caller derives
// from what the entry may sensibly hold.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_io/error.hpp"

namespace kyr_io {

// Takes a finished file in pieces, which live only during the call.
using PiecesSink = kyr_core::FunctionRef<std::expected<void, ImageFileError>(FilePieces)>;

// The pieces joined into one buffer.
std::vector<std::uint8_t> join_pieces(FilePieces pieces);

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
  // The same archive handed to `sink` as pieces: its headers and the entries'
  // own bytes, never copied into one buffer.
  std::expected<void, ImageFileError> finish_with(PiecesSink sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An entry's bytes as read from the archive. A stored entry is a view of the
// archive's own bytes whose checksum is not yet taken: verify() takes it, so
// that many entries can be checked at once off the reading thread.
class ZipEntryBytes {
 public:
  // Empty for an entry left in a file (in_file()).
  std::span<const std::uint8_t> bytes() const { return view_; }
  // The entry's length, in memory or in the file.
  std::uint64_t size() const { return in_file() ? size_ : view_.size(); }
  // A stored entry of an archive opened with ZipReader::open_file: its bytes
  // stay in the file until they are read a block at a time.
  bool in_file() const { return file_ >= 0; }
  // Reads an entry in_file() a block at a time into a buffer of its own,
  // taking the checksum on the way.
  class BlockReader {
   public:
    explicit BlockReader(const ZipEntryBytes& entry);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    // The next block, valid until the next call; empty at the end or once the
    // file could not be read.
    std::span<const std::uint8_t> next();
    // Reads what is left; an error when the file could not be read to the
    // entry's end or the checksum differs.
    std::expected<void, ImageFileError> finish();

   private:
    const ZipEntryBytes& entry_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t at_ = 0;
    std::uint32_t crc_;
    bool failed_ = false;
  };
  // Decompress when a stored entry's bytes do not match its checksum.
  std::expected<void, ImageFileError> verify() const;
  // Whether bytes() lies within the archive's own bytes (a stored entry).
  bool is_view() const { return owned_.empty() && file_ < 0; }
  // Drops the bytes (the archive's own stay).
  void release();

 private:
  friend class ZipReader;
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> view_;
  std::optional<std::uint32_t> crc_;
  int file_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
};

class ZipReader {
 public:
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;

  // BadArchive when the bytes are not a ZIP archive the library can read. The
  // bytes must outlive the reader.
  static std::expected<ZipReader, ImageFileError> open(std::span<const std::uint8_t> bytes);
  // The archive in an open regular file of `size` bytes, read where needed
  // rather than all at once. The descriptor must stay open while the reader
  // and the entries it gives are used.
  static std::expected<ZipReader, ImageFileError> open_file(int fd, std::uint64_t size);

  bool contains(std::string_view name) const;
  // What the directory declares of an entry: its inflated size, which read()
  // and read_deferred() never exceed, and whether it is compressed (a stored
  // one may be read without a copy). The error read() would give when the
  // entry is missing or declares more compressed bytes than the archive holds.
  struct Declared {
    std::optional<std::uint64_t> size;
    bool compressed = false;
  };
  std::expected<Declared, ImageFileError> declared(std::string_view name) const;
  // The whole entry: BadArchive when it is missing, Decompress when it cannot
  // be read or inflates to more than `cap` bytes.
  std::expected<std::vector<std::uint8_t>, ImageFileError> read(std::string_view name, std::uint64_t cap) const;
  // The same as read(), except that a stored entry is not copied and its
  // checksum is left to ZipEntryBytes::verify(). The archive's bytes must
  // outlive the result.
  std::expected<ZipEntryBytes, ImageFileError> read_deferred(std::string_view name, std::uint64_t cap) const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What ZipReader::read has done in this process: the entries it began to
// inflate and the bytes it set aside for them, counted from the start, so that
// tests can see what a file cost.
struct ZipReadStats {
  std::uint64_t reads = 0;
  std::uint64_t buffer_bytes = 0;
};
ZipReadStats zip_read_stats();

}  // namespace kyr_io
