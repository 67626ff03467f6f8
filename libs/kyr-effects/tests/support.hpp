#pragma once
// Shared helpers of the effect tests: sample images and a render call with
// its own cancel flag and row counter.

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "kyr_core/debug_print.hpp"
#include "kyr_effects/effect.hpp"

namespace kyr_effects::test {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

inline constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

constexpr ColorBgra gray(std::uint8_t v, std::uint8_t a = 255) { return {v, v, v, a}; }

// Every channel random, alpha included; transparent pixels keep colour bytes.
inline Surface random_surface(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Surface s(w, h);
  std::mt19937 rng(seed);
  for (ColorBgra& p : s.pixels_mut()) p = ColorBgra::from_u32(static_cast<std::uint32_t>(rng()));
  return s;
}

struct Rendered {
  RenderOutcome outcome;
  std::uint32_t rows_counted = 0;

  // The surface of a completed render; fails the test otherwise.
  const Surface& surface() const;
  bool cancelled() const { return outcome.has_value() && !outcome->has_value(); }
};

// The whole source when no rectangle is given; the selection bounds default
// to the whole source as well.
struct RenderArgs {
  std::optional<RectI> rect;
  bool cancel_before = false;
  std::optional<RectI> selection;
  ColorBgra primary{}, secondary{};
  Surface* reuse = nullptr;

  RenderArgs& over(RectI r) { return rect = r, *this; }
  RenderArgs& reusing(Surface* pixels) { return reuse = pixels, *this; }
  RenderArgs& cancelled() { return cancel_before = true, *this; }
  RenderArgs& cancelled_if(bool c) { return cancel_before = c, *this; }
  RenderArgs& selecting(RectI r) { return selection = r, *this; }
  RenderArgs& colours(ColorBgra p, ColorBgra s) { return primary = p, secondary = s, *this; }
};

inline Rendered render(const EffectRef& effect, const Surface& src, const std::vector<ParamValue>& values,
                       RenderArgs args = {}) {
  const RectI whole{0, 0, src.width(), src.height()};
  const RectI rect = args.rect.value_or(whole);
  const RenderEnv env{args.selection.value_or(whole), args.primary, args.secondary};
  std::atomic<bool> cancel{args.cancel_before};
  std::atomic<std::uint32_t> progress{0};
  const RenderContext context{
      src,        values,      env,      cancel, static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y),
      rect.width, rect.height, &progress, args.reuse};
  RenderOutcome outcome = effect.render(context);
  return {std::move(outcome), progress.load()};
}

inline Rendered render(EffectId id, const Surface& src, const std::vector<ParamValue>& values, RenderArgs args = {}) {
  return render(effect_by_id(id), src, values, args);
}

}  // namespace kyr_effects::test
