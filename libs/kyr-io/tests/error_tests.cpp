#include <gtest/gtest.h>

#include "kyr_io/error.hpp"

namespace kyr_io {
namespace {

struct MessageCase {
  std::string name;
  ImageFileError error;
  std::string message;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ErrorMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessage, ReadsAsTheUserSeesIt) { EXPECT_EQ(GetParam().error.message(), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Variants, ErrorMessage,
    testing::Values(
        MessageCase{"unsupported", ImageFileError::UnsupportedFile{"/tmp/notes.txt"},
                    "/tmp/notes.txt is not a supported image file"},
        MessageCase{"unsupported_non_utf8", ImageFileError::UnsupportedFile{"/tmp/a\xff.txt"},
                    "/tmp/a\xEF\xBF\xBD.txt is not a supported image file"},
        MessageCase{"cannot_save_avif", ImageFileError::CannotSaveAs{ImageFormat::Avif},
                    "Saving as AVIF is not supported"},
        MessageCase{"cannot_save_ktx", ImageFileError::CannotSaveAs{ImageFormat::Ktx},
                    "Saving as Khronos Texture (KTX) is not supported"},
        MessageCase{"damaged", ImageFileError::damaged("OpenRaster image", "missing width"),
                    "This OpenRaster image is damaged or unsupported: missing width"},
        MessageCase{"codec_decoding", CodecError::decoding("PNG", "the file is not a PNG file"),
                    "Format error decoding PNG: the file is not a PNG file"},
        MessageCase{"codec_decoding_bare", CodecError::decoding("PNG"), "Format error decoding PNG"},
        MessageCase{"codec_no_format", CodecError::decoding(""), "Format error"},
        MessageCase{"codec_encoding", CodecError::encoding("JPEG", "bad size"),
                    "Format error encoding JPEG:\nbad size"},
        MessageCase{"codec_encoding_bare", CodecError::encoding("JPEG"), "Format error encoding JPEG"},
        MessageCase{"memory", CodecError::memory_limit(), "There is not enough memory to open the image"},
        MessageCase{"too_large", CodecError::too_large("WebP", *decode_limit_detail(16384, 16384)),
                    "This WebP image is too large to open: 16384 × 16384 pixels need 1 GiB, and the limit for a "
                    "picture is 512 MiB"},
        MessageCase{"too_large_past_64_bits",
                    CodecError::too_large("GIF", *decode_limit_detail(1ull << 32, 1ull << 32)),
                    "This GIF image is too large to open: 4294967296 × 4294967296 pixels need 64 EiB, and the limit "
                    "for a picture is 512 MiB"},
        MessageCase{"too_large_file", ImageFileError::TooLarge{"OpenRaster image", "stack.xml holds 70 MiB"},
                    "This OpenRaster image is too large to open: stack.xml holds 70 MiB"},
        MessageCase{"too_large_named",
                    ImageFileError(ImageFileError::TooLarge{{}, "x holds 2 GiB"}).named("brelva image"),
                    "This brelva image is too large to open: x holds 2 GiB"},
        MessageCase{"too_large_unnamed", ImageFileError::TooLarge{{}, "x holds 2 GiB"},
                    "The image is too large to open: x holds 2 GiB"},
        MessageCase{"unknown", CodecError::format_unknown(), "The image format could not be determined"},
        MessageCase{"feature", CodecError::feature_unsupported("PNM", "tuple type X"),
                    "The decoder for PNM does not support the format features tuple type X"},
        MessageCase{"feature_no_format", CodecError::feature_unsupported("", "X"),
                    "The decoder does not support the format feature X"},
        MessageCase{"dimensions", CodecError::dimension_mismatch("too big"),
                    "The Image's dimensions are either too small or too large\ntoo big"},
        MessageCase{"png_limits", ImageFileError::PngCodec{{PngEncodeError::Kind::LimitsExceeded, {}, {}}},
                    "Limits are exceeded."},
        MessageCase{"png_format",
                    ImageFileError::PngCodec{{PngEncodeError::Kind::Format, "Image width is zero in IHDR", {}}},
                    "Image width is zero in IHDR"},
        MessageCase{"zip_io", ImageFileError::BadArchive{{ZipError::Kind::Io, "ignored"}},
                    "The image archive is damaged: i/o error"},
        MessageCase{"zip_invalid", ImageFileError::BadArchive{{ZipError::Kind::InvalidArchive, "Could not find EOCD"}},
                    "The image archive is damaged: invalid Zip archive: Could not find EOCD"},
        MessageCase{
            "zip_unsupported",
            ImageFileError::BadArchive{{ZipError::Kind::UnsupportedArchive, "Compression method not supported"}},
            "The image archive is damaged: unsupported Zip archive: Compression method not supported"},
        MessageCase{"zip_missing", ImageFileError::BadArchive{{ZipError::Kind::FileNotFound, {}}},
                    "The image archive is damaged: specified file not found in archive"},
        MessageCase{"zip_password", ImageFileError::BadArchive{{ZipError::Kind::InvalidPassword, {}}},
                    "The image archive is damaged: provided password is incorrect"},
        MessageCase{"json_plain", ImageFileError::BadManifest{{"missing field `width`", 0, 0}},
                    "The image manifest is damaged: missing field `width`"},
        MessageCase{"json_position", ImageFileError::BadManifest{{"duplicate field `name`", 3, 14}},
                    "The image manifest is damaged: duplicate field `name` at line 3 column 14"},
        MessageCase{"dds_magic", ImageFileError::Dds{{DdsError::Kind::BadMagic, {}, {}}},
                    "This DDS image is damaged or unsupported: it does not start as a DDS file does"},
        MessageCase{"dds_field", ImageFileError::Dds{{DdsError::Kind::InvalidField, "pitch", {}}},
                    "This DDS image is damaged or unsupported: its header's pitch is invalid"},
        MessageCase{"dds_general", ImageFileError::Dds{{DdsError::Kind::General, "oops", {}}},
                    "This DDS image is damaged or unsupported: oops"},
        MessageCase{"dds_short", ImageFileError::Dds{{DdsError::Kind::ShortFile, {}, {}}},
                    "This DDS image is damaged or unsupported: the file ends inside its header"},
        MessageCase{"dds_unsupported", ImageFileError::Dds{{DdsError::Kind::UnsupportedFormat, {}, {}}},
                    "This DDS image is damaged or unsupported: its pixel format is not supported"},
        MessageCase{"dds_bounds", ImageFileError::Dds{{DdsError::Kind::OutOfBounds, {}, {}}},
                    "This DDS image is damaged or unsupported: the file ends before its pixel data does"},
        MessageCase{"nrbf", ImageFileError::Nrbf{"unknown record type 99"},
                    "This PDN image is damaged or unsupported: the description of its layers cannot be read"},
        MessageCase{"nrbf_cut_short", ImageFileError::Nrbf{"unexpected end at byte 12"},
                    "This PDN image is damaged or unsupported: the file ends before its picture does (it may be "
                    "cut short)"},
        MessageCase{"decompress", ImageFileError::Decompress{IoError::other("stream did not contain valid UTF-8")},
                    "Compressed data is damaged: stream did not contain valid UTF-8"},
        MessageCase{"compress", ImageFileError::Compress{IoError::other("Allocation error : not enough memory")},
                    "The image could not be saved because compressing its data failed: Allocation error : not enough "
                    "memory"},
        MessageCase{"library_missing",
                    ImageFileError::LibraryMissing{"ZIP archive", "libzip.so.4: cannot open shared object file"},
                    "The ZIP archive library could not be loaded, so this file cannot be read or written: "
                    "libzip.so.4: cannot open shared object file"},
        MessageCase{"io_missing", ImageFileError::io("/x/y.png", IoError::from_errno(ENOENT)),
                    "/x/y.png: No such file or directory"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kyr_io
