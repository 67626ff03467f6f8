#include "zip_archive.hpp"

#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace kyr_io {

namespace {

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
  return ImageFileError::BadArchive{zip_error_of(zip_error_code_zip(error), zip_error_strerror(error))};
}

ImageFileError decompress(std::string text) { return ImageFileError::Decompress{IoError::other(std::move(text))}; }

// 1980-01-01 00:00:00, the earliest DOS date.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

}  // namespace

struct ZipWriter::State {
  zip_source_t* buffer = nullptr;
  zip_t* archive = nullptr;
  std::optional<ImageFileError> error;
  // The entries' bytes, which the library reads only when the archive is closed.
  std::vector<std::vector<std::uint8_t>> data;

  ~State() {
    if (archive) zip_discard(archive);
    if (buffer) zip_source_free(buffer);
  }
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {
  zip_error_t error;
  zip_error_init(&error);
  state_->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (state_->buffer) {
    // The buffer outlives the archive: its bytes are the result.
    zip_source_keep(state_->buffer);
    state_->archive = zip_open_from_source(state_->buffer, ZIP_TRUNCATE, &error);
  }
  if (!state_->archive) state_->error = bad_archive(&error);
  zip_error_fini(&error);
}

ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;

std::expected<void, ImageFileError> ZipWriter::add(std::string_view name, std::vector<std::uint8_t> data,
                                                   bool deflate) {
  if (state_->error) return std::unexpected(*state_->error);
  zip_t* archive = state_->archive;
  state_->data.push_back(std::move(data));
  const std::vector<std::uint8_t>& bytes = state_->data.back();
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  const std::string entry(name);
  zip_int64_t index = source ? zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) {
    if (source) zip_source_free(source);
  } else if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                      deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
             zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), kDosTime, kDosDate, 0) != 0) {
    index = -1;
  }
  if (index < 0) {
    state_->error = bad_archive(zip_get_error(archive));
    return std::unexpected(*state_->error);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, ImageFileError> ZipWriter::finish() {
  if (state_->error) return std::unexpected(*state_->error);
  if (zip_close(state_->archive) != 0) {
    state_->error = bad_archive(zip_get_error(state_->archive));
    return std::unexpected(*state_->error);
  }
  state_->archive = nullptr;
  zip_source_t* buffer = state_->buffer;
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::vector<std::uint8_t> out;
  if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0) {
    return std::unexpected(bad_archive(zip_source_error(buffer)));
  }
  out.resize(stat.size);
  const zip_int64_t read = zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
    return std::unexpected(bad_archive(zip_source_error(buffer)));
  }
  return out;
}

struct ZipReader::State {
  zip_t* archive = nullptr;
  ~State() {
    if (archive) zip_discard(archive);
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;

std::expected<ZipReader, ImageFileError> ZipReader::open(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  auto state = std::make_unique<State>();
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source) {
    state->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!state->archive) zip_source_free(source);
  }
  if (!state->archive) {
    ImageFileError failure = bad_archive(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  zip_error_fini(&error);
  return ZipReader(std::move(state));
}

bool ZipReader::contains(std::string_view name) const {
  return zip_name_locate(state_->archive, std::string(name).c_str(), 0) >= 0;
}

std::expected<std::vector<std::uint8_t>, ImageFileError> ZipReader::read(std::string_view name,
                                                                         std::uint64_t cap) const {
  zip_t* archive = state_->archive;
  const std::string entry(name);
  const zip_int64_t index = zip_name_locate(archive, entry.c_str(), 0);
  if (index < 0) return std::unexpected(ImageFileError::BadArchive{{ZipError::Kind::FileNotFound, {}}});
  zip_stat_t stat;
  zip_stat_init(&stat);
  const bool known_size =
      zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
  if (known_size && stat.size > cap) {
    return std::unexpected(decompress(fmt::format("{} is larger than the image can use", entry)));
  }
  zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::unexpected(bad_archive(zip_get_error(archive)));
  std::vector<std::uint8_t> out;
  // The declared size is only a hint: the data may inflate to more, which the
  // cap catches below.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(known_size ? stat.size : 65536, cap) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (filled > cap) break;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{out.size()} * 2, cap + 1)));
    }
    const zip_int64_t n = zip_fread(file, out.data() + filled, out.size() - filled);
    if (n < 0) {
      ImageFileError failure = decompress(zip_error_strerror(zip_file_get_error(file)));
      zip_fclose(file);
      return std::unexpected(std::move(failure));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  zip_fclose(file);
  if (filled > cap) return std::unexpected(decompress(fmt::format("{} is larger than the image can use", entry)));
  out.resize(filled);
  return out;
}

}  // namespace kyr_io
