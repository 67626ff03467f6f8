#include "ui/canvas/gl_textures.hpp"

// The OpenGL 1.x header first, then the later entry points it lacks.
#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>
// clang-format off
#include <GL/glext.h>
// clang-format on
#include <imgui.h>

#include "app/canvas/canvas_tile_pages.hpp"
#include "ui/canvas/page_pool.hpp"
#include "platform/frame_damage.hpp"
#include "platform/shared_context.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brelva::ui::canvas {

namespace {

// Headless frames run without glfwInit: GLFW then reports no context.
bool have_context() { return glfwGetCurrentContext() != nullptr; }

class GlTileTexture final : public TileTexture {
 public:
  GlTileTexture(GLuint id, std::uint32_t width, std::uint32_t height) : TileTexture(width, height), id_(id) {}
  ~GlTileTexture() override { glDeleteTextures(1, &id_); }
  std::uintptr_t handle() const override { return id_; }

 private:
  GLuint id_;
};

void write_pixels(GLuint id, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> rgba, bool whole, GLint level = 0) {
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (whole)
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba.data());
  else
    glTexSubImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                    static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // The frame that draws it redraws where it shows these texels, counted on the first level.
  GLint first_width = 0, first_height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &first_width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &first_height);
  platform::texture_written({id, x << level, y << level, width << level, height << level,
                             static_cast<std::uint32_t>(first_width), static_cast<std::uint32_t>(first_height)});
}

// A whole picture gets its smaller levels made here: glGenerateMipmap on a
// renderer that draws on the processor compiles its blit shaders the first
// time, which cost the start-up's brush preview a frame of 100 ms and more,
// and for the small pictures this maker holds the means cost far less. A
// part written into a picture still has the renderer remake the levels.
void upload(GLuint id, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
            std::span<const std::uint8_t> rgba, bool whole) {
  write_pixels(id, x, y, width, height, rgba, whole);
  if (!whole) {
    glGenerateMipmap(GL_TEXTURE_2D);
    return;
  }
  std::vector<std::uint8_t> level;
  std::span<const std::uint8_t> above = rgba;
  for (GLint n = 1; width > 1 || height > 1; ++n) {
    level = half_mip_level(above, width, height);
    width = std::max(width / 2, 1u);
    height = std::max(height / 2, 1u);
    write_pixels(id, 0, 0, width, height, level, true, n);
    above = level;
  }
}

GLuint new_texture() {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  // Zoomed in, pixels show as sharp squares; zoomed out they average.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return id;
}

// The canvas lays its tiles out in pages of `tile_page_tiles` × `tile_page_tiles`,
// each page one texture holding its part of the image in the image's own layout.
// The whole image then draws from a few textures rather than one per tile
// (each texture switch costs a CPU renderer more than the pixels it draws),
// and zoomed out, pixels average across tile borders as in one image. At the
// image's edges the texels just past it repeat it (`write_page_part`), so
// nothing outside it is ever sampled. Each level of tiles has pages of its
// own. A new page costs a CPU renderer about 50 ms at 4 × 4 tiles, more than
// a frame may take; at 2 × 2 about 12 ms.
// A page has one level: the canvas draws each zoom from the tile level
// nearest above it (`tile_level_for_scale`), so a texel never covers less
// than half a screen pixel, and plain bilinear sampling averages well enough
// there, and a page never has smaller levels to make or upload: on a CPU
// renderer remaking them after each dab cost painting frames of 70 ms.

// Immutable storage is allocated once, as it is drawn; a texture specified
// by glTexImage2D may be copied into storage of its own on its first draw.
// OpenGL 4.2 or ARB_texture_storage.
bool have_texture_storage() {
  static const bool have = [] {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major > 4 || (major == 4 && minor >= 2)) return true;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
      if (const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
          name && std::string_view(name) == "GL_ARB_texture_storage")
        return true;
    return false;
  }();
  return have;
}

GLuint new_page_texture(std::uint32_t width, std::uint32_t height) {
  const GLuint id = new_texture();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // No pixels: the places no tile was written to yet are not drawn, and a
  // tile written beside one repeats its edge into it (`write_page_part`).
  // Filling them first cost a large image tens of milliseconds a page.
  if (have_texture_storage())
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  else
    write_pixels(id, 0, 0, width, height, {}, true);
  return id;
}

// Enough for what a level of a large picture at fit holds (16 pages), which
// an undo of a resize lets go of and its redo takes again. The page maker's
// thread lets go of what is kept too long while the window idles; the frames
// take and give, so the pool is behind a lock.
constexpr std::size_t page_pool_bytes = std::size_t{16} << 20;
constexpr auto page_keep_time = std::chrono::seconds(30);

struct KeptPages {
  std::mutex mutex;
  PagePool pool{page_pool_bytes, page_keep_time};
};
KeptPages& kept_pages() {
  // Lives as long as the process: its textures go with the context.
  static auto* kept = new KeptPages;
  return *kept;
}
std::optional<std::uint32_t> take_kept_page(std::uint32_t width, std::uint32_t height) {
  const std::lock_guard lock(kept_pages().mutex);
  return kept_pages().pool.take(width, height);
}
bool holds_kept_page(std::uint32_t width, std::uint32_t height) {
  const std::lock_guard lock(kept_pages().mutex);
  return kept_pages().pool.holds(width, height);
}
// Deletes what the pool let go of in the calling thread's context.
void keep_page(PagePool::Page page) {
  std::vector<std::uint32_t> dropped;
  {
    const std::lock_guard lock(kept_pages().mutex);
    dropped = kept_pages().pool.give(page, PagePool::Clock::now());
  }
  if (!dropped.empty()) glDeleteTextures(static_cast<GLsizei>(dropped.size()), dropped.data());
}

// New pages are made on a thread of their own, in a context that shares the
// window's textures: a CPU renderer clears a new texture's memory as it makes
// it, and the system hands that memory over page by page, which took 4 ms a
// page on an idle machine and 10 to 30 ms on a busy one, in the frame that
// uploaded the page's first tile. The frames upload into pages made already.
// Its context is the one the interface's program was made on, where there is
// one: making a new one cost the first pages about 17 ms more.
class PageMaker {
 public:
  // Null where no shared context can be had, or it failed.
  static PageMaker* get() {
    static PageMaker* maker = []() -> PageMaker* {
      std::unique_ptr<platform::SharedContext> context = platform::take_shared_context();
      if (!context) return nullptr;
      // Lives as long as the process, as its thread does.
      auto* made = new PageMaker;
      std::thread([made, context = std::move(context)] { made->run(*context); }).detach();
      return made;
    }();
    return maker && !maker->failed_.load(std::memory_order_acquire) ? maker : nullptr;
  }
  void ask(std::uint32_t width, std::uint32_t height) {
    {
      const std::lock_guard lock(mutex_);
      asked_.emplace_back(width, height);
    }
    wake_.notify_one();
  }
  std::vector<PagePool::Page> take_made() {
    const std::lock_guard lock(mutex_);
    return std::exchange(made_, {});
  }

 private:
  void run(platform::SharedContext& context) {
    if (!context.make_current()) {
      failed_.store(true, std::memory_order_release);
      return;
    }
    for (;;) {
      std::optional<std::pair<std::uint32_t, std::uint32_t>> asked;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, kept_pages_due(), [&] { return !asked_.empty(); });
        if (!asked_.empty()) {
          asked = asked_.front();
          asked_.pop_front();
        }
      }
      if (!asked) {
        let_go_of_kept_pages();
        continue;
      }
      const std::pair<std::uint32_t, std::uint32_t> size = *asked;
      const GLuint id = new_page_texture(size.first, size.second);
      // Whole before the window's context draws from it.
      glFinish();
      {
        const std::lock_guard lock(mutex_);
        made_.push_back({id, size.first, size.second});
      }
      glfwPostEmptyEvent();
    }
  }

  // When the page kept longest goes; a page kept after this thread began
  // to wait goes at most a keeping time late.
  static PagePool::Clock::time_point kept_pages_due() {
    const std::lock_guard lock(kept_pages().mutex);
    return kept_pages().pool.next_expiry().value_or(PagePool::Clock::now() + page_keep_time);
  }
  static void let_go_of_kept_pages() {
    std::vector<std::uint32_t> dropped;
    {
      const std::lock_guard lock(kept_pages().mutex);
      dropped = kept_pages().pool.expire(PagePool::Clock::now());
    }
    if (dropped.empty()) return;
    glDeleteTextures(static_cast<GLsizei>(dropped.size()), dropped.data());
    glFlush();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::uint32_t, std::uint32_t>> asked_;
  std::vector<PagePool::Page> made_;
  std::atomic<bool> failed_{false};
};

struct TilePage {
  GLuint id = 0;
  std::uint32_t width = 0, height = 0;
  TilePageSlots slots;
  explicit TilePage(const TilePagePlace& place)
      : width(place.page_width),
        height(place.page_height),
        slots(TilePageSlots::covering(place.covered_width, place.covered_height)) {
    const std::optional<std::uint32_t> kept = take_kept_page(width, height);
    id = kept ? *kept : new_page_texture(width, height);
  }
  ~TilePage() { keep_page({id, width, height}); }
  TilePage(const TilePage&) = delete;
  TilePage& operator=(const TilePage&) = delete;
};

class GlPageTile final : public TileTexture {
 public:
  GlPageTile(std::shared_ptr<TilePage> page, std::uint32_t x, std::uint32_t y, std::uint32_t width,
             std::uint32_t height)
      : TileTexture(width, height), page(std::move(page)), x(x), y(y) {
    this->page->slots.filled[TilePageSlots::slot(x, y)] = true;
  }
  ~GlPageTile() override { page->slots.filled[TilePageSlots::slot(x, y)] = false; }
  std::uintptr_t handle() const override { return page->id; }
  Region region() const override {
    const auto w = static_cast<float>(page->width), h = static_cast<float>(page->height);
    return {static_cast<float>(x) / w, static_cast<float>(y) / h, static_cast<float>(x + width) / w,
            static_cast<float>(y + height) / h};
  }
  std::shared_ptr<TilePage> page;
  // The tile's corner in its page.
  std::uint32_t x, y;
};

class GlTileTextureMaker final : public TileTextureMaker {
 public:
  std::unique_ptr<TileTexture> create(std::string_view /*name*/, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> rgba) override {
    const GLuint id = new_texture();
    upload(id, 0, 0, width, height, rgba, true);
    return owned_gl_texture(id, width, height);
  }
  void replace(TileTexture& texture, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgba) override {
    replace_tile(texture, width, height, rgba);
  }
  void replace_tile(TileTexture& texture, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> rgba) override {
    if (auto* tile = dynamic_cast<GlPageTile*>(&texture))
      write_to_page(*tile, 0, 0, width, height, rgba);
    else
      upload(static_cast<GLuint>(texture.handle()), 0, 0, width, height, rgba, true);
  }
  void replace_part(TileTexture& texture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> rgba) override {
    if (auto* tile = dynamic_cast<GlPageTile*>(&texture))
      write_to_page(*tile, x, y, width, height, rgba);
    else
      upload(static_cast<GLuint>(texture.handle()), x, y, width, height, rgba, false);
  }

  std::unique_ptr<TileTexture> create_tile(const TileCache& cache, TileCell cell, kyr_core::RectI rect,
                                           std::uint32_t image_width, std::uint32_t image_height,
                                           std::span<const std::uint8_t> rgba) override {
    const TilePagePlace place = tile_page_place(cell, rect, image_width, image_height);
    std::shared_ptr<TilePage> page = page_of(cache, cell);
    if (!page) page = std::make_shared<TilePage>(place);
    auto tile = std::make_unique<GlPageTile>(std::move(page), place.x, place.y, rect.width, rect.height);
    write_to_page(*tile, 0, 0, rect.width, rect.height, rgba);
    return tile;
  }

  // A page of its own is new storage unless the pool keeps one of its size;
  // it is asked of the page maker once, and the tile waits for it.
  Storage tile_storage(const TileCache& cache, TileCell cell, std::uint32_t image_width,
                       std::uint32_t image_height) override {
    if (cache.textures.contains(cell) || page_of(cache, cell)) return Storage::Made;
    PageMaker* pages = PageMaker::get();
    if (pages) take_made_pages(*pages);
    const std::pair<std::uint32_t, std::uint32_t> size = tile_page_extent(cell, image_width, image_height);
    const TileCell page{cell.column / tile_page_tiles, cell.row / tile_page_tiles, cell.level};
    if (holds_kept_page(size.first, size.second)) {
      asks_.stored(page);
      return Storage::Made;
    }
    if (!pages) {
      asks_.clear();
      return Storage::MadeInCall;
    }
    if (asks_.wait(page, size)) pages->ask(size.first, size.second);
    return Storage::Coming;
  }

 private:
  void take_made_pages(PageMaker& pages) {
    for (const PagePool::Page& page : pages.take_made()) {
      asks_.made({page.width, page.height});
      keep_page(page);
    }
  }

  PageAsks<TileCell> asks_;

  // The page of another tile of the same page and level, if one has a texture.
  static std::shared_ptr<TilePage> page_of(const TileCache& cache, TileCell cell) {
    for (const TileTexture* mate : page_mates(cache, cell))
      if (const auto* tile = dynamic_cast<const GlPageTile*>(mate)) return tile->page;
    return nullptr;
  }

  static void write_to_page(GlPageTile& tile, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height, std::span<const std::uint8_t> rgba) {
    const TilePage& page = *tile.page;
    write_page_part(page.slots, {static_cast<std::int32_t>(tile.x), static_cast<std::int32_t>(tile.y), tile.width,
                                 tile.height},
                    page.width, page.height, {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), width, height},
                    rgba, [&](std::uint32_t at_x, std::uint32_t at_y, std::uint32_t w, std::uint32_t h,
                              std::span<const std::uint8_t> texels) {
                      write_pixels(page.id, at_x, at_y, w, h, texels, false);
                    });
  }
};

void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void no_blend(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

}  // namespace

std::vector<std::uint8_t> half_mip_level(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height) {
  const std::uint32_t half_width = std::max(width / 2, 1u), half_height = std::max(height / 2, 1u);
  std::vector<std::uint8_t> below(std::size_t{half_width} * half_height * 4);
  for (std::uint32_t y = 0; y < half_height; ++y) {
    const std::uint8_t* row0 = &rgba[std::size_t{std::min(2 * y, height - 1)} * width * 4];
    const std::uint8_t* row1 = &rgba[std::size_t{std::min(2 * y + 1, height - 1)} * width * 4];
    for (std::uint32_t x = 0; x < half_width; ++x) {
      const std::size_t a = std::size_t{std::min(2 * x, width - 1)} * 4;
      const std::size_t b = std::size_t{std::min(2 * x + 1, width - 1)} * 4;
      std::uint8_t* out = &below[(std::size_t{y} * half_width + x) * 4];
      for (std::size_t c = 0; c < 4; ++c)
        out[c] = static_cast<std::uint8_t>((row0[a + c] + row0[b + c] + row1[a + c] + row1[b + c] + 2) / 4);
    }
  }
  return below;
}

TileTextureMaker* gl_tile_textures() {
  static GlTileTextureMaker maker;
  return have_context() ? &maker : nullptr;
}

std::unique_ptr<TileTexture> owned_gl_texture(std::uint32_t id, std::uint32_t width, std::uint32_t height) {
  return std::make_unique<GlTileTexture>(id, width, height);
}

void prepare_canvas_textures() {
  if (!have_context()) return;
  checkerboard_texture(0);
  checkerboard_texture(1);
  PageMaker::get();
}

std::uintptr_t checkerboard_texture(int variant) {
  if (!have_context()) return 0;
  static std::array<GLuint, 2> made{0, 0};
  GLuint& id = made[variant == 0 ? 0 : 1];
  if (id != 0) return id;
  std::vector<std::uint8_t> pixels(256 * 256 * 4);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) {
      const std::uint8_t v = ((x ^ y) & 8) != 0 ? 255 : 191;
      std::uint8_t* p = &pixels[(y * 256 + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  const GLint wrap = variant == 0 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  platform::texture_written({id, 0, 0, 256, 256, 256, 256});
  return id;
}

void begin_premultiplied(ImDrawList& draw) { draw.AddCallback(premultiplied_blend, nullptr); }
void end_premultiplied(ImDrawList& draw) { draw.AddCallback(ImDrawCallback_ResetRenderState, nullptr); }
void begin_opaque(ImDrawList& draw) { draw.AddCallback(no_blend, nullptr); }

namespace {

// 16 × 16 cursor pictures: '#' black, 'o' white, '.' clear.
using CursorArt = std::array<std::string_view, 16>;
constexpr CursorArt open_hand_art = {
    "................", ".......##.......", "...##.#oo###....", "..#oo##oo#oo#...",
    "..#oo##oo#oo#.#.", "...#oo#oo#oo##o#", "...#oo#oo#oo#oo#", ".##.#ooooooo#oo#",
    "#oo##ooooooooo#.", "#ooo#ooooooooo#.", ".#oooooooooooo#.", "..#ooooooooooo#.",
    "..#oooooooooo#..", "...#ooooooooo#..", "....#ooooooo#...", "....#ooooooo#...",
};
constexpr CursorArt closed_hand_art = {
    "................", "................", "................", "................",
    "....##.##.##....", "...#oo#oo#oo##..", "...#oooooooo#o#.", "..##oooooooooo#.",
    ".#o#ooooooooooo#", ".#ooooooooooooo#", "..#ooooooooooo#.", "..#oooooooooo#..",
    "...#ooooooooo#..", "....#ooooooo#...", "....#ooooooo#...", "................",
};

GLFWcursor* cursor_from_art(const CursorArt& art) {
  std::vector<unsigned char> pixels(16 * 16 * 4, 0);
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 16; ++x) {
      if (art[y][x] == '.') continue;
      unsigned char* p = &pixels[(y * 16 + x) * 4];
      p[0] = p[1] = p[2] = art[y][x] == 'o' ? 255 : 0;
      p[3] = 255;
    }
  GLFWimage image{16, 16, pixels.data()};
  // The hand holds the canvas at its middle.
  return glfwCreateCursor(&image, 8, 8);
}

// A 16 × 16 magnifier with a plus or a minus.
GLFWcursor* magnifier_cursor(bool plus) {
  std::vector<unsigned char> pixels(16 * 16 * 4, 0);
  const auto put = [&](int x, int y, unsigned char v) {
    unsigned char* p = &pixels[static_cast<std::size_t>(y * 16 + x) * 4];
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  };
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int dx = x - 6, dy = y - 6, d = dx * dx + dy * dy;
      if (d >= 20 && d <= 36)
        put(x, y, 0);
      else if (d < 20)
        put(x, y, 255);
      if (x >= 10 && y >= 10 && x - y >= -1 && x - y <= 1) put(x, y, 0);
    }
  for (int i = 4; i <= 8; ++i) {
    put(i, 6, 0);
    if (plus) put(6, i, 0);
  }
  GLFWimage image{16, 16, pixels.data()};
  return glfwCreateCursor(&image, 6, 6);
}

GLFWcursor* make_cursor(CanvasCursor cursor) {
  switch (cursor) {
    case CanvasCursor::Crosshair:
      return glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
    case CanvasCursor::Grab:
      return cursor_from_art(open_hand_art);
    case CanvasCursor::Grabbing:
      return cursor_from_art(closed_hand_art);
    case CanvasCursor::ZoomIn:
    case CanvasCursor::ZoomOut:
      return magnifier_cursor(cursor == CanvasCursor::ZoomIn);
  }
  return nullptr;
}

std::optional<CanvasCursor> frame_cursor;
// The canvas set the cursor itself and told the toolkit's backend to leave
// it: otherwise the backend puts its own back at the start of each frame and
// the pointer flickers between the two while a drag runs.
bool cursor_held = false;

}  // namespace

void begin_canvas_cursor_frame() {
  frame_cursor.reset();
  if (std::exchange(cursor_held, false)) ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
}

std::optional<CanvasCursor> asked_canvas_cursor() { return frame_cursor; }

void set_canvas_cursor(CanvasCursor cursor) {
  frame_cursor = cursor;
  GLFWwindow* window = have_context() ? glfwGetCurrentContext() : nullptr;
  if (!window) return;
  static std::array<GLFWcursor*, 5> cursors{};
  GLFWcursor*& made = cursors[static_cast<std::size_t>(cursor)];
  if (!made) made = make_cursor(cursor);
  // A tool that draws its own pointer glyph hid the system cursor last frame.
  if (glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_HIDDEN)
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
  glfwSetCursor(window, made);
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  cursor_held = true;
}

}  // namespace brelva::ui::canvas
