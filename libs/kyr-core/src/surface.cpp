/*
 * Keeps pictures as pixel surfaces whose copies share one reference-counted buffer until one of
 * them is written. Copying a surface marks both sides as shared; unshare then gives the writer a
 * buffer of its own and publishes the new data pointer before it clears the mark. Two counters
 * steer this: one per thread tells unshare whether it runs inside a pool loop, and one for the
 * whole process tells when buffers replaced during loops can be freed. On top of this sit clipped
 * copying and pasting, flipping, rotation, and the clearing of colour under zero alpha.
 */
#include "kyr_core/surface.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_core {

namespace {

std::size_t checked_pixel_count(std::uint32_t width, std::uint32_t height) {
  // The product is taken in 64 bits, where two 32-bit factors cannot overflow. The check then
  // keeps the size in bytes, not just the pixel count, within a signed 64-bit integer.
  std::uint64_t count = std::uint64_t{width} * height;
  KYR_CHECK(count <= std::uint64_t{std::numeric_limits<std::int64_t>::max()} / sizeof(ColorBgra), "capacity overflow");
  return static_cast<std::size_t>(count);
}

// The half-open span [lo, hi) of one axis where a run of `length` placed at
// `offset` overlaps [0, limit); empty when lo >= hi.
struct Span {
  std::int64_t lo, hi;
  bool empty() const { return lo >= hi; }
};

// The sum is formed in 64 bits, so an offset near the 32-bit limits cannot wrap. With limit 5,
// offset −3 and length 10 give [0, 5), while offset 8 and length 4 give [8, 5), which is empty.
Span clip_axis(std::int64_t offset, std::uint32_t length, std::uint32_t limit) {
  return {std::max<std::int64_t>(offset, 0), std::min<std::int64_t>(limit, offset + length)};
}

// Unsharing is rare (the first write after a copy), so one lock serves all
// surfaces. A buffer left by an unshare inside a pool loop may still be read
// through spans other rows of that loop took before; it is kept until no
// loop runs anywhere.
std::mutex& sharing_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Read and changed only with sharing_mutex held.
std::vector<std::shared_ptr<PixelBuffer<ColorBgra>>>& retired_buffers() {
  static std::vector<std::shared_ptr<PixelBuffer<ColorBgra>>> buffers;
  return buffers;
}
std::atomic<std::uint64_t> running_loops{0};
// A depth rather than a flag, so that the end of a nested body does not make the thread look as if
// it had left the outer one.
thread_local std::uint32_t loop_bodies_on_thread = 0;

// A surface without pixels has no buffer at all, so users of buffer_ have to allow for null.
std::shared_ptr<PixelBuffer<ColorBgra>> surface_new_buffer(std::size_t count) {
  return count == 0 ? nullptr : std::make_shared<PixelBuffer<ColorBgra>>(count);
}

}  // namespace

namespace detail {

void parallel_loop_started() { running_loops.fetch_add(1, std::memory_order_seq_cst); }

void parallel_loop_ended() {
  // Only the call that takes the count from 1 to 0 goes on to release buffers.
  if (running_loops.fetch_sub(1, std::memory_order_seq_cst) != 1) return;
  // Declared outside the locked block, so the buffers are freed after the mutex is released and
  // writers do not wait for that.
  std::vector<std::shared_ptr<PixelBuffer<ColorBgra>>> released;
  {
    std::lock_guard lock(sharing_mutex());
    // Another loop may have started since the decrement, and its rows may have retired buffers
    // that are still being read. In that case the list is left for the end of a later loop.
    if (running_loops.load(std::memory_order_seq_cst) == 0) released.swap(retired_buffers());
  }
}

void loop_body_started() { ++loop_bodies_on_thread; }
void loop_body_ended() { --loop_bodies_on_thread; }

}  // namespace detail

Surface::Surface(std::uint32_t width, std::uint32_t height)
    : buffer_(surface_new_buffer(checked_pixel_count(width, height))),
      data_(buffer_ ? buffer_->data() : nullptr),
      width_(width),
      height_(height) {}

// Takes over the given pixels without copying them; their number must be exactly width · height.
Surface::Surface(std::uint32_t width, std::uint32_t height, PixelBuffer<ColorBgra> pixels)
    : width_(width), height_(height) {
  KYR_CHECK(pixels.size() == checked_pixel_count(width, height), "surface buffer does not match its size");
  if (!pixels.empty()) {
    buffer_ = std::make_shared<PixelBuffer<ColorBgra>>(std::move(pixels));
    data_.store(buffer_->data(), std::memory_order_relaxed);
  }
}

Surface::Surface(const Surface& other)
    : buffer_(other.buffer_),
      data_(other.data_.load(std::memory_order_acquire)),
      width_(other.width_),
      height_(other.height_) {
  if (buffer_) {
    // The source is marked too, although it is const here: either side may be the first to write,
    // and each looks at its own mark. The mark may outlive the other copy, which is why unshare
    // also checks the use count.
    other.shared_.store(true, std::memory_order_release);
    shared_.store(true, std::memory_order_relaxed);
  }
}

// The shared mark travels with the buffer, since other copies may still hold it. The source is
// left as a 0 × 0 surface with no data pointer.
Surface::Surface(Surface&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      data_(other.data_.exchange(nullptr, std::memory_order_acq_rel)),
      shared_(other.shared_.exchange(false, std::memory_order_acq_rel)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

Surface& Surface::operator=(const Surface& other) {
  // Goes through the copy constructor, which marks both sides as shared, and then moves the result
  // in. Self-assignment is skipped, as it would mark the surface shared with nobody.
  if (this != &other) *this = Surface(other);
  return *this;
}

Surface& Surface::operator=(Surface&& other) noexcept {
  if (this != &other) {
    buffer_ = std::move(other.buffer_);
    data_.store(other.data_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
    shared_.store(other.shared_.exchange(false, std::memory_order_acq_rel), std::memory_order_release);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

static std::shared_ptr<PixelBuffer<ColorBgra>> surface_copy_buffer(const PixelBuffer<ColorBgra>& from, bool on_pool) {
  auto own = std::make_shared<PixelBuffer<ColorBgra>>(from.size());
  constexpr std::size_t block = std::size_t{1} << 18;  // pixels: 1 MiB
  // Rounded up, so the last block may be short: 600,000 pixels make 3 blocks, the last holding
  // 75,712. copy_blocks cuts its end to the buffer size for that reason.
  const std::size_t blocks = (from.size() + block - 1) / block;
  const auto copy_blocks = [&](std::uint32_t begin, std::uint32_t end) {
    const std::size_t first = begin * block;
    const std::size_t last = std::min(from.size(), end * block);
    std::memcpy(own->data() + first, from.data() + first, (last - first) * sizeof(ColorBgra));
  };
  if (on_pool && blocks > 1)
    parallel_rows(static_cast<std::uint32_t>(blocks), 1, copy_blocks);
  else
    copy_blocks(0, static_cast<std::uint32_t>(blocks));
  return own;
}

// Makes this surface the sole owner of its pixels. When the use count is already 1 the other
// copies are gone, so clearing the mark is enough and nothing is copied.
void Surface::unshare() {
  // Outside a pool loop only this thread uses the surface: the copy may take
  // the pool, and nothing can still read the pixels it leaves.
  if (loop_bodies_on_thread == 0) {
    if (buffer_ && buffer_.use_count() > 1) {
      buffer_ = surface_copy_buffer(*buffer_, true);
      data_.store(buffer_->data(), std::memory_order_release);
    }
    shared_.store(false, std::memory_order_release);
    return;
  }
  // Inside a loop the first row to write copies for all of them; the others wait.
  std::lock_guard lock(sharing_mutex());
  // Looked at again under the lock: a row that waited here while another one copied finds the mark
  // cleared and must not copy a second time.
  if (!shared_.load(std::memory_order_relaxed)) return;
  if (buffer_ && buffer_.use_count() > 1) {
    // The copy is made as an argument, before the exchange replaces buffer_, so it still reads the
    // old pixels.
    std::shared_ptr<PixelBuffer<ColorBgra>> left = std::exchange(buffer_, surface_copy_buffer(*buffer_, false));
    data_.store(buffer_->data(), std::memory_order_release);
    retired_buffers().push_back(std::move(left));
  }
  // Cleared last, after the new data pointer is stored. In the other order a thread could see the
  // surface as unshared and still pick up the old pointer.
  shared_.store(false, std::memory_order_release);
}

// Two surfaces without buffers do not count as sharing; operator== then compares their empty pixel
// ranges instead.
bool Surface::shares_pixels_with(const Surface& other) const { return buffer_ && buffer_ == other.buffer_; }

bool operator==(const Surface& a, const Surface& b) {
  if (a.width_ != b.width_ || a.height_ != b.height_) return false;
  if (a.shares_pixels_with(b)) return true;
  return std::ranges::equal(a.pixels(), b.pixels());
}

Surface Surface::filled(std::uint32_t width, std::uint32_t height, ColorBgra color) {
  Surface s(width, height);
  std::ranges::fill(s.pixels_mut(), color);
  return s;
}

std::span<const ColorBgra> Surface::row(std::uint32_t y) const {
  KYR_CHECK(y < height_, "row index out of range");
  // Widened before multiplying, as y · width can exceed 32 bits on a large surface.
  return pixels().subspan(std::size_t{y} * width_, width_);
}

std::span<ColorBgra> Surface::row_mut(std::uint32_t y) {
  KYR_CHECK(y < height_, "row index out of range");
  return std::span<ColorBgra>(writable() + std::size_t{y} * width_, width_);
}

// The result holds only the part of rect inside the surface and is not padded: x = −2 with width 5
// on a surface 10 wide gives columns [0, 3), so 3 columns. Without overlap the result is an empty
// surface.
Surface Surface::copy_rect(RectI rect) const {
  const Span cols = clip_axis(rect.x, rect.width, width_);
  const Span rows = clip_axis(rect.y, rect.height, height_);
  if (cols.empty() || rows.empty()) return {};
  Surface out(static_cast<std::uint32_t>(cols.hi - cols.lo), static_cast<std::uint32_t>(rows.hi - rows.lo));
  for (std::uint32_t j = 0; j < out.height_; ++j) {
    auto src = row(static_cast<std::uint32_t>(rows.lo) + j).subspan(static_cast<std::size_t>(cols.lo), out.width_);
    std::ranges::copy(src, out.row_mut(j).begin());
  }
  return out;
}

// Replaces the covered pixels, alpha included, without blending; what falls outside this surface
// is dropped.
void Surface::paste(const Surface& src, std::int32_t x, std::int32_t y) {
  const Span cols = clip_axis(x, src.width_, width_);
  const Span rows = clip_axis(y, src.height_, height_);
  if (cols.empty() || rows.empty()) return;
  const auto count = static_cast<std::size_t>(cols.hi - cols.lo);
  for (std::int64_t r = rows.lo; r < rows.hi; ++r) {
    // Subtracting the position turns target coordinates into source ones: with x = −3 the first
    // target column is 0 and reads source column 3.
    auto from = src.row(static_cast<std::uint32_t>(r - y)).subspan(static_cast<std::size_t>(cols.lo - x), count);
    std::ranges::copy(from, row_mut(static_cast<std::uint32_t>(r)).begin() + cols.lo);
  }
}

void Surface::flip_vertical() {
  // Stops at half the height, since going further would swap the rows back. With 5 rows, 0 and 4
  // then 1 and 3 change places and row 2 stays.
  for (std::uint32_t y = 0; y < height_ / 2; ++y) {
    std::ranges::swap_ranges(row_mut(y), row_mut(height_ - 1 - y));
  }
}

Surface Surface::rotated_quarter(bool counter_clockwise) const {
  // Source W × H becomes H × W. Each job writes 8 consecutive result rows; the
  // reads walk a source column, so tiles of 8 result columns keep them in cache.
  Surface out(height_, width_);
  const std::uint32_t src_w = width_, src_h = height_;
  const ColorBgra* src = pixels().data();
  // Taken once before the loop; the jobs write through this pointer to separate rows of the
  // result. For a 3 × 2 source turned counter-clockwise, result (0, 0) comes from source (2, 0),
  // the top right corner.
  ColorBgra* dst = out.pixels_mut().data();
  const std::uint32_t out_w = out.width_;
  parallel_rows(out.height_, 8, [&](std::uint32_t y0, std::uint32_t y1) {
    constexpr std::uint32_t tile = 8;
    for (std::uint32_t x0 = 0; x0 < out_w; x0 += tile) {
      const std::uint32_t x1 = std::min(out_w, x0 + tile);
      for (std::uint32_t y = y0; y < y1; ++y) {
        ColorBgra* out_row = dst + std::size_t{y} * out_w;
        if (counter_clockwise) {
          // result(x, y) = source(W − 1 − y, x)
          const ColorBgra* column = src + (src_w - 1 - y);
          for (std::uint32_t x = x0; x < x1; ++x) out_row[x] = column[std::size_t{x} * src_w];
        } else {
          // result(x, y) = source(y, H − 1 − x)
          const ColorBgra* column = src + y;
          for (std::uint32_t x = x0; x < x1; ++x) out_row[x] = column[std::size_t{src_h - 1 - x} * src_w];
        }
      }
    }
  });
  return out;
}

void copy_clearing_hidden_color(std::span<const ColorBgra> from, std::span<ColorBgra> to) {
  KYR_CHECK(from.size() == to.size(), "cleared copy of another length");
  const std::size_t n = from.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Writers run every row of a picture through here, and the compiler
  // leaves the loop scalar since `to` may be `from`.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from.data() + i));
    // Shifting leaves just the alpha of each pixel, so the mask is all ones where alpha is 0 and
    // the and-not zeroes those pixels: 0x00123456 becomes 0, 0x01123456 stays.
    const __m128i hidden = _mm_cmpeq_epi32(_mm_srli_epi32(p, 24), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to.data() + i), _mm_andnot_si128(hidden, p));
  }
#endif
  // Handles the last up to three pixels, or the whole span where SSE2 is not available.
  for (; i < n; ++i) to[i] = from[i].a == 0 ? transparent : from[i];
}

void clear_hidden_color(std::span<ColorBgra> pixels) { copy_clearing_hidden_color(pixels, pixels); }

bool has_hidden_color(std::span<const ColorBgra> pixels) {
  const std::size_t n = pixels.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels.data() + i));
    const __m128i hidden = _mm_cmpeq_epi32(_mm_srli_epi32(p, 24), zero);
    // Keeps the lanes with alpha 0 whose word is not zero, so fully zero pixels do not count as
    // hidden colour.
    if (_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi32(p, zero), hidden)) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    if (pixels[i].a == 0 && pixels[i] != transparent) return true;
  }
  return false;
}

void clear_hidden_color(Surface& surface) {
  parallel_rows(surface.height(), 64, [&](std::uint32_t y0, std::uint32_t y1) {
    // row_mut is called from within the loop bodies, so a shared surface is unshared by whichever
    // row gets there first.
    for (std::uint32_t y = y0; y < y1; ++y) clear_hidden_color(surface.row_mut(y));
  });
}

// The smallest rectangle around both, gap included: {0, 0, 10, 10} and {20, 5, 10, 10} give {0, 0,
// 30, 15}. An empty one is ignored, so its position does not stretch the result.
RectI RectI::united(RectI a, RectI b) {
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  const std::int32_t x = std::min(a.x, b.x);
  const std::int32_t y = std::min(a.y, b.y);
  const std::int64_t right = std::max(a.right(), b.right());
  const std::int64_t bottom = std::max(a.bottom(), b.bottom());
  // Two far apart rectangles can span more than 32 bits hold; the extent is then cut at the right
  // or bottom while the top left corner stays exact.
  constexpr std::int64_t max_extent = std::numeric_limits<std::uint32_t>::max();
  return {x, y, static_cast<std::uint32_t>(std::min(right - x, max_extent)),
          static_cast<std::uint32_t>(std::min(bottom - y, max_extent))};
}

}  // namespace kyr_core
