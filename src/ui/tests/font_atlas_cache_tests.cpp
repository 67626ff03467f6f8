#include "ui/font_atlas_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kyr_core/regular_file.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {
namespace {

namespace fs = std::filesystem;

struct FontAtlasCache : ::testing::Test {
  void SetUp() override {
    folder = fs::temp_directory_path() / ("brelva-font-atlas-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    file = folder / "brelva" / "font-atlas";
    // As at a start: what other tests' texts asked for is not this start's.
    forget_asked_glyphs();
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder, file;
};

// Everything a frame reads of an atlas: its texture and derived coordinates,
// and each font's glyphs, lookup tables and metrics.
void expect_same_atlas(const ImFontAtlas& a, const ImFontAtlas& b) {
  ASSERT_TRUE(a.IsBuilt());
  ASSERT_TRUE(b.IsBuilt());
  ASSERT_EQ(a.TexWidth, b.TexWidth);
  ASSERT_EQ(a.TexHeight, b.TexHeight);
  EXPECT_EQ(std::memcmp(a.TexPixelsAlpha8, b.TexPixelsAlpha8, static_cast<std::size_t>(a.TexWidth) * a.TexHeight), 0);
  EXPECT_EQ(a.TexPixelsRGBA32, nullptr);
  EXPECT_EQ(b.TexPixelsRGBA32, nullptr);
  EXPECT_EQ(a.TexUvScale.x, b.TexUvScale.x);
  EXPECT_EQ(a.TexUvScale.y, b.TexUvScale.y);
  EXPECT_EQ(a.TexUvWhitePixel.x, b.TexUvWhitePixel.x);
  EXPECT_EQ(a.TexUvWhitePixel.y, b.TexUvWhitePixel.y);
  EXPECT_EQ(std::memcmp(a.TexUvLines, b.TexUvLines, sizeof a.TexUvLines), 0);
  ASSERT_EQ(a.CustomRects.Size, b.CustomRects.Size);
  for (int i = 0; i < a.CustomRects.Size; ++i) {
    EXPECT_EQ(a.CustomRects[i].X, b.CustomRects[i].X);
    EXPECT_EQ(a.CustomRects[i].Y, b.CustomRects[i].Y);
  }
  ASSERT_EQ(a.Fonts.Size, b.Fonts.Size);
  for (int i = 0; i < a.Fonts.Size; ++i) {
    SCOPED_TRACE(i);
    const ImFont& x = *a.Fonts[i];
    const ImFont& y = *b.Fonts[i];
    EXPECT_EQ(x.FontSize, y.FontSize);
    EXPECT_EQ(x.Ascent, y.Ascent);
    EXPECT_EQ(x.Descent, y.Descent);
    EXPECT_EQ(x.MetricsTotalSurface, y.MetricsTotalSurface);
    EXPECT_EQ(x.ConfigDataCount, y.ConfigDataCount);
    EXPECT_EQ(x.FallbackChar, y.FallbackChar);
    EXPECT_EQ(x.EllipsisChar, y.EllipsisChar);
    EXPECT_EQ(x.DotChar, y.DotChar);
    EXPECT_EQ(x.FallbackAdvanceX, y.FallbackAdvanceX);
    EXPECT_FALSE(y.DirtyLookupTables);
    EXPECT_EQ(y.ContainerAtlas, &b);
    ASSERT_NE(y.FallbackGlyph, nullptr);
    EXPECT_EQ(x.FallbackGlyph->Codepoint, y.FallbackGlyph->Codepoint);
    ASSERT_EQ(x.Glyphs.Size, y.Glyphs.Size);
    EXPECT_EQ(std::memcmp(x.Glyphs.Data, y.Glyphs.Data, sizeof(ImFontGlyph) * static_cast<std::size_t>(x.Glyphs.Size)),
              0);
    ASSERT_EQ(x.IndexLookup.Size, y.IndexLookup.Size);
    EXPECT_EQ(std::memcmp(x.IndexLookup.Data, y.IndexLookup.Data, sizeof(ImWchar) * x.IndexLookup.Size), 0);
    ASSERT_EQ(x.IndexAdvanceX.Size, y.IndexAdvanceX.Size);
    EXPECT_EQ(std::memcmp(x.IndexAdvanceX.Data, y.IndexAdvanceX.Data, sizeof(float) * x.IndexAdvanceX.Size), 0);
    EXPECT_EQ(std::memcmp(x.Used4kPagesMap, y.Used4kPagesMap, sizeof x.Used4kPagesMap), 0);
  }
}

// A first start draws from the first screen's atlas and makes the whole one
// afterwards, which it takes in and keeps; the next start reads that back:
// each the same texture, glyphs and tables as rasterised, so the same frames.
TEST_F(FontAtlasCache, AFirstStartKeepsTheWholeAtlasAndTheNextReadsItBack) {
  ASSERT_FALSE(font_atlas_maker_key().empty()) << "the test program carries no build identifier";
  const FontAtlasPtr rasterised = build_interface_fonts();
  std::optional<WholeFonts> whole;
  const FontAtlasPtr first = build_start_fonts(file, whole);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(fs::exists(file)) << "nothing is written before the whole atlas is made";
  const std::vector<std::uint8_t> encoded = rasterise_whole_fonts(*whole);
  ASSERT_TRUE(fs::is_regular_file(file));
  take_whole_fonts(*first, *whole, encoded);
  expect_same_atlas(*rasterised, *first);
  const auto written = fs::last_write_time(file);

  std::optional<WholeFonts> again;
  const FontAtlasPtr read_back = build_start_fonts(file, again);
  EXPECT_FALSE(again) << "read back, nothing left to make";
  expect_same_atlas(*rasterised, *read_back);
  EXPECT_EQ(fs::last_write_time(file), written) << "read back, not written again";
}

// A file that is not this program's atlas is never read as one: the start
// draws from the first screen's atlas, and a damaged or foreign file is
// written anew once the whole atlas is made.
TEST_F(FontAtlasCache, AForeignOrDamagedFileIsRasterisedPastAndReplaced) {
  const FontAtlasPtr rasterised = build_interface_fonts();
  std::optional<WholeFonts> whole;
  build_start_fonts(file, whole);
  ASSERT_TRUE(whole);
  const std::vector<std::uint8_t> encoded = rasterise_whole_fonts(*whole);
  const auto good = kyr_core::read_regular_file(file, 64u << 20);
  ASSERT_TRUE(good);
  const auto rewrite = [&](const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  std::vector<std::uint8_t> flipped = *good;
  flipped[flipped.size() / 2] ^= 0x40;
  std::vector<std::uint8_t> other_key = *good;
  other_key[12] ^= 0x01;  // the first byte of the key
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {good->begin(), good->begin() + static_cast<std::ptrdiff_t>(good->size() / 2)},
      flipped,
      other_key,
      std::vector<std::uint8_t>(4096, 0xFF),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    rewrite(cases[i]);
    std::optional<WholeFonts> again;
    const FontAtlasPtr built = build_start_fonts(file, again);
    ASSERT_TRUE(again) << "not read back";
    take_whole_fonts(*built, *again, rasterise_whole_fonts(*again));
    expect_same_atlas(*rasterised, *built);
    EXPECT_EQ(kyr_core::read_regular_file(file, 64u << 20), good) << "written anew";
  }
  // Another key than the running program's: the file is not read.
  ImFontAtlas atlas;
  atlas.AddFontDefault();
  std::vector<std::uint8_t> key = font_atlas_maker_key();
  key.back() ^= 0x01;
  EXPECT_FALSE(restore_font_atlas(atlas, file, key));
  EXPECT_FALSE(atlas.IsBuilt());
  // Other fonts than those it was written for.
  EXPECT_FALSE(restore_font_atlas(atlas, file, font_atlas_maker_key()));
  EXPECT_FALSE(restore_font_atlas(atlas, encoded, font_atlas_maker_key()));
}

// Only a regular file is read: a named pipe in its place neither holds the
// start up nor is taken for an atlas, and one that cannot be written keeps
// nothing but fails no start: its whole atlas is still taken in.
TEST_F(FontAtlasCache, ANamedPipeOrAnUnwritablePlaceIsNoAtlas) {
  const FontAtlasPtr rasterised = build_interface_fonts();
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  std::optional<WholeFonts> whole;
  build_start_fonts(file, whole);
  EXPECT_TRUE(whole) << "not read back";

  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "brelva") << "a file where the folder would be";
  const FontAtlasPtr unkept = build_start_fonts(file, whole);
  ASSERT_TRUE(whole);
  take_whole_fonts(*unkept, *whole, rasterise_whole_fonts(*whole));
  expect_same_atlas(*rasterised, *unkept);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace brelva::ui
