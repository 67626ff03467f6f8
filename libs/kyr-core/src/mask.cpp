/*
 * Works on masks of one byte per pixel, stored row by row without padding: fills rectangles,
 * shifts, combines, and finds the box around the nonzero bytes. That box is cached in each mask.
 * Operations that know it pass it along, mutable access drops it, and `bounds` computes it on
 * demand. Since `bounds` is const and may run on several threads, a mutex guards the computation,
 * and an atomic flag is set with release order only after the box is written, so that a reader who
 * sees the flag also sees the box.
 */
#include "kyr_core/mask.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_core {

namespace {

std::size_t byte_count(std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits.
  const std::uint64_t count = std::uint64_t{width} * height;
  KYR_CHECK(count <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}, "capacity overflow");
  return static_cast<std::size_t>(count);
}

// Rounded a·b/255 as masks and selections scale bytes: ⌊(a·b + 127) / 255⌋.
constexpr std::uint32_t scale255(std::uint32_t a, std::uint32_t b) { return (a * b + 127) / 255; }

// `c` is the current byte and `n` the new one. Xor works on partial values too: 255 with 100 gives
// 255 + 100 - 200 = 155, and two full bytes cancel to 0.
std::uint8_t combine_byte(CombineMode mode, std::uint32_t c, std::uint32_t n) {
  switch (mode) {
    case CombineMode::Union: return static_cast<std::uint8_t>(std::max(c, n));
    case CombineMode::Exclude: return static_cast<std::uint8_t>(scale255(c, 255 - n));
    case CombineMode::Intersect: return static_cast<std::uint8_t>(std::min(c, n));
    case CombineMode::Xor: return static_cast<std::uint8_t>(c + n - 2 * scale255(c, n));
    case CombineMode::Replace: break;
  }
  panic("replace is not a per-byte combination");
}

// Column extent [first, last] of the nonzero bytes of one row, if any.
struct RowExtent {
  // The maximum stands for an empty row and is also a neutral start for the `min` calls that
  // narrow it.
  std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t last = 0;
  bool any() const { return first != std::numeric_limits<std::uint32_t>::max(); }
};

RowExtent row_extent(std::span<const std::uint8_t> row) {
  const auto begin = std::ranges::find_if(row, [](std::uint8_t v) { return v != 0; });
  if (begin == row.end()) return {};
  const auto rbegin = std::find_if(row.rbegin(), row.rend(), [](std::uint8_t v) { return v != 0; });
  // The reverse iterator is turned back into an index: in a row of 5 whose last nonzero byte is at
  // 3, it has moved 1 step, and 5 - 1 - 1 = 3.
  return {static_cast<std::uint32_t>(begin - row.begin()), static_cast<std::uint32_t>(row.rend() - rbegin - 1)};
}

// Rows are numbered from the start of the span, so a caller that passes a slice must add its
// offset. The extents are inclusive, hence the + 1: columns 3 to 7 in rows 2 to 4 give x 3, y 2,
// width 5, height 3.
RectI box_of(std::span<const RowExtent> rows) {
  std::uint32_t x0 = std::numeric_limits<std::uint32_t>::max(), x1 = 0, y0 = 0, y1 = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < rows.size(); ++y) {
    if (!rows[y].any()) continue;
    if (!any) y0 = y;
    any = true;
    y1 = y;
    x0 = std::min(x0, rows[y].first);
    x1 = std::max(x1, rows[y].last);
  }
  if (!any) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), x1 + 1 - x0, y1 + 1 - y0};
}

}  // namespace

void scale_bytes(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> by) {
  // Bytes beyond the shorter span are left as they were.
  const std::size_t n = std::min(bytes.size(), by.size());
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time in 16-bit lanes: t = a·b + 128 stays below 2^16,
  // and (t + t/256) / 256 is ⌊(a·b + 127) / 255⌋ for every pair of bytes.
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
  const auto scale = [&](__m128i a, __m128i b) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(by.data() + i));
    // Interleaving with zero widens each byte to 16 bits. The results are at most 255, so the
    // saturating pack below puts them back unaltered and in order.
    const __m128i low = scale(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i high = scale(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes.data() + i), _mm_packus_epi16(low, high));
  }
#endif
  // Finishes the up to 15 bytes left over, or does all the work where SSE2 is absent.
  for (; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(scale255(bytes[i], by[i]));
}

RectI tight_bounds(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
  return tight_bounds(data, width, height, {0, 0, width, height});
}

// The window may reach outside the image and is clipped first, in 64 bits so that the sums cannot
// wrap. The result is in image coordinates, not relative to the window, and is an empty box when
// nothing is found.
RectI tight_bounds(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height, RectI window) {
  const std::int64_t x0 = std::max<std::int64_t>(window.x, 0), y0 = std::max<std::int64_t>(window.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(window.right(), width);
  const std::int64_t y1 = std::min<std::int64_t>(window.bottom(), height);
  if (x0 >= x1 || y0 >= y1) return {};
  const std::size_t cols = static_cast<std::size_t>(x1 - x0);
  auto row = [&](std::int64_t y) { return data.subspan(static_cast<std::size_t>(y) * width + x0, cols); };
  // Top and bottom rows first, then only the rows in between are scanned for columns.
  std::int64_t top = y0;
  while (top < y1 && !row_extent(row(top)).any()) ++top;
  // Past this point the top row is known to hold a nonzero byte, so the upward search for the
  // bottom row needs no limit of its own.
  if (top == y1) return {};
  std::int64_t bottom = y1 - 1;
  while (!row_extent(row(bottom)).any()) --bottom;
  std::vector<RowExtent> rows(static_cast<std::size_t>(bottom - top + 1));
  for (std::int64_t y = top; y <= bottom; ++y) rows[y - top] = row_extent(row(y));
  RectI box = box_of(rows);
  // `box_of` counted from the first scanned row and column, so both offsets are added back.
  box.x += static_cast<std::int32_t>(x0);
  box.y += static_cast<std::int32_t>(top);
  return box;
}

// The empty box is marked as known without a scan, which relies on a new buffer being all zeros.
Mask::Mask(std::uint32_t width, std::uint32_t height)
    : data_(byte_count(width, height)), width_(width), height_(height), bounds_known_(true) {}

Mask::Mask(std::uint32_t width, std::uint32_t height, PixelBuffer<std::uint8_t> data)
    : data_(std::move(data)), width_(width), height_(height) {
  KYR_CHECK(data_.size() == byte_count(width, height), "mask buffer does not match its size");
}

// Takes the buffer size and the box on the caller's word, without the check or the later scan of
// the constructor above.
Mask::Mask(std::uint32_t width, std::uint32_t height, PixelBuffer<std::uint8_t> data, RectI bounds)
    : data_(std::move(data)), width_(width), height_(height), bounds_known_(true), bounds_(bounds) {}

Mask::Mask(const Mask& other) : data_(other.data_), width_(other.width_), height_(other.height_) {
  // The box is read only once its flag is seen, because another thread may be computing it in
  // `other` at this moment. The copy otherwise computes its own.
  if (other.bounds_known_.load(std::memory_order_acquire)) set_bounds(other.bounds_);
}

Mask::Mask(Mask&& other) noexcept
    : data_(std::move(other.data_)), width_(other.width_), height_(other.height_) {
  if (other.bounds_known_.load(std::memory_order_acquire)) set_bounds(other.bounds_);
  // Leaves the source as a valid mask of size 0 by 0 instead of one whose size no longer fits its
  // buffer.
  other = Mask();
}

Mask& Mask::operator=(const Mask& other) {
  // The copy is finished before anything here changes, so a failed allocation leaves this mask
  // intact.
  if (this != &other) *this = Mask(other);
  return *this;
}

Mask& Mask::operator=(Mask&& other) noexcept {
  if (this == &other) return *this;
  data_ = std::move(other.data_);
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  const bool known = other.bounds_known_.load(std::memory_order_acquire);
  // Copied even when not known, which does no harm: with the flag false the box is not used.
  bounds_ = other.bounds_;
  bounds_known_.store(known, std::memory_order_release);
  other.data_.clear();
  other.bounds_ = {};
  other.bounds_known_.store(true, std::memory_order_release);
  return *this;
}

// The cached box takes no part, since equal pixels may carry a tight box in one mask and a looser
// one in the other.
bool operator==(const Mask& a, const Mask& b) {
  return a.width_ == b.width_ && a.height_ == b.height_ && a.data_ == b.data_;
}

std::span<const std::uint8_t> Mask::row(std::uint32_t y) const {
  // The separate test on `y` matters for a mask of width 0, where the first test holds for every
  // row.
  KYR_CHECK((std::uint64_t{y} + 1) * width_ <= data_.size() && y < height_, "row index out of range");
  return std::span(data_).subspan(std::size_t{y} * width_, width_);
}

// The box is dropped when the span is handed out, not when bytes are written. Take a new span
// after calling `bounds` if more writes follow, or the cached box goes stale.
std::span<std::uint8_t> Mask::data_mut() {
  bounds_known_.store(false, std::memory_order_release);
  return data_;
}

std::span<std::uint8_t> Mask::row_mut(std::uint32_t y) {
  KYR_CHECK((std::uint64_t{y} + 1) * width_ <= data_.size() && y < height_, "row index out of range");
  bounds_known_.store(false, std::memory_order_release);
  return std::span(data_).subspan(std::size_t{y} * width_, width_);
}

void Mask::set_bounds(RectI rect) {
  bounds_ = rect;
  bounds_known_.store(true, std::memory_order_release);
}

RectI Mask::bounds() const {
  if (bounds_known_.load(std::memory_order_acquire)) return bounds_;
  std::lock_guard lock(bounds_mutex_);
  // Checked again because another thread may have finished while this one waited. Relaxed order is
  // enough here, as the mutex already orders the two.
  if (!bounds_known_.load(std::memory_order_relaxed)) {
    bounds_ = tight_bounds(data_, width_, height_);
    bounds_known_.store(true, std::memory_order_release);
  }
  return bounds_;
}

Mask Mask::from_rect(std::uint32_t width, std::uint32_t height, RectI rect) {
  Mask mask(width, height);
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0), y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(width, rect.right());
  const std::int64_t y1 = std::min<std::int64_t>(height, rect.bottom());
  if (x0 >= x1 || y0 >= y1) return mask;  // all zero; its bounds are (0, 0, 0, 0) either way
  for (std::int64_t y = y0; y < y1; ++y) {
    std::fill_n(mask.data_.begin() + y * width + x0, x1 - x0, std::uint8_t{255});
  }
  mask.set_bounds({static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                   static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
  return mask;
}

Mask Mask::translated(std::int32_t dx, std::int32_t dy) const {
  PixelBuffer<std::uint8_t> out(data_.size());
  // Bounds follow the source box, shifted and clipped; they may be looser than tight.
  const RectI src = bounds();
  // With a box at x 2 of width 4 and dx -3, `bx` is -1, so the clipped box runs from column 0 up
  // to 3.
  const std::int64_t bx = std::int64_t{src.x} + dx, by = std::int64_t{src.y} + dy;
  const std::int64_t left = std::max<std::int64_t>(bx, 0), top = std::max<std::int64_t>(by, 0);
  const std::int64_t right = std::min<std::int64_t>(width_, bx + src.width);
  const std::int64_t bottom = std::min<std::int64_t>(height_, by + src.height);
  RectI box{};
  if (left < right && top < bottom)
    box = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
           static_cast<std::uint32_t>(bottom - top)};

  // Target columns that have a source: for width 10 and dx 3 they are 3 to 9, read from source
  // column 0 on; for dx -3 they are 0 to 6, read from column 3 on.
  const std::int64_t c0 = std::max<std::int64_t>(dx, 0), c1 = std::min<std::int64_t>(std::int64_t{width_} + dx, width_);
  if (c0 < c1) {
    for (std::int64_t y = 0; y < height_; ++y) {
      const std::int64_t sy = y - dy;
      // Rows that come from outside the source keep the zeros of the new buffer.
      if (sy < 0 || sy >= height_) continue;
      std::copy_n(data_.begin() + sy * width_ + (c0 - dx), c1 - c0, out.begin() + y * width_ + c0);
    }
  }
  return Mask(width_, height_, std::move(out), box);
}

Mask Mask::combine(const Mask& current, const Mask& next, CombineMode mode) {
  KYR_CHECK(current.width_ == next.width_ && current.height_ == next.height_, "masks must have the same size");
  KYR_CHECK(mode != CombineMode::Replace, "replace is not a per-byte combination");
  const std::uint32_t w = current.width_, h = current.height_;
  // Starts as a copy of `current` and serves as input and output at once; each byte is read just
  // before it is overwritten.
  PixelBuffer<std::uint8_t> out(current.data_);
  std::vector<RowExtent> extents(h);
  // Each row writes only its own bytes and its own extent, so the workers need no lock as long as
  // their row ranges do not overlap.
  parallel_rows(h, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t base = std::size_t{y} * w;
      RowExtent extent;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t v = combine_byte(mode, out[base + x], next.data_[base + x]);
        out[base + x] = v;
        if (v != 0) {
          extent.first = std::min(extent.first, x);
          // `x` only grows, so the latest nonzero column is the last one and needs no `max`.
          extent.last = x;
        }
      }
      extents[y] = extent;
    }
  });
  // The extents start at row 0 and column 0, so the box needs no offset, and the new mask has its
  // tight bounds without another scan.
  return Mask(w, h, std::move(out), box_of(extents));
}

}  // namespace kyr_core
