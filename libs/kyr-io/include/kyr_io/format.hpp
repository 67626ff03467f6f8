#pragma once
// The image formats the program knows, their file extensions, the options a
// save in each of them takes, and what a format cannot keep of a document.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kyr_doc {
struct Document;
}

namespace kyr_io {

// Stored and compared by index; 255 stands for "no format" where an optional
// format is kept in one byte.
enum class ImageFormat : std::uint8_t {
  Native,
  Pdn,
  OpenRaster,
  Png,
  Jpeg,
  Bmp,
  Gif,
  Tiff,
  Tga,
  Dds,
  Ktx,
  Ktx2,
  WebP,
  Qoi,
  Ico,
  Netpbm,
  Avif,
  JpegXl,
};

inline constexpr std::size_t image_format_count = 18;
inline constexpr std::uint8_t no_format_index = 255;

// The order in which formats are shown to the user and searched for an
// extension.
inline constexpr std::array<ImageFormat, image_format_count> format_listing_order{
    ImageFormat::Native, ImageFormat::Pdn,  ImageFormat::OpenRaster, ImageFormat::Png, ImageFormat::Jpeg,
    ImageFormat::WebP,   ImageFormat::Avif, ImageFormat::JpegXl,     ImageFormat::Bmp, ImageFormat::Gif,
    ImageFormat::Tiff,   ImageFormat::Tga,  ImageFormat::Qoi,        ImageFormat::Ico, ImageFormat::Netpbm,
    ImageFormat::Dds,    ImageFormat::Ktx2, ImageFormat::Ktx};

// The formats a save panel offers, in listing order.
inline constexpr std::array<ImageFormat, 14> writable_formats{
    ImageFormat::Native, ImageFormat::OpenRaster, ImageFormat::Png,  ImageFormat::Jpeg, ImageFormat::WebP,
    ImageFormat::Bmp,    ImageFormat::Gif,        ImageFormat::Tiff, ImageFormat::Tga,  ImageFormat::Qoi,
    ImageFormat::Ico,    ImageFormat::Netpbm,     ImageFormat::Dds,  ImageFormat::Ktx2};

// The name shown to the user and inside error messages ("PNG", "Windows Icon").
std::string_view format_display_name(ImageFormat format);
// Lower-case extensions without the dot; the first is the one a save appends.
std::span<const std::string_view> format_extensions(ImageFormat format);
bool format_is_writable(ImageFormat format);
// Whether the format keeps a document's layers (Brelva, PDN, OpenRaster); every
// other format keeps only the composite.
bool format_keeps_layers(ImageFormat format);
// The format with this index; none for 255 or any other unknown index.
std::optional<ImageFormat> format_from_index(std::uint8_t index);

// The format that the extension of the path's last component names; none for
// hidden-file names (".png"), names without an extension, extensions that are
// not UTF-8 and unknown extensions. Only ASCII letters are folded to lower case.
std::optional<ImageFormat> image_format_from_path(const std::filesystem::path& path);

// Save option values, each enumeration in the order the save dialog lists it.
enum class PngDepth : std::uint8_t { AutoDetect, Bits32, Bits24, Bits8 };
enum class BmpDepth : std::uint8_t { Bits24, Bits32 };
enum class DdsFormat : std::uint8_t {
  Dxt1,
  Dxt3,
  Dxt5,
  A8R8G8B8,
  X8R8G8B8,
  A8B8G8R8,
  X8B8G8R8,
  A1R5G5B5,
  A4R4G4B4,
  R8G8B8,
  R5G6B5,
  Bc4,
  Bc5,
  Bc7,
};
enum class Ktx2Format : std::uint8_t { R8G8B8A8, B8G8R8A8, R8G8B8, R8G8, R8, Bc1, Bc2, Bc3, Bc4, Bc5, Bc7 };
enum class BcCompressor : std::uint8_t { RangeFit, ClusterFit, IterativeFit };
enum class ErrorMetric : std::uint8_t { Uniform, Perceptual };
enum class Bc7Quality : std::uint8_t { Fast, Normal, Best };
enum class PnmKind : std::uint8_t { Pbm, Pgm, Ppm, Pam };

// The labels the save dialog shows for each value.
std::string_view png_depth_label(PngDepth depth);
std::string_view bmp_depth_label(BmpDepth depth);
std::string_view dds_format_label(DdsFormat format);
std::string_view ktx2_format_label(Ktx2Format format);
std::string_view bc_compressor_label(BcCompressor compressor);
std::string_view error_metric_label(ErrorMetric metric);
std::string_view bc7_quality_label(Bc7Quality quality);
std::string_view pnm_kind_label(PnmKind kind);
// Whether the KTX2 "sRGB color" switch applies to the format.
bool ktx2_format_has_srgb(Ktx2Format format);

// The options of one save; each format takes one kind (see
// `save_options_kind`), and a save with options of another kind uses the
// format's defaults instead.
struct SaveOptions {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Png {
    PngDepth depth = PngDepth::AutoDetect;
    friend bool operator==(const Png&, const Png&) = default;
  };
  struct Jpeg {
    // 1–100.
    std::uint8_t quality = 95;
    friend bool operator==(const Jpeg&, const Jpeg&) = default;
  };
  struct Bmp {
    BmpDepth depth = BmpDepth::Bits24;
    friend bool operator==(const Bmp&, const Bmp&) = default;
  };
  struct Gif {
    // Pixels with alpha below it become transparent.
    std::uint8_t threshold = 128;
    friend bool operator==(const Gif&, const Gif&) = default;
  };
  struct Tga {
    bool rle = true;
    friend bool operator==(const Tga&, const Tga&) = default;
  };
  struct Dds {
    DdsFormat format = DdsFormat::Dxt5;
    bool mipmaps = false;
    BcCompressor compressor = BcCompressor::ClusterFit;
    ErrorMetric metric = ErrorMetric::Perceptual;
    bool weight_by_alpha = false;
    Bc7Quality bc7_quality = Bc7Quality::Normal;
    friend bool operator==(const Dds&, const Dds&) = default;
  };
  struct Ico {
    // Bit i stands for the i-th of 16, 32, 48, 64, 128 and 256 pixels.
    std::uint8_t sizes = 39;
    friend bool operator==(const Ico&, const Ico&) = default;
  };
  struct Pnm {
    PnmKind kind = PnmKind::Pam;
    friend bool operator==(const Pnm&, const Pnm&) = default;
  };
  struct Ktx2 {
    // Zstandard supercompression level 1–22, or none.
    std::optional<std::int32_t> zstd_level = 19;
    bool srgb = true;
    bool mipmaps = false;
    Ktx2Format format = Ktx2Format::Bc7;
    BcCompressor compressor = BcCompressor::ClusterFit;
    ErrorMetric metric = ErrorMetric::Perceptual;
    bool weight_by_alpha = false;
    Bc7Quality bc7_quality = Bc7Quality::Normal;
    friend bool operator==(const Ktx2&, const Ktx2&) = default;
  };
  using Value = std::variant<None, Png, Jpeg, Bmp, Gif, Tga, Dds, Ico, Pnm, Ktx2>;

  Value value;

  SaveOptions() = default;
  template <typename T>
  requires std::is_constructible_v<Value, T> SaveOptions(T options)
      : value(std::move(options)) {}  // NOLINT(google-explicit-constructor)

  // The variant index: 0 None, 1 Png, … 9 Ktx2.
  std::size_t kind() const { return value.index(); }

  friend bool operator==(const SaveOptions&, const SaveOptions&) = default;
};

// The variant index of the options the format takes.
std::size_t save_options_kind(ImageFormat format);
// The default options of the format's kind.
SaveOptions default_save_options(ImageFormat format);

// Which kind of content a layer holds, as `Layer::Content` orders it.
enum class LayerKind : std::uint8_t { Raster, Text, Vector };
enum class SavePart : std::uint8_t {
  // The whole layer is flattened into the picture.
  Layer,
  // The editable text or shapes.
  Source,
  Mask,
};

// One thing a save in some format will not keep.
struct SaveLoss {
  std::size_t layer = 0;
  LayerKind kind = LayerKind::Raster;
  SavePart part = SavePart::Layer;
  friend bool operator==(const SaveLoss&, const SaveLoss&) = default;
};

// What saving the document in the format loses, by layer from the bottom up;
// empty when the format keeps everything.
std::vector<SaveLoss> save_losses(const kyr_doc::Document& document, ImageFormat format);

}  // namespace kyr_io
