/*
 * Answers questions about the image file formats: their names, extensions, writability, option
 * labels and default save options, and what a document loses when saved in one of them. Nearly all
 * of it is table lookup, with an enum's numeric value as the index, so the order of each table has
 * to follow its enum. A path is matched by its extension against the same format table that
 * supplies the display names. The tables are constant and nothing else is shared, so the functions
 * can be called in any order.
 */
#include <array>
#include <string>

#include "kyr_core/check.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/format.hpp"
#include "utf8.hpp"

namespace kyr_io {

namespace {

// One row of the format table. The views and spans point into constants with static storage, so
// rows can be handed out by reference and their members returned without copying.
struct FormatInfo {
  std::string_view display_name;
  std::span<const std::string_view> extensions;
  bool writable;
  // Variant index of SaveOptions.
  std::size_t options_kind;
};

// Extensions are written in lower case and without the dot, since image_format_from_path lowers
// the path's extension before it compares. An entry with a capital letter would never match.
constexpr std::string_view brv_ext[] = {"brv"};
constexpr std::string_view pdn_ext[] = {"pdn"};
constexpr std::string_view ora_ext[] = {"ora"};
constexpr std::string_view png_ext[] = {"png"};
constexpr std::string_view jpeg_ext[] = {"jpg", "jpeg", "jpe", "jfif"};
constexpr std::string_view bmp_ext[] = {"bmp", "dib"};
constexpr std::string_view gif_ext[] = {"gif"};
constexpr std::string_view tiff_ext[] = {"tif", "tiff"};
constexpr std::string_view tga_ext[] = {"tga"};
constexpr std::string_view dds_ext[] = {"dds"};
constexpr std::string_view ktx_ext[] = {"ktx"};
constexpr std::string_view ktx2_ext[] = {"ktx2"};
constexpr std::string_view webp_ext[] = {"webp"};
constexpr std::string_view qoi_ext[] = {"qoi"};
constexpr std::string_view ico_ext[] = {"ico"};
constexpr std::string_view pnm_ext[] = {"pnm", "pbm", "pgm", "ppm", "pam"};
constexpr std::string_view avif_ext[] = {"avif"};
constexpr std::string_view jxl_ext[] = {"jxl"};

// These numbers have to stay equal to the positions of the alternatives in SaveOptions. kNone also
// serves formats that are written without options and formats that are not written.
constexpr std::size_t kNone = 0, kPng = 1, kJpeg = 2, kBmp = 3, kGif = 4, kTga = 5, kDds = 6, kIco = 7, kPnm = 8,
                      kKtx2 = 9;

// Rows are found by the numeric value of ImageFormat, so a new format needs its row at the same
// position as its enumerator. The array's size is fixed, and a forgotten last row would compile as
// an empty one: no name, no extensions, not writable.
constexpr std::array<FormatInfo, image_format_count> formats{{
    {"Brelva", brv_ext, true, kNone},
    {"PDN image", pdn_ext, false, kNone},
    {"OpenRaster", ora_ext, true, kNone},
    {"PNG", png_ext, true, kPng},
    {"JPEG", jpeg_ext, true, kJpeg},
    {"BMP", bmp_ext, true, kBmp},
    {"GIF", gif_ext, true, kGif},
    {"TIFF", tiff_ext, true, kNone},
    {"TGA", tga_ext, true, kTga},
    {"DirectDraw Surface (DDS)", dds_ext, true, kDds},
    {"Khronos Texture (KTX)", ktx_ext, false, kNone},
    {"Khronos Texture 2 (KTX2)", ktx2_ext, true, kKtx2},
    {"WebP", webp_ext, true, kNone},
    {"QOI", qoi_ext, true, kNone},
    {"Windows Icon", ico_ext, true, kIco},
    {"Netpbm", pnm_ext, true, kPnm},
    {"AVIF", avif_ext, false, kNone},
    {"JPEG XL", jxl_ext, false, kNone},
}};

const FormatInfo& info(ImageFormat format) {
  const auto index = static_cast<std::size_t>(format);
  // Catches a value cast from a bad number before it reads past the table. Numbers that come from
  // outside go through format_from_index, which returns nothing instead.
  KYR_CHECK(index < formats.size(), "image format out of range");
  return formats[index];
}

// The shared lookup behind the label functions below. N is taken from the table, so the check
// follows the table's length, but a label out of order would go unnoticed.
template <typename E, std::size_t N>
std::string_view label_of(const std::array<std::string_view, N>& labels, E value) {
  const auto index = static_cast<std::size_t>(value);
  KYR_CHECK(index < N, "option value out of range");
  return labels[index];
}

constexpr std::array<std::string_view, 4> png_depth_labels{"Auto-detect", "32-bit", "24-bit", "8-bit"};
constexpr std::array<std::string_view, 2> bmp_depth_labels{"24-bit", "32-bit"};
// Listed in the order of DdsFormat, as label_of needs; inserting a format in the middle of the
// enum means inserting its label here too.
constexpr std::array<std::string_view, 14> dds_format_labels{"DXT1 (Opaque/1-bit Alpha)",
                                                             "DXT3 (Explicit Alpha)",
                                                             "DXT5 (Interpolated Alpha)",
                                                             "A8R8G8B8",
                                                             "X8R8G8B8",
                                                             "A8B8G8R8",
                                                             "X8B8G8R8",
                                                             "A1R5G5B5",
                                                             "A4R4G4B4",
                                                             "R8G8B8",
                                                             "R5G6B5",
                                                             "BC4 (Single Channel)",
                                                             "BC5 (Two Channel / Normal Map)",
                                                             "BC7 (High Quality)"};
constexpr std::array<std::string_view, 11> ktx2_format_labels{"R8G8B8A8",
                                                              "B8G8R8A8",
                                                              "R8G8B8",
                                                              "R8G8",
                                                              "R8",
                                                              "BC1 (Opaque/1-bit Alpha)",
                                                              "BC2 (Explicit Alpha)",
                                                              "BC3 (Interpolated Alpha)",
                                                              "BC4 (Single Channel)",
                                                              "BC5 (Two Channel / Normal Map)",
                                                              "BC7 (High Quality)"};
constexpr std::array<std::string_view, 3> bc_compressor_labels{"Range fit", "Cluster fit", "Iterative fit"};
constexpr std::array<std::string_view, 2> error_metric_labels{"Uniform", "Perceptual"};
constexpr std::array<std::string_view, 3> bc7_quality_labels{"Fast", "Normal", "Best"};
constexpr std::array<std::string_view, 4> pnm_kind_labels{"PBM (black & white)", "PGM (grayscale)", "PPM (color)",
                                                          "PAM (color + transparency)"};

// Relies on LayerKind listing its values in the order of the alternatives of the layer's content;
// reordering one without the other would mislabel layers in save_losses.
LayerKind layer_kind(const kyr_doc::Layer& layer) { return static_cast<LayerKind>(layer.content.index()); }

}  // namespace

std::string_view format_display_name(ImageFormat format) { return info(format).display_name; }
std::span<const std::string_view> format_extensions(ImageFormat format) { return info(format).extensions; }
bool format_is_writable(ImageFormat format) { return info(format).writable; }

// These formats are named here and not in the table, so a new layered format has to be added to
// this test as well.
bool format_keeps_layers(ImageFormat format) {
  return format == ImageFormat::Native || format == ImageFormat::Pdn || format == ImageFormat::OpenRaster;
}

std::optional<ImageFormat> format_from_index(std::uint8_t index) {
  // The count itself is already out of range, as valid indexes run from 0 to image_format_count −
  // 1.
  if (index >= image_format_count) return std::nullopt;
  return static_cast<ImageFormat>(index);
}

std::optional<ImageFormat> image_format_from_path(const std::filesystem::path& path) {
  // A path ending in a separator, "." or ".." names no file.
  const std::filesystem::path name_path = path.filename();
  // A reference into name_path, which is why the file name is kept in a variable: taken from the
  // temporary that filename() returns, it would dangle.
  const std::string& name = name_path.native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A dot at the start marks a hidden file and no extension, so ".png" has no format, while
  // "photo.old.PNG" is cut at its last dot and gives "PNG".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  // "photo." ends in its dot and leaves an empty extension, which is no format.
  if (extension.empty() || !is_valid_utf8(extension)) return std::nullopt;
  for (char& c : extension) {
    // Lowers ASCII letters alone, independent of the locale; the bytes of other UTF-8 characters
    // stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // If two formats shared an extension, the one earlier in the listing order would win.
  for (ImageFormat format : format_listing_order) {
    for (std::string_view candidate : format_extensions(format)) {
      if (candidate == extension) return format;
    }
  }
  return std::nullopt;
}

std::string_view png_depth_label(PngDepth depth) { return label_of(png_depth_labels, depth); }
std::string_view bmp_depth_label(BmpDepth depth) { return label_of(bmp_depth_labels, depth); }
std::string_view dds_format_label(DdsFormat format) { return label_of(dds_format_labels, format); }
std::string_view ktx2_format_label(Ktx2Format format) { return label_of(ktx2_format_labels, format); }
std::string_view bc_compressor_label(BcCompressor compressor) { return label_of(bc_compressor_labels, compressor); }
std::string_view error_metric_label(ErrorMetric metric) { return label_of(error_metric_labels, metric); }
std::string_view bc7_quality_label(Bc7Quality quality) { return label_of(bc7_quality_labels, quality); }
std::string_view pnm_kind_label(PnmKind kind) { return label_of(pnm_kind_labels, kind); }

bool ktx2_format_has_srgb(Ktx2Format format) {
  // The one- and two-channel formats fall to the default and answer false, as would a newly added
  // format until it is listed here.
  switch (format) {
    case Ktx2Format::R8G8B8A8:
    case Ktx2Format::B8G8R8A8:
    case Ktx2Format::R8G8B8:
    case Ktx2Format::Bc1:
    case Ktx2Format::Bc2:
    case Ktx2Format::Bc3:
    case Ktx2Format::Bc7:
      return true;
    default:
      return false;
  }
}

std::size_t save_options_kind(ImageFormat format) { return info(format).options_kind; }

SaveOptions default_save_options(ImageFormat format) {
  // The switch runs over the kind and not the format, so formats that share a kind share their
  // defaults, and kNone ends in the default case.
  switch (save_options_kind(format)) {
    case kPng:
      return SaveOptions::Png{};
    case kJpeg:
      return SaveOptions::Jpeg{};
    case kBmp:
      return SaveOptions::Bmp{};
    case kGif:
      return SaveOptions::Gif{};
    case kTga:
      return SaveOptions::Tga{};
    case kDds:
      return SaveOptions::Dds{};
    case kIco:
      return SaveOptions::Ico{};
    case kPnm:
      return SaveOptions::Pnm{};
    case kKtx2:
      return SaveOptions::Ktx2{};
    default:
      return SaveOptions::None{};
  }
}

// Reports the layers whose editable parts do not survive saving, in stack order by index. The
// native format keeps them all, so its list is empty.
std::vector<SaveLoss> save_losses(const kyr_doc::Document& document, ImageFormat format) {
  std::vector<SaveLoss> losses;
  if (format == ImageFormat::Native) return losses;
  for (std::size_t i = 0; i < document.layers.size(); ++i) {
    const kyr_doc::Layer& layer = document.layers[i];
    const LayerKind kind = layer_kind(layer);
    const bool has_source = kind != LayerKind::Raster;
    const bool has_mask = layer.mask.has_value();
    // OpenRaster reports source and mask apart, so a text layer with a mask gives two entries
    // there. In a format such as PNG the same layer gives a single entry for the layer as a whole,
    // and a plain raster layer without a mask gives none.
    if (format == ImageFormat::OpenRaster) {
      if (has_source) losses.push_back({i, kind, SavePart::Source});
      if (has_mask) losses.push_back({i, kind, SavePart::Mask});
    } else if (has_source || has_mask) {
      losses.push_back({i, kind, SavePart::Layer});
    }
  }
  return losses;
}

}  // namespace kyr_io
