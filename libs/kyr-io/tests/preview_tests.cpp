/*
 * Checks that open_preview_picture gives a small picture that can stand for the file opened in
 * full. The tests write or find a file, ask for a preview for a 256 × 192 box and compare it with
 * the whole picture or with the preview stored in the file. Where both must hold the same pixels,
 * the largest channel difference has to be 0. Where the two were scaled by different routes,
 * card_of first brings both to card size and difference then measures how far apart they are.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "io_test_support.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/stored_preview.hpp"
#include "layered_test_support.hpp"

namespace kyr_io {
namespace {

using test::ScratchDir;

kyr_core::Surface flat_of(const std::filesystem::path& path) {
  auto loaded = open_image_file(path);
  EXPECT_TRUE(loaded) << loaded.error().message();
  return kyr_doc::flatten_whole(loaded->document);
}

// The picture at the size of a width × height image fitted within 256 × 192,
// as the start screen's cards are.
kyr_core::Surface card_of(const kyr_core::Surface& picture, std::uint32_t width, std::uint32_t height) {
  // The tighter side sets the scale, and the 1.0 keeps small pictures from being enlarged: 1000 ×
  // 100 gives min(0.256, 1.92, 1) = 0.256, so a card of 256 × 26.
  const double s = std::min({256.0 / width, 192.0 / height, 1.0});
  // A very long, thin picture would round its short side to 0; it keeps at least one pixel.
  const auto w = static_cast<std::uint32_t>(std::max(std::round(s * width), 1.0));
  const auto h = static_cast<std::uint32_t>(std::max(std::round(s * height), 1.0));
  return kyr_core::resize_surface(picture, w, h, kyr_core::ResizeMethod::BestQuality);
}
// Fits the picture by its own size. For a reduced JPEG decode the tests pass the file's full size
// instead, so that rounding in the decode cannot change the card's size.
kyr_core::Surface card_of(const kyr_core::Surface& picture) {
  return card_of(picture, picture.width(), picture.height());
}

// Smooth ramps, cells of a few card pixels and a disc: what a photo has,
// without detail at the decoder's block size that a shift of a fraction of a
// card pixel would turn over.
kyr_core::Surface photo_like(std::uint32_t width, std::uint32_t height) {
  kyr_core::Surface s(width, height);
  const double cx = width * 0.6, cy = height * 0.4, radius = std::min(width, height) * 0.3;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Runs from 0 in the first column to 255 in the last; the max keeps a picture one pixel wide
      // from dividing by zero.
      const auto r = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
      const auto g = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
      // The longer side is split into 16 for both axes, so the cells are square: 128 pixels at
      // 2048 × 1536, which is 16 on the card. The floor of 16 keeps a cell from being narrower
      // than a pixel.
      const std::uint32_t side = std::max({width, height, 16u});
      const bool cell = (x * 16 / side + y * 16 / side) % 2;
      const bool disc = std::hypot(x - cx, y - cy) < radius;
      const auto b = static_cast<std::uint8_t>(disc ? 250 : cell ? 160 : 60);
      s.row_mut(y)[x] = {b, g, r, 255};
    }
  }
  return s;
}

// The mean gap is in channel levels, 0 to 255, while the share is a fraction from 0 to 1.
struct Difference {
  double mean = 0;
  // The share of channel values further apart than 24.
  double far = 0;
};
Difference difference(const kyr_core::Surface& a, const kyr_core::Surface& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  Difference d;
  // The size checks above do not stop the function, so this return keeps the loop from indexing
  // past the shorter picture. It gives the worst possible values, which fail any threshold the
  // callers set as well.
  if (a.pixels().size() != b.pixels().size()) return {255, 1};
  for (std::size_t i = 0; i < a.pixels().size(); ++i) {
    const auto p = a.pixels()[i], q = b.pixels()[i];
    for (const int gap : {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)}) {
      d.mean += gap;
      d.far += gap > 24 ? 1 : 0;
    }
  }
  // Each pixel added four gaps, one for each channel, alpha included.
  d.mean /= 4.0 * static_cast<double>(a.pixels().size());
  d.far /= 4.0 * static_cast<double>(a.pixels().size());
  return d;
}

TEST(PreviewPicture, JpegIsDecodedNoLargerThanTheCardNeedsAndLooksTheSame) {
  struct Case {
    std::uint32_t width, height;
    // The reduced decode's size: at least the fitted card's, less than the whole.
    std::uint32_t decoded_width, decoded_height;
  };
  // The expected decode is the smallest of 1/8, 1/4, 1/2 and whole that still covers the card. For
  // 100 × 1000 the card is 19 × 192: 1/8 would be only 125 high, 1/4 gives 250.
  const Case cases[] = {
      {2048, 1536, 256, 192},  // 1/8 gives the card exactly
      {2049, 1537, 256, 192},  // the partial last blocks left out
      {1000, 100, 500, 50},    // the width decides: 1/4 would give 250 < 256
      {100, 1000, 25, 250},    // the height decides
      {300, 200, 300, 200},    // 1/2 would give 150 < 256: whole
      {120, 90, 120, 90},      // smaller than the card: whole
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const auto path = dir / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg");
    ASSERT_TRUE(save_image_file(single_image_document(photo_like(c.width, c.height)), path,
                                ImageFormat::Jpeg, SaveOptions(SaveOptions::Jpeg{90})));
    const auto preview = open_preview_picture(path, 256, 192);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(preview->picture.width(), c.decoded_width);
    EXPECT_EQ(preview->picture.height(), c.decoded_height);
    // These fields carry the size of the file's picture, not that of the reduced decode, so a
    // caller can still work out the card from them.
    EXPECT_EQ(preview->width, c.width);
    EXPECT_EQ(preview->height, c.height);
    const kyr_core::Surface whole = flat_of(path);
    // With no reduction there is nothing to excuse a difference, so the pixels must match the full
    // open exactly.
    if (c.decoded_width == c.width) {
      EXPECT_EQ(test::max_channel_difference(preview->picture, whole), 0);
      continue;
    }
    const kyr_core::Surface card = card_of(preview->picture, c.width, c.height), old_card = card_of(whole);
    // Sharp edges moved by a fraction of a card pixel differ much; the rest
    // differs only by the filters.
    const Difference d = difference(card, old_card);
    EXPECT_LT(d.mean, 1.5);
    EXPECT_LT(d.far, 0.01);
  }
}

// Progressive and CMYK files must take the reduced decode as well; a fall back to the whole
// picture would show as 2000 × 1500. PNG is lossless, so the source adds no loss of its own before
// convert encodes it.
TEST(PreviewPicture, JpegsMadeByImageMagickAreReducedToo) {
  KYR_REQUIRE_TOOL("convert");
  ScratchDir dir;
  const std::filesystem::path source = dir / "source.png";
  ASSERT_TRUE(save_image_file(single_image_document(photo_like(2000, 1500)), source, ImageFormat::Png, {}));
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"progressive_420.jpg", {"-interlace", "JPEG", "-sampling-factor", "4:2:0", "-quality", "85"}},
      {"cmyk.jpg", {"-colorspace", "CMYK", "-quality", "92"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{source.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir / c.name).string());
    ASSERT_TRUE(test::run_ok("convert", args));
    const auto preview = open_preview_picture(dir / c.name, 256, 192);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(preview->picture.width(), 500u);  // 1/4: 1/8 would give 250 < 256
    EXPECT_EQ(preview->picture.height(), 375u);
    const kyr_core::Surface card = card_of(preview->picture, 2000, 1500), old_card = card_of(flat_of(dir / c.name));
    EXPECT_LT(difference(card, old_card).mean, 1.5);
  }
}

// The content decides, not the extension: a PNG under a .jpg name gives the same pixels as the
// full open.
TEST(PreviewPicture, JpegNamedFileOfOtherContentOpensAsTheOpenTakesIt) {
  ScratchDir dir;
  const auto path = dir / "really_a.png.jpg";
  ASSERT_TRUE(save_image_file(single_image_document(test::source_pixels(64, 48, true)), path, ImageFormat::Png, {}));
  const auto preview = open_preview_picture(path, 256, 192);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(test::max_channel_difference(preview->picture, flat_of(path)), 0);

  // Failure comes back as an empty result: for a file that stops after six bytes, and for two
  // names never written to this folder, with a JPEG extension and without.
  test::write_file(dir / "cut.jpg", {0xff, 0xd8, 0xff, 0xe0, 0, 0x10});
  EXPECT_FALSE(open_preview_picture(dir / "cut.jpg", 256, 192));
  EXPECT_FALSE(open_preview_picture(dir / "missing.jpg", 256, 192));
  EXPECT_FALSE(open_preview_picture(dir / "notes.txt", 256, 192));
}

TEST(PreviewPicture, LayeredFilesGiveTheirStoredPreviewAndWithoutOneTheirWholePicture) {
  ScratchDir dir;
  const kyr_doc::Document document = test::rich_document(600, 400);
  const auto native = dir / "doc.brv";
  ASSERT_TRUE(save_image_file(document, native, ImageFormat::Native, {}));
  const auto file = kyr_core::RegularFile::open(native);
  ASSERT_TRUE(file);
  // Reads the stored preview directly, as the reference for what open_preview_picture must return
  // below.
  const auto stored = read_stored_preview(*file, native, 256);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->width(), 256u);
  const auto preview = open_preview_picture(native, 256, 192);
  ASSERT_TRUE(preview) << preview.error().message();
  // Here the reported width is the stored preview's 256, not the document's 600, unlike for a
  // JPEG.
  EXPECT_EQ(preview->width, stored->width());
  EXPECT_EQ(test::max_channel_difference(preview->picture, *stored), 0);

  // A file that keeps no preview is opened whole, as before.
  const auto bare = dir / "bare.brv";
  // Saves the same file again without its thumbnail entry, so the layers are the only source left
  // and the size comes back as the document's own 600.
  test::write_file(bare, test::replace_entry(test::read_file(native), "thumbnail.png", std::nullopt));
  const auto whole = open_preview_picture(bare, 256, 192);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->width, 600u);
  EXPECT_EQ(test::max_channel_difference(whole->picture, kyr_doc::flatten_whole(document)), 0);

  const auto ora = dir / "doc.ora";
  ASSERT_TRUE(save_image_file(document, ora, ImageFormat::OpenRaster, {}));
  const auto ora_preview = open_preview_picture(ora, 256, 192);
  ASSERT_TRUE(ora_preview) << ora_preview.error().message();
  // A width of 256 is enough to tell the stored preview from the 600 pixel whole.
  EXPECT_EQ(ora_preview->picture.width(), 256u);
}

TEST(PreviewPicture, OpenRasterFromAnotherWriterGivesItsThumbnail) {
  KYR_REQUIRE_FIXTURES(fixtures);
  const auto path = fixtures / "ora" / "layered_image.ora";
  const auto file = kyr_core::RegularFile::open(path);
  ASSERT_TRUE(file);
  const auto stored = read_stored_preview(*file, path, 2048);
  ASSERT_TRUE(stored) << stored.error().message();
  const auto preview = open_preview_picture(path, 256, 192);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(test::max_channel_difference(preview->picture, *stored), 0);
  // Its thumbnail shows what its layers do, at its own scale.
  const kyr_core::Surface card = card_of(preview->picture), old_card = card_of(flat_of(path));
  // Each side is fitted by its own size, so this also needs the thumbnail to keep the picture's
  // proportions: difference expects two cards of equal size.
  EXPECT_LT(difference(card, old_card).mean, 1.5);
}

}  // namespace
}  // namespace kyr_io
