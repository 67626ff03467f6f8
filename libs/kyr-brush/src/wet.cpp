#include "kyr_brush/wet.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "kyr_core/cpu.hpp"
#include "kyr_core/parallel.hpp"
#include "srgb_codec.hpp"
#include "wet_kernels.hpp"

namespace kyr_brush {

namespace {

LinearColor lerp(LinearColor from, LinearColor to, float t) {
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
          from.a + (to.a - from.a) * t};
}

PickupBuffer new_pickup(float size) {
  const auto side = static_cast<std::uint32_t>(std::clamp(std::ceil(size), 2.0f, 96.0f));
  return {side, std::vector<LinearColor>(std::size_t{side} * side)};
}

// The selection's weight of pixel (x, y): 0–1.
float selected(const kyr_core::Mask* selection, std::int32_t x, std::int32_t y) {
  if (!selection) return 1.0f;
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= selection->width() ||
      static_cast<std::uint32_t>(y) >= selection->height()) {
    return 0.0f;
  }
  return selection->at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) / 255.0f;
}

// What an unmixed pixel becomes through linear light and back: itself, or transparent black when
// its alpha is 0.
kyr_core::ColorBgra round_trip(kyr_core::ColorBgra c) { return c.a == 0 ? kyr_core::transparent : c; }

// A linear colour as four lanes (r, g, b, a). Every operation below is the one the LinearColor
// arithmetic does, lane by lane and in the same order, so the results are the same floats.
using Lanes = float __attribute__((vector_size(16)));

Lanes lanes_of(const LinearColor& c) { return Lanes{c.r, c.g, c.b, c.a}; }
LinearColor color_of(Lanes v) { return {v[0], v[1], v[2], v[3]}; }
[[gnu::always_inline]] inline Lanes mix_lanes(Lanes from, Lanes to, float t) { return from + (to - from) * t; }

// k / 255 for every byte k, as `k / 255.0f` computes it.
const std::array<float, 256>& unit_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int k = 0; k < 256; ++k) t[k] = static_cast<float>(k) / 255.0f;
    return t;
  }();
  return table;
}

// to_linear and from_linear with their tables looked up once per dab.
struct Codec {
  const std::array<float, 256>& linear = srgb_to_linear_table();
  const std::array<float, 256>& unit = unit_table();
  const detail::SrgbEncoder& encoder = detail::srgb_encoder();

  [[gnu::always_inline]] Lanes decode(kyr_core::ColorBgra c) const {
    return Lanes{linear[c.r], linear[c.g], linear[c.b], 1.0f} * unit[c.a];
  }

  [[gnu::always_inline]] kyr_core::ColorBgra encode(Lanes v) const {
    const float a = v[3];
    if (!(a > 1e-6f)) return kyr_core::transparent;
    // round(x), halves away from zero, for x in (0, 255]: x less its whole
    // part is exact there.
    const float x = std::min(a, 1.0f) * 255.0f;
    const auto whole = static_cast<std::int32_t>(x);
    const auto alpha = static_cast<std::uint8_t>(whole + (x - static_cast<float>(whole) >= 0.5f ? 1 : 0));
    const Lanes straight = v / a;
    return {detail::encode_srgb8(encoder, straight[2]), detail::encode_srgb8(encoder, straight[1]),
            detail::encode_srgb8(encoder, straight[0]), alpha};
  }
};

// Scratch for one dab: the pick-up's decoded planes and the mixed values. A large dab's run to
// megabytes, which the allocator would map afresh for every stroke and whose pages would fault in
// again, so each thread keeps its own from stroke to stroke; a dab that this thread takes up while
// it waits on the pool for another gets scratch of its own.
class DabScratch {
 public:
  struct Buffers {
    std::vector<float> lin;  // four planes a row (r, g, b, a), as WetRows::lin
    std::vector<LinearColor> out;
  };

  DabScratch() {
    if (Kept& k = kept(); !k.in_use) k.in_use = held_ = true;
  }
  DabScratch(const DabScratch&) = delete;
  DabScratch& operator=(const DabScratch&) = delete;
  ~DabScratch() {
    if (held_) kept().in_use = false;
  }

  Buffers& get() { return held_ ? kept().buffers : own_; }

 private:
  struct Kept {
    Buffers buffers;
    bool in_use = false;
  };
  static Kept& kept() {
    thread_local Kept k;
    return k;
  }

  bool held_ = false;
  Buffers own_;
};

}  // namespace

WetState::WetState(BrushMode mode_, kyr_core::ColorBgra paint_color)
    : mode(std::move(mode_)), reservoir(to_linear(paint_color)), carried(reservoir) {}

namespace {

// Where a unit-square coordinate falls between the buffer's cell centres along one axis.
WetState::SampleAxis sample_axis(std::uint32_t side, float u) {
  const auto n = static_cast<float>(side);
  const float f = std::clamp(u * n - 0.5f, 0.0f, n - 1);
  const auto i0 = static_cast<std::uint32_t>(f);
  return {i0, std::min(i0 + 1, side - 1), f - static_cast<float>(i0)};
}

[[gnu::always_inline]] inline Lanes sample_lanes(const PickupBuffer& buffer, const WetState::SampleAxis& x,
                                                 const WetState::SampleAxis& y) {
  const LinearColor* top = buffer.cells.data() + std::size_t{y.i0} * buffer.side;
  const LinearColor* bottom = buffer.cells.data() + std::size_t{y.i1} * buffer.side;
  return mix_lanes(mix_lanes(lanes_of(top[x.i0]), lanes_of(top[x.i1]), x.t),
                   mix_lanes(lanes_of(bottom[x.i0]), lanes_of(bottom[x.i1]), x.t), y.t);
}

}  // namespace

LinearColor wet_sample(const PickupBuffer& buffer, float u, float v) {
  return color_of(sample_lanes(buffer, sample_axis(buffer.side, u), sample_axis(buffer.side, v)));
}

namespace {

// The cell index along one axis that lies over a rectangle of `length` pixels from `origin`,
// or -1 where the point under the cell is outside it.
std::int64_t cell_pixel(std::uint32_t k, float n, float size, float centre, std::int32_t origin, std::uint32_t length) {
  const float p = std::floor(size * ((static_cast<float>(k) + 0.5f) / n - 0.5f) + centre);
  if (!(p >= static_cast<float>(origin) && p < static_cast<float>(origin) + static_cast<float>(length))) return -1;
  return static_cast<std::int64_t>(p - static_cast<float>(origin));
}

}  // namespace

namespace {

// wet_exchange over the pixel values that pixel_at(column, row) gives for the rectangle.
template <class PixelAt>
void exchange_cells(PickupBuffer& buffer, kyr_core::RectI rect, kyr_core::PointF centre, float size, float rate,
                    PixelAt pixel_at) {
  const auto n = static_cast<float>(buffer.side);
  // The buffer is at most 96 cells a side. The cells over the rectangle, and their columns there.
  std::uint32_t inside[96];
  std::uint32_t columns[96];
  std::uint32_t count = 0;
  for (std::uint32_t j = 0; j < buffer.side; ++j) {
    const std::int64_t column = cell_pixel(j, n, size, centre.x, rect.x, rect.width);
    if (column < 0) continue;
    inside[count] = j;
    columns[count] = static_cast<std::uint32_t>(column);
    ++count;
  }
  for (std::uint32_t i = 0; i < buffer.side; ++i) {
    const std::int64_t row = cell_pixel(i, n, size, centre.y, rect.y, rect.height);
    if (row < 0) continue;
    LinearColor* cells = buffer.cells.data() + std::size_t{i} * buffer.side;
    for (std::uint32_t k = 0; k < count; ++k) {
      LinearColor& cell = cells[inside[k]];
      cell = lerp(cell, pixel_at(columns[k], static_cast<std::uint32_t>(row)), rate);
    }
  }
}

}  // namespace

void wet_exchange(PickupBuffer& buffer, std::span<const LinearColor> pixels, kyr_core::RectI rect,
                  kyr_core::PointF centre, float size, float rate) {
  exchange_cells(buffer, rect, centre, size, rate, [&](std::uint32_t column, std::uint32_t row) {
    return pixels[std::size_t{row} * rect.width + column];
  });
}

#if !defined(__x86_64__)
void detail::wet_mix_rows_avx2(const WetRows&, std::uint32_t, std::uint32_t) {}
void detail::srgb8_encode_avx2(const float*, std::uint8_t*, std::size_t, const std::uint32_t*, float) {}
void detail::wet_pickup_sums_avx2(const kyr_core::ColorBgra*, std::size_t, const std::uint8_t*, std::uint32_t,
                                  std::uint32_t, const float*, float[4], float&, float*, std::size_t) {}
#endif

kyr_core::RectI wet_paint_dab(WetState& state, const TipShape& tip, const Dab& dab, bool antialias,
                              kyr_core::Surface& target, const kyr_core::Mask* selection,
                              kyr_core::FunctionRef<void(kyr_core::RectI)> before_write) {
  const kyr_core::RectI bounds{0, 0, target.width(), target.height()};
  const PositionedMask mask = tip_mask(tip, dab.tip_params(), antialias, bounds);
  if (mask.is_empty()) return {};
  const kyr_core::RectI rect = mask.rect();
  // The mask lies inside the target: tip_mask clipped it there.
  const float size = std::max(dab.size, 1.0f);
  const kyr_core::PointF centre = dab.position;
  const std::size_t count = mask.bytes.size();
  const Codec codec;
  DabScratch held;
  DabScratch::Buffers& scratch = held.get();

  // Large dabs share their rows out on the pool; small ones cost less than handing them out.
  // Chunks of rows are as large as keeps every thread busy: each starts its sampling of the
  // pickup buffer afresh.
  const auto for_rows = [&](auto body) {
    if (count >= 4096) {
      const std::uint32_t chunk = std::max(8u, rect.height / (4 * kyr_core::pool_concurrency()));
      kyr_core::parallel_rows(rect.height, chunk, [&](std::uint32_t begin, std::uint32_t end) { body(begin, end); });
    } else {
      body(0, rect.height);
    }
  };
  // Pixels the dab leaves alone read back from linear light as they are, so the plain loop decodes
  // them only where the pickup buffer looks at them; mixed pixels keep their unrounded value in
  // `out`, and the vector rows keep every pixel there. With `k` the dab's mixing weight, or
  // without it when no pixel was mixed.
  bool all_out = false;
  const auto exchange = [&](float rate, std::optional<float> k) {
    if (all_out) {
      wet_exchange(*state.pickup, scratch.out, rect, centre, size, rate);
      return;
    }
    const kyr_core::ColorBgra* pixels =
        std::as_const(target).row(static_cast<std::uint32_t>(rect.y)).data() + static_cast<std::size_t>(rect.x);
    const std::size_t stride = target.width();
    const std::uint32_t width = rect.width;
    const std::uint8_t* bytes = mask.bytes.data();
    const LinearColor* out = scratch.out.data();
    const float* linear = codec.linear.data();
    const float* unit = codec.unit.data();
    const float weight = k.value_or(0);
    exchange_cells(*state.pickup, rect, centre, size, rate, [=](std::uint32_t c, std::uint32_t r) {
      const std::size_t at = std::size_t{r} * width + c;
      if (k) {
        float f = weight * unit[bytes[at]];
        if (selection)
          f = f * selected(selection, rect.x + static_cast<std::int32_t>(c), rect.y + static_cast<std::int32_t>(r));
        if (f > 0) return out[at];
      }
      const kyr_core::ColorBgra p = pixels[std::size_t{r} * stride + c];
      return color_of(Lanes{linear[p.r], linear[p.g], linear[p.b], 1.0f} * unit[p.a]);
    });
  };

  // Where each column and row of the rectangle samples the pickup buffer, once per dab; the
  // columns run on to a whole number of eight for the vector rows.
  const auto prepare_sampling = [&] {
    const std::uint32_t side = state.pickup->side;
    state.columns.assign((rect.width + 7) & ~7u, {});
    for (std::uint32_t c = 0; c < rect.width; ++c) {
      const float u = (static_cast<float>(rect.x + static_cast<std::int32_t>(c)) + 0.5f - centre.x) / size + 0.5f;
      state.columns[c] = sample_axis(side, u);
    }
    state.rows.resize(rect.height);
    for (std::uint32_t r = 0; r < rect.height; ++r) {
      const float v = (static_cast<float>(rect.y + static_cast<std::int32_t>(r)) + 0.5f - centre.y) / size + 0.5f;
      state.rows[r] = sample_axis(side, v);
    }
  };

  // Each pixel's mixing weight; nothing changes where it is not above 0.
  const auto weight = [&](float k, std::uint32_t c, std::uint32_t r) {
    const float m = codec.unit[mask.bytes[std::size_t{r} * rect.width + c]];
    if (!selection) return k * m;
    return k * m * selected(selection, rect.x + static_cast<std::int32_t>(c), rect.y + static_cast<std::int32_t>(r));
  };
  // Eight pixels at a time where the processor allows; `wide` describes the same paint as `paint`
  // for that. A selection of the target's size covers the rectangle, so the vector rows read its
  // bytes in place; one that does not is left to the plain loop's bounds checks.
  const bool vectors = kyr_core::cpu_features().avx2 &&
                       (!selection || (std::int64_t{rect.x} + rect.width <= selection->width() &&
                                       std::int64_t{rect.y} + rect.height <= selection->height()));
  const auto mix_pixels = [&](float k, auto paint, detail::WetRows wide) {
    before_write(rect);
    // Grown only: shrinking and growing again would clear the values for nothing.
    if (scratch.out.size() < count) scratch.out.resize(count);
    if (vectors) {
      wide.pixels = target.row_mut(static_cast<std::uint32_t>(rect.y)).data() + rect.x;
      wide.stride = target.width();
      wide.mask = mask.bytes.data();
      wide.out = scratch.out.data();
      wide.width = rect.width;
      wide.k = k;
      if (selection) {
        wide.selection = selection->row(static_cast<std::uint32_t>(rect.y)).data() + rect.x;
        wide.selection_stride = selection->width();
      }
      wide.linear = codec.linear.data();
      wide.steps = codec.encoder.step_entry.data();
      wide.first_threshold = codec.encoder.first_step_threshold;
      if (wide.cells) {
        wide.side = state.pickup->side;
        wide.columns = state.columns.data();
        wide.rows = state.rows.data();
      }
      // Only the rows under the buffer's cells are read back by the exchange.
      state.exchanged.assign(rect.height, 0);
      if (state.pickup) {
        const auto n = static_cast<float>(state.pickup->side);
        for (std::uint32_t i = 0; i < state.pickup->side; ++i) {
          const std::int64_t row = cell_pixel(i, n, size, centre.y, rect.y, rect.height);
          if (row >= 0) state.exchanged[static_cast<std::size_t>(row)] = 1;
        }
        wide.exchanged = state.exchanged.data();
      }
      for_rows([&](std::uint32_t begin, std::uint32_t end) { detail::wet_mix_rows_avx2(wide, begin, end); });
      all_out = true;
      return;
    }
    for_rows([&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t r = begin; r < end; ++r) {
        auto row = target.row_mut(static_cast<std::uint32_t>(rect.y) + r)
                       .subspan(static_cast<std::size_t>(rect.x), rect.width);
        for (std::uint32_t c = 0; c < rect.width; ++c) {
          const float f = weight(k, c, r);
          if (!(f > 0)) {
            row[c] = round_trip(row[c]);
            continue;
          }
          const Lanes out = mix_lanes(codec.decode(row[c]), paint(c, r), f);
          scratch.out[std::size_t{r} * rect.width + c] = color_of(out);
          row[c] = codec.encode(out);
        }
      }
    });
  };

  if (const auto* smudge = std::get_if<BrushMode::Smudge>(&state.mode.kind)) {
    if (!state.pickup) {
      state.pickup = new_pickup(size);
      exchange(1.0f, std::nullopt);
      // The first dab only loads the brush; its pixels are written back as they were.
      before_write(rect);
      for (std::uint32_t r = 0; r < rect.height; ++r) {
        auto row = target.row_mut(static_cast<std::uint32_t>(rect.y) + r)
                       .subspan(static_cast<std::size_t>(rect.x), rect.width);
        for (auto& p : row) p = round_trip(p);
      }
      return rect;
    }
    const PickupBuffer& buffer = *state.pickup;
    prepare_sampling();
    const float k = dab.opacity * dab.flow * smudge->rate * dab.strength;
    detail::WetRows wide;
    wide.cells = buffer.cells.data();
    mix_pixels(
        k, [&](std::uint32_t c, std::uint32_t r) { return sample_lanes(buffer, state.columns[c], state.rows[r]); },
        wide);
    exchange(1 - smudge->length, k);
    return rect;
  }

  const auto& mix = std::get<BrushMode::ColorMix>(state.mode.kind);
  const float w = mix.wetness * dab.strength;
  // Pick-up: the carried paint moves toward the canvas colour under the dab, keeping its alpha.
  // Pixels outside the mask add nothing to either sum.
  Lanes sum{};
  float total = 0;
  // The vector pick-up keeps the pixels it decoded for the vector rows.
  const std::size_t lin_stride = (std::size_t{rect.width} + 7) & ~std::size_t{7};
  const float* lin = nullptr;
  if (kyr_core::cpu_features().avx2) {
    float sums[4] = {};
    std::vector<float>& planes = scratch.lin;
    if (planes.size() < 4 * lin_stride * rect.height) planes.resize(4 * lin_stride * rect.height);
    detail::wet_pickup_sums_avx2(target.row(static_cast<std::uint32_t>(rect.y)).data() + rect.x, target.width(),
                                 mask.bytes.data(), rect.width, rect.height, codec.linear.data(), sums, total,
                                 planes.data(), lin_stride);
    lin = planes.data();
    sum = Lanes{sums[0], sums[1], sums[2], sums[3]};
  } else {
    for (std::uint32_t r = 0; r < rect.height; ++r) {
      const std::uint8_t* m = mask.bytes.data() + std::size_t{r} * rect.width;
      const kyr_core::ColorBgra* under =
          target.row(static_cast<std::uint32_t>(rect.y) + r).data() + static_cast<std::size_t>(rect.x);
      for (std::uint32_t c = 0; c < rect.width; ++c) {
        if (m[c] == 0) continue;
        const float mf = m[c];
        sum = sum + codec.decode(under[c]) * mf;
        total += mf;
      }
    }
  }
  const LinearColor average = total > 0 ? color_of(sum / total) : LinearColor{};
  if (w > 0 && average.a > 0.0001f) {
    const float scale = state.carried.a / average.a;
    const LinearColor toward{average.r * scale, average.g * scale, average.b * scale, average.a * scale};
    state.carried = lerp(state.carried, toward, std::min(w * average.a, 1.0f));
  }
  // Deposit, smearing what the brush picked up earlier into the carried paint.
  const bool smearing = state.pickup && mix.smear * w > 0;
  const Lanes carried = lanes_of(state.carried);
  const float k = dab.opacity * dab.flow;
  if (smearing) {
    prepare_sampling();
    const PickupBuffer& buffer = *state.pickup;
    const float smear = mix.smear * w;
    detail::WetRows wide;
    wide.carried = state.carried;
    wide.cells = buffer.cells.data();
    wide.smearing = true;
    wide.smear = smear;
    wide.lin = lin;
    wide.lin_stride = lin_stride;
    mix_pixels(
        k,
        [&](std::uint32_t c, std::uint32_t r) {
          return mix_lanes(carried, sample_lanes(buffer, state.columns[c], state.rows[r]), smear);
        },
        wide);
  } else {
    detail::WetRows wide;
    wide.carried = state.carried;
    wide.lin = lin;
    wide.lin_stride = lin_stride;
    mix_pixels(
        k, [&](std::uint32_t, std::uint32_t) { return carried; }, wide);
  }
  state.carried = lerp(state.carried, state.reservoir, mix.charge);
  if (!state.pickup) {
    state.pickup = new_pickup(size);
    exchange(1.0f, k);
  } else {
    exchange(0.5f, k);
  }
  return rect;
}

}  // namespace kyr_brush
