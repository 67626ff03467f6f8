// Stored brush presets. One reader serves both places a preset is stored: the
// brush library is read from the stored text as written, the brush slots from
// the parsed value of the tool options, which also takes maps keyed by index
// and positional lists.

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <limits>

#include "kyr_core/log.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_core/try.hpp"
#include "kyr_settings/brushes.hpp"
#include "record_read.hpp"

namespace kyr_settings {

using kyr_brush::Accumulate;
using kyr_brush::BrushMode;
using kyr_brush::BrushPreset;
using kyr_brush::ColorJitter;
using kyr_brush::Dynamic;
using kyr_brush::Output;
using kyr_brush::Sensor;
using kyr_brush::TipImage;
using kyr_brush::TipSelect;
using kyr_brush::TipShape;
using kyr_core::PointF;

namespace {

// The position of a name here is the index the field callback gets: read_tip takes 2 as the pixel
// text and 0 and 1 as the sides. write_stored_tip writes the same three names, so a change here
// needs the same change there.
constexpr std::array<std::string_view, 3> kTipFields = {"width", "height", "data"};
// read_tip_shape switches on the position in this list, and write_tip_shape spells the same names
// out by hand, so the two must be changed together.
constexpr std::array<std::string_view, 4> kTipVariants = {"Round", "Square", "Image", "Animated"};
// Runs parallel to kTipVariants: true marks a variant that carries data. read_tip_shape follows
// variant.data for Image and Animated, the two marked true, and leaves it alone for Round and
// Square.
constexpr std::array<bool, 4> kTipData = {false, false, true, true};
constexpr std::array<std::string_view, 2> kAnimatedFields = {"images", "select"};
// Indexed by TipSelect in both directions: the reader casts the position to the enum and the
// writer uses the enum as the position. The order must stay that of the enum, or stored tips
// change their meaning. kAccumulates, kOutputs and kSensors are used the same way.
constexpr std::array<std::string_view, 4> kTipSelects = {"Incremental", "Random", "Angle", "Pressure"};
constexpr std::array<bool, 4> kNoData4 = {};
constexpr std::array<std::string_view, 2> kAccumulates = {"Wash", "BuildUp"};
constexpr std::array<std::string_view, 3> kModes = {"Paint", "Smudge", "ColorMix"};
constexpr std::array<bool, 3> kModeData = {false, true, true};
constexpr std::array<std::string_view, 8> kOutputs = {"Size",      "Opacity", "Flow",     "Angle",
                                                      "Roundness", "Scatter", "ColorMix", "Strength"};
constexpr std::array<bool, 8> kNoData8 = {};
constexpr std::array<std::string_view, 8> kSensors = {"Pressure",  "TiltElevation", "TiltDirection", "Rotation",
                                                      "Direction", "Speed",         "Fade",          "Random"};
// True at index 6 alone, the place of "Fade" in kSensors. read_sensor tests for that same 6, so a
// sensor put in before it moves all three.
constexpr std::array<bool, 8> kSensorData = {false, false, false, false, false, false, true, false};
constexpr std::array<std::string_view, 1> kFadeFields = {"length"};
constexpr std::array<std::string_view, 3> kDynamicFields = {"output", "sensor", "curve"};
constexpr std::array<std::string_view, 2> kTagFields = {"tags", "popup_tag"};
// More tags than anyone makes, each naming at most as many brushes as a library holds.
constexpr std::size_t kMaxTags = 1024;
// Checked when tags are read and again in toggle_brush_tag, so a tag grown in the editor still
// reads back.
constexpr std::size_t kMaxTagBrushes = 4096;

// One tag's name and the brushes it names, in the text form.
Result<std::pair<std::string, std::vector<std::string>>> read_tag(const Value& key, const Value& value) {
  std::string name;
  KYR_TRY_ASSIGN(name, read_string(key));
  const std::vector<Value>* brushes = nullptr;
  KYR_TRY_ASSIGN(brushes, read_list(value, Form::Text));
  // A list that is too long, or below an entry that is no string, fails this tag as a whole.
  // read_brush_tags then drops the tag and keeps the others.
  KYR_TRY(check_count(value, brushes->size(), kMaxTagBrushes));
  std::vector<std::string> names;
  names.reserve(brushes->size());
  for (const Value& brush : *brushes) {
    std::string brush_name;
    KYR_TRY_ASSIGN(brush_name, read_string(brush));
    names.push_back(std::move(brush_name));
  }
  return std::pair(std::move(name), std::move(names));
}

// A float field and the numbers it keeps; a finite number outside them is
// brought into them.
struct FloatRange {
  // Left as they are, the bounds span the finite floats. The low end is the negated maximum
  // because numeric_limits<float>::min() is the smallest positive normal number, not the lowest
  // one.
  float low = -std::numeric_limits<float>::max();
  float high = std::numeric_limits<float>::max();
};
constexpr FloatRange kUnitRange{0.0f, 1.0f};

// The bounds go down to read_f32_in together with `aside` and the name, so that a number brought
// into its range is also reported under that name. A value that is no usable number comes back as
// the error.
Status assign_f32(float& target, const Value& value, FloatRange range, const SetAside& aside, std::string_view name) {
  KYR_TRY_ASSIGN(target, read_f32_in(value, range.low, range.high, aside, name));
  return {};
}

// A record whose every field is a number in [0, 1]: a field set aside keeps
// the record's default; with `short_list` set, every field must be given.
template <class Record, std::size_t N>
Result<Record> read_unit_record(const Value& value, Form form, std::string_view record_name,
                                const std::array<kyr_brush::UnitField<Record>, N>& fields, std::string_view short_list,
                                const SetAside& aside) {
  // Built from `fields` in their order, so the index handed to the callback picks the name and the
  // member of the same field.
  const std::array<std::string_view, N> names = kyr_brush::unit_field_names(fields);
  Record record;
  std::vector<bool> seen;
  KYR_TRY_ASSIGN(seen, read_record_fields(value, form, RecordShape{record_name, names, UINT64_MAX, short_list}, aside,
                                          [&](std::size_t i, const Value& field) {
                                            return assign_f32(record.*fields[i].member, field, kUnitRange, aside,
                                                              names[i]);
                                          }));
  // The smudge and colour mix records pass a text here and must be complete. The colour jitter
  // passes none, so a field it leaves out keeps the value a fresh Record has.
  if (!short_list.empty()) KYR_TRY(require_fields(value, names, seen, N));
  return record;
}

// Gathers the three stored fields and lets TipImage::from_stored build the image from them. No
// SetAside is taken: a tip with one bad field is no picture, so the failure goes up to whoever
// reads the tip.
Result<TipImage> read_tip(const Value& value, Form form) {
  kyr_brush::StoredTip stored;
  std::vector<bool> seen;
  KYR_TRY_ASSIGN(
      seen, read_record_fields(value, form,
                               RecordShape{"StoredTip", kTipFields, UINT64_MAX, "struct StoredTip with 3 elements"},
                               [&](std::size_t i, const Value& field) -> Status {
                                 if (i == 2) {
                                   // The pixel text may be as long as a whole stored preset, the
                                   // same bound brush_library_refusal holds a new brush to.
                                   KYR_TRY_ASSIGN(stored.data, read_string(field, kMaxStoredPresetBytes));
                                   return {};
                                 }
                                 std::uint64_t side = 0;
                                 // Read as 64 bits against the 32-bit limit first, so that a
                                 // larger side is an error instead of being cut by the cast below:
                                 // 4294967297 would otherwise become 1.
                                 KYR_TRY_ASSIGN(side, read_unsigned(field, UINT32_MAX, "u32"));
                                 (i == 0 ? stored.width : stored.height) = static_cast<std::uint32_t>(side);
                                 return {};
                               }));
  // Without this a tip lacking a side or its pixels would go on with the zero or empty value
  // `stored` began with.
  KYR_TRY(require_fields(value, kTipFields, seen, 3));
  // Fields that each read well can still make no image together. The refusal is tied to the tip's
  // place in the text, as the other read errors are.
  auto image = TipImage::from_stored(stored);
  if (!image) return std::unexpected(error_at(value, image.error().message()));
  return std::move(*image);
}

Result<TipShape> read_tip_shape(const Value& value, Form form) {
  VariantRef variant;
  KYR_TRY_ASSIGN(variant, read_variant(value, form, "TipShape", kTipVariants, kTipData));
  switch (variant.index) {
    case 0:
      return TipShape{TipShape::Round{}};
    case 1:
      return TipShape{TipShape::Square{}};
    case 2: {
      auto image = read_tip(*variant.data, form);
      if (!image) return std::unexpected(std::move(image.error()));
      return TipShape{TipShape::Image{std::move(*image)}};
    }
    // Index 3, Animated: its data is a record with the images and the way one is chosen among
    // them.
    default: {
      TipShape::Animated animated;
      std::vector<bool> seen;
      KYR_TRY_ASSIGN(seen, read_record_fields(*variant.data, form,
                                              RecordShape{"Animated", kAnimatedFields, UINT64_MAX,
                                                          "struct variant TipShape::Animated with 2 elements"},
                                              [&](std::size_t i, const Value& field) -> Status {
                                                if (i == 1) {
                                                  VariantRef select;
                                                  KYR_TRY_ASSIGN(select, read_variant(field, form, "TipSelect",
                                                                                      kTipSelects, kNoData4));
                                                  // Correct as long as kTipSelects lists the names in
                                                  // the enum's order: "Angle" is found at index 2 and
                                                  // becomes the TipSelect of value 2.
                                                  animated.select = static_cast<TipSelect>(select.index);
                                                  return {};
                                                }
                                                const std::vector<Value>* items = nullptr;
                                                KYR_TRY_ASSIGN(items, read_list(field, form));
                                                // Checked before the reserve and before a single
                                                // image is decoded, so an overlong list costs
                                                // neither memory nor time.
                                                KYR_TRY(check_count(field, items->size(), kMaxTipImages));
                                                animated.images.reserve(items->size());
                                                for (const Value& item : *items) {
                                                  auto image = read_tip(item, form);
                                                  // One unusable image fails the whole tip: leaving it
                                                  // out would shift the images after it and change
                                                  // what the brush paints.
                                                  if (!image) return std::unexpected(std::move(image.error()));
                                                  animated.images.push_back(std::move(*image));
                                                }
                                                return {};
                                              }));
      KYR_TRY(require_fields(*variant.data, kAnimatedFields, seen, 2));
      return TipShape{std::move(animated)};
    }
  }
}

// Smudge and ColorMix hand `aside` on, so one of their numbers outside [0, 1] is brought into that
// range and reported while the mode itself stays. An unknown variant name or a missing field fails
// the mode.
Result<BrushMode> read_brush_mode(const Value& value, Form form, const SetAside& aside) {
  VariantRef variant;
  KYR_TRY_ASSIGN(variant, read_variant(value, form, "BrushMode", kModes, kModeData));
  if (variant.index == 0) return BrushMode{BrushMode::Paint{}};
  if (variant.index == 1) {
    BrushMode::Smudge smudge;
    KYR_TRY_ASSIGN(smudge, read_unit_record(*variant.data, form, "Smudge", kyr_brush::smudge_fields,
                                            "struct variant BrushMode::Smudge with 2 elements", aside));
    return BrushMode{smudge};
  }
  BrushMode::ColorMix mix;
  KYR_TRY_ASSIGN(mix, read_unit_record(*variant.data, form, "ColorMix", kyr_brush::color_mix_fields,
                                       "struct variant BrushMode::ColorMix with 3 elements", aside));
  return BrushMode{mix};
}

Result<ColorJitter> read_color_jitter(const Value& value, Form form, const SetAside& aside) {
  // The empty short_list allows a record that names some of the fields; the others keep the
  // defaults of ColorJitter.
  return read_unit_record(value, form, "ColorJitter", kyr_brush::color_jitter_fields, {}, aside);
}

Result<std::vector<PointF>> read_points(const Value& value, Form form) {
  const std::vector<Value>* items = nullptr;
  KYR_TRY_ASSIGN(items, read_list(value, form));
  KYR_TRY(check_count(value, items->size(), kMaxCurvePoints));
  std::vector<PointF> points;
  points.reserve(items->size());
  for (const Value& item : *items) {
    // The text form takes a point as a tuple and nothing else. The parsed form takes a two-entry
    // list as well, since that value may come from a place where pairs are plain lists.
    const bool pair_form = item.kind == Value::Kind::Tuple || (form == Form::Parsed && item.kind == Value::Kind::List);
    if (!pair_form) return std::unexpected(expected_but_found("a tuple of size 2", item));
    // Must stay ahead of the two reads below, which index items[0] and items[1] without a check of
    // their own.
    if (item.items.size() != 2) return std::unexpected(length_error(item, "an array of length 2", item.items.size()));
    PointF point;
    // Coordinates need to be finite but are not brought into a range here, so a point outside the
    // unit square passes through as written.
    KYR_TRY_ASSIGN(point.x, read_finite_f32(item.items[0]));
    KYR_TRY_ASSIGN(point.y, read_finite_f32(item.items[1]));
    points.push_back(point);
  }
  return points;
}

Result<Sensor> read_sensor(const Value& value, Form form) {
  VariantRef variant;
  KYR_TRY_ASSIGN(variant, read_variant(value, form, "Sensor", kSensors, kSensorData));
  // Index 6 is Fade, the one sensor with a number of its own. For the others the position in
  // kSensors is the Kind and the fade length stays 0.
  if (variant.index != 6) return Sensor{static_cast<Sensor::Kind>(variant.index), 0.0f};
  float length = 0;
  std::vector<bool> seen;
  KYR_TRY_ASSIGN(seen, read_record_fields(
                           *variant.data, form,
                           RecordShape{"Fade", kFadeFields, UINT64_MAX, "struct variant Sensor::Fade with 1 element"},
                           [&](std::size_t, const Value& field) -> Status {
                             KYR_TRY_ASSIGN(length, read_finite_f32(field));
                             return {};
                           }));
  // A fade without its length is an error, because the 0 that `length` starts with would otherwise
  // pass for a stored value.
  KYR_TRY(require_fields(*variant.data, kFadeFields, seen, 1));
  return Sensor::fade(length);
}

Result<std::vector<Dynamic>> read_dynamics(const Value& value, Form form) {
  const std::vector<Value>* items = nullptr;
  KYR_TRY_ASSIGN(items, read_list(value, form));
  // The bound is checked before the loop, so an overlong list is refused as a whole, not cut to
  // its first entries.
  KYR_TRY(check_count(value, items->size(), kMaxDynamics));
  std::vector<Dynamic> dynamics;
  for (const Value& item : *items) {
    Dynamic dynamic;
    std::vector<bool> seen;
    KYR_TRY_ASSIGN(
        seen, read_record_fields(item, form,
                                 RecordShape{"Dynamic", kDynamicFields, UINT64_MAX, "struct Dynamic with 3 elements"},
                                 [&](std::size_t i, const Value& field) -> Status {
                                   if (i == 0) {
                                     VariantRef output;
                                     KYR_TRY_ASSIGN(output, read_variant(field, form, "Output", kOutputs, kNoData8));
                                     dynamic.output = static_cast<Output>(output.index);
                                   } else if (i == 1) {
                                     KYR_TRY_ASSIGN(dynamic.sensor, read_sensor(field, form));
                                   } else {
                                     KYR_TRY_ASSIGN(dynamic.curve, read_points(field, form));
                                   }
                                   return {};
                                 }));
    // All three fields must be given: a dynamic with a guessed output or sensor would steer the
    // wrong property. The error ends the list too, so either every dynamic is read or none is
    // returned.
    KYR_TRY(require_fields(item, kDynamicFields, seen, 3));
    dynamics.push_back(std::move(dynamic));
  }
  return dynamics;
}

// Dabs per second, above 0 and at most 200: a rate of 0 or below means no
// airbrush at all, so it takes the default rather than a rate.
Result<std::optional<float>> read_airbrush_rate(const Value& value, const SetAside& aside) {
  float rate = 0;
  // Reads the number twice on purpose. This first read sees it as written, so that 0 or -5 can be
  // refused; the ranged read alone would turn -5 into 0 and report it as a rate brought into
  // range.
  KYR_TRY_ASSIGN(rate, read_finite_f32(value));
  if (!(rate > 0.0f)) return std::unexpected(expected_but_found("a rate above 0", value));
  // Only the upper end can still matter here: a stored 250 comes back as 200 and is reported under
  // "airbrush", while 60 passes unchanged.
  KYR_TRY_ASSIGN(rate, read_f32_in(value, 0.0f, kyr_brush::max_airbrush_rate, aside, "airbrush"));
  return std::optional<float>(rate);
}

// Text form: None or Some(rate). Parsed form: also the unit value (none) and a bare number.
Result<std::optional<float>> read_airbrush(const Value& value, Form form, const SetAside& aside) {
  // An option without items is None, which is a stored choice of no airbrush and not a missing
  // value. With an item, the first one is the rate.
  if (value.kind == Value::Kind::Option) {
    if (value.items.empty()) return std::optional<float>();
    return read_airbrush_rate(value.items.front(), aside);
  }
  // A bare number or unit value is accepted from the parsed form alone; in the text form both fall
  // through to the error below.
  if (form == Form::Parsed) {
    if (value.kind == Value::Kind::Unit) return std::optional<float>();
    if (value.kind == Value::Kind::Integer || value.kind == Value::Kind::Float) return read_airbrush_rate(value, aside);
  }
  return std::unexpected(expected_but_found("option", value));
}

Result<BrushPreset> read_preset(const Value& value, Form form, const SetAside& aside) {
  using kyr_brush::PresetFieldKind;
  // The starting point is the default brush, so a field that is absent or set aside keeps that
  // brush's value. This is why no require_fields follows.
  BrushPreset preset = kyr_brush::brush_preset_named_brush();
  const RecordShape shape{"BrushPreset", kyr_brush::brush_preset_field_names, UINT64_MAX, {}};
  KYR_TRY(read_record_fields(value, form, shape, aside, [&](std::size_t i, const Value& field) -> Status {
    // The index comes from brush_preset_field_names and is used on brush_preset_fields, so the two
    // must list the fields in the same order.
    const kyr_brush::PresetField& f = kyr_brush::brush_preset_fields[i];
    switch (f.kind) {
      case PresetFieldKind::Name: {
        KYR_TRY_ASSIGN(preset.name, read_string(field));
        break;
      }
      case PresetFieldKind::Tip: {
        // read_tip_shape has no way to set part of a tip aside, so a bad tip is given up as one
        // field and the default brush's tip stays.
        KYR_TRY_ASSIGN(preset.tip, read_tip_shape(field, form));
        break;
      }
      case PresetFieldKind::Number:
        // The range comes from the field table, so a new number needs an entry there and no new
        // case here.
        return assign_f32(preset.*f.number, field, {f.low, f.high}, aside, f.name);
      // Any finite angle names a direction.
      case PresetFieldKind::Angle: {
        KYR_TRY_ASSIGN(preset.*f.number, read_finite_f32(field));
        break;
      }
      case PresetFieldKind::Continuous: {
        KYR_TRY_ASSIGN(preset.continuous, read_bool(field));
        break;
      }
      case PresetFieldKind::Accumulate: {
        VariantRef accumulate;
        KYR_TRY_ASSIGN(accumulate, read_variant(field, form, "Accumulate", kAccumulates, kNoData2));
        preset.accumulate = static_cast<Accumulate>(accumulate.index);
        break;
      }
      case PresetFieldKind::Count: {
        std::uint64_t count = 0;
        KYR_TRY_ASSIGN(
            count, read_unsigned_in(field, kyr_brush::min_preset_count, kyr_brush::max_preset_count, aside, f.name));
        // The narrowing comes after the count was brought between the two preset bounds; done
        // before it, 257 would wrap to 1 and look like a proper count.
        preset.count = static_cast<std::uint8_t>(count);
        break;
      }
      case PresetFieldKind::Color: {
        // `within` puts the field's name in front of what is reported further down, so a lost
        // jitter number is named by its path in the preset. The mode below does the same.
        KYR_TRY_ASSIGN(preset.color, read_color_jitter(field, form, aside.within(f.name)));
        break;
      }
      case PresetFieldKind::Mode: {
        KYR_TRY_ASSIGN(preset.mode, read_brush_mode(field, form, aside.within(f.name)));
        break;
      }
      case PresetFieldKind::Dynamics: {
        KYR_TRY_ASSIGN(preset.dynamics, read_dynamics(field, form));
        break;
      }
      case PresetFieldKind::Airbrush: {
        // Takes `aside` as it is, without `within`: the airbrush is a single number, and
        // read_airbrush_rate reports it under its own name.
        KYR_TRY_ASSIGN(preset.airbrush, read_airbrush(field, form, aside));
        break;
      }
    }
    return {};
  }));
  return preset;
}

// A variant without data is written as its bare name, the form read_variant is told to expect
// where the data tables hold false.
void write_variant_name(NotationWriter& writer, std::string_view name) { writer.write_identifier(name); }

// Shared by the variants whose fields are all floats: Smudge, ColorMix and the Fade sensor. Both
// arrays have the length N, so a name without a value does not compile.
template <std::size_t N>
void write_float_record(NotationWriter& writer, std::string_view enum_name, std::string_view variant,
                        const std::array<std::string_view, N>& names, const std::array<float, N>& values) {
  writer.begin_struct_variant(enum_name, variant);
  for (std::size_t i = 0; i < N; ++i) write_f32_field(writer, names[i], values[i]);
  writer.end_record();
}

void write_tip_shape(NotationWriter& writer, const TipShape& tip) {
  if (std::holds_alternative<TipShape::Round>(tip.kind)) {
    write_variant_name(writer, "Round");
  } else if (std::holds_alternative<TipShape::Square>(tip.kind)) {
    write_variant_name(writer, "Square");
  } else if (const auto* image = std::get_if<TipShape::Image>(&tip.kind)) {
    // A newtype variant holds its value in parentheses and is closed with end_paren. The struct
    // variant of the Animated branch is closed with end_record; the two must not be mixed up.
    writer.begin_newtype_variant("Image");
    write_stored_tip(writer, image->image);
    writer.end_paren();
  } else {
    const auto& animated = std::get<TipShape::Animated>(tip.kind);
    writer.begin_struct_variant("TipShape", "Animated");
    writer.field("images");
    writer.begin_list();
    for (const TipImage& image : animated.images) {
      writer.element();
      write_stored_tip(writer, image);
    }
    writer.end_list();
    writer.field("select");
    // The reverse of the cast in read_tip_shape, through the same table.
    write_variant_name(writer, kTipSelects[static_cast<std::size_t>(animated.select)]);
    writer.end_record();
  }
}

// Writes from the field table that read_unit_record reads with, so a field added to the table is
// stored and read back without a change in either function.
template <class Record, std::size_t N>
void write_unit_record(NotationWriter& writer, std::string_view enum_name, std::string_view variant,
                       const Record& record, const std::array<kyr_brush::UnitField<Record>, N>& fields) {
  std::array<float, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = record.*fields[i].member;
  write_float_record(writer, enum_name, variant, kyr_brush::unit_field_names(fields), values);
}

void write_brush_mode(NotationWriter& writer, const BrushMode& mode) {
  if (const auto* smudge = std::get_if<BrushMode::Smudge>(&mode.kind)) {
    write_unit_record(writer, "BrushMode", "Smudge", *smudge, kyr_brush::smudge_fields);
  } else if (const auto* mix = std::get_if<BrushMode::ColorMix>(&mode.kind)) {
    write_unit_record(writer, "BrushMode", "ColorMix", *mix, kyr_brush::color_mix_fields);
  } else {
    // Paint is the alternative left over after the two tests above, and it carries no numbers.
    write_variant_name(writer, "Paint");
  }
}

void write_dynamics(NotationWriter& writer, const std::vector<Dynamic>& dynamics) {
  writer.begin_list();
  for (const Dynamic& dynamic : dynamics) {
    writer.element();
    writer.begin_record("Dynamic");
    writer.field("output");
    write_variant_name(writer, kOutputs[static_cast<std::size_t>(dynamic.output)]);
    writer.field("sensor");
    // The fade length is stored for Fade alone; for another kind it would have no place in the
    // text, and read_sensor gives those 0.
    if (dynamic.sensor.kind == Sensor::Kind::Fade) {
      write_float_record<1>(writer, "Sensor", "Fade", kFadeFields, {dynamic.sensor.fade_length});
    } else {
      write_variant_name(writer, kSensors[static_cast<std::size_t>(dynamic.sensor.kind)]);
    }
    write_points_field(writer, "curve", dynamic.curve);
    writer.end_record();
  }
  writer.end_list();
}

}  // namespace

std::size_t brush_preset_field_id(std::string_view name) {
  return field_index(kyr_brush::brush_preset_field_names, name);
}

// The two forms differ in strictness. Text takes the notation as this code writes it; Parsed, used
// by the overloads below, also accepts the looser shapes such as list pairs and a bare airbrush
// rate.
Result<BrushPreset> read_brush_preset_text(const Value& record, ReadLosses* losses) {
  return read_preset(record, Form::Text, SetAside(losses));
}
Result<BrushPreset> read_brush_preset(const Value& value, ReadLosses* losses) {
  return read_preset(value, Form::Parsed, SetAside(losses));
}
// For a caller that already reads a larger record and has a SetAside carrying the path so far, so
// that lost fields are named from the outer record down.
Result<BrushPreset> read_brush_preset(const Value& value, const SetAside& aside) {
  return read_preset(value, Form::Parsed, aside);
}
Result<std::vector<PointF>> read_curve_points(const Value& value) { return read_points(value, Form::Parsed); }

void write_stored_tip(NotationWriter& writer, const TipImage& image) {
  // The counterpart of read_tip: from_stored has to take back what to_stored gives here.
  const kyr_brush::StoredTip stored = image.to_stored();
  writer.begin_record("StoredTip");
  write_u32_field(writer, "width", stored.width);
  write_u32_field(writer, "height", stored.height);
  write_string_field(writer, "data", stored.data);
  writer.end_record();
}

void write_points_field(NotationWriter& writer, std::string_view name, std::span<const PointF> points) {
  writer.field(name);
  writer.begin_list();
  for (const PointF point : points) {
    // Every value inside a list or tuple is announced with element() first, the point in its list
    // as well as both coordinates in their tuple.
    writer.element();
    writer.begin_tuple();
    writer.element();
    writer.write_f32(point.x);
    writer.element();
    writer.write_f32(point.y);
    writer.end_tuple();
  }
  writer.end_list();
}

void write_brush_preset(NotationWriter& writer, const BrushPreset& preset) {
  using kyr_brush::PresetFieldKind;
  writer.begin_record("BrushPreset");
  // Walks the same table read_preset uses. The first switch handles the kinds whose helper writes
  // name and value together and goes on to the next field; the others leave it and get their name
  // written before the second switch adds the value. A new PresetFieldKind needs a case in one of
  // the two, or its name is written with no value after it.
  for (const kyr_brush::PresetField& field : kyr_brush::brush_preset_fields) {
    switch (field.kind) {
      case PresetFieldKind::Name:
        write_string_field(writer, field.name, preset.name);
        continue;
      case PresetFieldKind::Number:
      case PresetFieldKind::Angle:
        write_f32_field(writer, field.name, preset.*field.number);
        continue;
      case PresetFieldKind::Continuous:
        write_bool_field(writer, field.name, preset.continuous);
        continue;
      case PresetFieldKind::Count:
        write_u8_field(writer, field.name, preset.count);
        continue;
      default:
        break;
    }
    writer.field(field.name);
    switch (field.kind) {
      case PresetFieldKind::Tip:
        write_tip_shape(writer, preset.tip);
        break;
      case PresetFieldKind::Accumulate:
        write_variant_name(writer, kAccumulates[static_cast<std::size_t>(preset.accumulate)]);
        break;
      case PresetFieldKind::Color: {
        writer.begin_record("ColorJitter");
        for (const auto& jitter : kyr_brush::color_jitter_fields)
          write_f32_field(writer, jitter.name, preset.color.*jitter.member);
        writer.end_record();
        break;
      }
      case PresetFieldKind::Mode:
        write_brush_mode(writer, preset.mode);
        break;
      case PresetFieldKind::Dynamics:
        write_dynamics(writer, preset.dynamics);
        break;
      case PresetFieldKind::Airbrush:
        // None is written out rather than left out: an absent field would take the default brush's
        // airbrush on reading, while a stored None keeps the brush without one.
        if (preset.airbrush) {
          writer.begin_some();
          writer.write_f32(*preset.airbrush);
          writer.end_paren();
        } else {
          writer.write_none();
        }
        break;
      default:
        break;
    }
  }
  writer.end_record();
}

// Swaps the old prefix and keeps what follows: "Classic Round 2" becomes "Round Sweep 2", and "My
// Classic Round" stays as it is. The new name lacks the old prefix, so a second pass changes
// nothing.
std::string migrate_brush_name(std::string_view name) {
  constexpr std::string_view old_prefix = "Classic Round";
  if (!name.starts_with(old_prefix)) return std::string(name);
  return "Round Sweep" + std::string(name.substr(old_prefix.size()));
}

Result<std::vector<BrushPreset>> read_brush_library(std::string_view text, ReadLosses* losses) {
  Value tree;
  // Text that does not parse fails here as a whole; load_brush_library then gets the copy kept as
  // last good, if there is one.
  KYR_TRY_ASSIGN(tree, parse_notation(text));
  const std::vector<Value>* items = nullptr;
  KYR_TRY_ASSIGN(items, read_list(tree, Form::Text));
  std::vector<BrushPreset> presets;
  presets.reserve(items->size());
  for (const Value& item : *items) {
    // Counted from 1, as the user counts the library's presets.
    auto preset = read_preset(item, Form::Text, SetAside(losses, fmt::format("preset {}.", presets.size() + 1)));
    // Leaving at the first preset that fails as a whole keeps presets.size() equal to the items
    // read so far, which makes the third item "preset 3.". Skipping one instead would give the
    // later presets the wrong number.
    if (!preset) return std::unexpected(std::move(preset.error()));
    presets.push_back(std::move(*preset));
  }
  return presets;
}

// Tip bitmaps dominate a library: four base64 characters per three bytes.
std::size_t stored_preset_bytes(const BrushPreset& preset) {
  // An estimate made without writing the preset. With a name of 10 bytes, one dynamic of 4 curve
  // points and a tip whose pixels() holds 10000 entries it is 512 + 40, plus 128 + 128, plus 64 +
  // 13336: 14208 in all.
  std::size_t bytes = 512 + preset.name.size() * 4;
  for (const Dynamic& dynamic : preset.dynamics) bytes += 128 + dynamic.curve.size() * 32;
  // Adding 2 before the division rounds up to whole groups of three, as padded base64 does: 4
  // pixels make 2 groups and 8 characters. The division has to come before the multiplication.
  auto add = [&](const TipImage& image) { bytes += 64 + (image.pixels().size() + 2) / 3 * 4; };
  if (const auto* image = std::get_if<TipShape::Image>(&preset.tip.kind)) add(image->image);
  if (const auto* animated = std::get_if<TipShape::Animated>(&preset.tip.kind)) {
    for (const TipImage& image : animated->images) add(image);
  }
  return bytes;
}

// To be asked before brushes are added: returns the sentence to show the user, or nothing when
// they fit. It works from the estimate of stored_preset_bytes, not from written text.
std::optional<std::string> brush_library_refusal(std::span<const BrushPreset> library,
                                                 std::span<const BrushPreset> adding) {
  std::size_t total = 2;
  for (const BrushPreset& preset : library) total += stored_preset_bytes(preset);
  for (const BrushPreset& preset : adding) {
    const std::size_t bytes = stored_preset_bytes(preset);
    // Tested for the new brushes alone, so one already in the library does not block others by its
    // own size. It comes before the total, so a single oversized brush is not answered with advice
    // to remove others.
    if (bytes > kMaxStoredPresetBytes) {
      return fmt::format("Its tips would take {} in the brush library, more than the {} a brush can keep.",
                         kyr_core::byte_size_text(bytes), kyr_core::byte_size_text(kMaxStoredPresetBytes));
    }
    total += bytes;
  }
  // Both limits may be reached exactly and are refused one step beyond. The size limit is that of
  // a stored record, 24 << 20 = 25165824 bytes, above which save_entry would refuse the library.
  if (library.size() + adding.size() > kMaxLibraryPresets || total > kMaxRecordBytes) {
    return fmt::format("The brush library would pass the {} brushes or {} it can keep: remove brushes first.",
                       kMaxLibraryPresets, kyr_core::byte_size_text(kMaxRecordBytes));
  }
  return std::nullopt;
}

Result<std::string> write_brush_library(std::span<const BrushPreset> presets) {
  NotationWriter writer;
  std::size_t estimate = 2;
  for (const BrushPreset& preset : presets) estimate += stored_preset_bytes(preset);
  // One allocation up front instead of repeated growth while megabytes of tip data are appended.
  // The estimate is no limit; the text may come out shorter or longer.
  writer.reserve(estimate);
  writer.begin_list();
  for (const BrushPreset& preset : presets) {
    writer.element();
    write_brush_preset(writer, preset);
  }
  writer.end_list();
  // finish() is called on the moved writer, which must not be used after it. A failure travels in
  // the result and is dealt with by save_entry.
  return std::move(writer).finish();
}

std::vector<BrushPreset> load_brush_library(KeyValueStore& store, Notices& notices) {
  auto presets = load_entry_setting_aside(
      store, kBrushesKey, "brush library", notices,
      [](std::string_view text, ReadLosses& losses) { return read_brush_library(text, &losses); });
  // Empty both for a library never stored and for one that could not be read; in the second case
  // the notices say so.
  if (!presets) return {};
  // Names are migrated and values sanitized in memory. The stored text keeps its old form until
  // the library is next saved, so this has to run on each load.
  for (BrushPreset& preset : *presets) {
    preset.name = migrate_brush_name(preset.name);
    preset = preset.sanitize();
  }
  return std::move(*presets);
}

bool save_brush_library(KeyValueStore& store, std::span<const BrushPreset> presets) {
  return save_entry(store, kBrushesKey, write_brush_library(presets));
}

BrushTags default_brush_tags(std::span<const BrushPreset> builtin_presets) {
  BrushTags tags;
  // operator[] makes the Favorites tag even when there are no built-in presets, so popup_tag below
  // names a tag that exists.
  auto& favorites = tags.tags[std::string(kFavoritesTag)];
  for (std::size_t i = 0; i < builtin_presets.size() && i < 8; ++i) favorites.push_back(builtin_presets[i].name);
  tags.popup_tag = kFavoritesTag;
  return tags;
}

Result<BrushTags> read_brush_tags(std::string_view text, const BrushTags& defaults, ReadLosses* losses) {
  Value tree;
  KYR_TRY_ASSIGN(tree, parse_notation(text));
  // A field left out or set aside keeps the defaults.
  BrushTags tags = defaults;
  const SetAside aside(losses);
  KYR_TRY(read_record_fields(
                           tree, "BrushTags", kTagFields, aside, [&](std::size_t i, const Value& field) -> Status {
                             if (i == 1) {
                               KYR_TRY_ASSIGN(tags.popup_tag, read_string(field));
                               return {};
                             }
                             // Anything but a map is an error for this field, and the default tags
                             // stay in place.
                             if (field.kind != Value::Kind::Map) return std::unexpected(expected_but_found("a map", field));
                             // A tag that cannot be used goes alone.
                             std::size_t unusable = 0;
                             // Collected apart from `tags`, which still holds the defaults: stored
                             // tags replace them as a whole, so a default tag the user removed
                             // does not come back.
                             std::map<std::string, std::vector<std::string>, std::less<>> kept;
                             // A map's items lie flat as key, value, key, value: three tags are
                             // six items, visited at k = 0, 2 and 4. Testing k + 1 keeps the
                             // value's index inside the list.
                             for (std::size_t k = 0; k + 1 < field.items.size(); k += 2) {
                               auto tag = read_tag(field.items[k], field.items[k + 1]);
                               if (!tag) {
                                 ++unusable;
                                 continue;
                               }
                               // A key given twice keeps its last list, as a map read in order does.
                               kept[std::move(tag->first)] = std::move(tag->second);
                             }
                             tags.tags = std::move(kept);
                             // The readable tags are kept and the loss is still reported, so
                             // load_entry_setting_aside sets the full text aside before a save can
                             // replace it with the shorter one.
                             if (unusable > 0)
                               aside.field("tags", error_at(field, fmt::format("{} tags could not be used", unusable)));
                             return {};
                           }));
  // Past the bound, the last tags by name go: never the ones the popup names
  // (the popup's own and "Favorites"), read after the tags or not.
  std::size_t over = tags.tags.size() > kMaxTags ? tags.tags.size() - kMaxTags : 0;
  // Reported although the surplus is known in advance: with 1030 tags 6 are dropped below, and the
  // report makes the loader set the complete text aside first.
  if (over > 0) aside.clamped("tags");
  for (auto at = tags.tags.end(); over > 0 && at != tags.tags.begin();) {
    --at;
    if (at->first == kFavoritesTag || at->first == tags.popup_tag) continue;
    // erase returns the position after the removed tag, and the --at of the next round steps to
    // the one before it. A tag passed over above does not lower `over`, so the walk goes on until
    // enough others are gone.
    at = tags.tags.erase(at);
    --over;
  }
  return tags;
}

std::optional<std::string> toggle_brush_tag(BrushTags& tags, std::string_view brush, std::string_view tag) {
  // The bounds the tags are read back with, applied here so that no tag or
  // brush is left out of them at the next start.
  auto found = tags.tags.find(tag);
  // The two limits here concern a new tag alone; a tag that exists can be changed even when the
  // number of tags is at its bound.
  if (found == tags.tags.end()) {
    if (tags.tags.size() >= kMaxTags) return fmt::format("Brelva keeps at most {} tags.", kMaxTags);
    if (tag.size() > kMaxStoredTextBytes)
      return fmt::format("A tag\u2019s name may take at most {}.", kyr_core::byte_size_text(kMaxStoredTextBytes));
    found = tags.tags.emplace(std::string(tag), std::vector<std::string>()).first;
  }
  auto& brushes = found->second;
  // Looked up before the bound is tested, so a full tag can still lose a brush. Removing the last
  // brush leaves the tag in place, empty.
  if (const auto at = std::ranges::find(brushes, brush); at != brushes.end()) {
    brushes.erase(at);
  } else if (brushes.size() >= kMaxTagBrushes) {
    return fmt::format("A tag holds at most {} brushes.", kMaxTagBrushes);
  } else {
    brushes.emplace_back(brush);
  }
  // Nothing returned means the change was made. A returned text is a refusal, and the tags are
  // then as they were: a newly made tag is empty, so it cannot meet the brush limit after being
  // added.
  return std::nullopt;
}

Result<std::string> write_brush_tags(const BrushTags& tags) {
  NotationWriter writer;
  writer.begin_record("BrushTags");
  writer.field("tags");
  writer.begin_map();
  // The map gives the names in sorted order, so equal tags produce equal text, which lets the
  // store skip a write that would change nothing.
  for (const auto& [name, brushes] : tags.tags) {
    writer.map_key_str(name);
    writer.begin_list();
    for (const std::string& brush : brushes) {
      writer.element();
      writer.write_str(brush);
    }
    writer.end_list();
  }
  writer.end_map();
  write_string_field(writer, "popup_tag", tags.popup_tag);
  writer.end_record();
  return std::move(writer).finish();
}

BrushTags load_brush_tags(KeyValueStore& store, std::span<const BrushPreset> builtin_presets, Notices& notices) {
  // Used twice: as the base for fields the stored text leaves out, and as the whole result when no
  // text could be read.
  BrushTags defaults = default_brush_tags(builtin_presets);
  auto tags = load_entry_setting_aside(
      store, kBrushTagsKey, "brush tags", notices,
      [&](std::string_view text, ReadLosses& losses) { return read_brush_tags(text, defaults, &losses); });
  if (!tags) return defaults;
  // The same renaming load_brush_library does to the presets. Tags refer to brushes by name, so
  // changing one side alone would leave entries that match no brush.
  for (auto& [name, brushes] : tags->tags) {
    for (std::string& brush : brushes) brush = migrate_brush_name(brush);
  }
  return std::move(*tags);
}

bool save_brush_tags(KeyValueStore& store, const BrushTags& tags) {
  return save_entry(store, kBrushTagsKey, write_brush_tags(tags));
}

std::vector<std::string> brush_tag_names(const BrushTags& tags) {
  std::vector<std::string> names;
  for (const auto& [name, brushes] : tags.tags) names.push_back(name);
  // Favorites is offered even before a brush was put in it; toggle_brush_tag makes the tag on
  // first use.
  if (!tags.tags.contains(kFavoritesTag)) names.emplace_back(kFavoritesTag);
  // The sort key is a pair. false orders before true, so Favorites comes first, and the rest
  // follow by name without regard to ASCII case: "sketch", "Ink", "Favorites" becomes "Favorites",
  // "Ink", "sketch". Bytes outside A to Z, those of accented letters included, are compared as
  // they are.
  auto key = [](const std::string& name) {
    std::string lower = name;
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::pair(name != kFavoritesTag, lower);
  };
  // Stable, so names that differ in case alone have equal keys and keep the map's order, "Ink"
  // before "ink", and the list does not change between calls.
  std::ranges::stable_sort(names, [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return names;
}

}  // namespace kyr_settings
