/*
 * Makes the small pictures of the layers and their masks by averaging four samples of the surface
 * for each thumbnail pixel. `refresh_layer_thumbnails` drives it over repeated calls: it takes in
 * a finished batch, decides whether a new build is due and hands that to a background job. The
 * sample grids stay in the window's cache, so that an edit reads again only the samples inside its
 * changed rectangle. One batch is pending at a time, and the cache and its textures are updated
 * from it on the calling side, not in the job.
 */
#include "app/canvas/layer_thumbnails.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/jobs.hpp"

namespace brelva {

namespace {

// Halves go up for the positive sizes used here: 22.5 becomes 23.
std::uint32_t round_half_away(double value) { return static_cast<std::uint32_t>(std::llround(value)); }

// trunc((i + offset) / n × extent), the source column or row of one sample.
std::uint32_t sample_at(std::uint32_t i, double offset, std::uint32_t n, double extent) {
  // With 40 samples over 100 columns, i = 3 and offset 0.25 give 3.25 / 40 × 100 = 8.125, so
  // column 8. An offset below 1 and i below n keep the result inside the extent.
  return static_cast<std::uint32_t>((i + offset) / n * extent);
}

void apply_batch(LayerThumbnailCache& cache, ThumbnailBatch batch, TileTextureMaker* maker) {
  const std::size_t n = batch.layer_count;
  // Sized to the layer count the batch was built for, which its items' layer indices stay below;
  // entries past that count are dropped.
  cache.layer_textures.resize(n);
  cache.mask_textures.resize(n);
  cache.layer_samples.resize(n);
  cache.mask_samples.resize(n);
  for (ThumbnailItem& item : batch.items) {
    auto& slot = item.mask ? cache.mask_textures[item.layer] : cache.layer_textures[item.layer];
    (item.mask ? cache.mask_samples : cache.layer_samples)[item.layer] = std::move(item.grid);
    // An item without a picture stands for a surface the layer does not have, such as no mask. Its
    // texture goes, and its kept samples were replaced by none just above.
    if (!item.image) {
      slot.reset();
      continue;
    }
    ++cache.images_made;
    // Without a maker the samples are still kept and the picture counted, but no texture is made.
    if (!maker) continue;
    const ThumbnailImage& image = *item.image;
    if (slot) {
      maker->replace(*slot, image.width, image.height, image.rgba);
    } else {
      const std::string name =
          item.mask ? fmt::format("mask-thumb-{}", item.layer) : fmt::format("layer-thumb-{}", item.layer);
      slot = maker->create(name, image.width, image.height, image.rgba);
    }
  }
  cache.built = true;
  // These are the revision and time at which the batch was started, not those of its arrival. An
  // edit made meanwhile thus still differs from the cached revision and leads to another build.
  cache.revision = batch.revision;
  cache.built_at = batch.started_at;
  cache.pixels_per_point = batch.pixels_per_point;
}

}  // namespace

// A density of 1 gives a box of 40 × 30, a density of 1.5 one of 60 × 45.
ThumbnailBox thumbnail_box(float pixels_per_point) {
  return {round_half_away(40.0 * pixels_per_point), round_half_away(30.0 * pixels_per_point)};
}

namespace {

// Where the samples of a thumbnail of the surface sit: its size, and the
// source column of each sample column and the source row of each sample row
// (both rising).
struct SamplePlaces {
  std::uint32_t width = 1, height = 1;
  // Two entries for each thumbnail column and two for each row, hence four samples a pixel.
  std::vector<std::uint32_t> xs, ys;
};

SamplePlaces sample_places(const kyr_core::Surface& surface, ThumbnailBox box) {
  // An empty surface counts as 1 × 1, which avoids a division by zero; `read_samples` then finds
  // its one place outside the surface and skips it.
  const double W = std::max<std::uint32_t>(surface.width(), 1), H = std::max<std::uint32_t>(surface.height(), 1);
  // The smaller ratio keeps the proportions, and the limit of 1 keeps small surfaces from being
  // enlarged. For 1000 × 500 in a 40 × 30 box the scale is min(0.04, 0.06) = 0.04, which gives 40
  // × 20.
  const double scale = std::min({box.width / W, box.height / H, 1.0});
  SamplePlaces places;
  // A long thin surface still gets one pixel across: 4000 × 10 in that box would round to a height
  // of 0.
  places.width = std::max<std::uint32_t>(round_half_away(scale * W), 1);
  places.height = std::max<std::uint32_t>(round_half_away(scale * H), 1);
  // Samples sit at a quarter and three quarters of each thumbnail pixel. With 1000 columns on 40
  // pixels, the first four are columns 6, 18, 31 and 43.
  places.xs.resize(places.width * 2);
  places.ys.resize(places.height * 2);
  for (std::uint32_t i = 0; i < places.xs.size(); ++i)
    places.xs[i] = sample_at(i / 2, i % 2 == 0 ? 0.25 : 0.75, places.width, W);
  for (std::uint32_t j = 0; j < places.ys.size(); ++j)
    places.ys[j] = sample_at(j / 2, j % 2 == 0 ? 0.25 : 0.75, places.height, H);
  return places;
}

// Reads the samples of columns [i0, i1) and rows [j0, j1) from the surface;
// those outside it stay as they are.
void read_samples(SampleGrid& grid, const SamplePlaces& places, const kyr_core::Surface& surface, std::uint32_t i0,
                  std::uint32_t i1, std::uint32_t j0, std::uint32_t j1) {
  const std::size_t columns = places.xs.size();
  for (std::uint32_t j = j0; j < j1; ++j) {
    if (places.ys[j] >= surface.height()) continue;
    const std::span<const kyr_core::ColorBgra> row = surface.row(places.ys[j]);
    kyr_core::ColorBgra* out = &grid.samples[j * columns];
    for (std::uint32_t i = i0; i < i1; ++i)
      if (places.xs[i] < surface.width()) out[i] = row[places.xs[i]];
  }
}

// The sample places in [begin, end) of the rising `at`, as indices.
std::pair<std::uint32_t, std::uint32_t> places_within(const std::vector<std::uint32_t>& at, std::int64_t begin,
                                                      std::int64_t end) {
  // Compared as signed 64-bit values, so that a rectangle starting at a negative position sorts
  // before column 0 instead of wrapping. For places 6, 18, 31, 43 and the range [18, 40) the
  // result is the indices [1, 3).
  const auto first = std::ranges::lower_bound(at, begin, std::less{}, [](std::uint32_t v) { return std::int64_t{v}; });
  const auto last = std::ranges::lower_bound(at, end, std::less{}, [](std::uint32_t v) { return std::int64_t{v}; });
  return {static_cast<std::uint32_t>(first - at.begin()), static_cast<std::uint32_t>(last - at.begin())};
}

}  // namespace

SampleGrid thumbnail_samples(const kyr_core::Surface& surface, ThumbnailBox box) {
  const SamplePlaces places = sample_places(surface, box);
  SampleGrid grid;
  grid.width = places.width;
  grid.height = places.height;
  // Starts transparent because `read_samples` leaves places outside the surface untouched.
  grid.samples.assign(places.xs.size() * places.ys.size(), kyr_core::transparent);
  read_samples(grid, places, surface, 0, static_cast<std::uint32_t>(places.xs.size()), 0,
               static_cast<std::uint32_t>(places.ys.size()));
  return grid;
}

// Patches the grid in place, which relies on its other samples still matching the surface:
// `changed` has to cover every pixel edited since the grid was read.
void update_thumbnail_samples(SampleGrid& grid, const kyr_core::Surface& surface, ThumbnailBox box,
                              kyr_core::RectI changed) {
  const SamplePlaces places = sample_places(surface, box);
  // A grid of another size has its samples at other places, so it is read anew in full.
  if (grid.width != places.width || grid.height != places.height ||
      grid.samples.size() != places.xs.size() * places.ys.size()) {
    grid = thumbnail_samples(surface, box);
    return;
  }
  if (changed.is_empty()) return;
  // Only the sample columns and rows that fall inside the rectangle are read; a small edit between
  // two places may hit none.
  const auto [i0, i1] = places_within(places.xs, changed.x, changed.right());
  const auto [j0, j1] = places_within(places.ys, changed.y, changed.bottom());
  read_samples(grid, places, surface, i0, i1, j0, j1);
}

ThumbnailImage average_samples(const SampleGrid& grid) {
  ThumbnailImage image{grid.width, grid.height, {}};
  image.rgba.resize(std::size_t{grid.width} * grid.height * 4);
  const std::size_t columns = std::size_t{grid.width} * 2;
  std::uint8_t* out = image.rgba.data();
  for (std::uint32_t y = 0; y < grid.height; ++y)
    for (std::uint32_t x = 0; x < grid.width; ++x, out += 4) {
      // Colours are summed weighted by alpha, so transparent samples do not darken the mean. The
      // largest sum, 4 × 255 × 255 = 260100, fits easily.
      std::uint32_t A = 0, r = 0, g = 0, b = 0;
      for (const std::size_t at : {2 * y * columns + 2 * x, 2 * y * columns + 2 * x + 1, (2 * y + 1) * columns + 2 * x,
                                   (2 * y + 1) * columns + 2 * x + 1}) {
        const kyr_core::ColorBgra c = grid.samples[at];
        A += c.a;
        r += std::uint32_t{c.r} * c.a;
        g += std::uint32_t{c.g} * c.a;
        b += std::uint32_t{c.b} * c.a;
      }
      const std::uint32_t a = A / 4;
      // The alpha mean is truncated, so a sum below 4 gives a clear pixel. This also keeps
      // `channel` from dividing by an `A` of 0.
      if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      const auto channel = [&](std::uint32_t sum) -> std::uint8_t {
        // Dividing by the alpha sum gives the straight colour, which is then premultiplied by the
        // mean alpha. Two opaque samples of red 255 and two clear ones give A = 510, a = 127 and a
        // mean of 255, so red is stored as 127.
        const std::uint32_t mean = sum / A;
        if (a == 255) return static_cast<std::uint8_t>(mean);
        // Adding 128 and folding in the high byte divides by 255 with rounding, without a
        // division.
        const std::uint32_t t = mean * a + 128;
        return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
      };
      out[0] = channel(r);
      out[1] = channel(g);
      out[2] = channel(b);
      out[3] = static_cast<std::uint8_t>(a);
    }
  return image;
}

ThumbnailImage layer_thumbnail_image(const kyr_core::Surface& surface, ThumbnailBox box) {
  return average_samples(thumbnail_samples(surface, box));
}

// Creates the cache on first use, so callers need not check for it.
LayerThumbnailCache& layer_thumbnail_cache(DocumentWindow& window) {
  if (!window.thumbnails.layers) window.thumbnails.layers = std::make_shared<LayerThumbnailCache>();
  return *window.thumbnails.layers;
}

namespace {

// Pictures the batch's sources on a thread of its own: a few thousand pixels
// each, and the job touches nothing but its own copies, so it may outlive the
// program's shared pool at exit.
kyr_core::Receiver<ThumbnailBatch> spawn_thumbnail_job(ThumbnailBatch batch, const std::shared_ptr<UiLink>& link) {
  return spawn_one_shot_job<ThumbnailBatch>(
      link,
      [batch = std::move(batch)]() mutable -> std::optional<ThumbnailBatch> {
        // Its copies go before the answer, also when it fails: once the
        // interface thread holds the answer, its next write to a layer must
        // find the pixels its own again, not shared with a copy on its way out.
        const auto drop_sources = [&] {
          for (ThumbnailItem& item : batch.items) item.source.reset();
        };
        const ThumbnailBox box = thumbnail_box(batch.pixels_per_point);
        try {
          for (ThumbnailItem& item : batch.items) {
            // A full rebuild brings surfaces to sample here; a selective one brings finished grids
            // that only need averaging. Items with neither get no picture, which clears their
            // texture later.
            if (item.source) item.grid = thumbnail_samples(std::as_const(*item.source), box);
            if (item.grid) item.image = average_samples(*item.grid);
          }
        } catch (...) {
          drop_sources();
          throw;
        }
        drop_sources();
        return std::move(batch);
      },
      [](const std::string&) {
        // A failure comes back as a batch with just this flag set, which the refresh handles
        // without touching the kept pictures.
        ThumbnailBatch failed;
        failed.failed = true;
        return failed;
      });
}

}  // namespace

// Meant to be called again and again: a call first takes in the pending batch if it is done, then
// compares the cache with the window as it is now, and starts at most one new build.
ThumbnailRefreshResult refresh_layer_thumbnails(DocumentWindow& window, double now, float pixels_per_point,
                                                TileTextureMaker* maker, const std::shared_ptr<UiLink>& link) {
  LayerThumbnailCache& cache = layer_thumbnail_cache(window);
  if (cache.pending) {
    std::optional<ThumbnailBatch> batch = cache.pending->try_recv();
    // No second build starts while one runs; edits made meanwhile wait in `dirty_layers`.
    if (!batch) return {ThumbnailRefresh::Building};
    cache.pending.reset();
    if (batch->failed) {
      // Tried again after the usual pause rather than in a loop.
      cache.built_at = now;
      // The failed batch's changes had already been taken off the list when it started. Having no
      // list at all makes the next build cover every layer, so they are not lost.
      window.thumbnails.dirty_layers.reset();
    } else {
      apply_batch(cache, std::move(*batch), maker);
    }
  }
  const std::size_t n = window.document.layers.size();
  const std::uint64_t r = window.pixel_revision;
  // Before a first build, or after a change of layer count or pixel density, this is false: the
  // pause below is skipped and every layer is built.
  const bool shapes_match = cache.built && cache.layer_textures.size() == n && cache.mask_textures.size() == n &&
                            cache.pixels_per_point == pixels_per_point;
  if (shapes_match && cache.revision == r) return {ThumbnailRefresh::UpToDate};
  // Counted from the start of the last build. A negative value, from a clock that went back, does
  // not hold the build up.
  const double since = now - cache.built_at;
  if (shapes_match && since >= 0.0 && since < thumbnail_rebuild_interval)
    return {ThumbnailRefresh::Throttled, thumbnail_rebuild_interval - since};

  // Only the layers that changed since the last build means they are being
  // edited: those are sampled here. A rebuild of everything shares them all.
  const bool selective = shapes_match && window.thumbnails.dirty_layers.has_value();
  const ThumbnailBox box = thumbnail_box(pixels_per_point);
  ThumbnailBatch batch{false, r, n, pixels_per_point, now, {}};
  const auto add = [&](std::size_t layer, bool mask, const kyr_core::Surface* surface, kyr_core::RectI changed) {
    // Added before the null check on purpose: the empty item is what tells `apply_batch` to drop
    // the texture of a mask that is gone.
    ThumbnailItem& item = batch.items.emplace_back(ThumbnailItem{layer, mask, {}, {}, {}});
    if (!surface) return;
    if (!selective) {
      item.source = *surface;
      return;
    }
    const std::vector<std::optional<SampleGrid>>& kept = mask ? cache.mask_samples : cache.layer_samples;
    // Works on a copy of the kept grid; the cache keeps its own until the batch is applied.
    // Without a kept grid the whole surface is sampled.
    if (layer < kept.size() && kept[layer]) {
      item.grid = *kept[layer];
      update_thumbnail_samples(*item.grid, *surface, box, changed);
    } else {
      item.grid = thumbnail_samples(*surface, box);
    }
  };
  for (std::size_t j = 0; j < n; ++j) {
    kyr_core::RectI changed;
    if (selective) {
      const auto dirty = window.thumbnails.dirty_layers->find(j);
      // Layers not on the list get no item, so their textures and samples stay as they are.
      if (dirty == window.thumbnails.dirty_layers->end()) continue;
      changed = dirty->second;
    }
    const kyr_doc::Layer& layer = window.document.layers[j];
    add(j, false, &layer.content_surface(), changed);
    // The mask is sampled again with the same rectangle as the content, since the list does not
    // tell which of the two changed.
    add(j, true, layer.mask ? &layer.mask->surface() : nullptr, changed);
  }
  // Changes from here on belong to the next build.
  window.thumbnails.dirty_layers.emplace();
  cache.pending = spawn_thumbnail_job(std::move(batch), link);
  return {ThumbnailRefresh::Started};
}

}  // namespace brelva
