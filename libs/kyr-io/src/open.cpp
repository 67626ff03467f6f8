#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "codecs.hpp"
#include "flat.hpp"
#include "ktx2.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/stored_preview.hpp"
#include "reading_stop.hpp"
#include "zip_archive.hpp"

namespace kyr_io {

namespace {

using FileBuffer = kyr_core::PixelBuffer<std::uint8_t>;

// Reads [0, size) of a regular file in pieces on the pool: a large file is
// copied out of the page cache by every core at once. Returns how many bytes
// were read before the first piece that found the file shorter than that.
std::expected<std::size_t, IoError> read_in_parallel(int fd, FileBuffer& bytes, std::size_t size) {
  constexpr std::size_t kPiece = std::size_t{8} << 20;
  const auto pieces = static_cast<std::uint32_t>((size + kPiece - 1) / kPiece);
  std::atomic<std::size_t> filled{size};
  std::atomic<int> error{0};
  kyr_core::parallel_rows(pieces, 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t piece = begin; piece < end; ++piece) {
      std::size_t at = std::size_t{piece} * kPiece;
      const std::size_t stop = std::min(at + kPiece, size);
      while (at < stop) {
        const ssize_t n = ::pread(fd, bytes.data() + at, stop - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          int none = 0;
          error.compare_exchange_strong(none, errno);
          return;
        }
        if (n == 0) break;
        at += static_cast<std::size_t>(n);
      }
      if (at < stop) {
        std::size_t seen = filled.load();
        while (at < seen && !filled.compare_exchange_weak(seen, at)) {
        }
      }
    }
  });
  if (error.load() != 0) return std::unexpected(IoError::from_errno(error.load()));
  return filled.load();
}

// Reads the whole file, refusing one larger than max_file_size before it
// allocates for it. The buffer is fresh zeroed memory that no one writes
// before the file does.
std::expected<FileBuffer, ImageFileError> read_whole_file(const std::filesystem::path& path,
                                                          const kyr_core::RegularFile& file) {
  const auto failed = [&](kyr_core::FileReadError error) {
    return std::unexpected(ImageFileError::unreadable(path, error));
  };
  if (file.size() > max_file_size) return failed({kyr_core::FileReadError::Kind::TooLarge, 0, max_file_size});
  FileBuffer bytes;
  const auto size = static_cast<std::size_t>(file.size());
  bytes.resize(size + 1);
  auto filled = read_in_parallel(file.fd(), bytes, size);
  if (!filled) return std::unexpected(ImageFileError::io(path, std::move(filled.error())));
  // A file that shrank since it was opened ends where its reading found the
  // end; one that grew is read on, within the bound.
  if (*filled == size) {
    auto length = file.read_to_end(size, max_file_size, [&](std::size_t n) {
      bytes.resize(n);
      return bytes.data();
    });
    if (!length) return failed(length.error());
    filled = *length;
  }
  bytes.resize(*filled);
  return bytes;
}

// Gives back the pages that lie wholly inside a block of the file buffer that
// is read no more; they read as zero afterwards.
void discard_pages(Bytes block) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(block.data()) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block.data()) + block.size()) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// A native file opened where it lies: no copy of the whole file is made, and
// each layer is decompressed from the file a block at a time. Nothing when
// the file cannot be opened as an archive in place; the caller then reads the
// whole file and reports what that finds. Once the archive is open, its
// answer stands: an entry it refused is not inflated a second time from a
// copy of the same bytes.
std::optional<std::expected<kyr_doc::Document, ImageFileError>> read_native_in_place(const kyr_core::RegularFile& file,
                                                                                     Progress* progress,
                                                                                     const MemoryRoom& room) {
  auto zip = ZipReader::open_file(file.fd(), file.size());
  if (!zip) return std::nullopt;
  return read_native_archive(*zip, nullptr, progress, room);
}

// A PNG decoded as it is read from the file, with no copy of the whole file.
// Nothing when the file does not start as a PNG or fails in any way: the
// caller then takes the path that reads the whole file, whose errors stand.
// The picture of a file whose content is a PNG, or the decoder's error: the
// same decoder on the whole file read into memory could only fail the same
// way, allocating the declared picture again. Nothing for another content.
std::optional<Decoded> read_png_in_place(const kyr_core::RegularFile& file, Progress* progress, bool* cut_short) {
  std::uint8_t signature[8];
  if (::pread(file.fd(), signature, sizeof signature, 0) != static_cast<ssize_t>(sizeof signature) ||
      sniff_flat_format(signature) != ImageFormat::Png) {
    return std::nullopt;
  }
  if (progress) progress->start(file.size());
  return decode_png_file(file.fd(), png_file_block, PngPath::automatic, progress, cut_short);
}

constexpr std::string_view missing_font_warning =
    "“{}” uses {}, which isn't installed here: it shows as saved and can't be edited until you rasterize it or pick "
    "another font";

}  // namespace

void add_missing_font_warnings(const kyr_doc::Document& document, std::vector<std::string>& warnings) {
  for (const kyr_doc::Layer& layer : document.layers) {
    std::string font = "a font";
    bool missing = false;
    if (const auto* text = std::get_if<kyr_doc::Layer::Text>(&layer.content)) {
      missing = text->font_missing;
      if (text->source.installed) font = text->source.installed->family;
    } else if (const auto* vector = std::get_if<kyr_doc::Layer::Vector>(&layer.content)) {
      missing = vector->font_missing;
    }
    if (missing) warnings.push_back(fmt::format(fmt::runtime(missing_font_warning), layer.properties.name, font));
  }
}

namespace {

// The noun of a refusal whose reader left it to its caller.
std::string format_noun(ImageFormat format) {
  if (format == ImageFormat::Native) return "brelva image";
  const std::string_view name = format_display_name(format);
  return name.ends_with("image") ? std::string(name) : fmt::format("{} image", name);
}

template <class T>
std::expected<T, ImageFileError> named(std::expected<T, ImageFileError> result, std::optional<ImageFormat> format) {
  if (result || !format) return result;
  return std::unexpected(std::move(result.error()).named(format_noun(*format)));
}

bool content_starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool content_starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The layered format a ZIP archive holds, told by the entry only that
// format's own reader needs; none for any other archive.
std::optional<ImageFormat> layered_format_of_archive(const kyr_core::RegularFile& file) {
  const auto zip = ZipReader::open_file(file.fd(), file.size());
  if (!zip) return std::nullopt;
  if (zip->contains("brelva.json")) return ImageFormat::Native;
  if (zip->contains("stack.xml")) return ImageFormat::OpenRaster;
  return std::nullopt;
}

// The reader for the file. Its content decides where it carries a signature,
// so that a picture opens whatever its name says, or without an extension;
// the name's format stands for content without one (TGA, the oldest
// Paint.NET files), and for a flat picture, whose decoding tries the content's
// format before the name's. A ZIP archive's entries are listed only where the
// name does not already say which layered format it is.
std::optional<ImageFormat> reader_format(std::optional<ImageFormat> by_name, const kyr_core::RegularFile& file) {
  using namespace std::string_view_literals;
  std::array<std::uint8_t, 128> head{};
  const ssize_t got = ::pread(file.fd(), head.data(), head.size(), 0);
  const std::span<const std::uint8_t> start(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  std::optional<ImageFormat> by_content = sniff_flat_format(start);
  if (by_content && by_name && is_flat_format(*by_name)) return by_name;
  if (!by_content) {
    if (content_starts_with(start, "DDS "sv)) by_content = ImageFormat::Dds;
    else if (content_starts_with(start, ktx2::ktx1_identifier)) by_content = ImageFormat::Ktx;
    else if (content_starts_with(start, ktx2::identifier)) by_content = ImageFormat::Ktx2;
    else if (content_starts_with(start, "\xff\x0a"sv) || content_starts_with(start, "\0\0\0\x0cJXL \r\n\x87\n"sv))
      by_content = ImageFormat::JpegXl;
    else if (content_starts_with(start, "PDN3"sv)) by_content = ImageFormat::Pdn;
    else if (content_starts_with(start, "PK\x03\x04"sv)) {
      if (by_name == ImageFormat::Native || by_name == ImageFormat::OpenRaster) return by_name;
      by_content = layered_format_of_archive(file);
    }
  }
  return by_content ? by_content : by_name;
}

std::expected<LoadedImage, ImageFileError> read_image_file(const std::filesystem::path& path,
                                                           const kyr_core::RegularFile& file, ImageFormat format,
                                                           Progress* progress, const MemoryRoom& room);

}  // namespace

std::expected<LoadedImage, ImageFileError> open_image_file(const std::filesystem::path& path, Progress* progress,
                                                           const MemoryRoom& room) {
  const std::optional<ImageFormat> by_name = image_format_from_path(path);
  auto file = kyr_core::RegularFile::open(path);
  if (!file) return std::unexpected(ImageFileError::unreadable(path, file.error()));
  const std::optional<ImageFormat> format = reader_format(by_name, *file);
  if (!format) return std::unexpected(ImageFileError::UnsupportedFile{path});
  const ReadingStopScope stop(progress);
  return named(read_image_file(path, *file, *format, progress, room), format);
}

namespace {

std::expected<LoadedImage, ImageFileError> read_image_file(const std::filesystem::path& path,
                                                           const kyr_core::RegularFile& file, ImageFormat format,
                                                           Progress* progress, const MemoryRoom& room) {
  // Asked to stop, a reader gives up as if the file failed; no other path reads it again.
  const auto stopped = [&] { return progress && progress->stopped(); };
  const auto stopped_error = [&] {
    return std::unexpected(ImageFileError::io(path, IoError::other("its reading was stopped")));
  };
  if (format == ImageFormat::Native) {
    if (auto read = read_native_in_place(file, progress, room)) {
      if (stopped()) return stopped_error();
      KYR_TRY_ASSIGN(auto document, std::move(*read));
      LoadedImage loaded;
      loaded.document = std::move(document);
      add_missing_font_warnings(loaded.document, loaded.warnings);
      return loaded;
    }
  }
  if (format == ImageFormat::Png) {
    bool cut_short = false;
    if (auto picture = read_png_in_place(file, progress, &cut_short)) {
      if (stopped()) return stopped_error();
      if (!*picture) return std::unexpected(std::move(picture->error()));
      LoadedImage loaded;
      loaded.document = single_image_document(std::move(**picture));
      if (cut_short) loaded.warnings.emplace_back(cut_short_warning);
      return loaded;
    }
  }
  if (stopped()) return stopped_error();
  KYR_TRY_ASSIGN(auto bytes, read_whole_file(path, file));
  if (stopped()) return stopped_error();
  if (format != ImageFormat::Native) {
    auto decoded = decode_image(bytes, format, room);
    if (stopped()) return stopped_error();
    return decoded;
  }
  // The buffer is ours alone: each layer's compressed pages go back to the
  // system as soon as the layer is decompressed.
  LoadedImage loaded;
  KYR_TRY_ASSIGN(loaded.document, read_native(bytes, discard_pages, progress, room));
  add_missing_font_warnings(loaded.document, loaded.warnings);
  return loaded;
}

std::expected<LoadedImage, ImageFileError> decode_image_unnamed(std::span<const std::uint8_t> bytes,
                                                                std::optional<ImageFormat> format,
                                                                const MemoryRoom& room) {
  LoadedImage loaded;
  if (format == ImageFormat::OpenRaster) {
    KYR_TRY_ASSIGN(auto read, read_openraster(bytes, room));
    loaded = std::move(read);
  } else if (!format || is_flat_format(*format)) {
    KYR_TRY_ASSIGN(loaded.document, decode_flat(bytes, format, &loaded.warnings));
  } else {
    auto document = decode_by_format(bytes, format, room);
    if (!document) return std::unexpected(std::move(document.error()));
    loaded.document = std::move(*document);
  }
  add_missing_font_warnings(loaded.document, loaded.warnings);
  return loaded;
}

std::expected<kyr_doc::Document, ImageFileError> decode_by_format_unnamed(std::span<const std::uint8_t> bytes,
                                                                          std::optional<ImageFormat> format,
                                                                          const MemoryRoom& room) {
  if (!format) return decode_flat(bytes, std::nullopt);
  switch (*format) {
    case ImageFormat::Native:
      return read_native(bytes, nullptr, nullptr, room);
    case ImageFormat::Pdn:
      return read_pdn(bytes, room);
    case ImageFormat::OpenRaster: {
      KYR_TRY_ASSIGN(auto read, read_openraster(bytes, room));
      return std::move(read.document);
    }
    case ImageFormat::Dds:
      return read_dds(bytes);
    case ImageFormat::Ktx:
      return read_ktx(bytes);
    case ImageFormat::Ktx2:
      return read_ktx2(bytes);
    case ImageFormat::JpegXl:
      return read_jpeg_xl(bytes);
    default:
      return decode_flat(bytes, format);
  }
}

}  // namespace

std::expected<LoadedImage, ImageFileError> decode_image(std::span<const std::uint8_t> bytes,
                                                        std::optional<ImageFormat> format, const MemoryRoom& room) {
  return named(decode_image_unnamed(bytes, format, room), format);
}

std::expected<kyr_doc::Document, ImageFileError> decode_by_format(std::span<const std::uint8_t> bytes,
                                                                  std::optional<ImageFormat> format,
                                                                  const MemoryRoom& room) {
  return named(decode_by_format_unnamed(bytes, format, room), format);
}

std::expected<PreviewPicture, ImageFileError> open_preview_picture(const std::filesystem::path& path,
                                                                   std::uint32_t box_width, std::uint32_t box_height,
                                                                   Progress* progress) {
  const ReadingStopScope stop(progress);
  const auto whole = [](const kyr_doc::Document& document) {
    return PreviewPicture{kyr_doc::flatten_whole(document), document.width, document.height};
  };
  auto file = kyr_core::RegularFile::open(path);
  if (!file) return std::unexpected(ImageFileError::unreadable(path, file.error()));
  const std::optional<ImageFormat> format = reader_format(image_format_from_path(path), *file);
  if (!format) return std::unexpected(ImageFileError::UnsupportedFile{path});
  if (format == ImageFormat::Native || format == ImageFormat::OpenRaster || format == ImageFormat::Jpeg) {
    if (format == ImageFormat::Jpeg) {
      KYR_TRY_ASSIGN(const auto bytes, read_whole_file(path, *file));
      // Content of another kind than its name says opens as the open takes it.
      if (sniff_flat_format(bytes) != ImageFormat::Jpeg) {
        KYR_TRY_ASSIGN(const auto loaded, decode_image(bytes, format));
        return whole(loaded.document);
      }
      std::uint32_t width = 0, height = 0;
      KYR_TRY_ASSIGN(auto picture, decode_jpeg_reduced(bytes, box_width, box_height, &width, &height));
      return PreviewPicture{std::move(picture), width, height};
    }
    // Writers keep a thumbnail of 256 pixels or so. A stored picture declaring
    // more, or whose entry inflates past that many pixels' bytes, is refused
    // before it costs more than a few megabytes, and the file is read whole.
    constexpr std::uint32_t max_stored_side = 2048;
    if (auto stored = read_stored_preview(*file, path, max_stored_side)) {
      const std::uint32_t width = stored->width(), height = stored->height();
      return PreviewPicture{std::move(*stored), width, height};
    }
  }
  // A layered document without a preview of its own is read whole only
  // within a flat picture's worth: a few kilobytes can name a thousand
  // canvases.
  KYR_TRY_ASSIGN(const auto loaded, open_image_file(path, progress, MemoryRoom{.cap = preview_memory_limit}));
  return whole(loaded.document);
}

std::expected<kyr_doc::Document, ImageFileError> import_image_file(const std::filesystem::path& path,
                                                                   const MemoryRoom& room) {
  KYR_TRY_ASSIGN(auto loaded, open_image_file(path, nullptr, room));
  return std::move(loaded.document);
}

}  // namespace kyr_io
