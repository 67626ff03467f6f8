// Red Eye Removal: the red of strongly red, saturated pixels becomes a scaled
// luminance; every other pixel is copied.
#include <algorithm>
#include <vector>

#include "builtins.hpp"
#include "frame.hpp"

namespace kyr_effects::detail {

namespace {

class RedEyeRemoval final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{0, 100, 70}, "Tolerance"}, {IntParam{0, 100, 90}, "Saturation percentage"}};
  }
  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t tolerance = param_int(context.values, 0);
    const double scale = param_int(context.values, 1) / 100.0;
    return map_rows(context, [&](std::span<const ColorBgra> src, std::span<ColorBgra> out) {
      for (std::size_t i = 0; i < src.size(); ++i) {
        ColorBgra p = src[i];
        // The cheap integer test first; the pixel changes only when all tests hold.
        if (std::int64_t{p.r} - std::max(p.g, p.b) > tolerance) {
          const double r = p.r / 255.0, g = p.g / 255.0, b = p.b / 255.0;
          const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
          if (mx != 0 && mx != mn && static_cast<std::int32_t>((mx - mn) / mx * 255) > 100) {
            const double red = ((0.114 * p.b + 0.587 * p.g) + 0.299 * p.r) / 255 * 255 * scale;
            p.r = static_cast<std::uint8_t>(!(red > 0) ? 0 : (red >= 255 ? 255 : static_cast<std::int32_t>(red)));
          }
        }
        out[i] = p;
      }
    });
  }
};

}  // namespace

const Effect& red_eye_removal_effect() {
  static const RedEyeRemoval effect;
  return effect;
}

}  // namespace kyr_effects::detail
