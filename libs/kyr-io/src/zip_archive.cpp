#include "zip_archive.hpp"
#include "kyr_core/try.hpp"

#include <zip.h>
#include <libdeflate.h>
#include <zlib.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "kyr_core/late_library.hpp"
#include "kyr_core/parallel.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

// The functions of libzip this file calls, bound at the first archive opened
// or written: the library brings the cryptography library with it, which
// every start would otherwise load and relocate before its first frame.
// clang-format off
#define KYR_LIBZIP_FUNCTIONS(X) \
  X(zip_close) X(zip_discard) X(zip_error_code_zip) X(zip_error_fini) X(zip_error_init) \
  X(zip_error_init_with_code) X(zip_error_set) X(zip_error_strerror) X(zip_fclose) X(zip_file_add) \
  X(zip_file_get_error) X(zip_file_set_dostime) X(zip_fopen_index) X(zip_fread) X(zip_get_error) \
  X(zip_get_num_entries) X(zip_name_locate) X(zip_open_from_source) X(zip_set_file_compression) \
  X(zip_source_buffer) X(zip_source_buffer_create) X(zip_source_close) X(zip_source_error) \
  X(zip_source_filep_create) X(zip_source_free) X(zip_source_keep) X(zip_source_open) X(zip_source_read) \
  X(zip_source_stat) X(zip_stat_index) X(zip_stat_init)
// clang-format on

struct LibZip {
#define KYR_LIBZIP_POINTER(name) decltype(&::name) name = nullptr;
  KYR_LIBZIP_FUNCTIONS(KYR_LIBZIP_POINTER)
#undef KYR_LIBZIP_POINTER
  // Why the library could not be had; empty when every function is bound.
  std::string error;
};

const LibZip& libzip() {
  static const LibZip bound = kyr_core::late_table<LibZip>(
      KYR_ZIP_SONAME, [](kyr_core::LateLibrary& library, LibZip& table) { KYR_LIBZIP_FUNCTIONS(KYR_LATE_BIND) });
  return bound;
}
#undef KYR_LIBZIP_FUNCTIONS

// What an archive opened or written without the library gets instead.
std::optional<ImageFileError> libzip_missing() {
  const std::string& error = libzip().error;
  if (error.empty()) return std::nullopt;
  return ImageFileError::LibraryMissing{"ZIP archive", error};
}

ZipError zip_error_of(int code, const std::string& text) {
  switch (code) {
    case ZIP_ER_NOENT:
      return {ZipError::Kind::FileNotFound, {}};
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
      return {ZipError::Kind::UnsupportedArchive, text};
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return {ZipError::Kind::InvalidPassword, {}};
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_SEEK:
    case ZIP_ER_CLOSE:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_MEMORY:
    case ZIP_ER_OPEN:
    case ZIP_ER_REMOVE:
    case ZIP_ER_RENAME:
      return {ZipError::Kind::Io, {}};
    default:
      return {ZipError::Kind::InvalidArchive, text};
  }
}

ImageFileError bad_archive(zip_error_t* error) {
  return ImageFileError::BadArchive{
      zip_error_of(libzip().zip_error_code_zip(error), libzip().zip_error_strerror(error))};
}

// Opening an archive, the library's "no such file" is a directory record
// whose 32-bit sizes send it to a ZIP64 field the entry does not hold: the
// archive is damaged, no entry is missing.
ImageFileError open_failure(zip_error_t* error) {
  if (libzip().zip_error_code_zip(error) == ZIP_ER_NOENT)
    return ImageFileError::BadArchive{{ZipError::Kind::InvalidArchive, "an entry's sizes are missing from its header"}};
  return bad_archive(error);
}

ImageFileError decompress(std::string text) { return ImageFileError::Decompress{IoError::other(std::move(text))}; }

// An entry that inflates to more than its reader takes: the file is too
// large for the editor, not damaged. The reader's caller names the file.
ImageFileError entry_too_large(const std::string& entry, std::optional<std::uint64_t> size, std::uint64_t cap) {
  const std::string most = byte_size_text(static_cast<double>(cap));
  // Sizes a little past the bound read the same rounded: "more than" it says then.
  if (size && byte_size_text(static_cast<double>(*size)) == most) size.reset();
  if (!size) return ImageFileError::TooLarge{{}, fmt::format("{} holds more than {}, the most it may hold", entry, most)};
  return ImageFileError::TooLarge{
      {}, fmt::format("{} holds {}, and it may hold at most {}", entry, byte_size_text(static_cast<double>(*size)), most)};
}

// The largest block an entry is inflated into beyond its first buffer: what
// a read holds over the entry's own size while the blocks are joined.
constexpr std::uint64_t kMaxBlock = std::uint64_t{16} << 20;

ImageFileError fewer_bytes_than_declared(std::string_view entry) {
  return ImageFileError::BadArchive{
      {ZipError::Kind::InvalidArchive, fmt::format("{} holds fewer bytes than its header declares", entry)}};
}

struct ReadStats {
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> buffer_bytes{0};
} read_stats;

// 1980-01-01 00:00:00, the earliest DOS date.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

}  // namespace

// Outside the anonymous namespace, as ZipWriter::State, which holds them, is
// declared in the header.
struct WriterEntry {
  std::string name;
  // What the entry holds once inflated, and what the archive stores of it.
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> stored;
  std::vector<std::uint8_t> owned;
  std::vector<std::uint8_t> deflated;
  bool deflate = false;
  std::uint32_t crc = 0;
};

namespace {

// What the writer puts in every header, as the archive library does: made by
// version 6.3 on Unix, rw-rw-rw- regular files, no extra fields.
constexpr std::uint16_t kMadeBy = (3 << 8) | 63;
constexpr std::uint32_t kExternalAttributes = 0100666u << 16;
constexpr std::uint16_t kUtf8Flag = 1 << 11;
// Deflate at level 9 is marked "maximum compression" in the flags.
constexpr std::uint16_t kMaximumFlag = 1 << 1;
constexpr std::size_t kLocalHeader = 30, kCentralHeader = 46, kEndRecord = 22;
constexpr std::uint64_t kClassicLimit = 0xFFFFFFFFu;

std::expected<std::vector<std::uint8_t>, ImageFileError> deflate_raw(std::span<const std::uint8_t> data) {
  z_stream stream{};
  const int started =
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
  if (started != Z_OK) return std::unexpected(ImageFileError::Compress{IoError::other(zError(started))});
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // One call with room for the bound ends the stream unless the entry is past what zlib takes at once.
  if (result != Z_STREAM_END)
    return std::unexpected(ImageFileError::Compress{
        IoError::other(result == Z_OK ? "an entry is too large to compress" : zError(result))});
  return out;
}

void put16(std::uint8_t*& at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value), at[1] = static_cast<std::uint8_t>(value >> 8);
  at += 2;
}
void put32(std::uint8_t*& at, std::uint32_t value) {
  put16(at, value & 0xFFFF);
  put16(at, value >> 16);
}

// The CRC-32 of the bytes, continuing `crc` (0 to start). libdeflate folds
// with carry-less multiplication, about three times zlib's speed here, which
// a native open that checks every stored block on one core notices; the
// values are zlib's, so zlib's combine still joins pieces.
std::uint32_t crc32_of(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The CRC-32 of every entry's inflated bytes, in pieces spread over the pool.
void compute_crcs(std::vector<WriterEntry>& entries) {
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  struct Piece {
    std::size_t entry;
    std::size_t offset;
    std::size_t size;
    uLong crc;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t size = entries[i].data.size();
    for (std::size_t at = 0; at == 0 || at < size; at += kPiece) {
      pieces.push_back({i, at, std::min(kPiece, size - at), 0});
    }
  }
  kyr_core::parallel_rows(static_cast<std::uint32_t>(pieces.size()), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t p = begin; p < end; ++p) {
      Piece& piece = pieces[p];
      piece.crc = crc32_of(0, entries[piece.entry].data.data() + piece.offset, piece.size);
    }
  });
  for (auto& entry : entries) entry.crc = 0;
  std::vector<uLong> running(entries.size(), crc32_z(0, nullptr, 0));
  for (const Piece& piece : pieces) {
    running[piece.entry] = crc32_combine64(running[piece.entry], piece.crc, static_cast<z_off64_t>(piece.size));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].crc = static_cast<std::uint32_t>(running[i]);
}

// The archive through the archive library, which also handles the large-file
// form that archives past 4 GiB need.
std::expected<std::vector<std::uint8_t>, ImageFileError> finish_with_library(const std::vector<WriterEntry>& entries) {
  if (auto missing = libzip_missing()) return std::unexpected(std::move(*missing));
  zip_error_t error;
  libzip().zip_error_init(&error);
  zip_source_t* buffer = libzip().zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = nullptr;
  if (buffer) {
    // The buffer outlives the archive: its bytes are the result.
    libzip().zip_source_keep(buffer);
    archive = libzip().zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  }
  std::optional<ImageFileError> failure;
  if (!archive) failure = bad_archive(&error);
  libzip().zip_error_fini(&error);
  for (const auto& item : entries) {
    if (failure) break;
    zip_source_t* source = libzip().zip_source_buffer(archive, item.data.data(), item.data.size(), 0);
    zip_int64_t index = source ? libzip().zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) libzip().zip_source_free(source);
    } else if (libzip().zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                                 item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
               libzip().zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), kDosTime, kDosDate, 0) != 0) {
      index = -1;
    }
    if (index < 0) failure = bad_archive(libzip().zip_get_error(archive));
  }
  if (!failure && libzip().zip_close(archive) != 0) failure = bad_archive(libzip().zip_get_error(archive));
  if (failure) {
    if (archive) libzip().zip_discard(archive);
    if (buffer) libzip().zip_source_free(buffer);
    return std::unexpected(std::move(*failure));
  }
  zip_stat_t stat;
  libzip().zip_stat_init(&stat);
  std::vector<std::uint8_t> out;
  if (libzip().zip_source_stat(buffer, &stat) != 0 || libzip().zip_source_open(buffer) != 0) {
    failure = bad_archive(libzip().zip_source_error(buffer));
  } else {
    out.resize(stat.size);
    const zip_int64_t read = libzip().zip_source_read(buffer, out.data(), out.size());
    libzip().zip_source_close(buffer);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
      failure = bad_archive(libzip().zip_source_error(buffer));
  }
  libzip().zip_source_free(buffer);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

}  // namespace

struct ZipWriter::State {
  std::vector<WriterEntry> entries;
  std::optional<ImageFileError> error;
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {}
ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;

std::expected<void, ImageFileError> ZipWriter::add(std::string_view name, std::vector<std::uint8_t> data,
                                                   bool deflate) {
  if (state_->error) return std::unexpected(*state_->error);
  WriterEntry& entry = state_->entries.emplace_back();
  entry.name = name;
  entry.owned = std::move(data);
  entry.data = entry.owned;
  entry.stored = entry.owned;
  entry.deflate = deflate;
  if (deflate) {
    auto packed = deflate_raw(entry.data);
    if (!packed) {
      state_->error = packed.error();
      return std::unexpected(std::move(packed.error()));
    }
    entry.deflated = std::move(*packed);
    entry.stored = entry.deflated;
  }
  return {};
}

std::expected<void, ImageFileError> ZipWriter::add_stored_view(std::string_view name,
                                                               std::span<const std::uint8_t> data) {
  if (state_->error) return std::unexpected(*state_->error);
  WriterEntry& entry = state_->entries.emplace_back();
  entry.name = name;
  entry.data = data;
  entry.stored = data;
  return {};
}

std::vector<std::uint8_t> join_pieces(FilePieces pieces) {
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  FileBytes out = reserve_file_bytes(total);
  for (const auto piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

std::expected<std::vector<std::uint8_t>, ImageFileError> ZipWriter::finish() {
  FileBytes out;
  KYR_TRY(finish_with([&](FilePieces pieces) -> std::expected<void, ImageFileError> {
    out = join_pieces(pieces);
    return {};
  }));
  return out;
}

std::expected<void, ImageFileError> ZipWriter::finish_with(PiecesSink sink) {
  if (state_->error) return std::unexpected(*state_->error);
  std::vector<WriterEntry>& entries = state_->entries;
  std::uint64_t offset = 0, directory = 0, headers = 0;
  bool classic = entries.size() < 0xFFFF;
  for (const auto& entry : entries) {
    classic = classic && entry.data.size() < kClassicLimit && offset < kClassicLimit && entry.name.size() <= 0xFFFF;
    offset += kLocalHeader + entry.name.size() + entry.stored.size();
    headers += kLocalHeader + entry.name.size();
    directory += kCentralHeader + entry.name.size();
  }
  classic = classic && offset < kClassicLimit && offset + directory < kClassicLimit;
  const auto spent = [&] {
    state_->entries.clear();
    state_->error = ImageFileError::BadArchive{{ZipError::Kind::Io, "the archive was already written"}};
  };
  if (!classic) {
    auto whole = finish_with_library(entries);
    spent();
    if (!whole) return std::unexpected(std::move(whole.error()));
    const std::span<const std::uint8_t> piece(*whole);
    return sink(FilePieces(&piece, 1));
  }

  compute_crcs(entries);
  // Every header lives in one buffer reserved up front, so the pieces that
  // point into it stay valid while it fills.
  std::vector<std::uint8_t> own;
  own.reserve(static_cast<std::size_t>(headers + directory + kEndRecord));
  std::vector<std::span<const std::uint8_t>> pieces;
  std::uint64_t written = 0;
  std::size_t own_start = 0;
  const auto append = [&](std::span<const std::uint8_t> bytes) {
    own.insert(own.end(), bytes.begin(), bytes.end());
    written += bytes.size();
  };
  // The header bytes appended since the last piece become one piece.
  const auto close_own = [&] {
    if (own.size() > own_start) pieces.emplace_back(own.data() + own_start, own.size() - own_start);
    own_start = own.size();
  };
  std::vector<std::uint32_t> offsets;
  offsets.reserve(entries.size());
  const auto header = [&](std::uint8_t*& at, const WriterEntry& entry) {
    const std::uint16_t flags = (entry.deflate ? kMaximumFlag : 0) | (is_ascii(entry.name) ? 0 : kUtf8Flag);
    put16(at, entry.deflate ? 20 : 10);
    put16(at, flags);
    put16(at, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
    put16(at, kDosTime);
    put16(at, kDosDate);
    put32(at, entry.crc);
    put32(at, static_cast<std::uint32_t>(entry.stored.size()));
    put32(at, static_cast<std::uint32_t>(entry.data.size()));
    put16(at, static_cast<std::uint32_t>(entry.name.size()));
    put16(at, 0);
  };
  const auto name_bytes = [](const std::string& name) {
    return std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  };
  for (const auto& entry : entries) {
    offsets.push_back(static_cast<std::uint32_t>(written));
    std::array<std::uint8_t, kLocalHeader> local;
    std::uint8_t* at = local.data();
    put32(at, 0x04034b50);
    header(at, entry);
    append(local);
    append(name_bytes(entry.name));
    close_own();
    pieces.push_back(entry.stored);
    written += entry.stored.size();
  }
  const auto directory_start = static_cast<std::uint32_t>(written);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::array<std::uint8_t, kCentralHeader> central;
    std::uint8_t* at = central.data();
    put32(at, 0x02014b50);
    put16(at, kMadeBy);
    header(at, entries[i]);
    put16(at, 0);  // comment
    put16(at, 0);  // disk
    put16(at, 0);  // internal attributes
    put32(at, kExternalAttributes);
    put32(at, offsets[i]);
    append(central);
    append(name_bytes(entries[i].name));
  }
  std::array<std::uint8_t, kEndRecord> end;
  std::uint8_t* at = end.data();
  put32(at, 0x06054b50);
  put16(at, 0);
  put16(at, 0);
  put16(at, static_cast<std::uint32_t>(entries.size()));
  put16(at, static_cast<std::uint32_t>(entries.size()));
  put32(at, static_cast<std::uint32_t>(written) - directory_start);
  put32(at, directory_start);
  put16(at, 0);
  append(end);
  close_own();
  auto result = sink(pieces);
  spent();
  return result;
}

// Where the data of each stored, unencrypted entry begins, from the central
// directory and the local headers. Archives in the large-file form, or with
// anything unexpected, give no offsets: their entries are read the long way.
// Outside the anonymous namespace for the same reason as WriterEntry.
struct StoredEntry {
  std::string name;
  std::optional<std::uint64_t> data;
  // Where the entry's local header starts: its data cannot run past the
  // archive's end from there.
  std::optional<std::uint64_t> local;
};

namespace {

std::uint32_t get16(const std::uint8_t* at) { return at[0] | (std::uint32_t{at[1]} << 8); }
std::uint32_t get32(const std::uint8_t* at) { return get16(at) | (get16(at + 2) << 16); }

// One record per entry of the central directory, in its order.
// Reads `length` bytes at `offset` of the archive; empty when they are not all there.
using ArchiveRead = kyr_core::FunctionRef<std::span<const std::uint8_t>(std::uint64_t offset, std::size_t length)>;

std::vector<StoredEntry> stored_offsets(std::uint64_t archive_size, ArchiveRead read) {
  std::vector<StoredEntry> out;
  if (archive_size < kEndRecord) return out;
  // The end record lies in the last 64 KiB and 22 bytes.
  const std::uint64_t tail_start = archive_size > kEndRecord + 0xFFFF ? archive_size - kEndRecord - 0xFFFF : 0;
  std::vector<std::uint8_t> tail_copy;
  {
    const auto tail = read(tail_start, static_cast<std::size_t>(archive_size - tail_start));
    if (tail.empty()) return out;
    tail_copy.assign(tail.begin(), tail.end());
  }
  std::size_t end = tail_copy.size() - kEndRecord + 1;
  while (end-- > 0) {
    if (get32(tail_copy.data() + end) == 0x06054b50) break;
    if (end == 0) return out;
  }
  const std::uint8_t* record = tail_copy.data() + end;
  const std::uint64_t end_at = tail_start + end;
  const std::uint32_t count = get16(record + 10), size = get32(record + 12), start = get32(record + 16);
  if (count == 0xFFFF || size == 0xFFFFFFFFu || start == 0xFFFFFFFFu || std::uint64_t{start} + size > end_at)
    return out;
  std::vector<std::uint8_t> directory;
  {
    const auto bytes = read(start, size);
    if (bytes.empty() && size != 0) return out;
    directory.assign(bytes.begin(), bytes.end());
  }
  std::vector<StoredEntry> found(count);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kCentralHeader > size || get32(directory.data() + at) != 0x02014b50) return out;
    const std::uint8_t* header = directory.data() + at;
    const std::uint32_t flags = get16(header + 8), method = get16(header + 10), compressed = get32(header + 20);
    const std::uint32_t name_size = get16(header + 28), extra_size = get16(header + 30), comment = get16(header + 32);
    const std::uint32_t local = get32(header + 42);
    const std::size_t next = at + kCentralHeader + name_size + extra_size + comment;
    if (next > size) return out;
    found[i].name.assign(reinterpret_cast<const char*>(header + kCentralHeader), name_size);
    if (local != 0xFFFFFFFFu && local < start) found[i].local = local;
    const bool plain = method == ZIP_CM_STORE && (flags & 1) == 0 && compressed != 0xFFFFFFFFu && local != 0xFFFFFFFFu;
    if (plain && std::uint64_t{local} + kLocalHeader <= start) {
      const auto local_header = read(local, kLocalHeader);
      if (!local_header.empty() && get32(local_header.data()) == 0x04034b50) {
        const std::uint64_t data =
            std::uint64_t{local} + kLocalHeader + get16(local_header.data() + 26) + get16(local_header.data() + 28);
        if (data + compressed <= start) found[i].data = data;
      }
    }
    at = next;
  }
  return found;
}

std::vector<StoredEntry> stored_offsets(std::span<const std::uint8_t> bytes) {
  return stored_offsets(bytes.size(), [&](std::uint64_t offset, std::size_t length) -> std::span<const std::uint8_t> {
    if (offset > bytes.size() || length > bytes.size() - offset) return {};
    return bytes.subspan(static_cast<std::size_t>(offset), length);
  });
}

// Reads exactly the bytes asked for; false at an error or the file's end.
bool read_exactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

std::expected<void, ImageFileError> ZipEntryBytes::verify() const {
  if (!crc_) return {};
  if (crc32_of(0, view_.data(), view_.size()) == *crc_) return {};
  zip_error_t error;
  libzip().zip_error_init_with_code(&error, ZIP_ER_CRC);
  ImageFileError failure = decompress(libzip().zip_error_strerror(&error));
  libzip().zip_error_fini(&error);
  return std::unexpected(std::move(failure));
}

namespace {
constexpr std::size_t kEntryBlock = std::size_t{1} << 20;
}  // namespace

ZipEntryBytes::BlockReader::BlockReader(const ZipEntryBytes& entry)
    // Left uninitialised: only what pread filled is handed on.
    : entry_(entry), buffer_(new std::uint8_t[kEntryBlock]), crc_(0) {}

ZipEntryBytes::BlockReader::~BlockReader() = default;

std::span<const std::uint8_t> ZipEntryBytes::BlockReader::next() {
  if (failed_ || at_ >= entry_.size_) return {};
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kEntryBlock, entry_.size_ - at_));
  if (!read_exactly(entry_.file_, entry_.offset_ + at_, buffer_.get(), length)) {
    failed_ = true;
    return {};
  }
  crc_ = crc32_of(crc_, buffer_.get(), length);
  at_ += length;
  return {buffer_.get(), length};
}

std::expected<void, ImageFileError> ZipEntryBytes::BlockReader::finish() {
  while (!next().empty()) {
  }
  if (failed_) return std::unexpected(decompress("the file could not be read to the end of an entry"));
  if (entry_.crc_ && static_cast<std::uint32_t>(crc_) != *entry_.crc_) {
    zip_error_t error;
    libzip().zip_error_init_with_code(&error, ZIP_ER_CRC);
    ImageFileError failure = decompress(libzip().zip_error_strerror(&error));
    libzip().zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  return {};
}

void ZipEntryBytes::release() {
  owned_ = {};
  view_ = {};
  crc_.reset();
  file_ = -1;
}

struct ZipReader::State {
  zip_t* archive = nullptr;
  std::span<const std::uint8_t> bytes;
  // For an archive in a file: the descriptor and the file's size.
  int fd = -1;
  std::uint64_t file_size = 0;
  // The central directory's entries, where they could be read.
  std::vector<StoredEntry> stored;
  std::uint64_t archive_size() const { return fd >= 0 ? file_size : bytes.size(); }
  // The central directory's record of the entry, when it agrees with the
  // archive library's.
  const StoredEntry* record(zip_int64_t index, std::string_view name) const {
    if (index < 0 || static_cast<std::size_t>(index) >= stored.size()) return nullptr;
    const StoredEntry& found = stored[static_cast<std::size_t>(index)];
    return found.name == name ? &found : nullptr;
  }
  // The bytes from the entry's local header to the archive's end, where its
  // data must lie; the whole archive when the header is not known.
  std::uint64_t room(zip_int64_t index, std::string_view name) const {
    const StoredEntry* found = record(index, name);
    return found && found->local ? archive_size() - *found->local : archive_size();
  }
  ~State() {
    if (archive) libzip().zip_discard(archive);
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;

std::expected<ZipReader, ImageFileError> ZipReader::open(std::span<const std::uint8_t> bytes) {
  if (auto missing = libzip_missing()) return std::unexpected(std::move(*missing));
  zip_error_t error;
  libzip().zip_error_init(&error);
  auto state = std::make_unique<State>();
  zip_source_t* source = libzip().zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source) {
    state->archive = libzip().zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!state->archive) libzip().zip_source_free(source);
  }
  if (!state->archive) {
    ImageFileError failure = open_failure(&error);
    libzip().zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  libzip().zip_error_fini(&error);
  state->bytes = bytes;
  state->stored = stored_offsets(bytes);
  if (libzip().zip_get_num_entries(state->archive, 0) != static_cast<zip_int64_t>(state->stored.size()))
    state->stored.clear();
  return ZipReader(std::move(state));
}

std::expected<ZipReader, ImageFileError> ZipReader::open_file(int fd, std::uint64_t size) {
  if (auto missing = libzip_missing()) return std::unexpected(std::move(*missing));
  zip_error_t error;
  libzip().zip_error_init(&error);
  auto state = std::make_unique<State>();
  const int own = ::dup(fd);
  FILE* file = own >= 0 ? ::fdopen(own, "rb") : nullptr;
  if (!file && own >= 0) ::close(own);
  if (!file) {
    libzip().zip_error_set(&error, ZIP_ER_OPEN, errno);
  } else if (zip_source_t* source = libzip().zip_source_filep_create(file, 0, -1, &error)) {
    state->archive = libzip().zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!state->archive) libzip().zip_source_free(source);
  } else {
    std::fclose(file);
  }
  if (!state->archive) {
    ImageFileError failure = open_failure(&error);
    libzip().zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  libzip().zip_error_fini(&error);
  state->fd = fd;
  state->file_size = size;
  std::vector<std::uint8_t> scratch;
  state->stored = stored_offsets(size, [&](std::uint64_t offset, std::size_t length) -> std::span<const std::uint8_t> {
    if (offset > size || length > size - offset) return {};
    scratch.resize(length);
    if (!read_exactly(fd, offset, scratch.data(), length)) return {};
    return scratch;
  });
  if (libzip().zip_get_num_entries(state->archive, 0) != static_cast<zip_int64_t>(state->stored.size()))
    state->stored.clear();
  return ZipReader(std::move(state));
}

bool ZipReader::contains(std::string_view name) const {
  return libzip().zip_name_locate(state_->archive, std::string(name).c_str(), 0) >= 0;
}

std::expected<ZipReader::Declared, ImageFileError> ZipReader::declared(std::string_view name) const {
  const std::string entry(name);
  const zip_int64_t index = libzip().zip_name_locate(state_->archive, entry.c_str(), 0);
  if (index < 0) return std::unexpected(ImageFileError::BadArchive{{ZipError::Kind::FileNotFound, {}}});
  zip_stat_t stat;
  libzip().zip_stat_init(&stat);
  if (libzip().zip_stat_index(state_->archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    return std::unexpected(bad_archive(libzip().zip_get_error(state_->archive)));
  }
  if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0 && stat.comp_size > state_->room(index, entry)) {
    return std::unexpected(fewer_bytes_than_declared(entry));
  }
  Declared out;
  if ((stat.valid & ZIP_STAT_SIZE) != 0) out.size = stat.size;
  out.compressed = (stat.valid & ZIP_STAT_COMP_METHOD) == 0 || stat.comp_method != ZIP_CM_STORE;
  return out;
}

ZipReadStats zip_read_stats() {
  return {read_stats.reads.load(std::memory_order_relaxed), read_stats.buffer_bytes.load(std::memory_order_relaxed)};
}

std::expected<std::vector<std::uint8_t>, ImageFileError> ZipReader::read(std::string_view name,
                                                                         std::uint64_t cap) const {
  zip_t* archive = state_->archive;
  const std::string entry(name);
  const zip_int64_t index = libzip().zip_name_locate(archive, entry.c_str(), 0);
  if (index < 0) return std::unexpected(ImageFileError::BadArchive{{ZipError::Kind::FileNotFound, {}}});
  zip_stat_t stat;
  libzip().zip_stat_init(&stat);
  const bool known_size = libzip().zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
                          (stat.valid & ZIP_STAT_SIZE) != 0;
  // A compressed size past the archive's end is a header that lies, refused
  // before anything is set aside for it.
  const std::uint64_t room = state_->room(index, entry);
  if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0 && stat.comp_size > room) {
    return std::unexpected(fewer_bytes_than_declared(entry));
  }
  if (known_size && stat.size > cap) {
    // A stored entry holds its compressed bytes, and Deflate makes at most
    // 1,032 bytes of one: a larger declared size is a header that lies, the
    // file damaged rather than too large.
    constexpr std::uint64_t most_inflation = 1032;
    const bool method = (stat.valid & ZIP_STAT_COMP_METHOD) != 0;
    const bool lies = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 && method &&
                      ((stat.comp_method == ZIP_CM_STORE && stat.size != stat.comp_size) ||
                       (stat.comp_method == ZIP_CM_DEFLATE && stat.size / most_inflation > stat.comp_size));
    if (lies) {
      return std::unexpected(ImageFileError::BadArchive{
          {ZipError::Kind::InvalidArchive,
           fmt::format("{} declares more bytes than its compressed data can hold", entry)}});
    }
    return std::unexpected(entry_too_large(entry, stat.size, cap));
  }
  const std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : room;
  zip_file_t* file = libzip().zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::unexpected(bad_archive(libzip().zip_get_error(archive)));
  read_stats.reads.fetch_add(1, std::memory_order_relaxed);
  // Neither declared size is trusted to size the buffer: the first one holds
  // what the compressed bytes really in the archive usually inflate to, and
  // what runs on goes to further blocks as the data yields it, so a header
  // that lies costs only what the archive holds. The blocks are joined once
  // at the end, each given back as soon as it is copied, so that a large
  // entry is not held twice over as a doubling buffer would. One byte past
  // the bound shows data that runs on.
  const std::uint64_t limit = known_size ? stat.size : cap;
  const auto first = static_cast<std::size_t>(std::min(std::max<std::uint64_t>(65536, compressed * 4), limit + 1));
  read_stats.buffer_bytes.fetch_add(first, std::memory_order_relaxed);
  std::vector<std::uint8_t> out(first);
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t filled = 0;
  };
  std::vector<Block> more;
  std::uint64_t filled = 0, space = first;
  for (;;) {
    if (filled == space) {
      if (filled > limit) break;
      const auto size = static_cast<std::size_t>(std::min({filled, kMaxBlock, limit + 1 - filled}));
      read_stats.buffer_bytes.fetch_add(size, std::memory_order_relaxed);
      // Left uninitialised: only what the data fills is copied out.
      more.push_back({std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]), size, 0});
      space += size;
    }
    std::uint8_t* at = more.empty() ? out.data() + filled : more.back().bytes.get() + more.back().filled;
    const zip_int64_t n = libzip().zip_fread(file, at, space - filled);
    if (n < 0) {
      ImageFileError failure = decompress(libzip().zip_error_strerror(libzip().zip_file_get_error(file)));
      libzip().zip_fclose(file);
      return std::unexpected(std::move(failure));
    }
    if (n == 0) break;
    filled += static_cast<std::uint64_t>(n);
    if (!more.empty()) more.back().filled += static_cast<std::size_t>(n);
  }
  libzip().zip_fclose(file);
  if (known_size && filled < stat.size) return std::unexpected(fewer_bytes_than_declared(entry));
  if (known_size && filled > stat.size) {
    return std::unexpected(ImageFileError::BadArchive{
        {ZipError::Kind::InvalidArchive, fmt::format("{} holds more bytes than its header declares", entry)}});
  }
  if (filled > cap) return std::unexpected(entry_too_large(entry, std::nullopt, cap));
  if (more.empty()) {
    out.resize(static_cast<std::size_t>(filled));
    return out;
  }
  std::vector<std::uint8_t> joined;
  joined.reserve(static_cast<std::size_t>(filled));
  joined.insert(joined.end(), out.begin(), out.end());
  out = {};
  for (Block& block : more) {
    joined.insert(joined.end(), block.bytes.get(), block.bytes.get() + block.filled);
    block.bytes.reset();
  }
  return joined;
}

}  // namespace kyr_io

namespace kyr_io {

std::expected<ZipEntryBytes, ImageFileError> ZipReader::read_deferred(std::string_view name, std::uint64_t cap) const {
  zip_t* archive = state_->archive;
  const std::string entry(name);
  const zip_int64_t index = libzip().zip_name_locate(archive, entry.c_str(), 0);
  zip_stat_t stat;
  libzip().zip_stat_init(&stat);
  const StoredEntry* record = state_->record(index, entry);
  const std::optional<std::uint64_t> data = record ? record->data : std::nullopt;
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
  // Only when the archive library agrees on everything is the view used.
  const bool direct = data && libzip().zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
                      (stat.valid & kNeeded) == kNeeded && stat.comp_method == ZIP_CM_STORE &&
                      stat.size == stat.comp_size && *data + stat.size <= state_->archive_size();
  ZipEntryBytes out;
  if (!direct) {
    KYR_TRY_ASSIGN(auto bytes, read(name, cap));
    out.owned_ = std::move(bytes);
    out.view_ = out.owned_;
    return out;
  }
  if (stat.size > cap) return std::unexpected(entry_too_large(entry, stat.size, cap));
  out.crc_ = stat.crc;
  if (state_->fd >= 0) {
    out.file_ = state_->fd;
    out.offset_ = *data;
    out.size_ = stat.size;
    return out;
  }
  out.view_ = state_->bytes.subspan(static_cast<std::size_t>(*data), static_cast<std::size_t>(stat.size));
  return out;
}

}  // namespace kyr_io
