#pragma once
// Worked values as tables: an effect, a source, values, and the pixels the
// render must produce at chosen positions.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"

namespace kyr_effects::test {

struct PixelCase {
  std::string name;
  EffectId id;
  std::function<Surface()> source;
  std::vector<ParamValue> values;
  // Expected output pixels at source positions (x, y).
  std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, ColorBgra>> expected;
  RenderArgs args{};
};

inline void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

inline void expect_pixels(const PixelCase& c) {
  const Surface src = c.source();
  const Rendered r = render(c.id, src, c.values, c.args);
  const Surface& out = r.surface();
  const std::int64_t ox = c.args.rect ? c.args.rect->x : 0, oy = c.args.rect ? c.args.rect->y : 0;
  for (const auto& [at, pixel] : c.expected) {
    const auto x = static_cast<std::uint32_t>(at.first - ox), y = static_cast<std::uint32_t>(at.second - oy);
    ASSERT_LT(x, out.width()) << c.name;
    ASSERT_LT(y, out.height()) << c.name;
    EXPECT_EQ(out.at(x, y), pixel) << c.name << " at (" << at.first << ", " << at.second << ")";
  }
}

// A case that checks one pixel of the render of a given source.
inline PixelCase one_pixel(std::string name, EffectId id, std::vector<ParamValue> values, Surface source,
                           std::uint32_t x, std::uint32_t y, ColorBgra expected) {
  return {
      std::move(name), id, [source = std::move(source)] { return source; }, std::move(values), {{{x, y}, expected}}};
}

inline std::string case_name(const testing::TestParamInfo<PixelCase>& info) { return info.param.name; }

// A source of one colour.
inline std::function<Surface()> uniform(std::uint32_t w, std::uint32_t h, ColorBgra c) {
  return [=] { return Surface::filled(w, h, c); };
}

// The surface with one pixel replaced.
inline Surface with_pixel(Surface s, std::uint32_t x, std::uint32_t y, ColorBgra c) {
  s.row_mut(y)[x] = c;
  return s;
}

// A transparent w × h source with one opaque white pixel at (x, y).
inline std::function<Surface()> white_dot(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
  return [=] { return with_pixel(Surface(w, h), x, y, gray(255)); };
}

}  // namespace kyr_effects::test
