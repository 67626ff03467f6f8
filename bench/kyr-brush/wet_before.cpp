// The wet dab as it was before its per-pixel work was cut down, kept beside the library's so that
// one benchmark run shows both (BM_wet_*_stroke_before).
#include <algorithm>
#include <cmath>

#include "kyr_brush/wet.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_brush::before {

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

}  // namespace

namespace {

// Where a unit-square coordinate falls between the buffer's cell centres along one axis.
WetState::SampleAxis sample_axis(std::uint32_t side, float u) {
  const auto n = static_cast<float>(side);
  const float f = std::clamp(u * n - 0.5f, 0.0f, n - 1);
  const auto i0 = static_cast<std::uint32_t>(f);
  return {i0, std::min(i0 + 1, side - 1), f - static_cast<float>(i0)};
}

LinearColor sample_cells(const PickupBuffer& buffer, const WetState::SampleAxis& x, const WetState::SampleAxis& y) {
  const LinearColor* top = buffer.cells.data() + std::size_t{y.i0} * buffer.side;
  const LinearColor* bottom = buffer.cells.data() + std::size_t{y.i1} * buffer.side;
  return lerp(lerp(top[x.i0], top[x.i1], x.t), lerp(bottom[x.i0], bottom[x.i1], x.t), y.t);
}

}  // namespace

namespace {

// The cell index along one axis that lies over a rectangle of `length` pixels from `origin`,
// or -1 where the point under the cell is outside it.
std::int64_t cell_pixel(std::uint32_t k, float n, float size, float centre, std::int32_t origin, std::uint32_t length) {
  const float p = std::floor(size * ((static_cast<float>(k) + 0.5f) / n - 0.5f) + centre);
  if (!(p >= static_cast<float>(origin) && p < static_cast<float>(origin) + static_cast<float>(length))) return -1;
  return static_cast<std::int64_t>(p - static_cast<float>(origin));
}

}  // namespace

void old_wet_exchange(PickupBuffer& buffer, std::span<const LinearColor> pixels, kyr_core::RectI rect,
                      kyr_core::PointF centre, float size, float rate) {
  const auto n = static_cast<float>(buffer.side);
  // The buffer is at most 96 cells a side.
  std::int64_t columns[96];
  for (std::uint32_t j = 0; j < buffer.side; ++j) columns[j] = cell_pixel(j, n, size, centre.x, rect.x, rect.width);
  for (std::uint32_t i = 0; i < buffer.side; ++i) {
    const std::int64_t row = cell_pixel(i, n, size, centre.y, rect.y, rect.height);
    if (row < 0) continue;
    const LinearColor* under = pixels.data() + static_cast<std::size_t>(row) * rect.width;
    LinearColor* cells = buffer.cells.data() + std::size_t{i} * buffer.side;
    for (std::uint32_t j = 0; j < buffer.side; ++j) {
      if (columns[j] >= 0) cells[j] = lerp(cells[j], under[columns[j]], rate);
    }
  }
}

kyr_core::RectI wet_paint_dab_before(WetState& state, const TipShape& tip, const Dab& dab, bool antialias,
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

  // Large dabs share their rows out on the pool; small ones cost less than handing them out.
  const auto for_rows = [&](auto body) {
    if (count >= 4096) {
      kyr_core::parallel_rows(rect.height, 8, [&](std::uint32_t begin, std::uint32_t end) { body(begin, end); });
    } else {
      body(0, rect.height);
    }
  };

  state.lin.resize(count);
  for_rows([&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t r = begin; r < end; ++r) {
      const auto row =
          target.row(static_cast<std::uint32_t>(rect.y) + r).subspan(static_cast<std::size_t>(rect.x), rect.width);
      for (std::uint32_t c = 0; c < rect.width; ++c) state.lin[std::size_t{r} * rect.width + c] = to_linear(row[c]);
    }
  });
  state.out = state.lin;
  // Where each column and row of the rectangle samples the pickup buffer, once per dab.
  const auto prepare_sampling = [&] {
    const std::uint32_t side = state.pickup->side;
    state.columns.resize(rect.width);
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

  // Each pixel's mixing weight (0 where nothing changes), per pixel of the rectangle.
  const auto mix_pixels = [&](float k, auto paint) {
    before_write(rect);
    for_rows([&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t r = begin; r < end; ++r) {
        const auto y = rect.y + static_cast<std::int32_t>(r);
        auto row = target.row_mut(static_cast<std::uint32_t>(y)).subspan(static_cast<std::size_t>(rect.x), rect.width);
        for (std::uint32_t c = 0; c < rect.width; ++c) {
          const std::size_t i = std::size_t{r} * rect.width + c;
          const float f = k * (mask.bytes[i] / 255.0f) * selected(selection, rect.x + static_cast<std::int32_t>(c), y);
          if (!(f > 0)) {
            row[c] = round_trip(row[c]);
            continue;
          }
          state.out[i] = lerp(state.lin[i], paint(c, r), f);
          row[c] = from_linear(state.out[i]);
        }
      }
    });
  };

  if (const auto* smudge = std::get_if<BrushMode::Smudge>(&state.mode.kind)) {
    if (!state.pickup) {
      state.pickup = new_pickup(size);
      old_wet_exchange(*state.pickup, state.lin, rect, centre, size, 1.0f);
      // The first dab only loads the brush; its pixels are written back as they were.
      before_write(rect);
      for (std::uint32_t r = 0; r < rect.height; ++r) {
        auto row = target.row_mut(static_cast<std::uint32_t>(rect.y) + r)
                       .subspan(static_cast<std::size_t>(rect.x), rect.width);
        for (auto& pixel : row) pixel = round_trip(pixel);
      }
      return rect;
    }
    const PickupBuffer& buffer = *state.pickup;
    prepare_sampling();
    mix_pixels(dab.opacity * dab.flow * smudge->rate * dab.strength,
               [&](std::uint32_t c, std::uint32_t r) { return sample_cells(buffer, state.columns[c], state.rows[r]); });
    old_wet_exchange(*state.pickup, state.out, rect, centre, size, 1 - smudge->length);
    return rect;
  }

  const auto& mix = std::get<BrushMode::ColorMix>(state.mode.kind);
  const float w = mix.wetness * dab.strength;
  // Pick-up: the carried paint moves toward the canvas colour under the dab, keeping its alpha.
  LinearColor sum;
  float weight = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float m = mask.bytes[i];
    sum = {sum.r + state.lin[i].r * m, sum.g + state.lin[i].g * m, sum.b + state.lin[i].b * m,
           sum.a + state.lin[i].a * m};
    weight += m;
  }
  const LinearColor average =
      weight > 0 ? LinearColor{sum.r / weight, sum.g / weight, sum.b / weight, sum.a / weight} : LinearColor{};
  if (w > 0 && average.a > 0.0001f) {
    const float scale = state.carried.a / average.a;
    const LinearColor toward{average.r * scale, average.g * scale, average.b * scale, average.a * scale};
    state.carried = lerp(state.carried, toward, std::min(w * average.a, 1.0f));
  }
  // Deposit, smearing what the brush picked up earlier into the carried paint.
  const bool smearing = state.pickup && mix.smear * w > 0;
  const LinearColor carried = state.carried;
  if (smearing) {
    prepare_sampling();
    const PickupBuffer& buffer = *state.pickup;
    mix_pixels(dab.opacity * dab.flow, [&](std::uint32_t c, std::uint32_t r) {
      return lerp(carried, sample_cells(buffer, state.columns[c], state.rows[r]), mix.smear * w);
    });
  } else {
    mix_pixels(dab.opacity * dab.flow, [&](std::uint32_t, std::uint32_t) { return carried; });
  }
  state.carried = lerp(state.carried, state.reservoir, mix.charge);
  if (!state.pickup) {
    state.pickup = new_pickup(size);
    old_wet_exchange(*state.pickup, state.out, rect, centre, size, 1.0f);
  } else {
    old_wet_exchange(*state.pickup, state.out, rect, centre, size, 0.5f);
  }
  return rect;
}

}  // namespace kyr_brush::before
