// AVX2 rows of the sampled blurs: the same bytes as the plain rows.
#include "blur_sampled.hpp"

#if defined(__x86_64__)

namespace kyr_effects::detail {

bool sampled_avx2_available() { return false; }

void zoom_row_avx2(const Surface& src, const ZoomPlan& plan, std::uint32_t sy, std::span<ColorBgra> out) {
  zoom_row_plain(src, plan, sy, out);
}
void radial_row_avx2(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                     std::span<ColorBgra> out) {
  radial_row_plain(src, plan, x, sy, out);
}
void motion_row_avx2(const Surface& src, std::span<const MotionOffset> offsets, std::uint32_t x, std::uint32_t sy,
                     std::span<ColorBgra> out) {
  motion_row_plain(src, offsets, x, sy, out);
}

}  // namespace kyr_effects::detail

#endif
