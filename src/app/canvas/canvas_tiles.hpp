#pragma once
// The canvas shows the composite in 256 × 256 tiles, each with a texture of
// its own or a part of one it shares with its neighbours. A view far out of
// the image takes its tiles from a coarser level (`tile_level_for_scale`),
// so that about one texel shows per screen pixel whatever the image's size,
// and keeps the coarser levels it made to show under the finer tiles while
// these arrive.
// Edits only mark tiles dirty; once per frame the canvas finds the visible
// tiles that changed or have no texture yet (`run_tile_fill`). Their pixels
// are made on the pool from copies of the layers, as fast as it goes and
// whatever the frame rate, and each frame uploads the finished ones within a
// small time budget, nearest the middle of the view first. While a tool
// paints, its tiles are made on the interface thread instead, as many as fit
// in the frame's budget (`run_tile_step`). Everything here but the texture
// calls themselves (a `TileTextureMaker`) is headless.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/canvas/view_transform.hpp"
#include "app/documents/document_window.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_core/rect.hpp"

namespace brelva {

inline constexpr std::uint32_t canvas_tile_size = 256;
inline constexpr std::size_t tile_jobs_per_frame = 64;
// The interface thread's time per frame for preparing tiles: a change of the
// whole of a large many-layered image takes far longer than a frame, so it
// reaches the screen over several frames while the old pictures stay up.
inline constexpr double tile_step_budget = 0.008;
// The interface thread's time per frame for uploading tiles made on the pool.
inline constexpr double tile_upload_budget = 0.008;
// Seconds after a tool's last edit during which tiles are made on the interface thread.
inline constexpr double tile_paint_quiet = 0.5;

// The coarsest level an image has: one where neither side rounds to 0 texels.
std::uint32_t tile_top_level(std::uint32_t image_width, std::uint32_t image_height);
// The level a view shows at `scale` screen pixels per image pixel:
// floor(log2(1 / scale)), 0 from 1 up, at most the image's top level.
std::uint32_t tile_level_for_scale(double scale, std::uint32_t image_width, std::uint32_t image_height);

// The tile's square intersected with the image of its level, in that level's
// pixels: level L has (width >> L) × (height >> L) texels, a last odd row or
// column of each level above left out, as `tile_smaller_levels` makes them.
kyr_core::RectI tile_clamped_rect(TileCell cell, std::uint32_t image_width, std::uint32_t image_height);
// The image pixels a tile is drawn over: its texels times 2^level, a tile at
// the image's right or bottom edge stretched to it, over the pixels the
// level's sizes rounded away (less than one texel).
kyr_core::RectI tile_image_rect(TileCell cell, std::uint32_t image_width, std::uint32_t image_height);

// Inclusive column and row ranges of the tiles that show on screen.
struct TileRange {
  std::uint32_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
};
// The tiles of `level` under the image rectangle (image pixels) seen through
// the canvas; none when no image pixel is visible.
std::optional<TileRange> visible_tile_range(kyr_core::RectF image_rect, std::uint32_t image_width,
                                            std::uint32_t image_height, std::uint32_t level = 0);
// The range's tiles of `level` that touch the image, rows top to bottom,
// columns left to right.
std::vector<TileCell> tile_grid_cells(TileRange range, std::uint32_t image_width, std::uint32_t image_height,
                                      std::uint32_t level = 0);

struct TileJob {
  TileCell cell;
  // Whole: the tile's clamped rectangle; else only `rect` of an existing
  // texture. In the pixels of the tile's level.
  bool whole = true;
  kyr_core::RectI rect;
  friend bool operator==(const TileJob&, const TileJob&) = default;
};

// This frame's work: visible changed tiles that have a texture first (by
// column, then row), then visible tiles without one: in the order given, or
// nearest `focus` (an image point, usually the middle of the view) first, so
// a large image fills in from where the user looks. Takes the pending
// rectangles out of the cache, drops the textures of tiles changed off
// screen, and puts back the rectangles of partial jobs beyond the budget.
struct TilePlan {
  std::vector<TileJob> jobs;
  // More jobs were found than the budget allows: another frame must follow.
  bool deferred = false;
};
TilePlan plan_tile_jobs(TileCache& cache, std::span<const TileCell> visible, std::uint32_t image_width,
                        std::uint32_t image_height, std::optional<kyr_core::PointF> focus = std::nullopt,
                        std::size_t max_jobs = tile_jobs_per_frame);

struct TileUpload {
  // In the pixels of the tile's level.
  kyr_core::RectI rect;
  TileCell cell;
  // rect.width × rect.height premultiplied RGBA bytes.
  std::vector<std::uint8_t> rgba;
  // Every alpha byte is 255.
  bool opaque = false;
};
// Pixel memory of tiles uploaded already, for the next tiles to be made in:
// fresh memory for each would cost the clearing of its pages.
using TileBuffers = std::vector<std::vector<std::uint8_t>>;
// The smaller copies of a premultiplied RGBA picture, the rule every coarse
// level follows: level n is (width >> n) × (height >> n), each pixel the
// rounded mean of the four under it, an odd last row or column of the level
// above left out, until a side is 0. Tiles start at multiples of 256, so a
// tile's levels land on whole pixels of the image's.
std::vector<std::vector<std::uint8_t>> tile_smaller_levels(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                           std::uint32_t height);
// The pixels of one job: the composite of the visible layers, or the gray
// mask surface when one is given. A coarse level's texels are made from the
// image pixels under them in bands of bounded size, each band composited and
// then halved level by level as `tile_smaller_levels` does, so that they
// equal the smaller levels of the finer tiles byte for byte.
TileUpload render_tile_upload(const TileJob& job, const kyr_doc::Document& document, const kyr_core::Surface* mask);
// The pixels of every job, in job order, prepared in parallel; in memory
// taken from `buffers` while it has some.
std::vector<TileUpload> render_tile_uploads(std::span<const TileJob> jobs, const kyr_doc::Document& document,
                                            const kyr_core::Surface* mask, TileBuffers* buffers = nullptr);
// Whether every pixel of RGBA bytes has alpha 255.
bool rgba_opaque(std::span<const std::uint8_t> rgba);
// Straight BGRA to premultiplied RGBA bytes, each channel c·a/255 rounded.
void premultiply_to_rgba(std::span<const kyr_core::ColorBgra> pixels, std::uint8_t* out);

// The toolkit's texture calls.
class TileTextureMaker {
 public:
  virtual ~TileTextureMaker() = default;
  virtual std::unique_ptr<TileTexture> create(std::string_view name, std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> rgba) = 0;
  // The whole image, possibly of a new size.
  virtual void replace(TileTexture& texture, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba) = 0;
  virtual void replace_part(TileTexture& texture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height, std::span<const std::uint8_t> rgba) = 0;
  // A canvas tile's texture, its pixels filling `rect` of the image; the
  // cache holds the image's other tiles. A maker may lay several tiles out in
  // one texture: drawing them then takes one texture switch, not one each.
  virtual std::unique_ptr<TileTexture> create_tile(const TileCache& cache, TileCell cell, kyr_core::RectI rect,
                                                   std::uint32_t image_width, std::uint32_t image_height,
                                                   std::span<const std::uint8_t> rgba);
  // A canvas tile's whole picture, as `replace`.
  virtual void replace_tile(TileTexture& texture, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba);
  // Where `create_tile` for `cell` would put the tile's pixels. A renderer
  // that draws on the processor clears new storage page by page, which costs
  // milliseconds, far more than the tile's pixels.
  enum class Storage : std::uint8_t {
    // Storage made already: only the pixels are written.
    Made,
    // New storage, made in the call: a frame's uploads make at most one.
    MadeInCall,
    // New storage, being made elsewhere: the tile waits for it.
    Coming,
  };
  virtual Storage tile_storage(const TileCache& /*cache*/, TileCell /*cell*/, std::uint32_t /*image_width*/,
                               std::uint32_t /*image_height*/) {
    return Storage::Made;
  }
};
// The maker sees the image of the upload's level: its sizes are the level's.
void apply_tile_uploads(TileCache& cache, std::span<const TileUpload> uploads, TileTextureMaker& maker,
                        std::uint32_t image_width, std::uint32_t image_height);
// One upload.
void apply_tile_upload(TileCache& cache, const TileUpload& upload, TileTextureMaker& maker, std::uint32_t image_width,
                       std::uint32_t image_height);

// One frame's share of the plan: prepares its jobs in order, about a tile's
// pixels at a time, until another such round would overrun `budget_seconds`
// (the first round always runs, so every frame makes progress), uploads what
// was made and puts the rest back where the next frame's plan finds them. A
// tile waiting its turn keeps showing the texture it has. Returns whether
// work is left.
bool run_tile_step(TileCache& cache, const TilePlan& plan, const kyr_doc::Document& document,
                   const kyr_core::Surface* mask, TileTextureMaker& maker, double budget_seconds = tile_step_budget);

struct TileFillOptions {
  // Asked for from the pool when made tiles wait for upload; may be null.
  void (*repaint)() = nullptr;
  double upload_budget = tile_upload_budget;
  double step_budget = tile_step_budget;
  // Tests: the pool takes the tiles in an order shuffled by this seed, not
  // nearest the focus first.
  std::optional<std::uint64_t> shuffle;
};

struct TileFillStatus {
  // Every visible tile shows the document's pixels as they are now.
  bool complete = false;
  // The interface thread has work for the next frame (uploads waiting, or
  // tiles it makes itself); work on the pool asks for its frames itself.
  bool more_frames = false;
};

// One frame of bringing the visible tiles (`visible`, nearest `focus` first)
// up to date: takes in the tiles the pool made since the last frame and
// uploads them within the budget; those made from pixels that have changed
// since are dropped, and made again. Starts the pool on the tiles that
// changed or have no texture, on copies of the layers (a copy shares the
// pixels) and of the mask, giving up work that a later change made useless.
// While a tool paints (an edit less than `tile_paint_quiet` seconds ago) the
// tiles are made here instead, as `run_tile_step`. A tile waiting its turn
// keeps showing the texture it has. After a whole-image step the tiles the
// old picture leaves without a picture come first, and the pool starts a
// frame later, the frame that first shows the step drawn without it.
TileFillStatus run_tile_fill(TileCache& cache, std::span<const TileCell> visible, kyr_core::PointF focus,
                             const kyr_doc::Document& document, const kyr_core::Surface* mask,
                             TileTextureMaker& maker, const TileFillOptions& options = {});
// Whether the pool is still making tiles of this cache; tests wait on it.
bool tile_fill_busy(const TileCache& cache);
// Whole tiles made elsewhere from the document's pixels as they are now (an
// effect's preview makes those in view beside its render): each takes the
// place of its tile's pending change and is uploaded with the pool's tiles,
// unless a run of the pool is making that tile already. Once uploaded, their
// memory goes to `back` while it lives (the maker's next tiles are made in it).
void take_made_tiles(TileCache& cache, std::vector<TileUpload> uploads,
                     const std::shared_ptr<TileBuffers>& back = nullptr);

// Where an unturned view draws the image pixels `rect` (a tile's `tile_image_rect`).
kyr_core::RectF tile_screen_rect(const ViewTransform& view, kyr_core::RectI rect);
// The same for a part of the image in fractions of pixels.
kyr_core::RectF image_part_screen_rect(const ViewTransform& view, kyr_core::RectF rect);

// What the canvas draws over one visible tile: its own texture; while that
// is missing, the part of the nearest coarser tile's texture over it (the
// low-resolution picture a zoom-in starts from); after a whole-image
// operation, the parts of the old picture placed as the operation moved the
// image (`TileCache::clear`), over the flat fill unless opaque parts cover
// the tile whole; else nothing made yet, a flat fill (the
// checkerboard would read as transparent pixels). Never tiles of the image
// before and after side by side, each where it was.
struct TileDraw {
  // Image pixels: a tile's `tile_image_rect`, or a part of it.
  kyr_core::RectF image;
  // Null: the flat fill.
  const TileTexture* texture = nullptr;
  TileTexture::Region uv;
  // How `uv` lies on `image`: u along x and v along y, or for the old
  // picture after a quarter turn swapped, and after a mirror reversed.
  bool uv_swapped = false, u_reversed = false, v_reversed = false;
  // The checkerboard shows through it: a tile's own texture or a coarse
  // one's part, not opaque. Never under the flat fill and the old picture over it.
  bool backdrop = false;
};
std::vector<TileDraw> tile_draws(const TileCache& cache, std::span<const TileCell> visible,
                                 std::uint32_t image_width, std::uint32_t image_height);
// How many of the visible tiles show the flat fill somewhere: neither a
// picture of their own or of a coarser level, nor the old picture over the
// whole of them. The canvas's trace tells it for every frame.
std::size_t unpictured_tiles(const TileCache& cache, std::span<const TileCell> visible, std::uint32_t image_width,
                             std::uint32_t image_height);
// The texture coordinates (u, v) at the corners of the draw's image
// rectangle: top left, top right, bottom right, bottom left.
std::array<std::array<float, 2>, 4> tile_draw_corner_uvs(const TileDraw& draw);

// One cell of the checkerboard under the image: its screen rectangle and the
// part of the checker texture it shows (1 is one whole texture).
struct CheckerQuad {
  kyr_core::RectF screen;
  kyr_core::RectF uv;
};
// The checkerboard of `cell`-point textures laid from the corner of the
// image's screen rectangle `image`, cut to `visible` by the quads themselves.
// The outer edges are exactly the tiles' edges: a clip rectangle would be
// rounded to whole device pixels and could let a row show past the image.
std::vector<CheckerQuad> checker_quads(kyr_core::RectF image, kyr_core::RectF visible, float cell);

// The window's source for its tiles: the active layer's mask while it is shown, else none.
const kyr_core::Surface* shown_mask_surface(const DocumentWindow& window);

}  // namespace brelva
