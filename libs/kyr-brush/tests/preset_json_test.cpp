/*
 * Pins the JSON form of brush presets and the list of built-in ones. Writing is checked against an
 * exact text and by reading the result back, so the layout, key order and number format are all
 * part of the contract. Reading is checked for what it tolerates and for the exact message and
 * position of each error. The built-in presets then serve as round-trip input and are checked for
 * order, modes and separate image storage.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kyr_brush/brush_import.hpp"
#include "kyr_brush/builtin_presets.hpp"

namespace kyr_brush {
namespace {

// Gives "ok" when the text is accepted, so a case that should fail but parses shows up as a plain
// text mismatch.
std::string json_error_of(std::string_view text) {
  const auto result = brush_preset_from_json(text);
  return result ? std::string("ok") : result.error().message();
}

TEST(PresetJson, WritesTheFixedLayout) {
  BrushPreset p = brush_preset_named_brush();
  p.name = "Q\"\\\n\x01é";
  // The two pixel bytes 0 and 255 become the base64 text AP8= in the output below.
  p.tip = TipShape{TipShape::Image{TipImage(2, 1, {0, 255})}};
  p.size = 30;
  p.spacing = 0.85f;
  p.mode = BrushMode{BrushMode::Smudge{0.85f, 0.7f}};
  p.dynamics = {Dynamic{Output::Size, Sensor::fade(250), {{0, 0}, {1, 1}}}};
  p.airbrush = 1e-7f;
  // The raw string is compared byte for byte, so its lines must keep their exact indentation.
  // Floats use a short form that still reads back to the same value, 0.85 for instance; whole ones
  // keep a .0, while the integer count has none.
  EXPECT_EQ(brush_preset_to_json(p), R"({
  "name": "Q\"\\\n\u0001é",
  "tip": {
    "Image": {
      "width": 2,
      "height": 1,
      "data": "AP8="
    }
  },
  "size": 30.0,
  "spacing": 0.85,
  "continuous": false,
  "hardness": 1.0,
  "angle": 0.0,
  "roundness": 1.0,
  "opacity": 1.0,
  "flow": 1.0,
  "accumulate": "Wash",
  "scatter": 0.0,
  "count": 1,
  "color": {
    "hue": 0.0,
    "saturation": 0.0,
    "value": 0.0
  },
  "mode": {
    "Smudge": {
      "length": 0.85,
      "rate": 0.7
    }
  },
  "dynamics": [
    {
      "output": "Size",
      "sensor": {
        "Fade": {
          "length": 250.0
        }
      },
      "curve": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ]
    }
  ],
  "airbrush": 1e-07
})");
  const auto back = brush_preset_from_json(brush_preset_to_json(p));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, p);
  // An empty list stays on one line and an unset airbrush is written as null, not left out.
  EXPECT_NE(brush_preset_to_json(brush_preset_named_brush()).find("\n  \"dynamics\": [],\n  \"airbrush\": null\n}"),
            std::string::npos);
}

TEST(PresetJson, EveryBuiltInPresetRoundTripsByteForByte) {
  for (const BrushPreset& p : builtin_brush_presets()) {
    const std::string text = brush_preset_to_json(p);
    const auto back = brush_preset_from_json(text);
    ASSERT_TRUE(back) << p.name << ": " << back.error().message();
    EXPECT_EQ(*back, p) << p.name;
    // Equal presets are not enough here: writing the preset that was read must also give the same
    // bytes, so saving again causes no changes.
    EXPECT_EQ(brush_preset_to_json(*back), text) << p.name;
  }
}

TEST(PresetJson, ExportNeverWritesWhatImportRefuses) {
  BrushPreset p = brush_preset_named_brush();
  // JSON has no NaN or infinity, so the writer must replace them to keep its output readable. A
  // NaN airbrush becomes unset, and in the curve point NaN turns into 0 and infinity into 1.
  p.size = std::nanf("");
  p.angle = INFINITY;
  p.airbrush = std::nanf("");
  p.dynamics = {Dynamic{Output::Size, Sensor::fade(NAN), {{NAN, INFINITY}}}};
  const auto back = brush_preset_from_json(brush_preset_to_json(p));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->size, 10);
  EXPECT_EQ(back->angle, 0);
  EXPECT_FALSE(back->airbrush);
  EXPECT_EQ(back->dynamics[0].curve[0], (kyr_core::PointF{0, 1}));
}

TEST(PresetJson, TolerantReader) {
  // Missing fields take their values from brush_preset_named_brush, so an empty object gives
  // exactly that preset.
  const auto empty = brush_preset_from_json(" {} ");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, brush_preset_named_brush());

  // Keys may come in any order, and unknown ones are skipped along with their nested values. The
  // mode is filled by key, so smear 1, charge 2 and wetness 3 end up as {3, 2, 1}. Values outside
  // the usual range, such as a count of 0, are kept as read.
  const auto reordered = brush_preset_from_json(R"({"unknown": [1, {"x": null}], "count": 0, "size": 3,
    "color": {"hue": 0.5, "extra": 1}, "airbrush": null, "mode": {"ColorMix": {"smear": 1, "charge": 2, "wetness": 3}},
    "tip": {"Animated": {"select": "Angle", "images": [{"data": "AAE=", "height": 1, "width": 2}]}}})");
  ASSERT_TRUE(reordered) << reordered.error().message();
  EXPECT_EQ(reordered->count, 0);
  EXPECT_EQ(reordered->size, 3);
  EXPECT_EQ(reordered->color, (ColorJitter{0.5f, 0, 0}));
  EXPECT_EQ(reordered->mode, (BrushMode{BrushMode::ColorMix{3, 2, 1}}));
  EXPECT_EQ(std::get<TipShape::Animated>(reordered->tip.kind).select, TipSelect::Angle);

  // An array fills the fields by position, here name, tip and size, and the rest keep their
  // defaults.
  const auto array = brush_preset_from_json(R"(["Arr", "Square", 4])");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(array->name, "Arr");
  EXPECT_EQ(array->tip, TipShape{TipShape::Square{}});
  EXPECT_EQ(array->size, 4);
  EXPECT_EQ(array->spacing, 0.1f);
}

TEST(PresetJson, ErrorsNameTheirPlace) {
  // Columns count from 1 and point at the last character read. For the duplicate key that is the
  // closing quote of the second "size", column 18; for a missing field it is the closing brace of
  // the object. A null error means that only the position suffix is checked.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"size": 1, "size": 2})", "duplicate field `size` at line 1 column 18"},
      {R"({"tip": "Image"})", "invalid type: unit variant, expected struct variant at line 1 column 15"},
      {R"({"tip": "round"})",
       "unknown variant `round`, expected `Round`, `Square`, `Image` or `Animated` at line 1 column 15"},
      {"{\n  \"dynamics\": [{\"output\": \"Size\", \"sensor\": \"Speed\"}]}",
       "missing field `curve` at line 2 column 52"},
      {R"({"count": 300})", "invalid value: integer `300`, expected a whole number from 0 to 255 at line 1 column 13"},
      {R"({"count": -1})", "invalid value: integer `-1`, expected a whole number from 0 to 255 at line 1 column 12"},
      {R"({"count": 1.5})",
       "invalid type: floating point `1.5`, expected a whole number from 0 to 255 at line 1 column 13"},
      {R"({"size": null})", "invalid type: null, expected a number between -3.4e38 and 3.4e38 at line 1 column 13"},
      {R"({"tip": {"Image": {"width": 2, "height": 2, "data": "AAAA"}}})",
       "tip size doesn't match its data at line 1 column 59"},
      {R"({"tip": {"Image": {"width": 1, "height": 1, "data": "A*=="}}})",
       "tip data is not base64 at line 1 column 59"},
      {R"({"tip": {"Image": {"width": 4294967296, "height": 1, "data": ""}}})",
       "invalid value: integer `4294967296`, expected a whole number from 0 to 4294967295 at line 1 column 38"},
      {R"({"dynamics": [{"output": "Size", "sensor": "Speed", "curve": [[0]]}]})",
       "invalid length 1, expected an array of length 2 at line 1 column 65"},
      {"{} x", nullptr},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18])", nullptr},
  };
  for (const auto& c : cases) {
    const std::string error = json_error_of(c.text);
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << c.text << ": " << error;
    }
  }
}

TEST(BuiltinPresets, TheListAndItsImages) {
  const auto list = builtin_brush_presets();
  ASSERT_EQ(list.size(), 16u);
  // The order is part of the check, because the index tests below depend on it: 0 and 3 are the
  // continuous presets, 6 is the airbrush, and 11 to 14 are the ones that do not paint. A preset
  // inserted in the middle shifts them all.
  const char* names[] = {"Round Sweep", "Hard Round", "Soft Round", "Ink Pen", "Pencil", "Marker", "Airbrush", "Calligraphy",
                         "Chalk", "Splatter", "Bristles", "Smudge Soft", "Blender", "Wet Paint", "Oil", "Soft Eraser"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, names[i]);
    // Built-in presets must already be within the limits, so sanitizing them changes nothing.
    EXPECT_EQ(list[i], list[i].sanitize()) << names[i];
    EXPECT_EQ(list[i].continuous, i == 0 || i == 3) << names[i];
    EXPECT_EQ(list[i].airbrush.has_value(), i == 6) << names[i];
    EXPECT_EQ(list[i].mode.is_paint(), i < 11 || i == 15) << names[i];
  }
  EXPECT_EQ(list[0], round_sweep_preset());
  EXPECT_EQ(list[11], smudge_soft_preset());
  EXPECT_EQ(list[6].accumulate, Accumulate::BuildUp);

  // A second call must give equal pixels in storage of its own, so the two lists do not share
  // image data. Bristles and Oil, at 10 and 14, must not share theirs within one list either.
  const auto again = builtin_brush_presets();
  const auto& chalk = std::get<TipShape::Image>(list[8].tip.kind).image;
  EXPECT_EQ(chalk, std::get<TipShape::Image>(again[8].tip.kind).image);
  EXPECT_FALSE(chalk.shares_pixels_with(std::get<TipShape::Image>(again[8].tip.kind).image));
  EXPECT_FALSE(std::get<TipShape::Image>(list[10].tip.kind).image.shares_pixels_with(std::get<TipShape::Image>(list[14].tip.kind).image));
  const auto pixels = chalk.pixels();
  // The indices are the four corners of a 64 by 64 image stored row by row; 63 · 64 starts the
  // last row.
  for (std::size_t corner : {std::size_t{0}, std::size_t{63}, std::size_t{63 * 64}, std::size_t{64 * 64 - 1}}) {
    EXPECT_EQ(pixels[corner], 0);
  }
  const auto& splatter = std::get<TipShape::Animated>(list[9].tip.kind);
  EXPECT_EQ(splatter.images.size(), 4u);
  EXPECT_EQ(splatter.select, TipSelect::Random);
  EXPECT_NE(splatter.images[0], splatter.images[1]);
}

}  // namespace
}  // namespace kyr_brush
