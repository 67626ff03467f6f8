#pragma once
// The small pictures of each layer and mask in the Layers section. The
// interface thread hands a background job copies of the layers and masks to
// picture (a copy shares its pixels, so this costs no pixel work), and the job
// samples and averages them; the finished images become textures the next
// frame. Layers being edited are the exception: the next dab, often in the
// same frame, would find its pixels shared with the job's copy and copy the
// whole layer first, so of those the interface thread takes only the pixels
// the picture samples (a grid of twice its size), and of those only the ones
// in the part that changed since the last build. Rebuilt only when the
// window's pixel revision or the display scale changed, only for the layers
// that changed when the window can tell, and at most every 0.25 seconds while
// changes keep coming. Headless: the textures go through a `TileTextureMaker`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/canvas/canvas_tiles.hpp"
#include "app/core/events.hpp"
#include "app/documents/document_window.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_core/surface.hpp"

namespace brelva {

// Seconds between two rebuilds while only the revision changes.
inline constexpr double thumbnail_rebuild_interval = 0.25;

// A thumbnail as the toolkit takes it: width × height pixels of R, G, B, A
// bytes, colour premultiplied by alpha.
struct ThumbnailImage {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::vector<std::uint8_t> rgba;
};

// round(40 × scale) by round(30 × scale) pixels.
struct ThumbnailBox {
  std::uint32_t width = 40;
  std::uint32_t height = 30;
};
ThumbnailBox thumbnail_box(float pixels_per_point);

// The pixels a thumbnail of the surface reads: for output pixel (x, y) the
// four samples sit at grid cells (2x or 2x + 1, 2y or 2y + 1). Outside the
// surface they are transparent.
struct SampleGrid {
  std::uint32_t width = 1;                   // of the thumbnail
  std::uint32_t height = 1;                  // of the thumbnail
  std::vector<kyr_core::ColorBgra> samples;  // 2·width × 2·height
};
SampleGrid thumbnail_samples(const kyr_core::Surface& surface, ThumbnailBox box);
// The samples of a surface that changed only inside `changed` since `grid`
// was taken of it: only those inside are read again, so the grid equals
// `thumbnail_samples(surface, box)`. A grid of another size is taken whole.
void update_thumbnail_samples(SampleGrid& grid, const kyr_core::Surface& surface, ThumbnailBox box,
                              kyr_core::RectI changed);
// Averages each 2 × 2 block, alpha-weighted, and premultiplies.
ThumbnailImage average_samples(const SampleGrid& grid);
// The thumbnail of the surface in one step: fits the box with its aspect
// ratio, never enlarged, at least 1 × 1.
ThumbnailImage layer_thumbnail_image(const kyr_core::Surface& surface, ThumbnailBox box);

// One picture a build makes.
struct ThumbnailItem {
  std::size_t layer = 0;
  bool mask = false;
  // What to picture: a copy of the surface, read by the job only through
  // const access (a write would copy the pixels), or the samples taken of it;
  // neither for a mask entry that becomes absent (the layer has no mask). The
  // job drops the copy before it answers, and answers with the samples.
  std::optional<kyr_core::Surface> source;
  std::optional<SampleGrid> grid;
  std::optional<ThumbnailImage> image;
};

struct ThumbnailBatch {
  // The worker stopped; nothing was made.
  bool failed = false;
  std::uint64_t revision = 0;
  std::size_t layer_count = 0;
  float pixels_per_point = 1.0f;
  double started_at = 0.0;
  std::vector<ThumbnailItem> items;
};

// The textures of one window, index = layer index (bottom first); a null
// entry has no texture (no mask, or no toolkit to make one).
struct LayerThumbnailCache {
  bool built = false;
  std::uint64_t revision = 0;
  std::vector<std::unique_ptr<TileTexture>> layer_textures;
  std::vector<std::unique_ptr<TileTexture>> mask_textures;
  // The samples each picture was made of, by the same index: a layer being
  // edited has only those in its changed part taken again.
  std::vector<std::optional<SampleGrid>> layer_samples;
  std::vector<std::optional<SampleGrid>> mask_samples;
  double built_at = 0.0;
  float pixels_per_point = 0.0f;
  // The build in flight; at most one.
  std::optional<kyr_core::Receiver<ThumbnailBatch>> pending;
  // Pictures made so far, layers and masks together.
  std::uint64_t images_made = 0;
};

enum class ThumbnailRefresh : std::uint8_t {
  // Nothing changed since the last build.
  UpToDate,
  // A build is running; its result arrives with a repaint.
  Building,
  // Changes came too soon after the last build: repaint after `wait` seconds.
  Throttled,
  // A build was started this frame.
  Started,
};

struct ThumbnailRefreshResult {
  ThumbnailRefresh outcome = ThumbnailRefresh::UpToDate;
  double wait = 0.0;
};

// Takes a finished build into the window's textures, then starts the next
// build when the window changed. `now` is the toolkit's input clock in
// seconds; `maker` is null where no textures can be made.
ThumbnailRefreshResult refresh_layer_thumbnails(DocumentWindow& window, double now, float pixels_per_point,
                                                TileTextureMaker* maker, const std::shared_ptr<UiLink>& link);

// The window's cache, made on first use.
LayerThumbnailCache& layer_thumbnail_cache(DocumentWindow& window);

}  // namespace brelva
