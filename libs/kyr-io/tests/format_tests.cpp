/*
 * Checks the tables and rules that describe image formats without encoding a picture: which format
 * a path names, the extensions and names of each format, the default save options, and what a
 * document loses when saved. The path cases run as a parameterised test, one per entry in the
 * list. The table tests walk format_listing_order, so a format added there is covered by them and
 * changes the expected totals. The loss test builds a small document of four layers and compares
 * the full reports, order included.
 */
#include <gtest/gtest.h>

#include <set>

#include "kyr_io/format.hpp"
#include "layer_fixtures.hpp"

namespace kyr_io {
namespace {

using test::raster_layer;
using test::text_layer;
using test::vector_layer;
using test::with_mask;

struct PathCase {
  std::string path;
  // Empty when the path must not name a format.
  std::optional<ImageFormat> format;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathCase. Without it a failing case would be shown as raw bytes instead of its path.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

// Holds no state; it only ties the parameter type to the test below.
class FormatFromPath : public testing::TestWithParam<PathCase> {};

TEST_P(FormatFromPath, NamesTheFormatOfTheLastComponent) {
  EXPECT_EQ(image_format_from_path(GetParam().path), GetParam().format);
}

// The refused paths each probe one rule: a leading dot starts a name and not an extension, a dot
// in a directory does not count, a closing dot or slash leaves nothing to look up, and bytes that
// are not UTF-8 match nothing. In "a.b.png" only the part after the last dot matters.
INSTANTIATE_TEST_SUITE_P(Names, FormatFromPath,
                         testing::Values(PathCase{"IMAGE.JPEG", ImageFormat::Jpeg},
                                         PathCase{"a.Jfif", ImageFormat::Jpeg}, PathCase{"b.DIB", ImageFormat::Bmp},
                                         PathCase{"scan.PAM", ImageFormat::Netpbm}, PathCase{"x.ktx", ImageFormat::Ktx},
                                         PathCase{"x.ktx2", ImageFormat::Ktx2}, PathCase{"a.b.png", ImageFormat::Png},
                                         PathCase{"/some/dir/photo.webp", ImageFormat::WebP},
                                         PathCase{"x.jxl", ImageFormat::JpegXl}, PathCase{"x.avif", ImageFormat::Avif},
                                         PathCase{"x.brv", ImageFormat::Native}, PathCase{"x.pdn", ImageFormat::Pdn},
                                         PathCase{".png", std::nullopt}, PathCase{"..", std::nullopt},
                                         PathCase{"/", std::nullopt}, PathCase{"dir/.", std::nullopt},
                                         PathCase{"name.", std::nullopt}, PathCase{"a.tar", std::nullopt},
                                         PathCase{"noext", std::nullopt}, PathCase{"folder.png/picture", std::nullopt},
                                         PathCase{"folder/", std::nullopt}, PathCase{"bad.\xff\xfe", std::nullopt},
                                         // A non-ASCII capital is not folded: "PNĞ" is no extension.
                                         PathCase{"x.PN\xc4\x9e", std::nullopt}));

TEST(FormatTable, HoldsEighteenFormatsAndTwentySevenDistinctExtensions) {
  std::set<std::string_view> extensions;
  std::size_t total = 0;
  for (ImageFormat f : format_listing_order) {
    for (auto e : format_extensions(f)) {
      extensions.insert(e);
      ++total;
      // Each extension finds its own format.
      EXPECT_EQ(image_format_from_path("x." + std::string(e)), f) << e;
    }
  }
  EXPECT_EQ(total, 27u);
  // The set drops duplicates while total does not, so equal numbers prove that no extension is
  // listed twice.
  EXPECT_EQ(extensions.size(), 27u);
  std::set<ImageFormat> listed(format_listing_order.begin(), format_listing_order.end());
  // The same idea for formats: a repeated entry would make the set smaller than the count.
  EXPECT_EQ(listed.size(), image_format_count);
  EXPECT_EQ(format_extensions(ImageFormat::Jpeg).front(), "jpg");
}

TEST(FormatTable, DisplayNamesAndWritability) {
  EXPECT_EQ(format_display_name(ImageFormat::Native), "Brelva");
  EXPECT_EQ(format_display_name(ImageFormat::Dds), "DirectDraw Surface (DDS)");
  EXPECT_EQ(format_display_name(ImageFormat::Ktx), "Khronos Texture (KTX)");
  EXPECT_EQ(format_display_name(ImageFormat::Ktx2), "Khronos Texture 2 (KTX2)");
  EXPECT_EQ(format_display_name(ImageFormat::Ico), "Windows Icon");
  EXPECT_EQ(format_display_name(ImageFormat::Pdn), "PDN image");
  std::vector<ImageFormat> writable;
  for (ImageFormat f : format_listing_order) {
    if (format_is_writable(f)) writable.push_back(f);
  }
  // Compares order as well as content, so writable_formats has to follow the listing order.
  EXPECT_EQ(writable, std::vector<ImageFormat>(writable_formats.begin(), writable_formats.end()));
  // Indices run from 0 to 17 for the eighteen formats; 18 is the first one outside and must give
  // an empty result, not a wrong format.
  EXPECT_EQ(format_from_index(17), ImageFormat::JpegXl);
  EXPECT_EQ(format_from_index(no_format_index), std::nullopt);
  EXPECT_EQ(format_from_index(18), std::nullopt);
}

TEST(SaveOptionsTest, DefaultsAndKinds) {
  EXPECT_EQ(default_save_options(ImageFormat::Jpeg), SaveOptions(SaveOptions::Jpeg{95}));
  // std::get throws if the options hold another alternative, so these lines check the kind of
  // options along with the value.
  EXPECT_EQ(std::get<SaveOptions::Gif>(default_save_options(ImageFormat::Gif).value).threshold, 128);
  // 39 is 1 + 2 + 4 + 32, so bits 0, 1, 2 and 5 are set.
  EXPECT_EQ(std::get<SaveOptions::Ico>(default_save_options(ImageFormat::Ico).value).sizes, 39);
  const auto ktx2 = std::get<SaveOptions::Ktx2>(default_save_options(ImageFormat::Ktx2).value);
  EXPECT_EQ(ktx2.zstd_level, 19);
  EXPECT_EQ(ktx2.format, Ktx2Format::Bc7);
  EXPECT_TRUE(ktx2.srgb);
  EXPECT_EQ(std::get<SaveOptions::Dds>(default_save_options(ImageFormat::Dds).value).format, DdsFormat::Dxt5);
  EXPECT_EQ(std::get<SaveOptions::Pnm>(default_save_options(ImageFormat::Netpbm).value).kind, PnmKind::Pam);
  EXPECT_EQ(std::get<SaveOptions::Png>(default_save_options(ImageFormat::Png).value).depth, PngDepth::AutoDetect);
  EXPECT_EQ(std::get<SaveOptions::Bmp>(default_save_options(ImageFormat::Bmp).value).depth, BmpDepth::Bits24);
  EXPECT_TRUE(std::get<SaveOptions::Tga>(default_save_options(ImageFormat::Tga).value).rle);

  std::set<ImageFormat> with_options;
  for (ImageFormat f : format_listing_order) {
    // Kind 0 stands for a format without options.
    if (save_options_kind(f) != 0) with_options.insert(f);
  }
  EXPECT_EQ(with_options, (std::set<ImageFormat>{ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Bmp,
                                                 ImageFormat::Gif, ImageFormat::Tga, ImageFormat::Dds,
                                                 ImageFormat::Ktx2, ImageFormat::Ico, ImageFormat::Netpbm}));
  EXPECT_EQ(dds_format_label(DdsFormat::Bc5), "BC5 (Two Channel / Normal Map)");
  EXPECT_EQ(pnm_kind_label(PnmKind::Pbm), "PBM (black & white)");
  EXPECT_FALSE(ktx2_format_has_srgb(Ktx2Format::R8G8));
  EXPECT_TRUE(ktx2_format_has_srgb(Ktx2Format::Bc1));
}

TEST(SaveLosses, DependOnTheFormat) {
  const std::uint32_t w = 4, h = 3;
  // The position of a layer in this list is the index that the expected losses refer to.
  const kyr_doc::Document doc = kyr_doc::document_from_layers(w, h, [&] {
    std::vector<kyr_doc::Layer> layers;
    layers.push_back(raster_layer(w, h));                             // 0: nothing lost
    layers.push_back(with_mask(raster_layer(w, h), w, h));            // 1: raster with mask
    layers.push_back(with_mask(text_layer(w, h, "T", false), w, h));  // 2: text with mask
    layers.push_back(vector_layer(w, h, "V"));                        // 3: vector
    return layers;
  }());
  EXPECT_TRUE(save_losses(doc, ImageFormat::Native).empty());
  // A layer may be reported more than once: the text layer loses its source and its mask, in that
  // order. The masked raster layer loses only the mask.
  EXPECT_EQ(save_losses(doc, ImageFormat::OpenRaster),
            (std::vector<SaveLoss>{{1, LayerKind::Raster, SavePart::Mask},
                                   {2, LayerKind::Text, SavePart::Source},
                                   {2, LayerKind::Text, SavePart::Mask},
                                   {3, LayerKind::Vector, SavePart::Source}}));
  // Here a layer is reported once as a whole, and its mask or source is not listed separately. The
  // plain raster layer at index 0 is absent from both lists.
  const std::vector<SaveLoss> flat{{1, LayerKind::Raster, SavePart::Layer},
                                   {2, LayerKind::Text, SavePart::Layer},
                                   {3, LayerKind::Vector, SavePart::Layer}};
  EXPECT_EQ(save_losses(doc, ImageFormat::Png), flat);
  EXPECT_EQ(save_losses(doc, ImageFormat::Pdn), flat);
}

}  // namespace
}  // namespace kyr_io
