/*
 * Keeps small pictures of each layer and its mask as textures, rebuilt in the background. Each
 * refresh call first collects a finished batch, then compares the cache with the document and may
 * start the next job, so at most one job per window is pending. Pixels are reduced in two steps:
 * four samples per thumbnail pixel, then their average. The job works on copies, while the cache
 * and the textures are touched only by the refresh call.
 */
#include "app/layer_thumbnails.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/jobs.hpp"

namespace brelva {

namespace {

std::uint32_t round_half_away(double value) { return static_cast<std::uint32_t>(std::llround(value)); }

// trunc((i + offset) / n × extent), the source column or row of one sample.
std::uint32_t sample_at(std::uint32_t i, double offset, std::uint32_t n, double extent) {
  // With n = 2 and an extent of 10, pixel 1 at offset 0.25 reads source position 6.
  return static_cast<std::uint32_t>((i + offset) / n * extent);
}

// Items are matched to textures by layer index, and layers without an item keep the texture they
// have. Resizing the lists first drops the textures of indexes past the batch's layer count.
void apply_batch(LayerThumbnailCache& cache, ThumbnailBatch batch, TileTextureMaker* maker) {
  const std::size_t n = batch.layer_count;
  cache.layer_textures.resize(n);
  cache.mask_textures.resize(n);
  for (ThumbnailItem& item : batch.items) {
    auto& slot = item.mask ? cache.mask_textures[item.layer] : cache.layer_textures[item.layer];
    // No picture means there was nothing to draw, such as a layer whose mask was removed.
    if (!item.image) {
      slot.reset();
      continue;
    }
    ++cache.images_made;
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
  // The revision and time are those of the batch's start, not of now: edits made while it ran
  // still differ from the cache and lead to another build.
  cache.revision = batch.revision;
  cache.built_at = batch.started_at;
  cache.pixels_per_point = batch.pixels_per_point;
}

}  // namespace

ThumbnailBox thumbnail_box(float pixels_per_point) {
  // At 1.5 pixels per point the box is 60 by 45.
  return {round_half_away(40.0 * pixels_per_point), round_half_away(30.0 * pixels_per_point)};
}

SampleGrid thumbnail_samples(const kyr_core::Surface& surface, ThumbnailBox box) {
  // At least 1, so that an empty surface does not divide by zero.
  const double W = std::max<std::uint32_t>(surface.width(), 1), H = std::max<std::uint32_t>(surface.height(), 1);
  // The limit of 1 keeps small surfaces from being enlarged. A 400 by 100 surface in a 40 by 30
  // box gets scale 0.1 and a 40 by 10 thumbnail.
  const double scale = std::min({box.width / W, box.height / H, 1.0});
  SampleGrid grid;
  // A very long, thin surface would otherwise round to zero on one side.
  grid.width = std::max<std::uint32_t>(round_half_away(scale * W), 1);
  grid.height = std::max<std::uint32_t>(round_half_away(scale * H), 1);
  const std::uint32_t columns = grid.width * 2, rows = grid.height * 2;
  std::vector<std::uint32_t> xs(columns);
  // Two samples per thumbnail pixel, at a quarter and three quarters of its width; the rows below
  // do the same.
  for (std::uint32_t i = 0; i < columns; ++i) xs[i] = sample_at(i / 2, i % 2 == 0 ? 0.25 : 0.75, grid.width, W);
  // Samples that fall outside the surface stay transparent.
  grid.samples.assign(std::size_t{columns} * rows, kyr_core::transparent);
  for (std::uint32_t j = 0; j < rows; ++j) {
    const std::uint32_t y = sample_at(j / 2, j % 2 == 0 ? 0.25 : 0.75, grid.height, H);
    if (y >= surface.height()) continue;
    const std::span<const kyr_core::ColorBgra> row = surface.row(y);
    kyr_core::ColorBgra* out = &grid.samples[std::size_t{j} * columns];
    for (std::uint32_t i = 0; i < columns; ++i)
      if (xs[i] < surface.width()) out[i] = row[xs[i]];
  }
  return grid;
}

ThumbnailImage average_samples(const SampleGrid& grid) {
  ThumbnailImage image{grid.width, grid.height, {}};
  image.rgba.resize(std::size_t{grid.width} * grid.height * 4);
  const std::size_t columns = std::size_t{grid.width} * 2;
  std::uint8_t* out = image.rgba.data();
  for (std::uint32_t y = 0; y < grid.height; ++y)
    for (std::uint32_t x = 0; x < grid.width; ++x, out += 4) {
      // Colours are weighted by alpha, so transparent samples do not tint the edges. The largest
      // sum, 4 × 255 × 255 = 260100, fits easily in 32 bits.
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
      // An alpha sum of 1 to 3 also truncates to zero and gives a fully clear pixel.
      if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      // Divides the weight out again, then multiplies by the mean alpha, so the result is
      // premultiplied. The shifts divide by 255 with rounding: mean 200 at alpha 128 gives 25728,
      // then 100.
      const auto channel = [&](std::uint32_t sum) -> std::uint8_t {
        const std::uint32_t mean = sum / A;
        if (a == 255) return static_cast<std::uint8_t>(mean);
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
            if (item.source)
              item.image = layer_thumbnail_image(std::as_const(*item.source), box);
            else if (item.grid)
              item.image = average_samples(*item.grid);
            // A grid is no longer needed once averaged, so its memory goes early.
            item.grid.reset();
          }
        } catch (...) {
          drop_sources();
          throw;
        }
        drop_sources();
        // The batch is a capture, not a local variable, so it would be copied without the explicit
        // move.
        return std::move(batch);
      },
      [](const std::string&) {
        // A failure still sends an answer, so the refresh call can clear the pending job and try
        // again later.
        ThumbnailBatch failed;
        failed.failed = true;
        return failed;
      });
}

}  // namespace

// Meant to be called repeatedly: it returns at once while a job runs. A finished batch is applied
// first, and the same call may go on to start the next build if the document has changed since.
ThumbnailRefreshResult refresh_layer_thumbnails(DocumentWindow& window, double now, float pixels_per_point,
                                                TileTextureMaker* maker, const std::shared_ptr<UiLink>& link) {
  LayerThumbnailCache& cache = layer_thumbnail_cache(window);
  if (cache.pending) {
    std::optional<ThumbnailBatch> batch = cache.pending->try_recv();
    if (!batch) return {ThumbnailRefresh::Building};
    cache.pending.reset();
    if (batch->failed) {
      // Tried again after the usual pause rather than in a loop.
      cache.built_at = now;
      // An absent set means that it is unknown which layers changed, so the next build takes all
      // of them.
      window.thumbnails.dirty_layers.reset();
    } else {
      apply_batch(cache, std::move(*batch), maker);
    }
  }
  const std::size_t n = window.document.layers.size();
  const std::uint64_t r = window.pixel_revision;
  // A new layer count or pixel scale makes the old pictures unfit, so such a rebuild skips the
  // pause below.
  const bool shapes_match = cache.built && cache.layer_textures.size() == n && cache.mask_textures.size() == n &&
                            cache.pixels_per_point == pixels_per_point;
  if (shapes_match && cache.revision == r) return {ThumbnailRefresh::UpToDate};
  const double since = now - cache.built_at;
  // A negative time, from a clock that went back, does not hold up the rebuild. The second value
  // is the time left to wait.
  if (shapes_match && since >= 0.0 && since < thumbnail_rebuild_interval)
    return {ThumbnailRefresh::Throttled, thumbnail_rebuild_interval - since};

  // Only the layers that changed since the last build means they are being
  // edited: those are sampled here. A rebuild of everything shares them all.
  const bool selective = shapes_match && window.thumbnails.dirty_layers.has_value();
  const ThumbnailBox box = thumbnail_box(pixels_per_point);
  ThumbnailBatch batch{false, r, n, pixels_per_point, now, {}};
  const auto add = [&](std::size_t layer, bool mask, const kyr_core::Surface* surface) {
    ThumbnailItem& item = batch.items.emplace_back(ThumbnailItem{layer, mask, {}, {}, {}});
    // Sampling here leaves the layer's pixels unshared, so the next brush stroke need not copy
    // them first.
    if (surface && selective)
      item.grid = thumbnail_samples(*surface, box);
    else if (surface)
      item.source = *surface;
  };
  for (std::size_t j = 0; j < n; ++j) {
    if (selective && !window.thumbnails.dirty_layers->contains(j)) continue;
    const kyr_doc::Layer& layer = window.document.layers[j];
    add(j, false, &layer.content_surface());
    // A layer without a mask still gets an empty item, which clears an old mask texture when the
    // batch is applied.
    add(j, true, layer.mask ? &layer.mask->surface() : nullptr);
  }
  // Changes from here on belong to the next build.
  window.thumbnails.dirty_layers.emplace();
  cache.pending = spawn_thumbnail_job(std::move(batch), link);
  return {ThumbnailRefresh::Started};
}

}  // namespace brelva
