#pragma once
// The effect interface shared by the built-in adjustments and effects and the
// plugin effects: a parameter list to build widgets from, and a render that
// turns a rectangle of a source surface into a new surface on the shared pool.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_effects/levels.hpp"

namespace kyr_effects {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

// ---------------------------------------------------------------------------
// Parameters

// The option labels of a choice: static texts (every built-in choice) or a list
// shared by reference count (plugin choices, whose labels come from a manifest).
class ChoiceOptions {
 public:
  ChoiceOptions() = default;
  // The labels must outlive every copy; built-ins pass static arrays.
  ChoiceOptions(std::span<const std::string_view> labels) : static_(labels) {}  // NOLINT(google-explicit-constructor)
  template <std::size_t N>
  ChoiceOptions(const std::array<std::string_view, N>& labels)
      : static_(labels) {}  // NOLINT(google-explicit-constructor)
  explicit ChoiceOptions(std::shared_ptr<const std::vector<std::string>> labels) : shared_(std::move(labels)) {}

  std::size_t size() const { return shared_ ? shared_->size() : static_.size(); }
  std::string_view operator[](std::size_t i) const { return shared_ ? std::string_view((*shared_)[i]) : static_[i]; }
  bool is_shared() const { return shared_ != nullptr; }
  const std::shared_ptr<const std::vector<std::string>>& shared() const { return shared_; }

 private:
  std::span<const std::string_view> static_;
  std::shared_ptr<const std::vector<std::string>> shared_;
};

// The kinds of parameter, each with its range and default.
struct IntParam {
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t default_value = 0;
};
struct DoubleParam {
  double min = 0;
  double max = 0;
  double default_value = 0;
};
// In degrees.
struct AngleParam {
  double min = 0;
  double max = 0;
  double default_value = 0;
};
struct BoolParam {
  bool default_value = false;
};
struct ChoiceParam {
  ChoiceOptions options;
  std::uint32_t default_index = 0;
};
// A point whose coordinates each lie in [−range, range].
struct PanParam {
  double range = 1;
};
struct SeedParam {};

using ParamKind = std::variant<IntParam, DoubleParam, AngleParam, BoolParam, ChoiceParam, PanParam, SeedParam>;

struct ParamSpec {
  ParamKind kind;
  std::string label;
};

// A parameter value. Int carries Int and Seed parameters, Double carries Double
// and Angle parameters, Vector carries Pan parameters; Curves and Levels are the
// single values of the adjustments with those names.
struct ChoiceValue {
  std::uint32_t index = 0;
  friend constexpr bool operator==(ChoiceValue, ChoiceValue) = default;
};
struct VectorValue {
  double x = 0;
  double y = 0;
  friend constexpr bool operator==(VectorValue, VectorValue) = default;
};

using ParamValue = std::variant<std::int32_t, double, bool, ChoiceValue, VectorValue, CurvesConfig, LevelsConfig>;

// The empty parameter list of effects that have none.
std::vector<ParamSpec> no_params();

// One value per `ParamSpec`: its default ((0, 0) for Pan, 0 for Seed).
std::vector<ParamValue> default_param_values(std::span<const ParamSpec> specs);

// Whether the value is of the `ParamSpec`'s kind (a choice index must also be
// below the option count). Ranges are not part of the test.
bool value_fits_spec(const ParamValue& value, const ParamSpec& spec);
// Same length, and every value fits the `ParamSpec` at its position.
bool values_fit_specs(std::span<const ParamValue> values, std::span<const ParamSpec> specs);

// How renders read their values by position. A missing position or a value of
// an unrelated kind reads as 0, 0.0, false or (0, 0); an Int read as a double is
// exact, a Double read as an integer is truncated toward zero and saturated.
std::int32_t param_int(std::span<const ParamValue> values, std::size_t position);
double param_f64(std::span<const ParamValue> values, std::size_t position);
bool param_bool(std::span<const ParamValue> values, std::size_t position);
VectorValue param_vector(std::span<const ParamValue> values, std::size_t position);

// "Int(3)", "Double(2.5)", "Vector([0.0, 1.0])", "Levels(LevelsConfig { in_low: … })".
std::string debug_text(const ParamValue& value);

// ---------------------------------------------------------------------------
// Rendering

// What a render may see of the application besides its source.
struct RenderEnv {
  // The selection's bounding rectangle (not clipped to the source), or the
  // whole image when nothing is selected.
  RectI selection_bounds;
  ColorBgra primary;
  ColorBgra secondary;
};

// The input of one render; it borrows everything. The rectangle lies inside the
// source (x + width ≤ source width, y + height ≤ source height).
struct RenderContext {
  const Surface& source;
  std::span<const ParamValue> values;
  const RenderEnv& env;
  // Set by another thread to stop the render; read before each row.
  const std::atomic<bool>& cancel;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Raised by 1 per finished row when present.
  std::atomic<std::uint32_t>* progress = nullptr;
  // Pixels an earlier render of the same size left, which a render that
  // writes every output pixel may take for its output instead of fresh
  // memory (a live preview renders again and again). Optional.
  Surface* reuse = nullptr;
};

struct ErrorLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const ErrorLocation&, const ErrorLocation&) = default;
};

struct EffectError {
  std::string message;
  std::optional<ErrorLocation> location;
  friend bool operator==(const EffectError&, const EffectError&) = default;
};

// "file:line:column".
std::string to_string(const ErrorLocation& location);
// "file:line:column: message", or the message alone without a location.
std::string to_string(const EffectError& error);

// A new surface of exactly the rectangle's size; nothing when the render saw
// the cancel flag; or the failure of a plugin effect.
using RenderOutcome = std::expected<std::optional<Surface>, EffectError>;

class Effect {
 public:
  virtual ~Effect() = default;
  // The same list on every call, in display order.
  virtual std::vector<ParamSpec> params() const = 0;
  // Never writes to the source; may run on any thread.
  virtual RenderOutcome render(const RenderContext& context) const = 0;
};

// ---------------------------------------------------------------------------
// Identifiers and names

enum class AdjustmentKind : std::uint8_t {
  AutoLevel,
  BlackAndWhite,
  BrightnessContrast,
  Curves,
  HueSaturation,
  InvertColors,
  Levels,
  Posterize,
  Sepia,
};

enum class EffectKind : std::uint8_t {
  InkSketch,
  OilPainting,
  PencilSketch,
  FragmentBlur,
  GaussianBlur,
  MotionBlur,
  RadialBlur,
  SurfaceBlur,
  UnfocusBlur,
  ZoomBlur,
  Bulge,
  Dents,
  FrostedGlass,
  Pixelate,
  PolarInversion,
  TileReflection,
  Twist,
  AddNoise,
  Median,
  ReduceNoise,
  Glow,
  RedEyeRemoval,
  Sharpen,
  SoftenPortrait,
  Vignette,
  Clouds,
  JuliaFractal,
  MandelbrotFractal,
  EdgeDetect,
  Emboss,
  Outline,
  Relief,
};

inline constexpr std::size_t adjustment_kind_count = 9;
inline constexpr std::size_t effect_kind_count = 32;

// The groups of the Effects menu, in menu order.
enum class EffectCategory : std::uint8_t { Artistic, Blurs, Distort, Noise, Photo, Render, Stylize };
inline constexpr std::size_t effect_category_count = 7;

// The slot number of a plugin effect in the registry; kept for the whole run.
using PluginId = std::uint32_t;

// Which effect is meant. Equal ids name the same effect; the host keys
// remembered values by it.
using EffectId = std::variant<AdjustmentKind, EffectKind, PluginId>;

// Menu labels; those of entries that open a dialog end in "…".
std::string_view adjustment_label(AdjustmentKind kind);
std::string_view effect_label(EffectKind kind);
EffectCategory effect_category(EffectKind kind);
// "Artistic", "Blurs", …
std::string_view category_name(EffectCategory category);

// The label without its trailing "…"; for a plugin its name, or "Missing plugin"
// when its slot is empty.
std::string effect_name(EffectId id);

class ExternalEffect;

// A resolved effect: a built-in object that lives for the whole run, or a shared
// plugin effect that stays alive while any reference to it does.
class EffectRef {
 public:
  static EffectRef builtin(const Effect& effect) { return EffectRef(&effect, nullptr); }
  static EffectRef external(std::shared_ptr<const ExternalEffect> effect);

  const Effect& operator*() const { return *effect_; }
  const Effect* operator->() const { return effect_; }
  bool is_builtin() const { return external_ == nullptr; }
  // The plugin effect, or null for a built-in one.
  const std::shared_ptr<const ExternalEffect>& external() const { return external_; }

  std::vector<ParamSpec> params() const { return effect_->params(); }
  RenderOutcome render(const RenderContext& context) const { return effect_->render(context); }

  // The same effect object.
  friend bool operator==(const EffectRef& a, const EffectRef& b) { return a.effect_ == b.effect_; }

 private:
  EffectRef(const Effect* effect, std::shared_ptr<const ExternalEffect> external)
      : effect_(effect), external_(std::move(external)) {}

  const Effect* effect_;
  std::shared_ptr<const ExternalEffect> external_;
};

// Built-in ids resolve to their static objects without allocating; a plugin id
// resolves to the effect in its registry slot, or to the missing-plugin effect
// when the slot is empty or was never handed out. Any thread may call it.
EffectRef effect_by_id(EffectId id);

// Stands in for a plugin that is gone: no parameters, and a render that fails
// with "This plugin is no longer installed.".
const Effect& missing_plugin_effect();

}  // namespace kyr_effects
