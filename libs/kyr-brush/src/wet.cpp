#include "kyr_brush/wet.hpp"

#include <algorithm>
#include <cmath>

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

}  // namespace

WetState::WetState(BrushMode mode_, kyr_core::ColorBgra paint_color)
    : mode(std::move(mode_)), reservoir(to_linear(paint_color)), carried(reservoir) {}

LinearColor wet_sample(const PickupBuffer& buffer, float u, float v) {
  const auto n = static_cast<float>(buffer.side);
  const float fx = std::clamp(u * n - 0.5f, 0.0f, n - 1), fy = std::clamp(v * n - 0.5f, 0.0f, n - 1);
  const auto x0 = static_cast<std::uint32_t>(fx), y0 = static_cast<std::uint32_t>(fy);
  const std::uint32_t x1 = std::min(x0 + 1, buffer.side - 1), y1 = std::min(y0 + 1, buffer.side - 1);
  const auto cell = [&](std::uint32_t x, std::uint32_t y) { return buffer.cells[std::size_t{y} * buffer.side + x]; };
  const float tx = fx - static_cast<float>(x0);
  const LinearColor top = lerp(cell(x0, y0), cell(x1, y0), tx);
  const LinearColor bottom = lerp(cell(x0, y1), cell(x1, y1), tx);
  return lerp(top, bottom, fy - static_cast<float>(y0));
}

void wet_exchange(PickupBuffer& buffer, std::span<const LinearColor> pixels, kyr_core::RectI rect,
                  kyr_core::PointF centre, float size, float rate) {
  const auto n = static_cast<float>(buffer.side);
  for (std::uint32_t i = 0; i < buffer.side; ++i) {
    const float py = std::floor(size * ((static_cast<float>(i) + 0.5f) / n - 0.5f) + centre.y);
    for (std::uint32_t j = 0; j < buffer.side; ++j) {
      const float px = std::floor(size * ((static_cast<float>(j) + 0.5f) / n - 0.5f) + centre.x);
      if (!(px >= static_cast<float>(rect.x) && px < static_cast<float>(rect.x) + static_cast<float>(rect.width) &&
            py >= static_cast<float>(rect.y) && py < static_cast<float>(rect.y) + static_cast<float>(rect.height))) {
        continue;
      }
      const auto index = static_cast<std::size_t>(py - static_cast<float>(rect.y)) * rect.width +
                         static_cast<std::size_t>(px - static_cast<float>(rect.x));
      LinearColor& cell = buffer.cells[std::size_t{i} * buffer.side + j];
      cell = lerp(cell, pixels[index], rate);
    }
  }
}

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

  state.lin.resize(count);
  for (std::uint32_t r = 0; r < rect.height; ++r) {
    const auto row = target.row(static_cast<std::uint32_t>(rect.y) + r).subspan(static_cast<std::size_t>(rect.x), rect.width);
    for (std::uint32_t c = 0; c < rect.width; ++c) state.lin[std::size_t{r} * rect.width + c] = to_linear(row[c]);
  }
  state.out = state.lin;
  const auto uv = [&](std::uint32_t c, std::uint32_t r) {
    return std::pair{(static_cast<float>(rect.x + static_cast<std::int32_t>(c)) + 0.5f - centre.x) / size + 0.5f,
                     (static_cast<float>(rect.y + static_cast<std::int32_t>(r)) + 0.5f - centre.y) / size + 0.5f};
  };

  // Each pixel's mixing weight (0 where nothing changes), per pixel of the rectangle.
  const auto mix_pixels = [&](float k, auto paint) {
    before_write(rect);
    for (std::uint32_t r = 0; r < rect.height; ++r) {
      const auto y = rect.y + static_cast<std::int32_t>(r);
      auto row = target.row_mut(static_cast<std::uint32_t>(y)).subspan(static_cast<std::size_t>(rect.x), rect.width);
      for (std::uint32_t c = 0; c < rect.width; ++c) {
        const std::size_t i = std::size_t{r} * rect.width + c;
        const float f = k * (mask.bytes[i] / 255.0f) * selected(selection, rect.x + static_cast<std::int32_t>(c), y);
        if (!(f > 0)) {
          row[c] = round_trip(row[c]);
          continue;
        }
        const auto [u, v] = uv(c, r);
        state.out[i] = lerp(state.lin[i], paint(u, v), f);
        row[c] = from_linear(state.out[i]);
      }
    }
  };

  if (const auto* smudge = std::get_if<BrushMode::Smudge>(&state.mode.kind)) {
    if (!state.pickup) {
      state.pickup = new_pickup(size);
      wet_exchange(*state.pickup, state.lin, rect, centre, size, 1.0f);
      // The first dab only loads the brush; its pixels are written back as they were.
      before_write(rect);
      for (std::uint32_t r = 0; r < rect.height; ++r) {
        auto row = target.row_mut(static_cast<std::uint32_t>(rect.y) + r).subspan(static_cast<std::size_t>(rect.x), rect.width);
        for (auto& pixel : row) pixel = round_trip(pixel);
      }
      return rect;
    }
    const PickupBuffer& buffer = *state.pickup;
    mix_pixels(dab.opacity * dab.flow * smudge->rate * dab.strength,
               [&](float u, float v) { return wet_sample(buffer, u, v); });
    wet_exchange(*state.pickup, state.out, rect, centre, size, 1 - smudge->length);
    return rect;
  }

  const auto& mix = std::get<BrushMode::ColorMix>(state.mode.kind);
  const float w = mix.wetness * dab.strength;
  // Pick-up: the carried paint moves toward the canvas colour under the dab, keeping its alpha.
  LinearColor sum;
  float weight = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float m = mask.bytes[i];
    sum = {sum.r + state.lin[i].r * m, sum.g + state.lin[i].g * m, sum.b + state.lin[i].b * m, sum.a + state.lin[i].a * m};
    weight += m;
  }
  const LinearColor average = weight > 0 ? LinearColor{sum.r / weight, sum.g / weight, sum.b / weight, sum.a / weight}
                                         : LinearColor{};
  if (w > 0 && average.a > 0.0001f) {
    const float scale = state.carried.a / average.a;
    const LinearColor toward{average.r * scale, average.g * scale, average.b * scale, average.a * scale};
    state.carried = lerp(state.carried, toward, std::min(w * average.a, 1.0f));
  }
  // Deposit, smearing what the brush picked up earlier into the carried paint.
  const bool smearing = state.pickup && mix.smear * w > 0;
  const LinearColor carried = state.carried;
  mix_pixels(dab.opacity * dab.flow, [&](float u, float v) {
    return smearing ? lerp(carried, wet_sample(*state.pickup, u, v), mix.smear * w) : carried;
  });
  state.carried = lerp(state.carried, state.reservoir, mix.charge);
  if (!state.pickup) {
    state.pickup = new_pickup(size);
    wet_exchange(*state.pickup, state.out, rect, centre, size, 1.0f);
  } else {
    wet_exchange(*state.pickup, state.out, rect, centre, size, 0.5f);
  }
  return rect;
}

}  // namespace kyr_brush
