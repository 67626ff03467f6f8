// Brush files made by other programs into presets.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "brush_text.hpp"
#include "kyr_brush/brush_import.hpp"

namespace kyr_brush {

namespace {

// The curve's two end points (0, 0) and (1, 1) map no pressure to a factor of 0 and full pressure
// to 1. The GIMP imports put this on Opacity, and it replaces whatever dynamics the base preset
// had.
Dynamic linear_pressure(Output output) { return Dynamic{output, Sensor{Sensor::Kind::Pressure}, {{0, 0}, {1, 1}}}; }

// Moves the pixels out of the brush, so call it once per brush; the width, height, name and
// spacing stay readable afterwards. The TipImage constructor stops the program unless the pixel
// count is exactly width × height, so the readers must deliver brushes that satisfy this.
TipImage tip_of(GimpBrush& brush) { return TipImage(brush.width, brush.height, std::move(brush.pixels)); }

// The longer side serves as the preset's diameter: a 40 × 25 bitmap gives 40.
float brush_extent(const GimpBrush& brush) { return static_cast<float>(std::max(brush.width, brush.height)); }

// The first param of that name.
const KritaParam* find_param(const std::vector<KritaParam>& params, std::string_view name) {
  const auto it = std::ranges::find_if(params, [&](const KritaParam& p) { return p.name == name; });
  // The pointer refers into `params`, so it is valid only while that vector lives unchanged.
  return it == params.end() ? nullptr : &*it;
}

// A missing param counts as false, and so does any value other than lower-case "true" once
// trimmed.
bool param_true(const std::vector<KritaParam>& params, std::string_view name) {
  const KritaParam* p = find_param(params, name);
  return p && trim(p->value) == "true";
}

// Empty both for a missing param and for text parse_f32 gives no number for, so a caller's
// value_or default covers the two cases alike.
std::optional<float> param_f32(const std::vector<KritaParam>& params, std::string_view name) {
  const KritaParam* p = find_param(params, name);
  return p ? parse_f32(trim(p->value)) : std::nullopt;
}

// The tag starting at `at` up to the next ">" (or the end).
std::string_view tag_at(std::string_view text, std::size_t at) {
  // The ">" itself is left out. `at` must not lie past the end, because substr would throw; the
  // callers pass positions that find returned.
  const std::size_t end = text.find('>', at);
  return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

std::optional<float> attr_f32(std::string_view tag, std::string_view name) {
  const auto value = xml_attr(tag, name);
  return value ? parse_f32(*value) : std::nullopt;
}

// Overwrites only the preset fields whose attributes can be read; the others keep what the base
// preset holds. Spacing and angle are read before the tip type is checked, so they carry over even
// when the tip itself can't be imported.
void read_brush_definition(std::string_view definition, BrushPreset& preset, std::vector<std::string>& warnings) {
  const std::size_t at = definition.find("<Brush");
  if (at == std::string_view::npos) return;
  const std::string_view brush = tag_at(definition, at);
  if (const auto spacing = attr_f32(brush, "spacing")) preset.spacing = *spacing;
  if (const auto value = xml_attr(brush, "angle")) {
    // The attribute is in radians and the preset in degrees: 1.5708 becomes about 90.
    if (const auto radians = parse_f64(*value)) preset.angle = static_cast<float>(*radians * 57.29577951308232);
  }
  // A tag without a type counts as predefined and so ends in the warning below, with the base
  // preset's tip and size kept.
  const std::string_view type = xml_attr(brush, "type").value_or("predefined");
  if (type != "auto_brush") {
    std::string words(type);
    // Makes the type readable in the warning: "gbr_brush" becomes "gbr brush".
    std::ranges::replace(words, '_', ' ');
    warnings.push_back(fmt::format("the {} tip (it lives in Krita's resources, not the preset); imported round", words));
    return;
  }
  // The search starts at the Brush tag, so a generator standing before it is not picked up.
  const std::size_t generator_at = definition.find("<MaskGenerator", at);
  if (generator_at == std::string_view::npos) return;
  const std::string_view generator = tag_at(definition, generator_at);
  // The diameter wins when both attributes are present; a radius is only the fallback and is
  // doubled, so 12 gives 24.
  if (const auto diameter = attr_f32(generator, "diameter")) {
    preset.size = *diameter;
  } else if (const auto radius = attr_f32(generator, "radius")) {
    preset.size = *radius * 2;
  }
  if (const auto ratio = attr_f32(generator, "ratio")) preset.roundness = *ratio;
  // The fade runs opposite to hardness: an hfade of 0.25 gives a hardness of 0.75.
  if (const auto hfade = attr_f32(generator, "hfade")) preset.hardness = 1 - *hfade;
  // Any other type, or none, leaves the base preset's tip in place.
  if (xml_attr(generator, "type") == "rect") preset.tip = TipShape{TipShape::Square{}};
  if (const auto spikes = attr_f32(generator, "spikes"); spikes && *spikes > 2) warnings.emplace_back("spikes");
  if (const auto id = xml_attr(generator, "id"); id && *id != "default") warnings.emplace_back("the tip's falloff shape");
}

// Several ids fold onto one sensor kind, which loses their differences without a warning. An
// unknown id returns nullopt, which read_sensors turns into a warning.
std::optional<Sensor> krita_sensor(std::string_view id, std::string_view tag) {
  using K = Sensor::Kind;
  if (id == "pressure") return Sensor{K::Pressure};
  if (id == "tiltelevation") return Sensor{K::TiltElevation};
  if (id == "tiltdirection" || id == "xtilt" || id == "ytilt") return Sensor{K::TiltDirection};
  if (id == "rotation") return Sensor{K::Rotation};
  if (id == "drawingangle") return Sensor{K::Direction};
  if (id == "speed") return Sensor{K::Speed};
  // All three become a fade over the tag's length, or over 1000 when the attribute is absent or
  // unreadable.
  if (id == "fade" || id == "time" || id == "distance") return Sensor::fade(attr_f32(tag, "length").value_or(1000.0f));
  if (id == "fuzzy" || id == "fuzzystroke") return Sensor{K::Random};
  return std::nullopt;
}

// Scans the text tag by tag without building an element tree. Tags without an id, closing tags
// among them, and the sensorslist wrapper are passed over. Each recognised sensor appends a
// Dynamic of its own, so a property with two sensors ends up with two dynamics on the same output.
void read_sensors(std::string_view text, Output output, BrushPreset& preset, std::vector<std::string>& warnings) {
  for (std::size_t at = text.find('<'), end = 0; at != std::string_view::npos; at = text.find('<', end + 1)) {
    end = text.find('>', at);
    // An unclosed tag has to end the loop here: npos + 1 wraps to 0, and the scan would start
    // again from the beginning without end.
    if (end == std::string_view::npos) break;
    const std::string_view tag = text.substr(at, end - at);
    const auto id = xml_attr(tag, "id");
    if (!id || *id == "sensorslist") continue;
    const auto sensor = krita_sensor(*id, tag);
    if (!sensor) {
      warnings.push_back(fmt::format("the {} sensor", *id));
      continue;
    }
    // This straight line stays in force when the tag has no curve or the curve yields fewer than
    // two points.
    Dynamic dynamic{output, *sensor, {{0, 0}, {1, 1}}};
    if (const auto curve = xml_attr(tag, "curve")) {
      const auto points = parse_curve_points(*curve);
      if (points.size() >= 2) {
        dynamic.curve.clear();
        for (const auto& [x, y] : points) dynamic.curve.push_back({x, y});
      }
    }
    preset.dynamics.push_back(std::move(dynamic));
  }
}

}  // namespace

// Shared by both bitmap imports. Whatever is not set here keeps the value from
// brush_preset_named_brush().
BrushPreset preset_from_imported_tip(std::string name, TipShape tip, float size, float spacing) {
  BrushPreset preset = brush_preset_named_brush();
  preset.name = std::move(name);
  preset.tip = std::move(tip);
  preset.size = size;
  // NaN is tested first because std::max(NaN, 0.01f) would return the NaN. Zero and negative
  // spacings rise to 0.01, so the stored spacing is always positive.
  preset.spacing = std::isnan(spacing) ? 0.01f : std::max(spacing, 0.01f);
  preset.dynamics = {linear_pressure(Output::Opacity)};
  return preset;
}

// Yields one preset, named after the file's stem when the brush has no name. A read error is
// passed on unchanged.
BrushFileResult<ImportedBrushes> import_gimp_brush_file(std::span<const std::uint8_t> bytes, std::string_view stem) {
  auto brush = read_gimp_brush(bytes);
  if (!brush) return std::unexpected(brush.error());
  ImportedBrushes result;
  std::string name = brush->name.empty() ? std::string(stem) : brush->name;
  const float size = brush_extent(*brush);
  const float spacing = brush->spacing;
  if (brush->had_color) result.warnings.emplace_back("brush colors (the shape is kept)");
  result.presets.push_back(preset_from_imported_tip(std::move(name), TipShape{TipShape::Image{tip_of(*brush)}}, size, spacing));
  return result;
}

// Gathers all brushes of the pipe into one preset with an animated tip, whose image choice follows
// the pipe's own selection mode.
BrushFileResult<ImportedBrushes> import_gimp_pipe(std::span<const std::uint8_t> bytes, std::string_view stem) {
  auto pipe = read_gimp_pipe(bytes);
  if (!pipe) return std::unexpected(pipe.error());
  ImportedBrushes result;
  result.warnings = std::move(pipe->warnings);
  TipShape::Animated animated{{}, pipe->select};
  float size = 0;
  bool had_color = false;
  for (GimpBrush& brush : pipe->brushes) {
    // One size has to serve all images, so the longest side of any of them is taken: 20 × 30 and
    // 40 × 10 give 40.
    size = std::max(size, brush_extent(brush));
    // Collected over the loop so that many coloured brushes cause a single warning.
    had_color = had_color || brush.had_color;
    animated.images.push_back(tip_of(brush));
  }
  if (had_color) result.warnings.emplace_back("brush colors (the shapes are kept)");
  std::string name = pipe->name.empty() ? std::string(stem) : std::move(pipe->name);
  // The spacing comes from the last brush; tip_of took only its pixels. back() needs a non-empty
  // list, so a successful read must have at least one brush.
  result.presets.push_back(preset_from_imported_tip(std::move(name), TipShape{std::move(animated)}, size,
                                                    pipe->brushes.back().spacing));
  return result;
}

BrushFileResult<ImportedBrushes> read_gimp_parametric_brush(std::span<const std::uint8_t> bytes,
                                                            std::string_view stem) {
  const auto brush = read_gimp_parametric(bytes);
  if (!brush) return std::unexpected(brush.error());
  ImportedBrushes result;
  if (brush->spikes > 2) result.warnings.emplace_back("spikes");
  BrushPreset preset = brush_preset_named_brush();
  preset.name = brush->name.empty() ? std::string(stem) : brush->name;
  preset.angle = brush->angle;
  // A circle keeps the base preset's tip. A diamond is a square turned by a further 45 degrees, so
  // the angle must already be set when the next line adds to it.
  if (brush->shape != VbrShape::Circle) preset.tip = TipShape{TipShape::Square{}};
  if (brush->shape == VbrShape::Diamond) preset.angle += 45;
  preset.size = 2 * brush->radius;
  // The file's spacing is a percentage: 25 becomes 0.25.
  preset.spacing = brush->spacing / 100;
  preset.hardness = brush->hardness;
  // An aspect ratio of 4 gives a roundness of 0.25. Ratios below 1 count as 1, which keeps the
  // roundness from exceeding 1.
  preset.roundness = 1 / std::max(brush->aspect_ratio, 1.0f);
  preset.dynamics = {linear_pressure(Output::Opacity)};
  result.presets.push_back(std::move(preset));
  return result;
}

// The tags are views into `text`, which therefore has to outlive them. Settings that can't be
// carried over add a warning and do not stop the import; only unreadable bytes or a missing Preset
// tag fail.
BrushFileResult<ImportedBrushes> read_krita_preset(std::span<const std::uint8_t> bytes, std::string_view stem) {
  const auto text = read_krita_preset_text(bytes);
  if (!text) return std::unexpected(text.error());
  const std::string_view xml = *text;
  const std::size_t preset_at = xml.find("<Preset");
  if (preset_at == std::string_view::npos) return std::unexpected(BrushFileError{"not a Krita preset"});
  const std::string_view preset_tag = tag_at(xml, preset_at);

  ImportedBrushes result;
  std::vector<std::string>& warnings = result.warnings;
  BrushPreset preset = brush_preset_named_brush();
  if (const std::string_view engine = xml_attr(preset_tag, "paintopid").value_or("paintbrush"); engine != "paintbrush") {
    warnings.push_back(fmt::format("Krita's {} engine (imported as a pixel brush)", engine));
  }
  std::string name = xml_unescape(xml_attr(preset_tag, "name").value_or(""));
  // A name of nothing but whitespace gives way to the stem; otherwise the name is kept untrimmed.
  preset.name = trim(name).empty() ? std::string(stem) : std::move(name);

  const std::vector<KritaParam> params = collect_krita_params(xml);
  if (const KritaParam* definition = find_param(params, "brush_definition")) {
    read_brush_definition(definition->value, preset, warnings);
  }
  if (const auto opacity = param_f32(params, "OpacityValue")) preset.opacity = *opacity;
  if (const auto flow = param_f32(params, "FlowValue")) preset.flow = *flow;

  static constexpr std::pair<std::string_view, Output> sensor_table[] = {
      {"Size", Output::Size},         {"Opacity", Output::Opacity},   {"Flow", Output::Flow},
      {"Rotation", Output::Angle},    {"Ratio", Output::Roundness},   {"Scatter", Output::Scatter},
      {"Mix", Output::ColorMix}};
  // Each property has a switch and a sensor param: "SizeSensor" is read only when "PressureSize"
  // is true, so curves left behind by a switched-off option are ignored.
  for (const auto& [property, output] : sensor_table) {
    if (!param_true(params, fmt::format("Pressure{}", property))) continue;
    if (const KritaParam* sensors = find_param(params, fmt::format("{}Sensor", property))) {
      read_sensors(sensors->value, output, preset, warnings);
    }
  }
  // With the switch off, a stored ScatterValue is ignored and the base preset's scatter stays.
  if (param_true(params, "PressureScatter")) preset.scatter = param_f32(params, "ScatterValue").value_or(1.0f);
  if (param_true(params, "AirbrushOption/isAirbrushing")) {
    preset.airbrush = param_f32(params, "AirbrushOption/rate").value_or(20.0f);
  }
  // A missing or empty mode counts as normal and passes without a warning.
  if (const KritaParam* op = find_param(params, "CompositeOp"); op && !op->value.empty() && op->value != "normal") {
    warnings.push_back(fmt::format("the {} blending mode", op->value));
  }
  if (param_true(params, "Texture/Pattern/Enabled")) warnings.emplace_back("texture");
  // These switches only lead to warnings; "PressureHue" reports "hue dynamics".
  static constexpr std::pair<std::string_view, std::string_view> unsupported[] = {
      {"PressureDarken", "darken"}, {"PressureSharpness", "sharpness"}, {"PressureSoftness", "softness"},
      {"PressureHue", "hue"},       {"PressureSaturation", "saturation"}, {"PressureValue", "value"}};
  for (const auto& [param, label] : unsupported) {
    if (param_true(params, param)) warnings.push_back(fmt::format("{} dynamics", label));
  }
  result.presets.push_back(std::move(preset));
  return result;
}

// Replaces the characters that could act as path or drive separators, so "Ink/Wet: 2" gives
// "Ink-Wet- 2.json". Everything else is kept, and an empty name gives ".json".
std::string brush_export_file_name(std::string_view preset_name) {
  std::string name(preset_name);
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '\\') c = '-';
  }
  return name + ".json";
}

}  // namespace kyr_brush
