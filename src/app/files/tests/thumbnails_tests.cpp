/*
 * Checks the cards of recent files from their size to the background job that makes them, then the
 * linked file helpers and the target of a quick save. A refresh only starts the work on another
 * thread, so the tests wait for the cache to settle before they look at a slot's picture. Tests
 * that touch the disk use a folder with the process number in its name, so that runs side by side
 * do not meet, and remove it at the end.
 */
#include "app/files/thumbnails.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/shell/save_flow.hpp"
#include "app/state.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;

TEST(Thumbnails, SizeFitsIn256By192WithoutEnlarging) {
  EXPECT_EQ(thumbnail_size(1000, 100), (std::pair<std::uint32_t, std::uint32_t>{256, 26}));
  EXPECT_EQ(thumbnail_size(100, 1000), (std::pair<std::uint32_t, std::uint32_t>{19, 192}));
  EXPECT_EQ(thumbnail_size(50, 40), (std::pair<std::uint32_t, std::uint32_t>{50, 40}));
  // A side of zero is counted as one pixel, so there is neither a division by zero nor an empty
  // card.
  EXPECT_EQ(thumbnail_size(0, 0), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

TEST(Thumbnails, OneJobServesTheRecentFilesAndAMissingFileFails) {
  const fs::path folder = fs::temp_directory_path() / ("brelva_thumbs_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path wide = folder / "wide.png";
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(1000, 100), wide, kyr_io::ImageFormat::Png, {}));
  const std::vector<fs::path> recent{wide, folder / "gone.png"};

  RecentThumbnails cache;
  cache.refresh(recent, nullptr);
  // The first refresh has already put a pending slot in for both paths, so the second finds
  // nothing missing and starts no job. The count is of jobs, not of files.
  cache.refresh(recent, nullptr);
  EXPECT_EQ(cache.jobs_started(), 1u);
  ASSERT_TRUE(testing::recent_thumbnails_settled(cache, recent));
  // The doubled slash finds the same slot, because the keys are hashed and compared by path
  // components, not by their text.
  const auto* ready = std::get_if<ThumbnailSlot::Ready>(&cache.find(fs::path(folder.string() + "//wide.png"))->state);
  // On failure the printed index tells the state: 0 is pending, 1 ready and 2 failed.
  ASSERT_NE(ready, nullptr) << cache.find(wide)->state.index();
  EXPECT_EQ(ready->width, 256u);
  EXPECT_EQ(ready->height, 26u);
  EXPECT_EQ(ready->rgba.size(), 256u * 26u * 4u);
  EXPECT_TRUE(std::holds_alternative<ThumbnailSlot::Failed>(cache.find(recent[1])->state));

  // Left the list: pruned; forgotten: made again by the next refresh.
  cache.refresh(std::span(recent).first(1), nullptr);
  EXPECT_EQ(cache.find(recent[1]), nullptr);
  cache.forget(wide);
  cache.refresh(std::span(recent).first(1), nullptr);
  // Pruning alone left nothing to make, so the count stayed at 1; only the refresh after forget
  // found a path without a slot.
  EXPECT_EQ(cache.jobs_started(), 2u);
  fs::remove_all(folder);
}

// A picture in the card's pixels, straight-alpha RGBA bytes.
kyr_core::Surface card_surface(const ThumbnailSlot::Ready& ready) {
  return kyr_io::surface_from_rgba8(ready.rgba, ready.width, ready.height);
}

TEST(Thumbnails, ALayeredFilesCardIsItsStoredPreviewScaledAndLooksAsTheWholeDocument) {
  const fs::path folder = fs::temp_directory_path() / ("brelva_thumbs_brv_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // A square canvas: its 256 × 256 stored preview is scaled again to the card's 192 × 192.
  constexpr std::uint32_t side = 900;
  kyr_doc::Document document(side, side);
  kyr_core::Surface ramp(side, side), disc(side, side);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      // Multiplied before dividing, since x / side would be 0 throughout in whole numbers; x * 255
      // / side runs from 0 to 254 over the 900 columns.
      ramp.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 255 / side), static_cast<std::uint8_t>(y * 255 / side), 90,
                            255};
      const bool inside = (x - 500.0) * (x - 500.0) + (y - 400.0) * (y - 400.0) < 250.0 * 250.0;
      // The disc is partly see-through, so the flattened picture depends on both layers inside it
      // and on the ramp alone outside.
      disc.row_mut(y)[x] = inside ? kyr_core::ColorBgra{30, 200, 240, 160} : kyr_core::ColorBgra{0, 0, 0, 0};
    }
  }
  // A new document already has one layer; the ramp replaces its pixels and the disc goes on top.
  document.layers[0].replace_pixels(std::move(ramp));
  kyr_doc::Layer top;
  top.content = kyr_doc::Layer::Raster{std::move(disc)};
  document.layers.push_back(std::move(top));
  const fs::path whole = folder / "whole.brv";
  ASSERT_TRUE(kyr_io::save_image_file(document, whole, kyr_io::ImageFormat::Native, {}));
  // The same file with its first layer's bytes damaged: only a reader of the
  // whole document notices.
  const fs::path damaged = folder / "damaged.brv";
  {
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::size_t at = bytes.find("layers/0.zst");
    ASSERT_NE(at, std::string::npos);
    // The first 64 bytes from the name on stay as they are, so the entry can still be found.
    // Inverting a byte always changes it, so all of the next 1000 are wrong.
    for (std::size_t i = at + 64; i < at + 1064; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    std::ofstream(damaged, std::ios::binary) << bytes;
  }
  // Shows that the damage reaches the layers; without this, equal cards below would prove nothing
  // about where they came from.
  ASSERT_FALSE(kyr_io::open_image_file(damaged));

  const std::vector<fs::path> recent{whole, damaged};
  RecentThumbnails cache;
  cache.refresh(recent, nullptr);
  ASSERT_TRUE(testing::recent_thumbnails_settled(cache, recent));
  const auto* card = std::get_if<ThumbnailSlot::Ready>(&cache.find(whole)->state);
  const auto* damaged_card = std::get_if<ThumbnailSlot::Ready>(&cache.find(damaged)->state);
  ASSERT_NE(card, nullptr);
  ASSERT_NE(damaged_card, nullptr) << "the card of a file came from its layers, not its stored preview";
  EXPECT_EQ(damaged_card->rgba, card->rgba);

  // As the card was made before: from the whole document.
  const kyr_core::Surface old_card =
      kyr_core::resize_surface(kyr_doc::flatten_whole(document), 192, 192, kyr_core::ResizeMethod::BestQuality);
  // Both surfaces must have the same size before they are compared by index below.
  ASSERT_EQ(card->width, 192u);
  ASSERT_EQ(card->height, 192u);
  const kyr_core::Surface new_card = card_surface(*card);
  // Scaled twice, it differs from the card made once by a fraction of a level on average.
  double total = 0;
  for (std::size_t i = 0; i < new_card.pixels().size(); ++i) {
    const auto p = new_card.pixels()[i], q = old_card.pixels()[i];
    // The channels are widened to int before the subtraction, so a negative difference reaches
    // std::abs without wrapping.
    total += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) + std::abs(p.a - q.a);
  }
  // Four channels a pixel, hence the 4.0: the limit is half a level for an average channel, not
  // for a single pixel.
  EXPECT_LT(total / (4.0 * static_cast<double>(new_card.pixels().size())), 0.5);
  fs::remove_all(folder);
}

TEST(LinkedFiles, TimesAndText) {
  const fs::path folder = fs::temp_directory_path() / ("brelva_linked_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  EXPECT_FALSE(linked_file_mtime(folder, "effect.toml"));
  // The unnamed stream closes at the end of the statement, so the text is on disk before the next
  // line looks for the file.
  std::ofstream(folder / "effect.toml") << "name = \"x\"\n";
  EXPECT_TRUE(linked_file_mtime(folder, "effect.toml"));
  EXPECT_EQ(read_text_file(folder, "effect.toml").value(), "name = \"x\"\n");
  // The byte FF never occurs in UTF-8, so the file can be read but is refused as text.
  std::ofstream(folder / "bad.wgsl", std::ios::binary) << "\xff\xfe";
  EXPECT_EQ(read_text_file(folder, "bad.wgsl").error(),
            (folder / "bad.wgsl").string() + ": stream did not contain valid UTF-8");
  EXPECT_FALSE(read_text_file(folder, "missing.wgsl").has_value());
  fs::remove_all(folder);
}

TEST(QuickSaveTarget, WritesBackToTheFileItsFormatAllows) {
  AppState state = default_editor_state();
  EXPECT_FALSE(quick_save_target(state));
  DocumentWindow& window = state.add_untitled_document(4, 4);
  EXPECT_FALSE(quick_save_target(state)) << "an untitled image has no target";
  // The capital extension still means JPEG, and with no format chosen in an earlier save the
  // quality is 95.
  window.file_path = "/tmp/photo.JPG";
  auto target = quick_save_target(state);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->format, kyr_io::ImageFormat::Jpeg);
  EXPECT_EQ(target->options, kyr_io::SaveOptions(kyr_io::SaveOptions::Jpeg{95}));
  // Options remembered in the window take the place of the default ones.
  window.save_format = std::pair{kyr_io::ImageFormat::Jpeg, kyr_io::SaveOptions(kyr_io::SaveOptions::Jpeg{70})};
  EXPECT_EQ(quick_save_target(state)->options, kyr_io::SaveOptions(kyr_io::SaveOptions::Jpeg{70}));
  window.file_path = "/tmp/picture.pdn";
  // The window still remembers JPEG here, yet that does not make the .pdn path a target.
  EXPECT_FALSE(quick_save_target(state)) << "Paint.NET files cannot be written";
}

}  // namespace
}  // namespace brelva
