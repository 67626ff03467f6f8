/*
 * Checks that the memory report adds up pictures, undo history and tile textures over all open
 * windows. The test builds two small documents, gives the first one history entry and three
 * textures of known size, then compares the gathered figures and the text line made from them.
 */
#include "app/memory_report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/documents/document_window.hpp"
#include "kyr_core/surface.hpp"

namespace brelva {
namespace {

// Has a size but no graphics texture behind it, so the test needs no graphics device.
class SizedTexture final : public TileTexture {
 public:
  SizedTexture(std::uint32_t w, std::uint32_t h) : TileTexture(w, h) {}
  std::uintptr_t handle() const override { return 1; }
};

TEST(MemoryReport, CountsEveryWindowsPicturesHistoryAndTextures) {
  std::vector<DocumentWindow> windows;
  windows.emplace_back("a", kyr_doc::Document(300, 20));
  windows.emplace_back("b", kyr_doc::Document(10, 10));
  // Taken only after both windows are in the vector, since growing it could move them and leave
  // this reference dangling.
  DocumentWindow& first = windows.front();
  ASSERT_TRUE(first.apply_effect_result("Invert Colors", kyr_core::RectI{0, 0, 300, 20}, kyr_core::Surface(300, 20)));
  first.tiles.textures.emplace(TileCell{0, 0, 0}, std::make_unique<SizedTexture>(256, 20));
  first.tiles.textures.emplace(TileCell{1, 0, 0}, std::make_unique<SizedTexture>(44, 20));
  // Taken away by a clear but not yet let go: still memory.
  first.tiles.retired.push_back(std::make_unique<SizedTexture>(10, 10));

  const MemoryFigures figures = gather_memory_figures(windows);
  EXPECT_EQ(figures.windows, 2u);
  EXPECT_EQ(figures.picture_bytes, (300u * 20 + 10 * 10) * 4);
  EXPECT_EQ(figures.history_records, 1u);
  // The effect's entry keeps the two tiles it changed.
  EXPECT_EQ(figures.history_blobs, 2u);
  EXPECT_GT(figures.history_in_memory, 0u);
  EXPECT_GE(figures.history_held, figures.history_in_memory);
  EXPECT_EQ(figures.history_spilled, 0u);
  EXPECT_EQ(figures.tile_textures, 3u);
  // The 256 and 44 point wide tiles make up the 300 × 20 picture, and the retired one adds 10 ×
  // 10: 6100 pixels of 4 bytes, 24400 in all.
  EXPECT_EQ(figures.tile_texture_bytes, (300u * 20 + 10 * 10) * 4);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator takes the heap over: malloc's arenas stay empty.
  EXPECT_GT(figures.malloc_arena, 0u);
#endif
  EXPECT_GT(figures.resident, 0u);

  const std::string line = memory_report_line(figures);
  EXPECT_NE(line.find("history 1 records, 2 blobs"), std::string::npos) << line;
  EXPECT_NE(line.find("tile textures 3"), std::string::npos) << line;
}

}  // namespace
}  // namespace brelva
