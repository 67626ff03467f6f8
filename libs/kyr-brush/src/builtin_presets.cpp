/*
 * Builds the list of ready-made brush presets and draws their bitmap tips in code instead of
 * loading them. Each tip function draws random numbers from a fixed or given seed, turns them into
 * a noise grid or a set of discs, and has a 64 × 64 bitmap filled pixel by pixel from that. The
 * preset list then combines these tips, or plain round and square ones, with a row of settings and
 * pen dynamics. The order and number of random draws shape the bitmaps, so adding, dropping or
 * swapping a draw changes the tips.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kyr_brush/builtin_presets.hpp"

namespace kyr_brush {

namespace {

constexpr std::uint32_t side = 64;
// The centre of the bitmap on both axes; it must stay side / 2. The chalk tip also writes the 64
// out in its own scaling.
constexpr float half = 32.0f;

// xorshift64*, the generator of the stroke's random state.
struct Generator {
  // Must not start at 0: shifts and XORs would keep it there and every draw would be 0.
  std::uint64_t x;
  double next() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    // Keeps the top 24 bits and divides by 2^24, giving values in [0, 1). A float holds 24 bits
    // exactly, so the callers' casts to float can't round a draw up to 1.
    return static_cast<double>((x * 0x2545F4914F6CDD1Dull) >> 40) / 16777216.0;
  }
};

// Measures from the pixel's centre, hence the halves: pixel (31, 31) lies about 0.71 from (32,
// 32).
float distance_from(float cx, float cy, std::uint32_t c, std::uint32_t r) {
  return std::hypot(static_cast<float>(c) + 0.5f - cx, static_cast<float>(r) + 0.5f - cy);
}

// A bitmap whose every pixel is `byte(column, row)`.
template <class F>
TipImage generated(F byte) {
  // The size matches side × side exactly, as the TipImage constructor demands.
  std::vector<std::uint8_t> pixels(std::size_t{side} * side);
  for (std::uint32_t r = 0; r < side; ++r) {
    for (std::uint32_t c = 0; c < side; ++c) pixels[std::size_t{r} * side + c] = byte(c, r);
  }
  return TipImage(side, side, std::move(pixels));
}

struct Disc {
  float x, y, radius;
};

float disc_coverage(const Disc& d, std::uint32_t c, std::uint32_t r) {
  // The edge fades over one pixel around the radius: for radius 3, distances of 2.5, 3 and 3.5
  // give 1, 0.5 and 0.
  return std::clamp(d.radius + 0.5f - distance_from(d.x, d.y, c, r), 0.0f, 1.0f);
}

// Truncates rather than rounds, so 0.5 gives 127. Only the upper end is capped here; callers must
// pass values that are not negative.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::min(v * 255.0f, 255.0f)); }

Dynamic dynamic(Sensor::Kind sensor, Output output, std::vector<kyr_core::PointF> curve) {
  return Dynamic{output, Sensor{sensor}, std::move(curve)};
}

// The preset list fills this by position, so a member added or moved here shifts the meaning of
// the numbers in every row.
struct Row {
  const char* name;
  float size, spacing, hardness, angle, roundness, opacity, flow, scatter;
  bool continuous;
};

// Mode, accumulation and airbrush rate are not part of a row; they keep the base values unless the
// caller sets them on the returned preset.
BrushPreset preset(const Row& row, TipShape tip, std::vector<Dynamic> dynamics) {
  BrushPreset p = brush_preset_named_brush();
  p.name = row.name;
  p.tip = std::move(tip);
  p.size = row.size;
  p.spacing = row.spacing;
  p.hardness = row.hardness;
  p.angle = row.angle;
  p.roundness = row.roundness;
  p.opacity = row.opacity;
  p.flow = row.flow;
  p.scatter = row.scatter;
  p.continuous = row.continuous;
  p.dynamics = std::move(dynamics);
  return p;
}

}  // namespace

TipImage chalk_tip_image() {
  Generator g{0x908E949A709287AFull};
  // Eight cells along each axis need nine corner values.
  float grid[9][9];
  for (auto& row : grid) {
    for (float& u : row) u = static_cast<float>(g.next());
  }
  return generated([&](std::uint32_t c, std::uint32_t r) {
    // One grid cell spans 8 pixels: column 12 maps to 1.5625, which is cell 1 at 0.5625 of its
    // width. The four corners are then blended, first across and then down.
    const float gx = (static_cast<float>(c) + 0.5f) / 64 * 8;
    const float gy = (static_cast<float>(r) + 0.5f) / 64 * 8;
    // Keeps ix + 1 within the nine columns; iy is held the same way for the rows.
    const int ix = std::min(static_cast<int>(std::floor(gx)), 7);
    const int iy = std::min(static_cast<int>(std::floor(gy)), 7);
    const float tx = gx - static_cast<float>(ix), ty = gy - static_cast<float>(iy);
    const float top = grid[iy][ix] + (grid[iy][ix + 1] - grid[iy][ix]) * tx;
    const float bottom = grid[iy + 1][ix] + (grid[iy + 1][ix + 1] - grid[iy + 1][ix]) * tx;
    const float n = top + (bottom - top) * ty;
    // Raises the contrast so that the chalk gets bare spots: noise up to 0.35 gives nothing, 0.5
    // gives 0.45, and about 0.68 upwards gives full grain.
    const float grain = std::clamp((n - 0.35f) * 3, 0.0f, 1.0f);
    // Full out to 80% of the radius, then falling to 0 at the rim: distance 28.8 gives 0.5. This
    // hides the bitmap's square corners.
    const float falloff = std::clamp((1 - distance_from(half, half, c, r) / half) * 5, 0.0f, 1.0f);
    return to_byte(falloff * grain);
  });
}

TipImage bristle_tip_image() {
  Generator g{0x19BAACA2DC0DF791ull};
  Disc bristles[16];
  for (Disc& b : bristles) {
    // Separate declarators are evaluated from left to right, which fixes the order of the draws;
    // calls placed as function arguments would not have a fixed order.
    const auto u1 = static_cast<float>(g.next()), u2 = static_cast<float>(g.next()), u3 = static_cast<float>(g.next());
    // Spreads the centres up to 28.8 pixels sideways but only 5.76 up or down, so the bristles
    // form a flat row. Radii run from 0.6 to 2.
    b = {half + (2 * u1 - 1) * half * 0.9f, half + (2 * u2 - 1) * half * 0.18f, u3 * 1.4f + 0.6f};
  }
  return generated([&](std::uint32_t c, std::uint32_t r) {
    float strongest = 0;
    // Thicker bristles mark more strongly, from 0.65 at radius 0.6 to about 1 at radius 2. Taking
    // the maximum keeps overlapping bristles from adding up.
    for (const Disc& b : bristles) strongest = std::max(strongest, (0.25f * b.radius + 0.5f) * disc_coverage(b, c, r));
    return to_byte(std::min(strongest, 1.0f));
  });
}

TipImage splatter_tip_image(std::uint64_t seed) {
  // Mixing the seed sets small neighbouring seeds such as 1 and 2 far apart, and the final | 1
  // rules out the zero state the generator can't leave.
  Generator g{((seed ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull) | 1};
  Disc drops[14];
  for (Disc& d : drops) {
    const auto u1 = static_cast<float>(g.next());
    const double u2 = g.next();
    const auto u3 = static_cast<float>(g.next());
    // Squaring the draw crowds the drops toward the centre: 0.5 gives a reach of 6.4 out of at
    // most 25.6.
    const float reach = u1 * u1 * half * 0.8f;
    const double theta = u2 * 2 * std::numbers::pi;
    // Drops shrink the farther out they land, from a radius of at most about 11.6 at the centre,
    // and never go below 0.8, so distant ones still show.
    d = {half + reach * static_cast<float>(std::cos(theta)), half + reach * static_cast<float>(std::sin(theta)),
         std::max((1 - reach / half) * half * 0.28f * (u3 + 0.3f), 0.8f)};
  }
  return generated([&](std::uint32_t c, std::uint32_t r) {
    float strongest = 0;
    for (const Disc& d : drops) strongest = std::max(strongest, disc_coverage(d, c, r));
    return to_byte(strongest);
  });
}

// Returns freshly built presets on each call, bitmaps included. Those that need more than a row
// offers are held in a variable, changed, and only then moved into the list.
std::vector<BrushPreset> builtin_brush_presets() {
  using S = Sensor::Kind;
  using O = Output;
  const std::vector<kyr_core::PointF> linear = {{0, 0}, {1, 1}};
  const TipShape round{TipShape::Round{}};
  std::vector<BrushPreset> list;
  list.reserve(16);
  // name, size, spacing, hardness, angle, roundness, opacity, flow, scatter, continuous
  list.push_back(preset({"Round Sweep", 2, 0.1f, 1, 0, 1, 1, 1, 0, true}, round, {dynamic(S::Pressure, O::Size, linear)}));
  list.push_back(preset({"Hard Round", 12, 0.08f, 1, 0, 1, 1, 1, 0, false}, round, {dynamic(S::Pressure, O::Opacity, linear)}));
  list.push_back(preset({"Soft Round", 40, 0.08f, 0, 0, 1, 1, 0.6f, 0, false}, round, {dynamic(S::Pressure, O::Opacity, linear)}));
  // The curve starts at 0.05 rather than 0, so the size factor does not vanish at the lightest
  // touch.
  list.push_back(preset({"Ink Pen", 8, 0.1f, 1, 0, 1, 1, 1, 0, true}, round,
                        {dynamic(S::Pressure, O::Size, {{0, 0.05f}, {0.6f, 0.55f}, {1, 1}})}));
  list.push_back(preset({"Pencil", 3, 0.15f, 0.8f, 0, 1, 0.85f, 1, 0, false}, round,
                        {dynamic(S::Pressure, O::Opacity, linear), dynamic(S::TiltElevation, O::Size, {{0, 1}, {1, 0.3f}})}));
  list.push_back(preset({"Marker", 18, 0.05f, 0.9f, 30, 0.45f, 0.6f, 1, 0, false}, TipShape{TipShape::Square{}},
                        {dynamic(S::Pressure, O::Opacity, {{0, 0.5f}, {1, 1}})}));
  BrushPreset airbrush = preset({"Airbrush", 60, 0.1f, 0, 0, 1, 1, 0.06f, 0, false}, round, {dynamic(S::Pressure, O::Flow, linear)});
  airbrush.accumulate = Accumulate::BuildUp;
  airbrush.airbrush = 30.0f;
  list.push_back(std::move(airbrush));
  list.push_back(preset({"Calligraphy", 22, 0.04f, 1, 45, 0.15f, 1, 1, 0, false}, round,
                        {dynamic(S::Pressure, O::Size, {{0, 0.3f}, {1, 1}}), dynamic(S::TiltDirection, O::Angle, linear)}));
  list.push_back(preset({"Chalk", 30, 0.3f, 1, 0, 1, 0.9f, 0.7f, 0, false}, TipShape{TipShape::Image{chalk_tip_image()}},
                        {dynamic(S::Pressure, O::Opacity, linear), dynamic(S::Pressure, O::Size, {{0, 0.5f}, {1, 1}}),
                         dynamic(S::Random, O::Angle, linear)}));
  // Seeds 1 to 4 give four different splatter images, among which the tip chooses at random.
  TipShape::Animated splatter{{}, TipSelect::Random};
  for (std::uint64_t seed = 1; seed <= 4; ++seed) splatter.images.push_back(splatter_tip_image(seed));
  list.push_back(preset({"Splatter", 50, 0.9f, 1, 0, 1, 1, 1, 0.6f, false}, TipShape{std::move(splatter)},
                        {dynamic(S::Random, O::Angle, linear), dynamic(S::Random, O::Size, {{0, 0.5f}, {1, 1}})}));
  list.push_back(preset({"Bristles", 36, 0.04f, 1, 90, 1, 1, 0.5f, 0, false}, TipShape{TipShape::Image{bristle_tip_image()}},
                        {dynamic(S::Pressure, O::Size, {{0, 0.4f}, {1, 1}}), dynamic(S::Direction, O::Angle, linear)}));
  BrushPreset smudge = preset({"Smudge Soft", 30, 0.08f, 0.3f, 0, 1, 1, 1, 0, false}, round, {dynamic(S::Pressure, O::Strength, linear)});
  smudge.mode = BrushMode{BrushMode::Smudge{0.85f, 0.7f}};
  list.push_back(std::move(smudge));
  BrushPreset blender = preset({"Blender", 40, 0.06f, 0, 0, 1, 1, 1, 0, false}, round, {dynamic(S::Pressure, O::Strength, linear)});
  blender.mode = BrushMode{BrushMode::Smudge{0.5f, 0.45f}};
  list.push_back(std::move(blender));
  BrushPreset wet = preset({"Wet Paint", 24, 0.08f, 0.6f, 0, 1, 1, 1, 0, false}, round,
                           {dynamic(S::Pressure, O::Size, {{0, 0.4f}, {1, 1}}), dynamic(S::Pressure, O::Opacity, linear)});
  wet.mode = BrushMode{BrushMode::ColorMix{0.5f, 0.3f, 0.3f}};
  list.push_back(std::move(wet));
  // This second call draws the same bitmap as for Bristles, but as a separate image: the two
  // compare equal without sharing pixels.
  BrushPreset oil = preset({"Oil", 30, 0.05f, 1, 90, 1, 1, 1, 0, false}, TipShape{TipShape::Image{bristle_tip_image()}},
                           {dynamic(S::Direction, O::Angle, linear), dynamic(S::Pressure, O::Strength, {{0, 0.3f}, {1, 1}})});
  oil.mode = BrushMode{BrushMode::ColorMix{0.6f, 0.25f, 0.6f}};
  list.push_back(std::move(oil));
  list.push_back(preset({"Soft Eraser", 40, 0.08f, 0.2f, 0, 1, 1, 1, 0, false}, round, {dynamic(S::Pressure, O::Opacity, linear)}));
  return list;
}

}  // namespace kyr_brush
