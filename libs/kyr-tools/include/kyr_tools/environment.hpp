#pragma once
// The settings all tools share: colours, pen width, selection and fill modes,
// shape, line and gradient styles, the text font and the brush preset of each
// painting tool. The application keeps one for the whole program; tools only
// read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kyr_brush/preset.hpp"
#include "kyr_content/content.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/flood.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/raster.hpp"

namespace kyr_tools {

using kyr_core::CombineMode;
using kyr_core::FloodMode;
using kyr_core::LineJoin;
using kyr_content::TextAlignment;

// The constraint of the Rectangle Select box.
struct SelectionDrawMode {
  enum class Kind : std::uint8_t { Normal = 0, FixedRatio = 1, FixedSize = 2 };
  Kind kind = Kind::Normal;
  // The ratio's sides for FixedRatio, the size in pixels for FixedSize.
  float width = 0;
  float height = 0;

  static SelectionDrawMode normal() { return {}; }
  static SelectionDrawMode fixed_ratio(float width, float height) { return {Kind::FixedRatio, width, height}; }
  static SelectionDrawMode fixed_size(float width, float height) { return {Kind::FixedSize, width, height}; }
  friend bool operator==(SelectionDrawMode, SelectionDrawMode) = default;
};

enum class Resampling : std::uint8_t { NearestNeighbor = 0, Bilinear = 1 };

// Fill of shapes and of the Paint Bucket: solid, or one of the hatch patterns.
struct FillStyle {
  std::optional<kyr_core::HatchStyle> hatch;

  static FillStyle solid() { return {}; }
  static FillStyle hatched(kyr_core::HatchStyle style) { return {style}; }
  bool is_solid() const { return !hatch; }
  friend bool operator==(FillStyle, FillStyle) = default;
};

enum class ShapeDrawType : std::uint8_t { Outline = 0, Interior = 1, Both = 2 };
enum class DashStyle : std::uint8_t { Solid = 0, Dash = 1, DashDot = 2, DashDotDot = 3, Dot = 4 };
// Ends of Line / Curve strokes.
enum class LineCap : std::uint8_t { Flat = 0, Arrow = 1, ArrowFilled = 2, Rounded = 3 };
enum class GradientType : std::uint8_t { Linear = 0, LinearReflected = 1, LinearDiamond = 2, Radial = 3, Conical = 4 };
// What the Color Picker does after a pick.
enum class PickerBehavior : std::uint8_t { NoToolSwitch = 0, SwitchToLastTool = 1, SwitchToPencil = 2 };

// The Text tool's font settings.
struct FontInfo {
  std::string family = "Noto Sans";
  // Points of the text layer.
  float size = 12.0f;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  TextAlignment alignment = TextAlignment::Left;
  bool outline = false;
  float outline_width = 1.0f;
  // The bytes b, g, r, a of the outline colour.
  kyr_core::ColorBgra outline_color{255, 255, 255, 255};
  LineJoin outline_join = LineJoin::Round;

  friend bool operator==(const FontInfo&, const FontInfo&) = default;
};

// One preset per painting tool, picked by the brush tool's slot number.
struct BrushSlots {
  kyr_brush::BrushPreset paint = kyr_brush::round_sweep_preset();
  kyr_brush::BrushPreset erase = kyr_brush::round_sweep_preset();
  kyr_brush::BrushPreset clone = kyr_brush::round_sweep_preset();
  kyr_brush::BrushPreset recolor = kyr_brush::round_sweep_preset();
  kyr_brush::BrushPreset smudge = kyr_brush::smudge_soft_preset();

  static constexpr std::uint8_t count = 5;
  // Slot 0 paint, 1 erase, 2 clone, 3 recolor, 4 smudge; slot must be below count.
  const kyr_brush::BrushPreset& slot(std::uint8_t slot) const;
  kyr_brush::BrushPreset& slot(std::uint8_t slot);

  friend bool operator==(const BrushSlots&, const BrushSlots&) = default;
};

struct Environment {
  kyr_core::ColorBgra primary{0, 0, 0, 255};
  kyr_core::ColorBgra secondary{255, 255, 255, 255};
  // Brush and line width in pixels.
  float pen_width = 2.0f;
  // The lag of brush strokes is stroke_smoothing / 2 screen points.
  std::uint8_t stroke_smoothing = 0;
  bool antialiasing = true;
  // Paint over existing pixels rather than replace them.
  bool alpha_blending = true;
  CombineMode combine_mode = CombineMode::Replace;
  FloodMode flood_mode = FloodMode::Local;
  // Colour tolerance of Magic Wand, Paint Bucket and Recolor, 0–1.
  float tolerance = 0.5f;
  SelectionDrawMode selection_draw_mode;
  Resampling resampling = Resampling::Bilinear;
  FillStyle brush;
  ShapeDrawType shape_draw_type = ShapeDrawType::Outline;
  DashStyle dash = DashStyle::Solid;
  LineCap start_cap = LineCap::Flat;
  LineCap end_cap = LineCap::Flat;
  // The Text tool uses an installed font instead of the embedded one.
  bool installed_fonts = false;
  // Shape and line tools make editable vector layers instead of pixels.
  bool vector_shapes = false;
  GradientType gradient = GradientType::Linear;
  bool gradient_alpha_only = false;
  FontInfo font;
  PickerBehavior picker_behavior = PickerBehavior::NoToolSwitch;
  BrushSlots brushes;

  // Larger Brush and Smaller Brush: the next step of the ladder 1, 2, … 15,
  // 20, 25, … 100, 125, 150, … 500 above or below the current width.
  void step_pen_width_up();
  void step_pen_width_down();

  friend bool operator==(const Environment&, const Environment&) = default;
};

// The tolerance as the integer the colour distance is compared with: trunc(t² · 256).
std::int32_t integer_tolerance(float tolerance);

// The stored and shown names of the enumerations' variants.
std::string_view variant_name(CombineMode mode);
std::string_view variant_name(FloodMode mode);
std::string_view variant_name(SelectionDrawMode::Kind kind);
std::string_view variant_name(Resampling resampling);
std::string_view variant_name(ShapeDrawType type);
std::string_view variant_name(DashStyle dash);
std::string_view variant_name(LineCap cap);
std::string_view variant_name(GradientType type);
std::string_view variant_name(PickerBehavior behavior);
std::string_view variant_name(TextAlignment alignment);
std::string_view variant_name(LineJoin join);

// Debug texts: the type's name, then each field by name in declared order.
std::string debug_text(SelectionDrawMode mode);
std::string debug_text(FillStyle style);
std::string debug_text(const FontInfo& font);
std::string debug_text(const BrushSlots& slots);
std::string debug_text(const Environment& env);

}  // namespace kyr_tools
