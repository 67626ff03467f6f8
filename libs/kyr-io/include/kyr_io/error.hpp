#pragma once
// The errors of reading and writing image files. Each carries what the user
// reads in the alert; `message()` builds that sentence. The errors of the
// libraries underneath (codecs, archive, JSON, DDS container) are kept as
// small values of their own so that their texts keep one shape whichever
// library produced them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kyr_core/regular_file.hpp"
#include "kyr_io/format.hpp"

namespace kyr_io {

// An input/output failure: an operating-system error number, or a text of
// the reader's own.
struct IoError {
  // 0 when the error did not come from the operating system.
  int os_code = 0;
  std::string text;

  static IoError from_errno(int code);
  static IoError other(std::string text);
  // The system's description of the error ("Permission denied"), or the own text.
  std::string message() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

// An error of the image codecs. `format` is the codec's name of the image
// format ("PNG", "JPEG"; empty when unknown) and `detail` the underlying
// library's text (empty when there is none).
struct CodecError {
  enum class Kind : std::uint8_t {
    Decoding,
    Encoding,
    // The image's size is out of the codec's range: `detail` says how.
    DimensionMismatch,
    MemoryLimit,
    FormatUnknown,
    // A feature of the file the decoder does not read: `subject` names it.
    FeatureUnsupported,
  };

  Kind kind = Kind::Decoding;
  std::string format;
  std::string detail;
  std::string subject;

  static CodecError decoding(std::string_view format, std::string_view detail = {});
  static CodecError encoding(std::string_view format, std::string_view detail = {});
  // Not enough memory for the decoder itself.
  static CodecError memory_limit();
  // The picture is larger than the editor opens: `detail` gives its size and
  // the limit (see decode_limit_detail).
  static CodecError too_large(std::string_view format, std::string_view detail);
  static CodecError format_unknown();
  static CodecError feature_unsupported(std::string_view format, std::string_view feature);
  static CodecError dimension_mismatch(std::string_view detail = {});

  std::string message() const;
  friend bool operator==(const CodecError&, const CodecError&) = default;
};

// A number of bytes as the user reads it: "512 MiB", "1.5 GiB", "300 bytes".
std::string byte_size_text(double bytes);
// Why a width × height picture is refused by the decode limit, with its size
// and the limit, or nothing when it fits.
std::optional<std::string> decode_limit_detail(std::uint64_t width, std::uint64_t height);

// An error of the PNG encoder.
struct PngEncodeError {
  enum class Kind : std::uint8_t { Io, Format, Parameter, LimitsExceeded };
  Kind kind = Kind::Format;
  std::string text;
  IoError io;

  std::string message() const;
  friend bool operator==(const PngEncodeError&, const PngEncodeError&) = default;
};

// An error of the ZIP archive library.
struct ZipError {
  enum class Kind : std::uint8_t { Io, InvalidArchive, UnsupportedArchive, FileNotFound, InvalidPassword };
  Kind kind = Kind::InvalidArchive;
  // Why the archive is invalid or unsupported.
  std::string reason;

  friend bool operator==(const ZipError&, const ZipError&) = default;
};
std::string zip_error_message(const ZipError& error);

// An error of the JSON reader; line 0 when it knows no position.
struct JsonError {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};
std::string json_error_message(const JsonError& error);

// An error of the DDS container reader or writer.
struct DdsError {
  enum class Kind : std::uint8_t {
    Format,
    Io,
    General,
    BadMagic,
    InvalidField,
    ShortFile,
    UnsupportedFormat,
    OutOfBounds,
  };
  Kind kind = Kind::General;
  // The formatting error's text, or the description of a general error or an
  // invalid field.
  std::string text;
  IoError io;

  friend bool operator==(const DdsError&, const DdsError&) = default;
};
std::string dds_error_message(const DdsError& error);

struct ImageFileError {
  struct UnsupportedFile {
    std::filesystem::path path;
  };
  struct CannotSaveAs {
    ImageFormat format;
  };
  // `what` is the fixed noun of the kind of file ("brelva image", "JPEG XL
  // image"), `detail` the reader's short lower-case reason.
  struct Damaged {
    std::string what;
    std::string detail;
  };
  // The file is sound but holds more than the editor opens. `what` is the
  // noun of the kind of file, empty where the reader does not know it until
  // its caller names it (see named()); `detail` the size and the limit.
  struct TooLarge {
    std::string what;
    std::string detail;
  };
  struct Codec {
    CodecError error;
  };
  struct PngCodec {
    PngEncodeError error;
  };
  struct BadArchive {
    ZipError error;
  };
  struct BadManifest {
    JsonError error;
  };
  struct Dds {
    DdsError error;
  };
  struct Nrbf {
    std::string detail;
  };
  struct Decompress {
    IoError error;
  };
  // A save's compressor failed: `error` says why.
  struct Compress {
    IoError error;
  };
  // A library the file's kind is read or written with could not be loaded:
  // `what` names what it handles ("ZIP archive"), `detail` is the loader's reason.
  struct LibraryMissing {
    std::string what;
    std::string detail;
  };
  struct Io {
    std::filesystem::path path;
    IoError error;
  };
  // The file could not be opened or read whole (see kyr_core::RegularFile).
  struct Unreadable {
    std::filesystem::path path;
    kyr_core::FileReadError error;
  };
  using Value = std::variant<UnsupportedFile, CannotSaveAs, Damaged, TooLarge, Codec, PngCodec, BadArchive, BadManifest,
                             Dds, Nrbf, Decompress, Compress, LibraryMissing, Io, Unreadable>;

  Value value;

  template <typename T>
  requires std::is_constructible_v<Value, T> ImageFileError(T error)
      : value(std::move(error)) {}                                      // NOLINT(google-explicit-constructor)
  ImageFileError(CodecError error) : value(Codec{std::move(error)}) {}  // NOLINT(google-explicit-constructor)

  static ImageFileError damaged(std::string_view what, std::string_view detail);
  static ImageFileError io(const std::filesystem::path& path, IoError error);
  static ImageFileError unreadable(const std::filesystem::path& path, kyr_core::FileReadError error);

  // The same error with `what` as the noun of a TooLarge that has none yet.
  ImageFileError named(std::string_view what) &&;

  // The user-facing sentence.
  std::string message() const;
};

// The path as the user reads it: bytes that are not UTF-8 become U+FFFD and
// control characters escapes (kyr_core::escape_controls).
std::string display_path(const std::filesystem::path& path);

}  // namespace kyr_io
