/*
 * Turns an effect identifier into its label, category and Effect object, and moves parameter
 * values between specs, renders and text. An identifier is a variant of adjustment kind, effect
 * kind or plugin slot: the two kinds are resolved through fixed tables and switches, a slot
 * through the global ExternalEffectRegistry at the time of the call. Parameter values are matched
 * to specs by position alone, so a value list has to keep the order in which params() gives the
 * specs. The param_ readers do not fail on a short or mistyped list but fall back to a zero value.
 */
#include "kyr_effects/effect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "builtins.hpp"
#include "kyr_core/check.hpp"
#include "kyr_effects/external.hpp"

namespace kyr_effects {

namespace {

// Joins several lambdas into one overload set for std::visit. A variant alternative that no lambda
// accepts fails to compile, but implicit conversions count as acceptance, so give each alternative
// a lambda of its exact type: without one for bool, a bool could slip into a numeric one.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Looks up a table row by the enum's numeric value, so the rows must follow the order of the
// enumerators. A negative value becomes a huge index in the cast and is caught by the same check
// as one past the end. The result refers into the table, which must outlive it.
template <typename Table, typename Kind>
const auto& entry(const Table& table, Kind kind) {
  const auto index = static_cast<std::size_t>(kind);
  KYR_CHECK(index < table.size(), "unknown effect kind");
  return table[index];
}

// Null stands for a position past the end, which the param_ readers below turn into their zero
// value.
const ParamValue* value_at(std::span<const ParamValue> values, std::size_t position) {
  return position < values.size() ? &values[position] : nullptr;
}

// Float text for debug output: the shortest form that reads back, always with
// a fraction or an exponent, so that a whole number (2.0) reads as a float
// and never as the integer parameter value (2).
std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  // 2.0 formats as "2" and becomes "2.0", while 0.5 and 1e+20 already have a point or an exponent.
  // Infinities and NaN are left alone, since a fraction after them would make no sense.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

template <typename T, std::size_t N>
std::string list_text(const std::array<T, N>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) s += ", ";
    // Floating-point items keep their fraction through float_text. For the others, the unary plus
    // promotes char-sized integers to int, so that they print as numbers and not as characters.
    if constexpr (std::is_floating_point_v<T>)
      s += float_text(items[i]);
    else
      s += fmt::format("{}", +items[i]);
  }
  return s + "]";
}

// Writes the points as a list of lists, one inner list per entry of c.points, so an entry without
// points still shows as []. Doubled braces in the format string print as single ones.
std::string curves_text(const CurvesConfig& c) {
  // A mode other than Rgb prints as Luminosity, so a further CurveMode would need its own case
  // here.
  std::string s = fmt::format("CurvesConfig {{ mode: {}, points: [", c.mode == CurveMode::Rgb ? "Rgb" : "Luminosity");
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    if (i) s += ", ";
    s += "[";
    for (std::size_t j = 0; j < c.points[i].size(); ++j)
      s += fmt::format("{}({}, {})", j ? ", " : "", c.points[i][j].input, c.points[i][j].output);
    s += "]";
  }
  return s + "] }";
}

std::string levels_text(const LevelsConfig& l) {
  return fmt::format("LevelsConfig {{ in_low: {}, in_high: {}, out_low: {}, out_high: {}, gamma: {} }}",
                     list_text(l.in_low), list_text(l.in_high), list_text(l.out_low), list_text(l.out_high),
                     list_text(l.gamma));
}

// ---------------------------------------------------------------------------
// Names and tables

constexpr std::array<std::string_view, adjustment_kind_count> adjustment_labels{
    "Auto-Level", "Black and White",   "Brightness / Contrast…",
    "Curves…",    "Hue / Saturation…", "Invert Colors",
    "Levels…",    "Posterize…",        "Sepia",
};

// One row per effect kind, so that label and category cannot drift apart.
struct EffectEntry {
  std::string_view label;
  EffectCategory category;
};

// Rows are found by the numeric value of EffectKind, so a new kind needs its row at the matching
// place. The array takes its size from effect_kind_count: a surplus row fails to compile, but a
// lacking one is silently filled with an empty label at the end.
constexpr std::array<EffectEntry, effect_kind_count> effect_entries{{
    {"Ink Sketch…", EffectCategory::Artistic},
    {"Oil Painting…", EffectCategory::Artistic},
    {"Pencil Sketch…", EffectCategory::Artistic},
    {"Fragment…", EffectCategory::Blurs},
    {"Gaussian Blur…", EffectCategory::Blurs},
    {"Motion Blur…", EffectCategory::Blurs},
    {"Radial Blur…", EffectCategory::Blurs},
    {"Surface Blur…", EffectCategory::Blurs},
    {"Unfocus…", EffectCategory::Blurs},
    {"Zoom Blur…", EffectCategory::Blurs},
    {"Bulge…", EffectCategory::Distort},
    {"Dents…", EffectCategory::Distort},
    {"Frosted Glass…", EffectCategory::Distort},
    {"Pixelate…", EffectCategory::Distort},
    {"Polar Inversion…", EffectCategory::Distort},
    {"Tile Reflection…", EffectCategory::Distort},
    {"Twist…", EffectCategory::Distort},
    {"Add Noise…", EffectCategory::Noise},
    {"Median…", EffectCategory::Noise},
    {"Reduce Noise…", EffectCategory::Noise},
    {"Glow…", EffectCategory::Photo},
    {"Red Eye Removal…", EffectCategory::Photo},
    {"Sharpen…", EffectCategory::Photo},
    {"Soften Portrait…", EffectCategory::Photo},
    {"Vignette…", EffectCategory::Photo},
    {"Clouds…", EffectCategory::Render},
    {"Julia Fractal…", EffectCategory::Render},
    {"Mandelbrot Fractal…", EffectCategory::Render},
    {"Edge Detect…", EffectCategory::Stylize},
    {"Emboss…", EffectCategory::Stylize},
    {"Outline…", EffectCategory::Stylize},
    {"Relief…", EffectCategory::Stylize},
}};

constexpr std::array<std::string_view, effect_category_count> category_names{
    "Artistic", "Blurs", "Distort", "Noise", "Photo", "Render", "Stylize",
};

// Menu labels carry the ellipsis and plain names do not: "Twist…" gives "Twist", and "Sepia" stays
// as it is. The character takes several bytes in UTF-8, so the whole suffix is removed by its byte
// size. The result views the same characters as the label and must not outlive them.
std::string_view without_ellipsis(std::string_view label) {
  constexpr std::string_view ellipsis = "…";
  while (label.ends_with(ellipsis)) label.remove_suffix(ellipsis.size());
  return label;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a case. A number cast to the enum that matches no enumerator ends in the
// panic.
const Effect& adjustment_object(AdjustmentKind kind) {
  using enum AdjustmentKind;
  switch (kind) {
    case AutoLevel:
      return detail::auto_level_effect();
    case BlackAndWhite:
      return detail::black_and_white_effect();
    case BrightnessContrast:
      return detail::brightness_contrast_effect();
    case Curves:
      return detail::curves_effect();
    case HueSaturation:
      return detail::hue_saturation_effect();
    case InvertColors:
      return detail::invert_colors_effect();
    case Levels:
      return detail::levels_effect();
    case Posterize:
      return detail::posterize_effect();
    case Sepia:
      return detail::sepia_effect();
  }
  kyr_core::panic("adjustment kind out of range");
}

// Cases are matched by enumerator and not by position, so their order is free to differ from
// effect_entries. A new kind needs a case here as well as a row there, as neither is derived from
// the other.
const Effect& effect_object(EffectKind kind) {
  using enum EffectKind;
  switch (kind) {
    case GaussianBlur:
      return detail::gaussian_blur_effect();
    case OilPainting:
      return detail::oil_painting_effect();
    case PencilSketch:
      return detail::pencil_sketch_effect();
    case Bulge:
      return detail::bulge_effect();
    case Dents:
      return detail::dents_effect();
    case FrostedGlass:
      return detail::frosted_glass_effect();
    case Pixelate:
      return detail::pixelate_effect();
    case PolarInversion:
      return detail::polar_inversion_effect();
    case TileReflection:
      return detail::tile_reflection_effect();
    case Twist:
      return detail::twist_effect();
    case AddNoise:
      return detail::add_noise_effect();
    case Median:
      return detail::median_effect();
    case ReduceNoise:
      return detail::reduce_noise_effect();
    case RedEyeRemoval:
      return detail::red_eye_removal_effect();
    case Sharpen:
      return detail::sharpen_effect();
    case EdgeDetect:
      return detail::edge_detect_effect();
    case Emboss:
      return detail::emboss_effect();
    case Outline:
      return detail::outline_effect();
    case Relief:
      return detail::relief_effect();
    case InkSketch:
      return detail::ink_sketch_effect();
    case UnfocusBlur:
      return detail::unfocus_blur_effect();
    case SurfaceBlur:
      return detail::surface_blur_effect();
    case ZoomBlur:
      return detail::zoom_blur_effect();
    case RadialBlur:
      return detail::radial_blur_effect();
    case MotionBlur:
      return detail::motion_blur_effect();
    case FragmentBlur:
      return detail::fragment_blur_effect();
    case MandelbrotFractal:
      return detail::mandelbrot_fractal_effect();
    case JuliaFractal:
      return detail::julia_fractal_effect();
    case Clouds:
      return detail::clouds_effect();
    case Vignette:
      return detail::vignette_effect();
    case SoftenPortrait:
      return detail::soften_portrait_effect();
    case Glow:
      return detail::glow_effect();
  }
  kyr_core::panic("effect kind out of range");
}

// Serves plugin slots whose effect is gone, so that effect_by_id can return a usable reference for
// them. It has no parameters, and its render reports the loss as an error value and produces no
// picture.
class MissingPlugin final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return no_params(); }
  RenderOutcome render(const RenderContext&) const override {
    return std::unexpected(EffectError{"This plugin is no longer installed.", std::nullopt});
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Parameters

std::vector<ParamSpec> no_params() { return {}; }

// Gives one value per spec in the same order, which is what lets the param_ readers find a value
// by its position in params(). An empty spec list gives an empty result.
std::vector<ParamValue> default_param_values(std::span<const ParamSpec> specs) {
  std::vector<ParamValue> values;
  values.reserve(specs.size());
  for (const ParamSpec& spec : specs) {
    values.push_back(std::visit(Overloaded{
                                    [](const IntParam& p) -> ParamValue { return p.default_value; },
                                    [](const DoubleParam& p) -> ParamValue { return p.default_value; },
                                    [](const AngleParam& p) -> ParamValue { return p.default_value; },
                                    [](const BoolParam& p) -> ParamValue { return p.default_value; },
                                    [](const ChoiceParam& p) -> ParamValue { return ChoiceValue{p.default_index}; },
                                    [](const PanParam&) -> ParamValue {
                                      // A pan starts at zero on both axes, which the distortions
                                      // with an Offset parameter read as the middle.
                                      return VectorValue{0.0, 0.0};
                                    },
                                    [](const SeedParam&) -> ParamValue { return std::int32_t{0}; },
                                },
                                spec.kind));
  }
  return values;
}

// Compares the type of the value with the kind of the spec, visiting the value and testing the
// kind in each lambda. Numeric ranges are not looked at: 99 fits an IntParam of 1 to 5, so a
// render has to limit its values itself, as grid_order does in the distortions.
bool value_fits_spec(const ParamValue& value, const ParamSpec& spec) {
  const ParamKind& kind = spec.kind;
  return std::visit(
      Overloaded{
          [&](std::int32_t) {
            // A seed has no value type of its own and is stored as a plain integer.
            return std::holds_alternative<IntParam>(kind) || std::holds_alternative<SeedParam>(kind);
          },
          [&](double) { return std::holds_alternative<DoubleParam>(kind) || std::holds_alternative<AngleParam>(kind); },
          [&](bool) { return std::holds_alternative<BoolParam>(kind); },
          [&](ChoiceValue c) {
            const auto* choice = std::get_if<ChoiceParam>(&kind);
            // The index must name an existing option: with three options, 2 fits and 3 does not.
            return choice && c.index < choice->options.size();
          },
          [&](VectorValue) { return std::holds_alternative<PanParam>(kind); },
          [](const CurvesConfig&) { return false; },
          [](const LevelsConfig&) { return false; },
      },
      value);
}

// Values and specs are paired by position, so the sizes are compared first; that also keeps
// specs[i] in range. Two empty lists fit, and a list holding curves or levels settings never does,
// because value_fits_spec refuses them for every kind.
bool values_fit_specs(std::span<const ParamValue> values, std::span<const ParamSpec> specs) {
  if (values.size() != specs.size()) return false;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!value_fits_spec(values[i], specs[i])) return false;
  return true;
}

// Reads an integer, or a double cut to one. A missing position, or a value of another type such as
// a bool or a choice, gives 0 and not the default of the spec.
std::int32_t param_int(std::span<const ParamValue> values, std::size_t position) {
  const ParamValue* v = value_at(values, position);
  if (!v) return 0;
  if (const auto* i = std::get_if<std::int32_t>(v)) return *i;
  if (const auto* d = std::get_if<double>(v)) {
    // Truncation toward zero, saturating; NaN reads as 0.
    if (std::isnan(*d)) return 0;
    // A double holds both limits exactly, and clamping before the cast matters because converting
    // an out-of-range double to an integer is undefined. So 2.9 gives 2, -2.9 gives -2 and 3e9
    // gives 2147483647.
    constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(*d), lo, hi));
  }
  return 0;
}

// An integer widens to double without loss. Unlike param_int, this passes NaN and infinities
// through, so a render that cannot take them has to deal with them itself.
double param_f64(std::span<const ParamValue> values, std::size_t position) {
  const ParamValue* v = value_at(values, position);
  if (!v) return 0.0;
  if (const auto* i = std::get_if<std::int32_t>(v)) return *i;
  if (const auto* d = std::get_if<double>(v)) return *d;
  return 0.0;
}

// Numbers are not taken as truth values: an integer 1 reads as false, just like a missing
// position.
bool param_bool(std::span<const ParamValue> values, std::size_t position) {
  const ParamValue* v = value_at(values, position);
  const auto* b = v ? std::get_if<bool>(v) : nullptr;
  return b && *b;
}

VectorValue param_vector(std::span<const ParamValue> values, std::size_t position) {
  const ParamValue* v = value_at(values, position);
  const auto* vec = v ? std::get_if<VectorValue>(v) : nullptr;
  return vec ? *vec : VectorValue{};
}

// Names the type along with the value, so that equal numbers of different types stay apart: an
// integer 2 gives Int(2) and a double gives Double(2.0).
std::string debug_text(const ParamValue& value) {
  return std::visit(Overloaded{
                        [](std::int32_t i) { return fmt::format("Int({})", i); },
                        [](double d) { return fmt::format("Double({})", float_text(d)); },
                        [](bool b) { return fmt::format("Bool({})", b); },
                        [](ChoiceValue c) { return fmt::format("Choice({})", c.index); },
                        [](VectorValue v) { return fmt::format("Vector([{}, {}])", float_text(v.x), float_text(v.y)); },
                        [](const CurvesConfig& c) { return fmt::format("Curves({})", curves_text(c)); },
                        [](const LevelsConfig& l) { return fmt::format("Levels({})", levels_text(l)); },
                    },
                    value);
}

std::string to_string(const ErrorLocation& location) {
  return fmt::format("{}:{}:{}", location.file, location.line, location.column);
}

// Puts the place before the message when there is one, as in "a.txt:3:7: message"; without a
// location the message stands alone.
std::string to_string(const EffectError& error) {
  if (!error.location) return error.message;
  return fmt::format("{}: {}", to_string(*error.location), error.message);
}

// ---------------------------------------------------------------------------
// Identifiers and names

std::string_view adjustment_label(AdjustmentKind kind) { return entry(adjustment_labels, kind); }

std::string_view effect_label(EffectKind kind) { return entry(effect_entries, kind).label; }

EffectCategory effect_category(EffectKind kind) { return entry(effect_entries, kind).category; }

std::string_view category_name(EffectCategory category) { return entry(category_names, category); }

// Returns a string of its own and not a view, because a plugin's name is read from an object that
// this function may be the last to hold.
std::string effect_name(EffectId id) {
  return std::visit(Overloaded{
                        [](AdjustmentKind k) { return std::string(without_ellipsis(adjustment_label(k))); },
                        [](EffectKind k) { return std::string(without_ellipsis(effect_label(k))); },
                        [](PluginId slot) {
                          // The local shared pointer keeps the plugin alive while its name is
                          // copied, even if another thread unregisters it meanwhile.
                          const auto effect = ExternalEffectRegistry::global().get(slot);
                          return effect ? std::string(effect->name()) : std::string("Missing plugin");
                        },
                    },
                    id);
}

// The raw pointer is read into a local first, since the order in which function arguments are
// evaluated is not fixed and the move could otherwise empty the pointer before get() runs. The
// shared pointer goes along with it as the owner.
EffectRef EffectRef::external(std::shared_ptr<const ExternalEffect> effect) {
  KYR_CHECK(effect != nullptr, "external effect reference is null");
  const Effect* object = effect.get();
  return EffectRef(object, std::move(effect));
}

// Built-in effects are static objects and need no owner, whereas a plugin's reference is given a
// share in it. A slot that is empty or was never handed out gives the missing-plugin effect, so
// callers need no null check.
EffectRef effect_by_id(EffectId id) {
  return std::visit(Overloaded{
                        [](AdjustmentKind k) { return EffectRef::builtin(adjustment_object(k)); },
                        [](EffectKind k) { return EffectRef::builtin(effect_object(k)); },
                        [](PluginId slot) {
                          // The registry is asked once and the result is both tested and used; a
                          // second lookup could find the slot emptied in between.
                          auto effect = ExternalEffectRegistry::global().get(slot);
                          return effect ? EffectRef::external(std::move(effect))
                                        : EffectRef::builtin(missing_plugin_effect());
                        },
                    },
                    id);
}

const Effect& missing_plugin_effect() {
  static const MissingPlugin effect;
  return effect;
}

}  // namespace kyr_effects
