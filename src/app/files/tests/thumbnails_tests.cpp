#include "app/files/thumbnails.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/files/save_flow.hpp"
#include "app/state.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_io/save.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;

TEST(Thumbnails, SizeFitsIn256By192WithoutEnlarging) {
  EXPECT_EQ(thumbnail_size(1000, 100), (std::pair<std::uint32_t, std::uint32_t>{256, 26}));
  EXPECT_EQ(thumbnail_size(100, 1000), (std::pair<std::uint32_t, std::uint32_t>{19, 192}));
  EXPECT_EQ(thumbnail_size(50, 40), (std::pair<std::uint32_t, std::uint32_t>{50, 40}));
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
  cache.refresh(recent, nullptr);
  EXPECT_EQ(cache.jobs_started(), 1u);
  ASSERT_TRUE(testing::recent_thumbnails_settled(cache, recent));
  const auto* ready = std::get_if<ThumbnailSlot::Ready>(&cache.find(fs::path(folder.string() + "//wide.png"))->state);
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
  EXPECT_EQ(cache.jobs_started(), 2u);
  fs::remove_all(folder);
}

TEST(LinkedFiles, TimesAndText) {
  const fs::path folder = fs::temp_directory_path() / ("brelva_linked_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  EXPECT_FALSE(linked_file_mtime(folder, "effect.toml"));
  std::ofstream(folder / "effect.toml") << "name = \"x\"\n";
  EXPECT_TRUE(linked_file_mtime(folder, "effect.toml"));
  EXPECT_EQ(read_text_file(folder, "effect.toml").value(), "name = \"x\"\n");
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
  window.file_path = "/tmp/photo.JPG";
  auto target = quick_save_target(state);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->format, kyr_io::ImageFormat::Jpeg);
  EXPECT_EQ(target->options, kyr_io::SaveOptions(kyr_io::SaveOptions::Jpeg{95}));
  window.save_format = std::pair{kyr_io::ImageFormat::Jpeg, kyr_io::SaveOptions(kyr_io::SaveOptions::Jpeg{70})};
  EXPECT_EQ(quick_save_target(state)->options, kyr_io::SaveOptions(kyr_io::SaveOptions::Jpeg{70}));
  window.file_path = "/tmp/picture.pdn";
  EXPECT_FALSE(quick_save_target(state)) << "Paint.NET files cannot be written";
}

}  // namespace
}  // namespace brelva
