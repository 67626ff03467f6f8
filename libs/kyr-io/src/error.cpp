/*
 * Builds the library's error values and turns them into the text a user reads. Small errors
 * (system, codec, Zip, JSON, DDS) each have their own wording, and ImageFileError::message picks
 * the one its variant holds and sets it in a sentence, so several of the inner texts are lowercase
 * fragments meant to follow a colon. What a codec library itself said goes to the debug log, while
 * the error carries the wording chosen by the caller. The size helpers here supply the figures for
 * messages about pictures over the decode limit.
 */
#include <fmt/format.h>

#include <cmath>

#include "kyr_core/log.hpp"
#include "kyr_io/error.hpp"
#include "kyr_io/open.hpp"
#include "library_words.hpp"
#include "utf8.hpp"

namespace kyr_io {

namespace {

// The parameter messages continue with the underlying error on a line of its own.
std::string with_underlying(std::string message, const std::string& detail) {
  // Without a detail the message stays a single line, with no trailing newline.
  if (!detail.empty()) {
    message += '\n';
    message += detail;
  }
  return message;
}

// Merges several lambdas into one callable with an overload per argument type, so that std::visit
// can choose by the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// A code of 0 stands for "no system error" in message(), which would then return the empty text.
IoError IoError::from_errno(int code) { return {code, {}}; }
IoError IoError::other(std::string text) { return {0, std::move(text)}; }

std::string IoError::message() const {
  // A nonzero system code wins over the text; the text counts only when the code is 0.
  if (os_code != 0) return kyr_core::system_error_text(os_code);
  return text;
}

namespace {

// Fills the fields that the factories below share. Those left empty matter, because message()
// chooses its wording by which of them are set.
CodecError make(CodecError::Kind kind, std::string_view format = {}, std::string_view detail = {},
                std::string_view subject = {}) {
  CodecError error;
  error.kind = kind;
  error.format = format;
  error.detail = detail;
  error.subject = subject;
  return error;
}

}  // namespace

CodecError CodecError::decoding(std::string_view format, std::string_view detail) {
  return make(Kind::Decoding, format, detail);
}
CodecError CodecError::encoding(std::string_view format, std::string_view detail) {
  return make(Kind::Encoding, format, detail);
}
// Shares its kind with too_large; the empty detail is what makes message() speak of missing memory
// instead of a picture that is too large.
CodecError CodecError::memory_limit() { return make(Kind::MemoryLimit); }
CodecError CodecError::too_large(std::string_view format, std::string_view detail) {
  return make(Kind::MemoryLimit, format, detail);
}

// Divides by 1024 until the value drops below it or the last unit is reached. 1,572,864 becomes
// 1536 and then 1.5, with unit at 1, and reads "1.5 MiB".
std::string byte_size_text(double bytes) {
  constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{:.0f} bytes", bytes);
  // Starts before the first unit because the first division moves it to KiB. Values under 1024
  // have returned by now, so the loop runs at least once and the index is valid below.
  int unit = -1;
  // The stop at 5 keeps the index inside the table; larger values stay in EiB.
  while (bytes >= 1024 && unit < 5) {
    bytes /= 1024;
    ++unit;
  }
  // Whole numbers without a decimal: "512 MiB", not "512.0 MiB".
  const double tenths = std::round(bytes * 10) / 10;
  // Rounding comes before the test for a whole number, so 2.04 counts as 2 and prints without a
  // decimal.
  if (tenths == std::floor(tenths)) return fmt::format("{:.0f} {}", tenths, units[unit]);
  return fmt::format("{:.1f} {}", tenths, units[unit]);
}

// Returns nothing when the picture fits, otherwise the explanation for the message. Dividing the
// limit by 4, rather than multiplying the pixel count, keeps the comparison itself from
// overflowing. A zero side passes.
std::optional<std::string> decode_limit_detail(std::uint64_t width, std::uint64_t height) {
  // Both sides fit in 32 bits for every format; a product past 64 bits is
  // refused before it is formed.
  if (width <= 0xFFFF'FFFFu && height <= 0xFFFF'FFFFu && width * height <= decode_memory_limit / 4) {
    return std::nullopt;
  }
  // Computed in floating point because this branch also takes sizes whose product does not fit in
  // 64 bits.
  const double bytes = static_cast<double>(width) * static_cast<double>(height) * 4;
  return fmt::format("{} × {} pixels need {}, and the limit for a picture is {}", width, height,
                     byte_size_text(bytes), byte_size_text(static_cast<double>(decode_memory_limit)));
}
namespace {

// Keeps the library's own words out of the user's message but available in the debug log. An empty
// text logs nothing.
void log_library_text(std::string_view format, std::string_view library_text) {
  if (!library_text.empty()) kyr_core::log_debug("kyr_io::decode", fmt::format("{} library: {}", format, library_text));
}

}  // namespace

// The reason ends up in the message; library_text is logged and then dropped.
CodecError library_failure(std::string_view format, std::string_view reason, std::string_view library_text) {
  log_library_text(format, library_text);
  return CodecError::decoding(format, reason);
}

// Carries no detail, so the message says that memory ran out while opening this format.
CodecError library_memory_failure(std::string_view format, std::string_view library_text) {
  log_library_text(format, library_text);
  return make(CodecError::Kind::MemoryLimit, format);
}

// Unlike library_memory_failure it passes a detail on, which turns the message into "too large to
// open" with the reason after it.
CodecError library_size_refusal(std::string_view format, std::string_view detail, std::string_view library_text) {
  log_library_text(format, library_text);
  return CodecError::too_large(format, detail);
}

CodecError CodecError::format_unknown() { return make(Kind::FormatUnknown); }
CodecError CodecError::feature_unsupported(std::string_view format, std::string_view feature) {
  // The feature travels in subject, not in detail, and message() reads it from there.
  return make(Kind::FeatureUnsupported, format, {}, feature);
}
CodecError CodecError::dimension_mismatch(std::string_view detail) { return make(Kind::DimensionMismatch, {}, detail); }

std::string CodecError::message() const {
  switch (kind) {
    case Kind::Decoding:
      // Tested from the most specific to the least: a detail, then a format alone, then neither.
      if (!detail.empty()) return fmt::format("Format error decoding {}: {}", format, detail);
      if (!format.empty()) return fmt::format("Format error decoding {}", format);
      return "Format error";
    case Kind::Encoding:
      if (!detail.empty()) return fmt::format("Format error encoding {}:\n{}", format, detail);
      return fmt::format("Format error encoding {}", format);
    case Kind::DimensionMismatch:
      return with_underlying("The Image's dimensions are either too small or too large", detail);
    case Kind::MemoryLimit:
      // One kind covers two cases. With a detail the picture was refused for its size; without
      // one, memory ran out.
      if (!detail.empty()) {
        if (format.empty()) return fmt::format("The image is too large to open: {}", detail);
        return fmt::format("This {} image is too large to open: {}", format, detail);
      }
      if (format.empty()) return "There is not enough memory to open the image";
      return fmt::format("There is not enough memory to open this {} image", format);
    case Kind::FormatUnknown:
      return "The image format could not be determined";
    case Kind::FeatureUnsupported:
      if (format.empty()) return fmt::format("The decoder does not support the format feature {}", subject);
      return fmt::format("The decoder for {} does not support the format features {}", format, subject);
  }
  // Every listed kind has returned by now, so this line serves only a value outside the
  // enumeration.
  return "Format error";
}

std::string PngEncodeError::message() const {
  switch (kind) {
    case Kind::Io:
      return io.message();
    case Kind::LimitsExceeded:
      return "Limits are exceeded.";
    // These two kinds carry their finished wording in text, which is returned after the switch.
    case Kind::Format:
    case Kind::Parameter:
      break;
  }
  return text;
}

// Gives a fragment that ImageFileError::message puts after "The image archive is damaged: ".
std::string zip_error_message(const ZipError& error) {
  switch (error.kind) {
    case ZipError::Kind::Io:
      return "i/o error";
    case ZipError::Kind::InvalidArchive:
      return fmt::format("invalid Zip archive: {}", error.reason);
    case ZipError::Kind::UnsupportedArchive:
      return fmt::format("unsupported Zip archive: {}", error.reason);
    case ZipError::Kind::FileNotFound:
      return "specified file not found in archive";
    case ZipError::Kind::InvalidPassword:
      return "provided password is incorrect";
  }
  return "i/o error";
}

std::string json_error_message(const JsonError& error) {
  // Lines count from 1 here, so 0 means the position is unknown and is left out.
  if (error.line > 0) return fmt::format("{} at line {} column {}", error.description, error.line, error.column);
  return error.description;
}

// Most of these texts are worded to follow "This DDS image is damaged or unsupported: ", which is
// why they speak of "it" and "its".
std::string dds_error_message(const DdsError& error) {
  switch (error.kind) {
    case DdsError::Kind::Format:
      return error.text;
    case DdsError::Kind::Io:
      return error.io.message();
    case DdsError::Kind::General:
      return error.text;
    case DdsError::Kind::BadMagic:
      return "it does not start as a DDS file does";
    case DdsError::Kind::InvalidField:
      // For this kind text holds the name of the header field, not a whole message.
      return fmt::format("its header's {} is invalid", error.text);
    case DdsError::Kind::ShortFile:
      return "the file ends inside its header";
    case DdsError::Kind::UnsupportedFormat:
      return "its pixel format is not supported";
    case DdsError::Kind::OutOfBounds:
      return "the file ends before its pixel data does";
  }
  return error.text;
}

ImageFileError ImageFileError::damaged(std::string_view what, std::string_view detail) {
  return Damaged{std::string(what), std::string(detail)};
}

ImageFileError ImageFileError::io(const std::filesystem::path& path, IoError error) {
  return Io{path, std::move(error)};
}

ImageFileError ImageFileError::unreadable(const std::filesystem::path& path, kyr_core::FileReadError error) {
  return Unreadable{path, error};
}

// Adds the name of the thing being opened to a size refusal that has none yet. A name already set
// is kept, and other alternatives pass through unchanged. It consumes the error it is called on,
// so call it on a temporary or a moved value.
ImageFileError ImageFileError::named(std::string_view what) && {
  if (auto* large = std::get_if<TooLarge>(&value); large && large->what.empty()) large->what = what;
  return std::move(*this);
}

// The variant must find a matching lambda for each alternative, so adding one to the variant
// without adding its message here stops the build.
std::string ImageFileError::message() const {
  return std::visit(
      Overloaded{
          [](const UnsupportedFile& e) {
            return fmt::format("{} is not a supported image file", display_path(e.path));
          },
          [](const CannotSaveAs& e) {
            return fmt::format("Saving as {} is not supported", format_display_name(e.format));
          },
          [](const Damaged& e) { return fmt::format("This {} is damaged or unsupported: {}", e.what, e.detail); },
          [](const TooLarge& e) {
            // Still empty when named() was not applied to the error.
            if (e.what.empty()) return fmt::format("The image is too large to open: {}", e.detail);
            return fmt::format("This {} is too large to open: {}", e.what, e.detail);
          },
          [](const Codec& e) { return e.error.message(); },
          [](const PngCodec& e) { return e.error.message(); },
          [](const BadArchive& e) {
            return fmt::format("The image archive is damaged: {}", zip_error_message(e.error));
          },
          [](const BadManifest& e) {
            return fmt::format("The image manifest is damaged: {}", json_error_message(e.error));
          },
          [](const Dds& e) {
            // A failed read says nothing about the file's contents, so it is not reported as
            // damage.
            if (e.error.kind == DdsError::Kind::Io) return fmt::format("DDS: {}", dds_error_message(e.error));
            return fmt::format("This DDS image is damaged or unsupported: {}", dds_error_message(e.error));
          },
          [](const Nrbf& e) {
            // The serialization's own terms are for the log (see read_pdn).
            return fmt::format("This PDN image is damaged or unsupported: {}",
                               e.detail.starts_with("unexpected end") ? reasons::cut_short
                                                                      : "the description of its layers cannot be read");
          },
          [](const Decompress& e) { return fmt::format("Compressed data is damaged: {}", e.error.message()); },
          [](const Compress& e) {
            return fmt::format("The image could not be saved because compressing its data failed: {}",
                               e.error.message());
          },
          [](const LibraryMissing& e) {
            return fmt::format("The {} library could not be loaded, so this file cannot be read or written: {}", e.what,
                               e.detail);
          },
          [](const Io& e) { return fmt::format("{}: {}", display_path(e.path), e.error.message()); },
          [](const Unreadable& e) { return e.error.message(display_path(e.path)); },
      },
      value);
}

// The path is converted to UTF-8 first and escaped second, so the escaping works on the text as it
// will be shown.
std::string display_path(const std::filesystem::path& path) { return escape_controls(utf8_lossy(path.native())); }

}  // namespace kyr_io
