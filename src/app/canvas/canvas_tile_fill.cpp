// The pool's fill runs: each frame takes in the tiles made on the pool,
// uploads them within a budget, and hands the tiles still to make to a new
// run on copies of the layers.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "app/canvas/canvas_tile_parts.hpp"
#include "app/core/jobs.hpp"
#include "app/documents/image_geometry.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

using kyr_core::RectI;

// A tile the pool made, with what it was made from.
struct MadeTile {
  TileUpload upload;
  TileJob job;
  std::uint64_t run = 0;
  std::uint64_t version = 0;
  std::uint64_t epoch = 0;
  // The old picture shows it whole as the run starts: the tiles it does not
  // show come first, and none of these is made together with them.
  bool pictured = false;
};

// What one run on the pool shares with the interface thread.
struct FillRun {
  std::mutex mutex;
  std::vector<MadeTile> made;
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  // Made by any run of the window and not yet uploaded or dropped.
  std::shared_ptr<std::atomic<std::size_t>> unsent;
  // Pixels uploaded already, let go of by the run between its tiles: freed on
  // the interface thread, a large image's pictures cost it the unmapping of
  // their pages, which on a busy machine took frames of 100 ms and more.
  std::vector<std::vector<std::uint8_t>> spent;
};

// A run stops making tiles while this many wait for upload, so that a slow
// interface does not pile up pictures of the whole image in memory.
constexpr std::size_t max_waiting_tiles = 192;

struct TileFill {
  struct Flight {
    std::uint64_t run = 0;
    TileJob job;
    // Made, waiting for upload.
    bool made = false;
  };
  // Tiles a run is making or made and are not uploaded yet, by cell; at most
  // one run per cell.
  std::map<TileCell, Flight> in_flight;
  // Runs whose made tiles may still arrive; the newest, if not given up, is `run`.
  std::vector<std::shared_ptr<FillRun>> runs;
  std::shared_ptr<FillRun> run;
  std::uint64_t run_number = 0;
  // Made tiles taken from the runs, not yet uploaded.
  std::vector<MadeTile> waiting;
  std::shared_ptr<std::atomic<std::size_t>> unsent = std::make_shared<std::atomic<std::size_t>>(0);
  std::uint64_t strokes_seen = 0;
  std::chrono::steady_clock::time_point stroke_time{};
  // The cache's epoch at the last fill.
  std::uint64_t epoch_seen = 0;
  // Where the memory of tiles made elsewhere goes once uploaded (`take_made_tiles`).
  std::weak_ptr<TileBuffers> made_back;

  TileFill() = default;
  TileFill(const TileFill&) = delete;
  TileFill& operator=(const TileFill&) = delete;
  ~TileFill() { give_up(); }

  // Every run stops before its next tile.
  void give_up() {
    for (const std::shared_ptr<FillRun>& r : runs) r->cancel.store(true, std::memory_order_relaxed);
  }
  void drop_waiting(std::size_t count) { unsent->fetch_sub(count, std::memory_order_acq_rel); }
};

// Here rather than beside `mark_tiles_dirty`: it gives up the runs on the pool.
void TileCache::clear(std::optional<kyr_doc::Affine> geometry) {
  dirty.clear();
  const bool placeable = geometry && keeps_axes(*geometry);
  const auto retire = [&](std::map<TileCell, std::unique_ptr<TileTexture>>& from) {
    for (auto& [cell, texture] : from)
      if (texture) retired.push_back(std::move(texture));
    from.clear();
  };
  // Whether every tile in view at the last fill had a texture: the picture
  // on screen was whole, if not all up to date.
  const bool whole = !shown_cells.empty() && std::ranges::all_of(shown_cells, [&](TileCell cell) {
    return textures.contains(cell);
  });
  if (!placeable) {
    retire(old_picture.textures);
  } else if (!textures.empty() && (whole || old_picture.textures.empty())) {
    retire(old_picture.textures);
    old_picture = {{}, shown_width, shown_height, shown_level, *geometry};
    for (auto& [cell, texture] : textures)
      if (cell.level == shown_level) old_picture.textures.emplace(cell, std::move(texture));
  } else {
    // The new image's tiles are not all made yet (or none is): the old
    // picture, whole, stays the one to show, moved once more. Its place
    // taken by the tiles made so far, the others would show holes till
    // their tiles came, and with step after step (a held Undo) they might
    // not come at all.
    old_picture.placed = kyr_content::compose(*geometry, old_picture.placed);
  }
  retire(textures);
  versions.clear();
  coarse_levels = 0;
  ++epoch;
  if (fill) {
    fill->give_up();
    fill->in_flight.clear();
    fill->drop_waiting(fill->waiting.size());
    fill->waiting.clear();
    fill->runs.clear();
    fill->run.reset();
  }
}

namespace {

// The tile's pixels with its rows spread over the pool: one tile at a time,
// so that the tiles come out in the order given.
TileUpload render_tile_upload_rows(const TileJob& job, const kyr_doc::Document& document,
                                   const kyr_core::Surface* mask, std::vector<std::uint8_t> pixels) {
  return make_tile_upload(job, document, mask, true, std::move(pixels));
}

// Moves the whole tiles after `at` in `todo` that lie beside its tile in
// its row and level, as many as are made together, to follow it from left
// to right, the rest keeping their order; how many are made from `at` on.
// A tile the old picture shows is not brought forward beside one it does not.
std::size_t gather_row_neighbours(std::vector<MadeTile>& todo, std::size_t at) {
  const TileJob& job = todo[at].job;
  const std::uint32_t most = tiles_made_together(job.cell.level);
  if (!job.whole || most == 1) return 1;
  const TileCell cell = job.cell;
  const bool pictured = todo[at].pictured;
  const auto in_row = [&](const MadeTile& tile) {
    return tile.job.whole && tile.pictured == pictured && tile.job.cell.level == cell.level &&
           tile.job.cell.row == cell.row;
  };
  std::uint32_t left = cell.column, right = cell.column;
  const auto waiting = [&](std::uint32_t column) {
    return std::any_of(todo.begin() + static_cast<std::ptrdiff_t>(at) + 1, todo.end(),
                       [&](const MadeTile& tile) { return in_row(tile) && tile.job.cell.column == column; });
  };
  while (right - left + 1 < most) {
    if (waiting(right + 1)) {
      ++right;
    } else if (left > 0 && waiting(left - 1)) {
      --left;
    } else {
      break;
    }
  }
  if (left == right) return 1;
  const auto chosen = [&](const MadeTile& tile) {
    return in_row(tile) && tile.job.cell.column >= left && tile.job.cell.column <= right;
  };
  const auto begin = todo.begin() + static_cast<std::ptrdiff_t>(at);
  const auto end = std::stable_partition(begin, todo.end(), chosen);
  std::sort(begin, end, [](const MadeTile& a, const MadeTile& b) { return a.job.cell.column < b.job.cell.column; });
  return static_cast<std::size_t>(end - begin);
}

// Uploaded tiles' pixels a run keeps to make its next tiles in: fresh memory
// for each would cost the clearing of its pages.
constexpr std::size_t kept_tile_buffers = 4;

// The pool asks for a frame at most this often while a run makes tiles: a
// frame per tile would take a CPU renderer's share of the cores from the
// tiles themselves, and the last ones still come with the run's end.
constexpr auto fill_repaint_interval = std::chrono::milliseconds(100);

// The pool's side of a run: makes the tiles in order until given up, and
// asks for a frame when it leaves made tiles where none were waiting.
void make_fill_tiles(FillRun& run, const kyr_doc::Document& document, const kyr_core::Surface* mask,
                     std::vector<MadeTile>& todo, void (*repaint)()) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point asked{};
  bool owed = false;
  const auto ask = [&] {
    owed = false;
    asked = Clock::now();
    if (repaint) repaint();
  };
  std::vector<std::vector<std::uint8_t>> kept;
  for (std::size_t i = 0; i < todo.size();) {
    while (run.unsent->load(std::memory_order_acquire) >= max_waiting_tiles &&
           !run.cancel.load(std::memory_order_relaxed)) {
      if (owed) ask();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (run.cancel.load(std::memory_order_relaxed)) break;
    const std::size_t count = gather_row_neighbours(todo, i);
    if (count == 1) {
      std::vector<std::uint8_t> pixels;
      if (!kept.empty()) {
        pixels = std::move(kept.back());
        kept.pop_back();
      }
      todo[i].upload = render_tile_upload_rows(todo[i].job, document, mask, std::move(pixels));
    } else {
      std::vector<TileJob> jobs;
      for (std::size_t k = i; k < i + count; ++k) jobs.push_back(todo[k].job);
      std::vector<TileUpload> uploads = make_tile_row_uploads(jobs, document, mask, kept);
      for (std::size_t k = 0; k < count; ++k) todo[i + k].upload = std::move(uploads[k]);
    }
    run.unsent->fetch_add(count, std::memory_order_acq_rel);
    std::vector<std::vector<std::uint8_t>> spent;
    {
      const std::lock_guard lock(run.mutex);
      owed = owed || run.made.empty();
      for (std::size_t k = i; k < i + count; ++k) run.made.push_back(std::move(todo[k]));
      spent.swap(run.spent);
    }
    i += count;
    while (!spent.empty() && kept.size() < kept_tile_buffers) {
      kept.push_back(std::move(spent.back()));
      spent.pop_back();
    }
    if (owed && Clock::now() - asked >= fill_repaint_interval) ask();
  }
}

// Hands the plan's jobs to a new run on a worker, with copies of the layers
// and mask as they are now.
void start_fill_run(TileCache& cache, TileFill& fill, std::vector<TileJob> jobs, const kyr_doc::Document& document,
                    const kyr_core::Surface* mask, const TileFillOptions& options) {
  auto run = std::make_shared<FillRun>();
  run->unsent = fill.unsent;
  const std::uint64_t number = ++fill.run_number;
  std::vector<MadeTile> todo;
  todo.reserve(jobs.size());
  for (const TileJob& job : jobs) {
    fill.in_flight[job.cell] = {number, job};
    todo.push_back({{}, job, number, tile_version(cache, job.cell), cache.epoch,
                    !cache.old_picture.textures.empty() &&
                        tile_pictured(cache, job.cell, document.width, document.height)});
  }
  if (options.shuffle) std::ranges::shuffle(todo, std::mt19937_64(*options.shuffle));
  // The layers share their pixels with the document's: an edit made while
  // the run reads them writes pixels of its own. The selection is not needed.
  kyr_doc::Document copy;
  copy.width = document.width;
  copy.height = document.height;
  copy.layers = document.layers;
  std::optional<kyr_core::Surface> mask_copy;
  if (mask) mask_copy = *mask;
  fill.run = run;
  fill.runs.push_back(run);
  start_worker([run, copy = std::move(copy), mask_copy = std::move(mask_copy), todo = std::move(todo),
                repaint = options.repaint]() mutable {
    const auto began = std::chrono::steady_clock::now();
    make_fill_tiles(*run, copy, mask_copy ? &*mask_copy : nullptr, todo, repaint);
    if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::canvas"))
      kyr_core::log_trace("brelva::canvas",
                          fmt::format("fill run of {} tiles ended after {:.1f} ms{}", todo.size(),
                                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                                          .count(),
                                      run->cancel.load() ? ", given up" : ""));
    // Let go of the pixels before saying so: an edit after this copies nothing.
    copy = {};
    mask_copy.reset();
    todo.clear();
    {
      std::vector<std::vector<std::uint8_t>> spent;
      {
        const std::lock_guard lock(run->mutex);
        spent.swap(run->spent);
      }
    }
    run->finished.store(true, std::memory_order_release);
    if (repaint) repaint();
  });
}

// Gives the tiles of the newest run that it has not made yet back to the
// dirty map; what it made still arrives.
void reclaim_fill_run(TileCache& cache, TileFill& fill) {
  if (!fill.run) return;
  fill.run->cancel.store(true, std::memory_order_relaxed);
  for (auto it = fill.in_flight.begin(); it != fill.in_flight.end();) {
    if (it->second.run == fill.run_number && !it->second.made) {
      put_back_tile_job(cache, it->second.job);
      it = fill.in_flight.erase(it);
    } else {
      ++it;
    }
  }
  fill.run.reset();
}

}  // namespace

bool tile_fill_busy(const TileCache& cache) {
  if (!cache.fill) return false;
  const TileFill& fill = *cache.fill;
  if (!fill.waiting.empty() || !fill.in_flight.empty()) return true;
  return fill.run && !fill.run->finished.load(std::memory_order_acquire);
}

void take_made_tiles(TileCache& cache, std::vector<TileUpload> uploads, const std::shared_ptr<TileBuffers>& back) {
  if (!cache.fill) cache.fill = std::make_shared<TileFill>();
  TileFill& fill = *cache.fill;
  fill.made_back = back;
  for (TileUpload& upload : uploads) {
    const TileCell cell = upload.cell;
    if (upload.rect.is_empty() || upload.rect != tile_clamped_rect(cell, cache.shown_width, cache.shown_height))
      continue;
    if (const auto flight = fill.in_flight.find(cell); flight != fill.in_flight.end()) {
      if (!flight->second.made) continue;
      // An older picture of it waits for upload: this one replaces it.
      const auto old = std::ranges::find_if(fill.waiting, [&](const MadeTile& tile) { return tile.job.cell == cell; });
      if (old != fill.waiting.end()) {
        fill.waiting.erase(old);
        fill.drop_waiting(1);
      }
    }
    cache.dirty.erase(cell);
    // Run 0 is no run's: the pool's runs count from 1.
    const TileJob job{cell, true, upload.rect};
    fill.in_flight[cell] = {0, job, true};
    fill.unsent->fetch_add(1, std::memory_order_acq_rel);
    fill.waiting.push_back({std::move(upload), job, 0, tile_version(cache, cell), cache.epoch});
  }
}

TileFillStatus run_tile_fill(TileCache& cache, std::span<const TileCell> visible, kyr_core::PointF focus,
                             const kyr_doc::Document& document, const kyr_core::Surface* mask,
                             TileTextureMaker& maker, const TileFillOptions& options) {
  using Clock = std::chrono::steady_clock;
  if (!cache.fill) cache.fill = std::make_shared<TileFill>();
  TileFill& fill = *cache.fill;
  // The frame that drew them is on screen by now.
  cache.retired.clear();
  const auto start = Clock::now();
  if (fill.strokes_seen != cache.strokes) {
    fill.strokes_seen = cache.strokes;
    fill.stroke_time = start;
  }
  const bool painting = start - fill.stroke_time < std::chrono::duration<double>(tile_paint_quiet);
  const bool stepped = std::exchange(fill.epoch_seen, cache.epoch) != cache.epoch;
  const std::uint32_t width = document.width, height = document.height;
  TileFillStatus status;
  // The order tiles are made and uploaded in: nearest the focus first;
  // while the old picture shows, the tiles it leaves without a picture (the
  // parts of the image it never had in view) before all others.
  const auto order = [&]<typename Item>(std::vector<Item>& items, auto job_of) {
    auto rest = items.begin();
    if (!cache.old_picture.textures.empty())
      rest = std::ranges::stable_partition(items, [&](const Item& item) {
               return !tile_pictured(cache, job_of(item).cell, width, height);
             }).begin();
    const auto nearer = [&](const Item& a, const Item& b) {
      return distance_to(job_of(a), focus) < distance_to(job_of(b), focus);
    };
    std::stable_sort(items.begin(), rest, nearer);
    std::stable_sort(rest, items.end(), nearer);
  };
  cache.shown_width = width;
  cache.shown_height = height;
  cache.shown_cells.assign(visible.begin(), visible.end());
  for (const TileCell& cell : visible) {
    cache.shown_level = cell.level;
    if (cell.level > 0) cache.coarse_levels |= std::uint64_t{1} << cell.level;
  }

  // Take in what the runs made; a run given up may still have left some.
  for (const std::shared_ptr<FillRun>& run : fill.runs) {
    std::vector<MadeTile> made;
    {
      const std::lock_guard lock(run->mutex);
      made.swap(run->made);
    }
    for (MadeTile& tile : made) {
      const auto flight = fill.in_flight.find(tile.job.cell);
      if (flight != fill.in_flight.end() && flight->second.run == tile.run) flight->second.made = true;
      fill.waiting.push_back(std::move(tile));
    }
  }
  std::erase_if(fill.runs, [&](const std::shared_ptr<FillRun>& run) {
    if (!run->finished.load(std::memory_order_acquire)) return false;
    const std::lock_guard lock(run->mutex);
    return run->made.empty();
  });
  if (fill.run && fill.run->finished.load(std::memory_order_acquire)) fill.run.reset();

  // A tile uploaded or dropped is no longer on its way.
  const auto landed = [&](const MadeTile& tile) {
    const auto flight = fill.in_flight.find(tile.job.cell);
    if (flight != fill.in_flight.end() && flight->second.run == tile.run) fill.in_flight.erase(flight);
  };
  // Pictures of pixels that changed since are dropped, and their part made again.
  std::erase_if(fill.waiting, [&](const MadeTile& tile) {
    const bool texture = cache.textures.contains(tile.job.cell);
    const bool stale = tile.epoch != cache.epoch || tile.version != tile_version(cache, tile.job.cell) ||
                       (!texture && tile.upload.rect != tile_clamped_rect(tile.job.cell, width, height));
    if (!stale) return false;
    landed(tile);
    if (tile.epoch == cache.epoch && !fill.in_flight.contains(tile.job.cell)) put_back_tile_job(cache, tile.job);
    fill.drop_waiting(1);
    return true;
  });

  // Upload, nearest the focus first, within the budget; at least one a frame,
  // and at most one that makes new texture storage here: a tile that would
  // make another, or whose storage is still being made elsewhere, waits, and
  // those behind it that fit in storage already made go on.
  if (!fill.waiting.empty()) {
    order(fill.waiting, [](const MadeTile& tile) -> const TileJob& { return tile.job; });
    const auto budget = std::chrono::duration<double>(options.upload_budget);
    const std::size_t made = fill.waiting.size();
    std::vector<MadeTile> sent, left;
    bool stored = false;
    for (MadeTile& tile : fill.waiting) {
      const bool over = !sent.empty() && Clock::now() - start > budget;
      const auto storage = over ? TileTextureMaker::Storage::Made
                                : maker.tile_storage(cache, tile.job.cell, width >> tile.job.cell.level,
                                                     height >> tile.job.cell.level);
      const bool here = storage == TileTextureMaker::Storage::MadeInCall;
      if (over || storage == TileTextureMaker::Storage::Coming || (here && stored)) {
        left.push_back(std::move(tile));
        continue;
      }
      stored = stored || here;
      apply_tile_upload(cache, tile.upload, maker, width, height);
      landed(tile);
      sent.push_back(std::move(tile));
    }
    if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::canvas"))
      kyr_core::log_trace("brelva::canvas",
                          fmt::format("uploaded {} of {} made tiles in {:.1f} ms{}", sent.size(), made,
                                      std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                                      stored ? ", with new storage" : ""));
    // Run 0's tiles were made elsewhere, and their maker makes its next ones in them.
    if (const std::shared_ptr<TileBuffers> back = fill.made_back.lock())
      for (MadeTile& tile : sent)
        if (tile.run == 0) back->push_back(std::move(tile.upload.rgba));
    if (fill.run && !fill.run->finished.load(std::memory_order_acquire)) {
      const std::lock_guard lock(fill.run->mutex);
      for (MadeTile& tile : sent)
        if (!tile.upload.rgba.empty()) fill.run->spent.push_back(std::move(tile.upload.rgba));
    }
    fill.waiting = std::move(left);
    fill.drop_waiting(sent.size());
  }

  // A change to a tile the newest run is still making gives the run up: its
  // other tiles go into the next run, in the order the view now asks for.
  const auto in_newest_run = [&](TileCell cell) {
    const auto flight = fill.in_flight.find(cell);
    return flight != fill.in_flight.end() && fill.run && flight->second.run == fill.run_number &&
           !flight->second.made;
  };
  bool supersede = std::ranges::any_of(cache.dirty, [&](const auto& entry) { return in_newest_run(entry.first); });
  // So does new work while the newest run is busy, when the pool makes the tiles.
  if (!supersede && !painting && fill.run)
    supersede = std::ranges::any_of(visible, [&](TileCell cell) {
      return !fill.in_flight.contains(cell) && (!cache.textures.contains(cell) || cache.dirty.contains(cell));
    });
  if (supersede) reclaim_fill_run(cache, fill);

  // Tiles a run is making wait for it: their changes are held aside.
  std::map<TileCell, RectI> held;
  for (auto it = cache.dirty.begin(); it != cache.dirty.end();) {
    if (fill.in_flight.contains(it->first)) {
      held.insert(*it);
      it = cache.dirty.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<TileCell> free_cells;
  free_cells.reserve(visible.size());
  for (const TileCell& cell : visible)
    if (!fill.in_flight.contains(cell)) free_cells.push_back(cell);

  if (painting) {
    const TilePlan plan = plan_tile_jobs(cache, free_cells, width, height, focus);
    const double left = options.step_budget - std::chrono::duration<double>(Clock::now() - start).count();
    if (!plan.jobs.empty() && run_tile_step(cache, plan, document, mask, maker, std::max(left, 0.0)))
      status.more_frames = true;
  } else if (stepped) {
    // The frame that first shows a whole-image step draws the whole canvas,
    // the old picture moved, and the panels the step changed: a run started
    // beside it took, on two cores, the processor from its drawing and its
    // swap, the more so on a busy machine. The run starts with the next
    // frame, this one on screen; a tile the old picture leaves without a
    // picture shows the flat fill till then.
    status.more_frames = true;
  } else {
    TilePlan plan = plan_tile_jobs(cache, free_cells, width, height, focus, std::numeric_limits<std::size_t>::max());
    if (!plan.jobs.empty()) {
      order(plan.jobs, [](const TileJob& job) -> const TileJob& { return job; });
      start_fill_run(cache, fill, std::move(plan.jobs), document, mask, options);
    }
  }
  for (const auto& [cell, rect] : held) {
    RectI& pending = cache.dirty[cell];
    pending = RectI::united(pending, rect);
  }

  if (!fill.waiting.empty()) status.more_frames = true;
  status.complete = fill.in_flight.empty() && fill.waiting.empty() &&
                    std::ranges::all_of(visible, [&](TileCell cell) {
                      return cache.textures.contains(cell) && !cache.dirty.contains(cell);
                    });
  // No earlier frame draws the old picture any more once the new one is whole.
  if (status.complete) cache.old_picture.textures.clear();
  return status;
}

}  // namespace brelva
