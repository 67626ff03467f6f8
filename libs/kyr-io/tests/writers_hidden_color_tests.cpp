// What the Eraser takes away keeps its colour in the layer (undo and masks
// bring it back), but no file the editor writes may hold it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "io_test_support.hpp"
#include "kyr_doc/layer.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;
using kyr_doc::Document;
using kyr_doc::Layer;

constexpr std::uint32_t kWidth = 40, kHeight = 24;
// Layers of more pixels than the native writer compresses in one piece.
constexpr std::uint32_t kLayerWidth = 200, kLayerHeight = 180;

bool in_stroke(std::uint32_t x, std::uint32_t y) { return x >= 2 * y && x < 2 * y + 7; }

std::size_t transparent_count(const Surface& picture) {
  return static_cast<std::size_t>(std::ranges::count_if(picture.pixels(), [](ColorBgra p) { return p.a == 0; }));
}

// An opaque picture with a diagonal stroke erased as the Eraser does it:
// alpha 0 and the colour left as it was. The twin has 0, 0, 0, 0 there.
Surface erased_photo(std::uint32_t width, std::uint32_t height, bool twin) {
  Surface s = test::source_pixels(width, height, false);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto row = s.row_mut(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      if (in_stroke(x, y)) row[x] = twin ? ColorBgra{} : ColorBgra{row[x].b, row[x].g, row[x].r, 0};
    }
  }
  return s;
}

// The erased picture alone, as after opening a PNG and erasing.
Document flat_document(bool twin) { return single_image_document(erased_photo(kWidth, kHeight, twin)); }

// For the layered formats also a second layer, erased too, under a mask
// that hides its left half.
Document layered_document(bool twin) {
  Document document = single_image_document(erased_photo(kLayerWidth, kLayerHeight, twin));
  Layer top;
  top.properties.name = "Top";
  top.content = Layer::Raster{erased_photo(kLayerWidth, kLayerHeight, twin)};
  std::vector<std::uint8_t> values(std::size_t{kLayerWidth} * kLayerHeight, 255);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % kLayerWidth < kLayerWidth / 2 ? 0 : 255;
  top.mask = kyr_doc::LayerMask::from_bytes(kLayerWidth, kLayerHeight, values);
  document.insert_layer(1, std::move(top));
  return document;
}

// Fails the test at the first pixel of alpha 0 that is not 0, 0, 0, 0.
void expect_no_hidden_color(const Surface& picture, const std::string& what) {
  for (const ColorBgra p : picture.pixels()) {
    if (p.a == 0 && p != ColorBgra{}) {
      ADD_FAILURE() << what << ": colour " << int{p.r} << ", " << int{p.g} << ", " << int{p.b} << " under alpha 0";
      return;
    }
  }
}

struct FormatCase {
  const char* name;
  ImageFormat format;
  SaveOptions options;
  // Whether the file keeps alpha, so that the erased stroke reads back as transparent.
  bool keeps_alpha;
};

const FormatCase kCases[] = {
    {"png-auto", ImageFormat::Png, SaveOptions::Png{PngDepth::AutoDetect}, true},
    {"png-32", ImageFormat::Png, SaveOptions::Png{PngDepth::Bits32}, true},
    {"png-8", ImageFormat::Png, SaveOptions::Png{PngDepth::Bits8}, true},
    {"jpeg", ImageFormat::Jpeg, SaveOptions::Jpeg{90}, false},
    {"bmp-32", ImageFormat::Bmp, SaveOptions::Bmp{BmpDepth::Bits32}, true},
    {"gif", ImageFormat::Gif, SaveOptions::Gif{}, true},
    {"gif-threshold-0", ImageFormat::Gif, SaveOptions::Gif{0}, false},
    {"tiff", ImageFormat::Tiff, SaveOptions{}, true},
    {"tga", ImageFormat::Tga, SaveOptions::Tga{false}, true},
    {"tga-rle", ImageFormat::Tga, SaveOptions::Tga{true}, true},
    {"dds-argb", ImageFormat::Dds, SaveOptions::Dds{DdsFormat::A8R8G8B8}, true},
    {"dds-xrgb", ImageFormat::Dds, SaveOptions::Dds{DdsFormat::X8R8G8B8}, false},
    {"dds-dxt5-mips", ImageFormat::Dds, SaveOptions::Dds{.format = DdsFormat::Dxt5, .mipmaps = true}, false},
    {"ktx2-rgba", ImageFormat::Ktx2, SaveOptions::Ktx2{.zstd_level = std::nullopt, .format = Ktx2Format::R8G8B8A8},
     true},
    {"ktx2-bc7", ImageFormat::Ktx2, SaveOptions::Ktx2{}, false},
    {"webp", ImageFormat::WebP, SaveOptions{}, true},
    {"qoi", ImageFormat::Qoi, SaveOptions{}, true},
    {"ico", ImageFormat::Ico, SaveOptions::Ico{}, false},
    {"pam", ImageFormat::Netpbm, SaveOptions::Pnm{PnmKind::Pam}, true},
    {"native", ImageFormat::Native, SaveOptions{}, true},
    {"openraster", ImageFormat::OpenRaster, SaveOptions{}, true},
};

const FormatCase& case_named(std::string_view name) {
  return *std::ranges::find_if(kCases, [&](const FormatCase& c) { return c.name == name; });
}

Document document_for(ImageFormat format, bool twin) {
  return format == ImageFormat::Native || format == ImageFormat::OpenRaster ? layered_document(twin)
                                                                            : flat_document(twin);
}

Surface flattened(const Document& document) {
  return kyr_doc::flatten_document(document, {0, 0, document.width, document.height});
}

// The file of the erased picture is the file of its twin, byte for byte: the
// colour under the stroke reaches no byte of it, in any layer, preview or
// mip level. Where the file reads back with alpha, the stroke is there,
// transparent and colourless.
TEST(HiddenColor, NoFileHoldsTheColourOfErasedPixels) {
  for (const FormatCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Document document = document_for(c.format, false);
    const auto erased = encode_image(document, c.format, c.options);
    const auto twin = encode_image(document_for(c.format, true), c.format, c.options);
    ASSERT_TRUE(erased && twin);
    EXPECT_TRUE(*erased == *twin);
    if (!c.keeps_alpha) continue;
    const auto back = decode_image(*erased, c.format);
    ASSERT_TRUE(back);
    const Surface shown = flattened(back->document);
    EXPECT_EQ(transparent_count(shown), transparent_count(flattened(document)));
    expect_no_hidden_color(shown, c.name);
    for (const Layer& layer : back->document.layers)
      expect_no_hidden_color(layer.content_surface(), std::string(c.name) + " " + layer.properties.name);
  }
}

// Select All and Delete: nothing is visible, and nothing is readable either.
TEST(HiddenColor, AWhollyErasedPictureSavesAsNothing) {
  Surface photo = test::source_pixels(kWidth, kHeight, false);
  for (ColorBgra& p : photo.pixels_mut()) p.a = 0;
  for (const PngDepth depth : {PngDepth::AutoDetect, PngDepth::Bits32, PngDepth::Bits8}) {
    const auto file = encode_image(single_image_document(photo), ImageFormat::Png, SaveOptions::Png{depth});
    ASSERT_TRUE(file);
    EXPECT_TRUE(*decode_picture(*file) == Surface(kWidth, kHeight)) << static_cast<int>(depth);
  }
}

// The files as another program reads them.
TEST(HiddenColor, AnotherReaderFindsNoColourUnderTheStroke) {
  KYR_REQUIRE_TOOL("convert");
  const test::ScratchDir dir;
  const Document document = flat_document(false);
  const std::size_t stroke = transparent_count(flattened(document));
  for (const auto& [file, format] :
       {std::pair{"e.png", "png-32"}, std::pair{"e.tif", "tiff"}, std::pair{"e.webp", "webp"},
        std::pair{"e.tga", "tga"}, std::pair{"e.bmp", "bmp-32"}, std::pair{"e.pam", "pam"}}) {
    SCOPED_TRACE(file);
    const FormatCase& c = case_named(format);
    const auto bytes = encode_image(document, c.format, c.options);
    ASSERT_TRUE(bytes);
    test::write_file(dir / file, *bytes);
    const auto read = test::magick_decode(dir / file);
    ASSERT_TRUE(read);
    EXPECT_EQ(transparent_count(*read), stroke);
    expect_no_hidden_color(*read, file);
  }
}

}  // namespace
}  // namespace kyr_io
