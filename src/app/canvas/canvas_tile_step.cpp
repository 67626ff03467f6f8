// The tiles made on the interface thread, a frame's budget at a time: while
// a tool paints, a copy of the layers handed to the pool would cost more.
#include <algorithm>
#include <chrono>
#include <iterator>

#include "app/canvas/canvas_tile_parts.hpp"

namespace brelva {

bool run_tile_step(TileCache& cache, const TilePlan& plan, const kyr_doc::Document& document,
                   const kyr_core::Surface* mask, TileTextureMaker& maker, double budget_seconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto budget = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget_seconds));
  // A tile without a texture whose storage is still being made elsewhere
  // waits for it, and at most one makes new storage here, as the pool's
  // uploads do: a renderer that draws on the processor clears new storage in
  // the call, which costs more than a frame's tiles.
  std::vector<TileJob> ready;
  ready.reserve(plan.jobs.size());
  bool stored = false, waiting = false;
  for (const TileJob& job : plan.jobs) {
    if (!cache.textures.contains(job.cell)) {
      const auto storage = maker.tile_storage(cache, job.cell, document.width >> job.cell.level,
                                              document.height >> job.cell.level);
      const bool here = storage == TileTextureMaker::Storage::MadeInCall;
      if (storage == TileTextureMaker::Storage::Coming || (here && stored)) {
        put_back_tile_job(cache, job);
        waiting = true;
        continue;
      }
      stored = stored || here;
    }
    ready.push_back(job);
  }
  const std::span<const TileJob> jobs = ready;
  std::vector<TileUpload> uploads;
  uploads.reserve(jobs.size());
  std::size_t done = 0;
  Clock::duration slowest{};
  while (done < jobs.size()) {
    const auto round_start = Clock::now();
    // About one whole tile's image pixels a round (a texel of level L
    // stands for 4^L of them): small rounds overrun the budget the least.
    std::size_t count = 0;
    for (std::uint64_t area = 0;
         done + count < jobs.size() && area < std::uint64_t{canvas_tile_size} * canvas_tile_size; ++count) {
      const TileJob& job = jobs[done + count];
      area += (std::uint64_t{job.rect.width} * job.rect.height) << (2 * job.cell.level);
    }
    if (count == 1) {
      // A coarse tile alone: its rows spread over the pool.
      uploads.push_back(make_tile_upload(jobs[done], document, mask, true));
    } else {
      std::vector<TileUpload> made = render_tile_uploads(jobs.subspan(done, count), document, mask);
      std::ranges::move(made, std::back_inserter(uploads));
    }
    done += count;
    const auto now = Clock::now();
    slowest = std::max(slowest, now - round_start);
    if (now - start + slowest > budget) break;
  }
  for (const TileJob& job : jobs.subspan(done)) put_back_tile_job(cache, job);
  if (!uploads.empty()) apply_tile_uploads(cache, uploads, maker, document.width, document.height);
  return plan.deferred || waiting || done < jobs.size();
}

}  // namespace brelva
