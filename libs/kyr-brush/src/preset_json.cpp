// Presets as JSON: enumerations by variant name (data-carrying variants as one-member objects),
// members in declaration order, floats in their shortest form.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "brush_text.hpp"
#include "kyr_brush/brush_import.hpp"
#include "kyr_brush/preset_json.hpp"
#include "kyr_core/utf8.hpp"

namespace kyr_brush {

namespace json = kyr_core::json;

namespace {

// What a reader returns: the value, or the first error met. Readers pass errors up unchanged, so
// the message names the innermost failure.
template <class T>
using Read = std::expected<T, json::Error>;

// The values a preset file may build: several presets at every bound above,
// or thousands of plain ones. A tree costs a hundred bytes a value, so a file
// past this is refused as it is parsed, before its tree holds gigabytes.
constexpr std::size_t max_preset_file_values = std::size_t{1} << 19;

// In this list and the next three, a name's position is its enumerator's number: the writers index
// by the enumerator and the readers cast the position back. Reordering a list or its enumeration
// alone would write wrong names and change the meaning of saved files.
constexpr std::string_view select_names[] = {"Incremental", "Random", "Angle", "Pressure"};
constexpr std::string_view output_names[] = {"Size", "Opacity", "Flow", "Angle", "Roundness", "Scatter", "ColorMix", "Strength"};
constexpr std::string_view sensor_names[] = {"Pressure", "TiltElevation", "TiltDirection", "Rotation",
                                             "Direction", "Speed",         "Fade",          "Random"};
constexpr std::string_view accumulate_names[] = {"Wash", "BuildUp"};
// The readers branch on positions in this list and the next, so read_tip, read_mode and their
// `data` tables must change together with them.
constexpr std::string_view tip_names[] = {"Round", "Square", "Image", "Animated"};
constexpr std::string_view mode_names[] = {"Paint", "Smudge", "ColorMix"};

// A value that is not finite would be written as null, which the reader refuses: a curve
// coordinate is written as the nearest end of its range [0, 1] instead.
float curve_coordinate(float v) {
  // Finite values pass unchanged, even outside [0, 1]. Positive infinity gives 1; negative
  // infinity and NaN give 0, since a comparison with NaN is false.
  if (std::isfinite(v)) return v;
  return v > 0 ? 1.0f : 0.0f;
}

float finite_length(float v) {
  // NaN needs its own test because `clamp` would return it as it is. Infinities become the largest
  // finite float of their sign.
  if (std::isnan(v)) return 0;
  return std::clamp(v, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

// Fade is the one sensor with data, written as {"Fade":{"length":...}}; the others are bare names.
// read_sensor takes the same two forms.
void write_sensor(const Sensor& sensor, json::Writer& w) {
  if (sensor.kind != Sensor::Kind::Fade) {
    w.string(sensor_names[static_cast<int>(sensor.kind)]);
    return;
  }
  w.begin_object();
  w.key("Fade");
  w.begin_object();
  w.key("length");
  w.number(finite_length(sensor.fade_length));
  w.end_object();
  w.end_object();
}

// Gives "Round", "Square", {"Image":{...}} or {"Animated":{"images":[...],"select":"Random"}}, the
// forms that read_tip takes back.
void write_tip(const TipShape& tip, json::Writer& w) {
  if (const auto* image = std::get_if<TipShape::Image>(&tip.kind)) {
    w.begin_object();
    w.key("Image");
    write_stored_tip_json(image->image.to_stored(), w);
    w.end_object();
  } else if (const auto* animated = std::get_if<TipShape::Animated>(&tip.kind)) {
    w.begin_object();
    w.key("Animated");
    w.begin_object();
    w.key("images");
    w.begin_array();
    for (const TipImage& image : animated->images) write_stored_tip_json(image.to_stored(), w);
    w.end_array();
    w.key("select");
    w.string(select_names[static_cast<int>(animated->select)]);
    w.end_object();
    w.end_object();
  } else {
    w.string(tip.is_round() ? "Round" : "Square");
  }
}

// One object of numbers, as a record of unit fields is written.
template <class Record, std::size_t N>
void write_unit_fields(const Record& record, const std::array<UnitField<Record>, N>& fields, json::Writer& w) {
  // Numbers go out as they stand, so the record must already be finite; brush_preset_to_json sees
  // to that by sanitizing first.
  w.begin_object();
  for (const UnitField<Record>& field : fields) {
    w.key(field.name);
    w.number(record.*field.member);
  }
  w.end_object();
}

// A paint brush is the bare name, while the other two modes wrap their fields in an object under
// the mode's name.
void write_mode(const BrushMode& mode, json::Writer& w) {
  if (const auto* smudge = std::get_if<BrushMode::Smudge>(&mode.kind)) {
    w.begin_object();
    w.key("Smudge");
    write_unit_fields(*smudge, smudge_fields, w);
    w.end_object();
  } else if (const auto* mix = std::get_if<BrushMode::ColorMix>(&mode.kind)) {
    w.begin_object();
    w.key("ColorMix");
    write_unit_fields(*mix, color_mix_fields, w);
    w.end_object();
  } else {
    w.string("Paint");
  }
}

// BrushPreset::sanitize leaves the dynamics alone, so curve points and fade lengths that aren't
// finite are dealt with here, as they are written.
void write_dynamics(const std::vector<Dynamic>& dynamics, json::Writer& w) {
  w.begin_array();
  for (const Dynamic& dynamic : dynamics) {
    w.begin_object();
    w.key("output");
    w.string(output_names[static_cast<int>(dynamic.output)]);
    w.key("sensor");
    write_sensor(dynamic.sensor, w);
    w.key("curve");
    w.begin_array();
    // Each point becomes a two-item array, so the linear curve is [[0,0],[1,1]].
    for (const kyr_core::PointF& point : dynamic.curve) {
      w.begin_array();
      w.number(curve_coordinate(point.x));
      w.number(curve_coordinate(point.y));
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

// ---- reading ----

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "or" and the others with commas: three names read "`A`, `B` or
    // `C`", and two read "`A` or `B`".
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

json::Error unknown_variant(const json::Value& at, std::string_view name, std::span<const std::string_view> names) {
  return json::error_at(at, fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)));
}

// A variant without data, given as its name.
template <class E>
Read<E> read_unit_variant(const json::Value& value, std::span<const std::string_view> names, std::string_view what) {
  // Names must match exactly, case included. The cast at the end holds only while `names` lists
  // the enumerators of `E` in order from zero.
  if (value.kind() != json::Value::Kind::String) return std::unexpected(json::type_error(value, what));
  const auto it = std::ranges::find(names, value.string());
  if (it == names.end()) return std::unexpected(unknown_variant(value, value.string(), names));
  return static_cast<E>(it - names.begin());
}

// A variant of an enumeration whose variants may carry data: the name and, for the object form,
// the data's value. A data-carrying variant given as a bare name, or a unit variant given as an
// object, is an error of the caller's choosing (it knows which variants carry data).
struct Variant {
  std::size_t index = 0;
  // Points into the value that was read, so that value must outlive the variant.
  const json::Value* data = nullptr;  // null for the string form
};

// `carries_data` needs one entry for each name, as both are indexed by the same position. "Round"
// gives index 0 without data, and {"Image":{...}} gives index 2 with the inner object as its data.
Read<Variant> read_variant(const json::Value& value, std::span<const std::string_view> names,
                           std::span<const bool> carries_data, std::string_view what) {
  std::string_view name;
  const json::Value* data = nullptr;
  const json::Value* at = &value;
  if (value.kind() == json::Value::Kind::String) {
    name = value.string();
  } else if (value.kind() == json::Value::Kind::Object && value.object().size() == 1) {
    // The single member's key is the variant's name. An object with no member or with several
    // names no one variant and ends in the type error below.
    name = value.object()[0].key;
    data = &value.object()[0].value;
  } else {
    return std::unexpected(json::type_error(value, what));
  }
  const auto it = std::ranges::find(names, name);
  // Looked up before the tests on data, so a misspelt name is reported as unknown and the index
  // used below lies within both lists.
  if (it == names.end()) return std::unexpected(unknown_variant(*at, name, names));
  const auto index = static_cast<std::size_t>(it - names.begin());
  // After this test, a variant marked as carrying data has a `data` that isn't null. read_sensor,
  // read_tip and read_mode dereference it on the strength of that.
  if (carries_data[index] && !data) {
    return std::unexpected(json::error_at(value, "invalid type: unit variant, expected struct variant"));
  }
  // The reverse case, such as {"Round":{...}}. The error is placed at the data, since the name
  // itself is valid.
  if (!carries_data[index] && data) {
    return std::unexpected(json::error_at(*data, fmt::format("invalid type: {}, expected unit variant", data->describe())));
  }
  return Variant{index, data};
}

// A missing member and one that isn't a number both come back as errors. The double dereference
// goes through the result and then the pointer it holds.
Read<float> read_member_f32(const json::Fields& fields, std::string_view name) {
  const auto value = fields.required(name);
  if (!value) return std::unexpected(value.error());
  return json::read_f32(**value);
}

Read<Sensor> read_sensor(const json::Value& value) {
  // Follows the order of `sensor_names`, where the seventh, Fade, is the one with data.
  static constexpr bool data[] = {false, false, false, false, false, false, true, false};
  const auto variant = read_variant(value, sensor_names, data, "enum Sensor");
  if (!variant) return std::unexpected(variant.error());
  const auto kind = static_cast<Sensor::Kind>(variant->index);
  // The other sensors are complete with their kind; from here on `variant->data` is known to be
  // set.
  if (kind != Sensor::Kind::Fade) return Sensor{kind};
  const auto fields = json::Fields::read(*variant->data, {"length"}, "struct variant Sensor::Fade");
  if (!fields) return std::unexpected(fields.error());
  const auto length = read_member_f32(*fields, "length");
  if (!length) return std::unexpected(length.error());
  return Sensor::fade(*length);
}

// A list past what a brush can hold is refused before its items are read.
std::optional<json::Error> past_bound(const json::Value& at, std::size_t count, std::size_t max, std::string_view what) {
  // A count equal to the bound is accepted. Callers put `at` on the list itself, so the error
  // points to the list and not to one of its items.
  if (count <= max) return std::nullopt;
  return json::error_at(at, fmt::format("{} {}, more than the {} a brush can hold", count, what, max));
}

Read<std::vector<kyr_core::PointF>> read_curve(const json::Value& value) {
  const auto items = json::read_array(value);
  if (!items) return std::unexpected(items.error());
  // Comes before the `reserve`, so a long list is refused without memory being set aside for its
  // points.
  if (auto past = past_bound(value, items->size(), max_curve_points, "curve points")) return std::unexpected(*past);
  std::vector<kyr_core::PointF> curve;
  curve.reserve(items->size());
  for (const json::Value& item : *items) {
    // Indexing items 0 and 1 below relies on the length asked for here.
    const auto pair = json::read_array(item, 2);
    if (!pair) return std::unexpected(pair.error());
    const auto x = json::read_f32((*pair)[0]);
    if (!x) return std::unexpected(x.error());
    const auto y = json::read_f32((*pair)[1]);
    if (!y) return std::unexpected(y.error());
    // Coordinates are stored as read, in the file's order; this reader applies neither a range nor
    // a sort. An empty list gives an empty curve.
    curve.push_back({*x, *y});
  }
  return curve;
}

// Output, sensor and curve are all required and read in that order, so with several mistakes the
// first of them is reported. This is stricter than a preset, whose absent members take defaults.
Read<Dynamic> read_dynamic(const json::Value& value) {
  const auto fields = json::Fields::read(value, {"output", "sensor", "curve"}, "struct Dynamic");
  if (!fields) return std::unexpected(fields.error());
  Dynamic dynamic;
  const auto output = fields->required("output");
  if (!output) return std::unexpected(output.error());
  const auto out = read_unit_variant<Output>(**output, output_names, "enum Output");
  if (!out) return std::unexpected(out.error());
  dynamic.output = *out;
  const auto sensor_value = fields->required("sensor");
  if (!sensor_value) return std::unexpected(sensor_value.error());
  const auto sensor = read_sensor(**sensor_value);
  if (!sensor) return std::unexpected(sensor.error());
  dynamic.sensor = *sensor;
  const auto curve_value = fields->required("curve");
  if (!curve_value) return std::unexpected(curve_value.error());
  auto curve = read_curve(**curve_value);
  if (!curve) return std::unexpected(curve.error());
  dynamic.curve = std::move(*curve);
  return dynamic;
}

Read<TipShape> read_tip(const json::Value& value) {
  // Matches `tip_names`: Image and Animated carry data, Round and Square don't.
  static constexpr bool data[] = {false, false, true, true};
  const auto variant = read_variant(value, tip_names, data, "enum TipShape");
  if (!variant) return std::unexpected(variant.error());
  switch (variant->index) {
    case 0:
      return TipShape{TipShape::Round{}};
    case 1:
      return TipShape{TipShape::Square{}};
    case 2: {
      auto image = read_stored_tip_json(*variant->data);
      if (!image) return std::unexpected(image.error());
      return TipShape{TipShape::Image{std::move(*image)}};
    }
    // Stands for index 3, Animated: read_variant returns no position beyond the four names.
    default: {
      const auto fields = json::Fields::read(*variant->data, {"images", "select"}, "struct variant TipShape::Animated");
      if (!fields) return std::unexpected(fields.error());
      const auto images_value = fields->required("images");
      if (!images_value) return std::unexpected(images_value.error());
      const auto items = json::read_array(**images_value);
      if (!items) return std::unexpected(items.error());
      // The number of images is tested before the first is decoded; the loop below then limits
      // their pixels together, since many large images could pass the count alone.
      if (auto past = past_bound(**images_value, items->size(), max_tip_images, "tip images"))
        return std::unexpected(*past);
      TipShape::Animated animated;
      std::uint64_t pixels = 0;
      for (const json::Value& item : *items) {
        auto image = read_stored_tip_json(item);
        if (!image) return std::unexpected(image.error());
        // Summed after each image, so reading stops at the one that crosses the bound and the rest
        // are never decoded. With a bound of 100 and images of 60 pixels, the second makes 120 and
        // is refused.
        pixels += image->pixels().size();
        if (pixels > max_preset_tip_pixels) {
          return std::unexpected(json::error_at(
              item, fmt::format("tip images of more than {} pixels together, the most a brush can hold",
                                max_preset_tip_pixels)));
        }
        animated.images.push_back(std::move(*image));
      }
      // Read after the images, so a file wrong in both places reports the image.
      const auto select_value = fields->required("select");
      if (!select_value) return std::unexpected(select_value.error());
      const auto select = read_unit_variant<TipSelect>(**select_value, select_names, "enum TipSelect");
      if (!select) return std::unexpected(select.error());
      animated.select = *select;
      return TipShape{std::move(animated)};
    }
  }
}

// A record of unit fields, each required unless `absent_is_default`.
template <class Record, std::size_t N>
Read<Record> read_unit_fields(const json::Value& value, const std::array<UnitField<Record>, N>& fields,
                              std::string_view what, bool absent_is_default) {
  // The names for the member lookup come from the same table as the loop, so a field added to the
  // table is read without a change here.
  const std::array<std::string_view, N> names = unit_field_names(fields);
  const auto read = json::Fields::read(value, names, what);
  if (!read) return std::unexpected(read.error());
  Record record;
  for (const UnitField<Record>& field : fields) {
    const auto member = read->required(field.name);
    // The record keeps its own initial value for this field, so an empty object gives a default
    // record. A member that is present but isn't a number is still an error.
    if (!member && absent_is_default) continue;
    if (!member) return std::unexpected(member.error());
    const auto number = json::read_f32(**member);
    if (!number) return std::unexpected(number.error());
    record.*field.member = *number;
  }
  return record;
}

Read<BrushMode> read_mode(const json::Value& value) {
  // Matches `mode_names`: Paint has no data, Smudge and ColorMix do.
  static constexpr bool data[] = {false, true, true};
  const auto variant = read_variant(value, mode_names, data, "enum BrushMode");
  if (!variant) return std::unexpected(variant.error());
  if (variant->index == 0) return BrushMode{BrushMode::Paint{}};
  if (variant->index == 1) {
    // The false makes every field required: a smudge without one of its numbers is refused, where
    // a colour record would take the default.
    auto smudge = read_unit_fields(*variant->data, smudge_fields, "struct variant BrushMode::Smudge", false);
    if (!smudge) return std::unexpected(smudge.error());
    return BrushMode{*smudge};
  }
  auto mix = read_unit_fields(*variant->data, color_mix_fields, "struct variant BrushMode::ColorMix", false);
  if (!mix) return std::unexpected(mix.error());
  return BrushMode{*mix};
}

// Reads one field of a preset from its value.
std::optional<json::Error> read_preset_field(const PresetField& field, const json::Value& v, BrushPreset& p) {
  // Takes what any of the readers returned and either moves the value into the field or hands back
  // the error. On an error the field keeps what it had.
  const auto store = [](auto result, auto& out) -> std::optional<json::Error> {
    if (!result) return result.error();
    out = std::move(*result);
    return std::nullopt;
  };
  switch (field.kind) {
    case PresetFieldKind::Name: {
      const auto name = json::read_string(v);
      if (!name) return name.error();
      // Measured in bytes, not characters, and before the name is copied. A preset's JSON is
      // refused for a long name, whereas bound_imported_preset shortens one from the other
      // formats.
      if (name->size() > max_preset_name_bytes)
        return json::error_at(v, fmt::format("a name of {} bytes, more than the {} a brush can hold", name->size(),
                                             max_preset_name_bytes));
      p.name = std::string(*name);
      return std::nullopt;
    }
    case PresetFieldKind::Tip:
      return store(read_tip(v), p.tip);
    case PresetFieldKind::Number:
    case PresetFieldKind::Angle:
      // The field's own range isn't applied here; BrushPreset::sanitize clamps numbers and wraps
      // angles later.
      return store(json::read_f32(v), p.*field.number);
    case PresetFieldKind::Continuous:
      return store(json::read_bool(v), p.continuous);
    case PresetFieldKind::Accumulate:
      return store(read_unit_variant<Accumulate>(v, accumulate_names, "enum Accumulate"), p.accumulate);
    case PresetFieldKind::Count: {
      // The limit of 255 makes the cast to 8 bits lossless. The narrower range of a preset's count
      // is left to sanitize.
      const auto count = json::read_unsigned(v, 255, "u8");
      if (!count) return count.error();
      p.count = static_cast<std::uint8_t>(*count);
      return std::nullopt;
    }
    case PresetFieldKind::Color:
      // The true lets a colour object leave out members, which then keep their defaults.
      return store(read_unit_fields(v, color_jitter_fields, "struct ColorJitter", true), p.color);
    case PresetFieldKind::Mode:
      return store(read_mode(v), p.mode);
    case PresetFieldKind::Dynamics: {
      const auto items = json::read_array(v);
      if (!items) return items.error();
      // Tested on the list's length, before the dynamics already in `p` are cleared.
      if (auto past = past_bound(v, items->size(), max_preset_dynamics, "dynamics")) return *past;
      // The file's list replaces the dynamics that `p` starts with instead of adding to them, so
      // an empty list means none.
      p.dynamics.clear();
      for (const json::Value& item : *items) {
        auto dynamic = read_dynamic(item);
        if (!dynamic) return dynamic.error();
        p.dynamics.push_back(std::move(*dynamic));
      }
      return std::nullopt;
    }
    case PresetFieldKind::Airbrush:
      // Null is how the writer records a brush without an airbrush, so it must clear the value and
      // not fail as a wrong type. A number stored below switches the airbrush on.
      if (v.is_null()) {
        p.airbrush.reset();
        return std::nullopt;
      }
      return store(json::read_f32(v), p.airbrush);
  }
  return std::nullopt;
}

}  // namespace

// Shared by image tips and the images of animated tips; read_stored_tip_json requires the same
// three members.
void write_stored_tip_json(const StoredTip& tip, json::Writer& w) {
  w.begin_object();
  w.key("width");
  w.number(tip.width);
  w.key("height");
  w.number(tip.height);
  w.key("data");
  w.string(tip.data);
  w.end_object();
}

Read<TipImage> read_stored_tip_json(const json::Value& value) {
  const auto fields = json::Fields::read(value, {"width", "height", "data"}, "struct StoredTip");
  if (!fields) return std::unexpected(fields.error());
  StoredTip stored;
  // One body reads both sides: the name serves as the member's key and in the message, and the
  // pointer says where the number goes.
  for (auto [name, out] : {std::pair{"width", &stored.width}, std::pair{"height", &stored.height}}) {
    const auto v = fields->required(name);
    if (!v) return std::unexpected(v.error());
    // Two limits apply in turn. A number beyond 32 bits fails here as a wrong type, and one
    // between the tip bound and that fails below with a message about the brush.
    const auto n = json::read_unsigned(**v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return std::unexpected(n.error());
    // Refused before the pixels are decoded.
    if (*n > max_tip_side)
      return std::unexpected(json::error_at(
          **v, fmt::format("a tip {} of {} pixels, more than the {} a brush can hold", name, *n, max_tip_side)));
    *out = static_cast<std::uint32_t>(*n);
  }
  const auto data = fields->required("data");
  if (!data) return std::unexpected(data.error());
  const auto text = json::read_string(**data);
  if (!text) return std::unexpected(text.error());
  stored.data = std::string(*text);
  auto image = TipImage::from_stored(stored);
  // The pixels and the two sides are judged together, so the error is placed at the whole tip
  // object and carries the message of the tip's own error.
  if (!image) return std::unexpected(json::error_at(value, image.error().message()));
  // `image` has another error type than this function returns, so the tip is moved out of it,
  // which avoids copying its pixels.
  return std::move(*image);
}

// Writes the preset as it stands, in the order of `brush_preset_fields`. A caller must pass a
// sanitized preset, since a number that isn't finite would become null and be refused on reading.
// Each kind of field needs a case here and one in read_preset_field that accepts the same form.
void write_brush_preset_json(const BrushPreset& preset, json::Writer& w) {
  w.begin_object();
  for (const PresetField& field : brush_preset_fields) {
    w.key(field.name);
    switch (field.kind) {
      case PresetFieldKind::Name:
        w.string(preset.name);
        break;
      case PresetFieldKind::Tip:
        write_tip(preset.tip, w);
        break;
      case PresetFieldKind::Number:
      case PresetFieldKind::Angle:
        w.number(preset.*field.number);
        break;
      case PresetFieldKind::Continuous:
        w.boolean(preset.continuous);
        break;
      case PresetFieldKind::Accumulate:
        w.string(accumulate_names[static_cast<int>(preset.accumulate)]);
        break;
      case PresetFieldKind::Count:
        w.number(preset.count);
        break;
      case PresetFieldKind::Color:
        write_unit_fields(preset.color, color_jitter_fields, w);
        break;
      case PresetFieldKind::Mode:
        write_mode(preset.mode, w);
        break;
      case PresetFieldKind::Dynamics:
        write_dynamics(preset.dynamics, w);
        break;
      case PresetFieldKind::Airbrush:
        if (preset.airbrush) {
          w.number(*preset.airbrush);
        } else {
          // The member is written even when unset, so the object has every field of the table.
          w.null();
        }
        break;
    }
  }
  w.end_object();
}

// Accepts an object, matched by name, or an array, matched by position in `brush_preset_fields`.
// Both start from the default preset, so fields that aren't given keep their defaults. The result
// isn't sanitized; import_brush_file does that afterwards.
Read<BrushPreset> read_brush_preset_json(const json::Value& value) {
  BrushPreset preset = brush_preset_named_brush();
  if (value.kind() == json::Value::Kind::Array) {
    const auto items = value.array();
    // Keeps the index into `brush_preset_fields` within the table. A shorter array is fine: three
    // items set the first three fields. Because position alone decides here, reordering the table
    // would change what such arrays mean.
    if (items.size() > brush_preset_fields.size()) {
      return std::unexpected(json::error_at(
          value, fmt::format("invalid length {}, expected struct BrushPreset with 17 elements", items.size())));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto error = read_preset_field(brush_preset_fields[i], items[i], preset))
        return std::unexpected(std::move(*error));
    }
    return preset;
  }
  const auto fields = json::Fields::read(value, brush_preset_field_names, "struct BrushPreset");
  if (!fields) return std::unexpected(fields.error());
  for (const PresetField& field : brush_preset_fields) {
    const auto member = fields->required(field.name);
    if (!member) continue;  // absent: the default
    // Only absence is forgiven: a member that is present but can't be read refuses the whole
    // preset.
    if (auto error = read_preset_field(field, **member, preset)) return std::unexpected(std::move(*error));
  }
  return preset;
}

std::string brush_preset_to_json(const BrushPreset& preset) {
  json::Writer writer(true);
  // Sanitizing a copy here keeps numbers that aren't finite out of the text and leaves the
  // caller's preset unchanged.
  write_brush_preset_json(preset.sanitize(), writer);
  return writer.take();
}

// Gives the preset with its numbers as read; a caller that needs them in range must sanitize it.
// The limit stops the parse at 524288 values, whether the cause is one huge list or many small
// ones.
BrushFileResult<BrushPreset> brush_preset_from_json(std::string_view text) {
  const auto value = json::parse(text, json::Limits{.values = max_preset_file_values});
  if (!value) return std::unexpected(BrushFileError{value.error().message()});
  auto preset = read_brush_preset_json(*value);
  if (!preset) return std::unexpected(BrushFileError{preset.error().message()});
  return std::move(*preset);
}

namespace {

// A JSON brush file: an array of presets, or else one preset.
BrushFileResult<std::vector<BrushPreset>> read_json_brush_file(std::string_view text) {
  // Tested before parsing, so that a binary file gets a plain message instead of a syntax error.
  if (!kyr_core::is_valid_utf8(text)) return std::unexpected(BrushFileError{"the preset isn't text"});
  const auto value = json::parse(text, json::Limits{.values = max_preset_file_values});
  // An array may be a list of presets or a single preset given by position, and nothing marks
  // which. The list is tried first; if any item can't be read as a preset, the list is dropped and
  // the whole text is read as one preset. An empty array counts as a list of none.
  if (value && value->kind() == json::Value::Kind::Array) {
    std::vector<BrushPreset> presets;
    bool all = true;
    for (const json::Value& item : value->array()) {
      auto preset = read_brush_preset_json(item);
      if (!preset) {
        all = false;
        break;
      }
      presets.push_back(std::move(*preset));
    }
    if (all) return presets;
  }
  // Parses the text again, so this call also supplies the message when the first parse failed. For
  // a list with one bad preset, the error is that of reading the array as a single preset.
  auto one = brush_preset_from_json(text);
  if (!one) return std::unexpected(BrushFileError{fmt::format("not a Brelva brush preset: {}", one.error().message())});
  return std::vector<BrushPreset>{std::move(*one)};
}

std::string lower_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // A path without a dot gives an empty extension, which import_brush_file refuses and
  // brush_file_size_limit gives its general limit.
  std::string extension(dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1));
  // `tolower` is undefined for negative values, which a plain char may hold for bytes above 127,
  // hence the cast.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// What a preset from a file of any kind may hold, as a JSON preset is read,
// so that every preset exports to a file that imports again: a name past its
// bound is cut at a character's start; a count or size past one refuses it.
std::optional<BrushFileError> bound_imported_preset(BrushPreset& preset) {
  if (preset.name.size() > max_preset_name_bytes) {
    // Byte `end` is the first one to be cut. If it continues a character, the loop steps back to
    // that character's first byte, so the whole character goes. With a bound of 4, "abcé" takes 5
    // bytes and byte 4 is the second of "é"; `end` moves to 3 and "abc" remains.
    std::size_t end = max_preset_name_bytes;
    while (end > 0 && kyr_core::is_utf8_continuation(preset.name[end])) --end;
    preset.name.resize(end);
  }
  // The counterpart of past_bound for presets that don't come from JSON and have no value to place
  // an error at.
  const auto past = [](std::size_t count, std::size_t max, std::string_view what) -> std::optional<BrushFileError> {
    if (count <= max) return std::nullopt;
    return BrushFileError{fmt::format("{} {}, more than the {} a brush can hold", count, what, max)};
  };
  if (auto error = past(preset.dynamics.size(), max_preset_dynamics, "dynamics")) return error;
  for (const Dynamic& dynamic : preset.dynamics)
    if (auto error = past(dynamic.curve.size(), max_curve_points, "curve points")) return error;
  if (const auto* animated = std::get_if<TipShape::Animated>(&preset.tip.kind)) {
    if (auto error = past(animated->images.size(), max_tip_images, "tip images")) return error;
    std::uint64_t pixels = 0;
    // Counts pixels over all images, as read_tip does while it decodes them, so that an animated
    // tip accepted here stays within the total checked when its exported file is read.
    for (const TipImage& image : animated->images) pixels += image.pixels().size();
    if (auto error = past(pixels, max_preset_tip_pixels, "tip pixels")) return error;
  }
  return std::nullopt;
}

}  // namespace

// The extension alone picks the reader; the content isn't used to guess the format. Whatever the
// format, the presets then go through the same sanitizing and bounds, and the warnings are tidied
// last. The stem is handed to the four readers of GIMP and Krita files.
BrushFileResult<ImportedBrushes> import_brush_file(std::string_view path, std::span<const std::uint8_t> bytes) {
  const std::string extension = lower_extension(path);
  const std::string stem = file_stem(path);
  BrushFileResult<ImportedBrushes> result;
  if (extension == "gbr") {
    result = import_gimp_brush_file(bytes, stem);
  } else if (extension == "gih") {
    result = import_gimp_pipe(bytes, stem);
  } else if (extension == "vbr") {
    result = read_gimp_parametric_brush(bytes, stem);
  } else if (extension == "kpp") {
    result = read_krita_preset(bytes, stem);
  } else if (extension == "json") {
    auto presets = read_json_brush_file(as_text(bytes));
    if (!presets) return std::unexpected(presets.error());
    // JSON presets come without warnings, hence the empty second member.
    result = ImportedBrushes{std::move(*presets), {}};
  } else {
    return std::unexpected(BrushFileError{"not a brush file"});
  }
  if (!result) return result;
  for (BrushPreset& preset : result->presets) {
    // Sanitizing comes first, so the bounds are tested on the preset as it will be returned. One
    // preset past a bound refuses the whole file, including the presets before it.
    preset = preset.sanitize();
    if (auto error = bound_imported_preset(preset)) return std::unexpected(std::move(*error));
  }
  // `unique` drops only neighbouring duplicates, so the warnings must be sorted first. Two equal
  // warnings with another between them would otherwise both remain.
  std::ranges::sort(result->warnings);
  result->warnings.erase(std::ranges::unique(result->warnings).begin(), result->warnings.end());
  return result;
}

// Depends on the path alone, so the limit can be known before the file is read.
std::uint64_t brush_file_size_limit(std::string_view path) {
  const std::string extension = lower_extension(path);
  // 64 times 1024, or 65536 bytes, for a format of a few text lines.
  if (extension == "vbr") return std::uint64_t{64} << 10;
  // Follows `kpp_text_limit`, so raising the text a preset may hold also raises the file size
  // allowed for it.
  if (extension == "kpp") return std::uint64_t{4} * kpp_text_limit;
  // Comes to 268435456 plus 1048576, or 269484032 bytes. It covers .gbr, .gih and .json files and
  // also unknown extensions, which import_brush_file then refuses.
  return (std::uint64_t{8192} * 8192 * 4) + (std::uint64_t{1} << 20);
}

}  // namespace kyr_brush
