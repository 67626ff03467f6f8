#pragma once
// A brush preset: the complete description of one brush, a plain value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_brush/tip_image.hpp"
#include "kyr_core/geometry.hpp"

namespace kyr_brush {

// What a preset can hold, whoever made it: a tip side and the images of an
// animated tip as a GIMP brush and image pipe hold them, the pixels of all its
// tips together as one largest tip, each output with each sensor once, and a
// curve of as many points as its editor could place.
inline constexpr std::uint32_t max_tip_side = 8192;
inline constexpr std::size_t max_tip_images = 4096;
inline constexpr std::uint64_t max_preset_tip_pixels = std::uint64_t{max_tip_side} * max_tip_side;
inline constexpr std::size_t max_preset_dynamics = 64;
inline constexpr std::size_t max_curve_points = 256;
// A brush's name, in bytes: far past any a person gives.
inline constexpr std::size_t max_preset_name_bytes = 1024;

// How an animated tip picks the image of each dab.
enum class TipSelect : std::uint8_t { Incremental, Random, Angle, Pressure };

struct TipShape {
  // An ellipse from size, roundness, angle and hardness.
  struct Round {
    friend bool operator==(Round, Round) = default;
  };
  // A rectangle computed the same way.
  struct Square {
    friend bool operator==(Square, Square) = default;
  };
  struct Image {
    TipImage image;
    friend bool operator==(const Image&, const Image&) = default;
  };
  // Several bitmaps; each dab uses one.
  struct Animated {
    std::vector<TipImage> images;
    TipSelect select = TipSelect::Incremental;
    friend bool operator==(const Animated&, const Animated&) = default;
  };

  std::variant<Round, Square, Image, Animated> kind;

  bool is_round() const { return std::holds_alternative<Round>(kind); }
  friend bool operator==(const TipShape&, const TipShape&) = default;
};

// How the dabs of one stroke combine.
enum class Accumulate : std::uint8_t {
  // The stroke never gets more opaque than its opacity.
  Wash,
  // Overlapping dabs keep building toward full coverage.
  BuildUp,
};

struct BrushMode {
  // Lays down colour.
  struct Paint {
    friend bool operator==(Paint, Paint) = default;
  };
  // Drags the paint that is already there.
  struct Smudge {
    float length = 0.5f;
    float rate = 0.5f;
    friend bool operator==(Smudge, Smudge) = default;
  };
  // Blends the brush colour with the paint that is there, like wet paint.
  struct ColorMix {
    float wetness = 0.5f;
    float charge = 0.5f;
    float smear = 0.5f;
    friend bool operator==(ColorMix, ColorMix) = default;
  };

  std::variant<Paint, Smudge, ColorMix> kind;

  bool is_paint() const { return std::holds_alternative<Paint>(kind); }
  friend bool operator==(const BrushMode&, const BrushMode&) = default;
};

// The brush property a dynamic drives.
enum class Output : std::uint8_t { Size, Opacity, Flow, Angle, Roundness, Scatter, ColorMix, Strength };

// The input a dynamic reads.
struct Sensor {
  enum class Kind : std::uint8_t { Pressure, TiltElevation, TiltDirection, Rotation, Direction, Speed, Fade, Random };
  Kind kind = Kind::Pressure;
  // Fade only: the stroke length in pixels over which the sensor goes from 0 to 1.
  float fade_length = 0;

  static constexpr Sensor fade(float length) { return {Kind::Fade, length}; }
  // The length counts only for Fade.
  friend constexpr bool operator==(Sensor a, Sensor b) {
    return a.kind == b.kind && (a.kind != Kind::Fade || a.fade_length == b.fade_length);
  }
};

// One sensor bound to one property through a response curve whose points
// (x the sensor value, y the effect) lie in [0, 1].
struct Dynamic {
  Output output = Output::Size;
  Sensor sensor;
  std::vector<kyr_core::PointF> curve;
  friend bool operator==(const Dynamic&, const Dynamic&) = default;
};

// How far each dab's colour may stray in each component, 0 to 1.
struct ColorJitter {
  float hue = 0;
  float saturation = 0;
  float value = 0;
  friend bool operator==(ColorJitter, ColorJitter) = default;
};

// Fields in their serialised order; the ranges are those `sanitize` enforces.
struct BrushPreset {
  std::string name = "Brush";
  TipShape tip{TipShape::Round{}};
  // Suggested dab diameter in pixels, 0.1–5000.
  float size = 10.0f;
  // Distance between dabs as a fraction of the diameter, 0.01–10.
  float spacing = 0.1f;
  // Laid down as one swept shape instead of dabs; Round tips only.
  bool continuous = false;
  // 0 soft falloff to the rim … 1 solid to the rim.
  float hardness = 1.0f;
  // Degrees in [0, 360).
  float angle = 0.0f;
  // Short axis over long axis, 0.01–1.
  float roundness = 1.0f;
  float opacity = 1.0f;
  float flow = 1.0f;
  Accumulate accumulate = Accumulate::Wash;
  // Random dab offset as a fraction of the dab diameter, 0–10.
  float scatter = 0.0f;
  // Dabs at each dab position, 1–16.
  std::uint8_t count = 1;
  ColorJitter color;
  BrushMode mode{BrushMode::Paint{}};
  // Applied in this order.
  std::vector<Dynamic> dynamics;
  // Dabs per second while the pen rests, in (0, 200]; absent for none.
  std::optional<float> airbrush;

  // A copy with every number brought into its range; name, tip and dynamics untouched.
  BrushPreset sanitize() const;

  // Removes every Pressure binding of `output` and, when enabled, appends a
  // linear one at the end.
  void set_pressure_dynamic(Output output, bool enable);

  friend bool operator==(const BrushPreset&, const BrushPreset&) = default;
};

// The fields of a preset in the order every stored form lists them, described
// once for the readers, the writers and `sanitize`: each field's name and
// kind, and for a number the member it is and the range it is kept in. A
// number's default is the member's own in BrushPreset.
enum class PresetFieldKind : std::uint8_t {
  Name,
  Tip,
  Number,
  Angle,
  Continuous,
  Accumulate,
  Count,
  Color,
  Mode,
  Dynamics,
  Airbrush
};
struct PresetField {
  std::string_view name;
  PresetFieldKind kind;
  float BrushPreset::*number = nullptr;  // Number and Angle
  float low = 0, high = 0;               // Number
};
inline constexpr std::array<PresetField, 17> brush_preset_fields = {{
    {"name", PresetFieldKind::Name},
    {"tip", PresetFieldKind::Tip},
    {"size", PresetFieldKind::Number, &BrushPreset::size, 0.1f, 5000.0f},
    {"spacing", PresetFieldKind::Number, &BrushPreset::spacing, 0.01f, 10.0f},
    {"continuous", PresetFieldKind::Continuous},
    {"hardness", PresetFieldKind::Number, &BrushPreset::hardness, 0.0f, 1.0f},
    // Any finite angle names a direction; it is kept in [0, 360).
    {"angle", PresetFieldKind::Angle, &BrushPreset::angle},
    {"roundness", PresetFieldKind::Number, &BrushPreset::roundness, 0.01f, 1.0f},
    {"opacity", PresetFieldKind::Number, &BrushPreset::opacity, 0.0f, 1.0f},
    {"flow", PresetFieldKind::Number, &BrushPreset::flow, 0.0f, 1.0f},
    {"accumulate", PresetFieldKind::Accumulate},
    {"scatter", PresetFieldKind::Number, &BrushPreset::scatter, 0.0f, 10.0f},
    // 1–16 dabs at each position.
    {"count", PresetFieldKind::Count},
    {"color", PresetFieldKind::Color},
    {"mode", PresetFieldKind::Mode},
    {"dynamics", PresetFieldKind::Dynamics},
    // Dabs per second in (0, 200], or none.
    {"airbrush", PresetFieldKind::Airbrush},
}};
inline constexpr std::array<std::string_view, brush_preset_fields.size()> brush_preset_field_names = [] {
  std::array<std::string_view, brush_preset_fields.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = brush_preset_fields[i].name;
  return names;
}();
inline constexpr std::uint8_t min_preset_count = 1, max_preset_count = 16;
inline constexpr float max_airbrush_rate = 200.0f;

// The records inside a preset whose every field is a number in [0, 1]: a
// colour jitter's (default 0), a smudge's and a colour mix's (default 0.5).
template <class Record>
struct UnitField {
  std::string_view name;
  float Record::*member;
};
// The names of such a record's fields, in their order.
template <class Record, std::size_t N>
constexpr std::array<std::string_view, N> unit_field_names(const std::array<UnitField<Record>, N>& fields) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
  return names;
}
inline constexpr std::array<UnitField<ColorJitter>, 3> color_jitter_fields = {
    {{"hue", &ColorJitter::hue}, {"saturation", &ColorJitter::saturation}, {"value", &ColorJitter::value}}};
inline constexpr std::array<UnitField<BrushMode::Smudge>, 2> smudge_fields = {
    {{"length", &BrushMode::Smudge::length}, {"rate", &BrushMode::Smudge::rate}}};
inline constexpr std::array<UnitField<BrushMode::ColorMix>, 3> color_mix_fields = {
    {{"wetness", &BrushMode::ColorMix::wetness},
     {"charge", &BrushMode::ColorMix::charge},
     {"smear", &BrushMode::ColorMix::smear}}};

// The default preset, "Brush".
BrushPreset brush_preset_named_brush();
// The fallbacks of stored tool options: "Round Sweep" for the painting slots,
// "Smudge Soft" for the smudge slot.
BrushPreset round_sweep_preset();
BrushPreset smudge_soft_preset();

// x reduced into [0, 360): a floating remainder by 360, plus 360 when negative.
float wrap_degrees(float degrees);

}  // namespace kyr_brush
