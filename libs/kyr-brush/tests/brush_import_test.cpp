/*
 * Checks how brush files of each kind become presets: which numbers are converted, what is filled
 * in when a field is absent, and which warnings name what could not be kept. Single importers are
 * called first, then import_brush_file, which picks one by the path's extension and sorts the
 * warnings. Most files are built in memory; one test walks the brushes installed on the machine
 * and skips itself when there are none. The last test holds JSON presets to fixed bounds, both
 * just past them and at them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <iterator>

#include "brush_file_bytes.hpp"
#include <fmt/format.h>

#include "kyr_brush/base64.hpp"
#include "kyr_brush/brush_import.hpp"

namespace kyr_brush {
namespace {

using namespace testing;

// The straight line, which also stands in for a sensor's curve that is absent or has too few
// points.
const std::vector<kyr_core::PointF> identity_curve = {{0, 0}, {1, 1}};

// Unwraps a result. A failure is recorded with its message and an empty value returned, so callers
// that use presets.at(0) then throw instead of reading past the end. The error is only touched
// when the expectation fails.
ImportedBrushes imported(const BrushFileResult<ImportedBrushes>& result) {
  EXPECT_TRUE(result) << result.error().message();
  return result ? *result : ImportedBrushes{};
}

TEST(ImportedTip, DefaultsAroundTheTip) {
  // A spacing that isn't a number must end up at the lower bound of 0.01, as 0.001 does below; NaN
  // fails every comparison, so a plain less-than test would let it through.
  const BrushPreset p = preset_from_imported_tip("n", TipShape{TipShape::Square{}}, 7, std::nanf(""));
  EXPECT_EQ(p.spacing, 0.01f);
  EXPECT_EQ(preset_from_imported_tip("n", TipShape{}, 7, 0.001f).spacing, 0.01f);
  BrushPreset expected = brush_preset_named_brush();
  expected.name = "n";
  expected.tip = TipShape{TipShape::Square{}};
  expected.size = 7;
  expected.spacing = 0.01f;
  // Apart from name, tip, size and spacing, an imported tip differs from the default brush just in
  // this: pressure drives the opacity. Comparing whole presets catches any other field that
  // changes.
  expected.dynamics = {Dynamic{Output::Opacity, Sensor{Sensor::Kind::Pressure}, identity_curve}};
  EXPECT_EQ(p, expected);
}

TEST(GimpImport, BrushBecomesAnImageTip) {
  const auto result = imported(import_gimp_brush_file(gbr(2, 64, 32, 4, "", 30), "stem"));
  ASSERT_EQ(result.presets.size(), 1u);
  const BrushPreset& p = result.presets[0];
  // The brush's own name is empty, so the file's stem is used.
  EXPECT_EQ(p.name, "stem");
  // The longer side of 64 × 32 becomes the size.
  EXPECT_EQ(p.size, 64);
  EXPECT_FLOAT_EQ(p.spacing, 0.3f);
  const auto* image = std::get_if<TipShape::Image>(&p.tip.kind);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->image.width(), 64u);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"brush colors (the shape is kept)"});
}

TEST(GimpImport, PipeBecomesAnAnimatedTip) {
  const auto result = imported(import_gimp_pipe(gih("Pipe", "2 sel0:random", {gbr(2, 30, 40, 1), gbr(2, 50, 10, 4, "b", 70)}), "stem"));
  const BrushPreset& p = result.presets.at(0);
  EXPECT_EQ(p.name, "Pipe");
  // 50 is the longest side among all images, 30 × 40 and 50 × 10, not that of the first.
  EXPECT_EQ(p.size, 50);
  // The two brushes declare 20 and 70 percent, and the preset takes 0.7.
  EXPECT_FLOAT_EQ(p.spacing, 0.7f);
  const auto* animated = std::get_if<TipShape::Animated>(&p.tip.kind);
  ASSERT_NE(animated, nullptr);
  EXPECT_EQ(animated->images.size(), 2u);
  EXPECT_EQ(animated->select, TipSelect::Random);
  // One warning covers the whole pipe, though only its second image has colour.
  EXPECT_EQ(result.warnings, std::vector<std::string>{"brush colors (the shapes are kept)"});
}

TEST(GimpImport, ParametricBrushMapsShapeAndNumbers) {
  const std::string text = "GIMP-VBR\n1.5\n\ndiamond\n20\n5\n5\n0.5\n4\n10\n";
  const auto result = imported(read_gimp_parametric_brush(Bytes(text.begin(), text.end()), "stem"));
  const BrushPreset& p = result.presets.at(0);
  EXPECT_EQ(p.name, "stem");
  EXPECT_EQ(p.tip, TipShape{TipShape::Square{}});
  // A diamond is a square turned by 45 degrees, so the file's angle of 10 becomes 55.
  EXPECT_EQ(p.angle, 55);
  // The file gives a radius, the preset a diameter: 2 × 5.
  EXPECT_EQ(p.size, 10);
  EXPECT_FLOAT_EQ(p.spacing, 0.2f);
  EXPECT_EQ(p.hardness, 0.5f);
  // Roundness is the inverse of the aspect ratio, 1 / 4.
  EXPECT_EQ(p.roundness, 0.25f);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"spikes"});
  // Here the fields after the name are spacing 20, radius 5, hardness 1, aspect ratio 0.5 and
  // angle 0. The inverse would be 2, so the roundness is held at 1.
  const std::string wide = "GIMP-VBR\n1.0\nW\n20\n5\n1\n0.5\n0\n";
  EXPECT_EQ(imported(read_gimp_parametric_brush(Bytes(wide.begin(), wide.end()), "s")).presets.at(0).roundness, 1);
}

// Wraps the XML in a compressed chunk of a PNG, so these tests also pass through the chunk reader.
BrushFileResult<ImportedBrushes> krita(std::string_view xml) {
  return read_krita_preset(kpp({ztxt_chunk("preset", xml)}), "stem");
}

TEST(KritaImport, ReadsTheBrushDefinitionAndOptions) {
  const std::string xml = R"(<?xml version="1.0"?>
<!DOCTYPE preset>
<Preset paintopid="colorsmudge" name="A &amp; B">
 <param name="brush_definition" type="string"><![CDATA[<Brush type="auto_brush" spacing="0.2" angle="1.5708"><MaskGenerator radius="12" ratio="0.5" hfade="0.25" type="rect" spikes="4" id="gaussian"/></Brush>]]></param>
 <param name="OpacityValue" type="string"> 0.5 </param>
 <param name="FlowValue" type="string">0.25</param>
 <param name="PressureSize" type="string">true</param>
 <param name="SizeSensor" type="string"><![CDATA[<!DOCTYPE params><params id="sensorslist"><ChildSensor id="pressure" curve="0,0.1;1,1;"/><ChildSensor id="speed" curve="0,0;"/><ChildSensor id="fade"/><ChildSensor id="perspective"/></params>]]></param>
 <param name="PressureOpacity" type="string">false</param>
 <param name="OpacitySensor" type="string"><![CDATA[<params id="pressure"/>]]></param>
 <param name="PressureScatter" type="string">true</param>
 <param name="AirbrushOption/isAirbrushing" type="string">true</param>
 <param name="CompositeOp" type="string">multiply</param>
 <param name="Texture/Pattern/Enabled" type="string">true</param>
 <param name="PressureHue" type="string">true</param>
</Preset>)";
  const auto result = imported(krita(xml));
  const BrushPreset& p = result.presets.at(0);
  EXPECT_EQ(p.name, "A & B");
  EXPECT_FLOAT_EQ(p.spacing, 0.2f);
  // Krita stores the angle in radians, and 1.5708 is a quarter turn.
  EXPECT_NEAR(p.angle, 90, 0.001);
  // The radius of 12 doubled; a generator that gives a diameter has it taken unchanged, as a later
  // test shows.
  EXPECT_EQ(p.size, 24);
  EXPECT_EQ(p.roundness, 0.5f);
  // The fade counts from the edge and hardness the other way: 1 - 0.25.
  EXPECT_EQ(p.hardness, 0.75f);
  EXPECT_EQ(p.tip, TipShape{TipShape::Square{}});
  EXPECT_EQ(p.opacity, 0.5f);
  EXPECT_EQ(p.flow, 0.25f);
  // Scatter is switched on without a strength, so it gets the full 1; the airbrush likewise gets a
  // rate of 20 although the preset names none.
  EXPECT_EQ(p.scatter, 1.0f);
  EXPECT_EQ(p.airbrush, 20.0f);
  // Size has four sensors, of which perspective can't be mapped and becomes a warning. The opacity
  // sensor doesn't count, because PressureOpacity is false.
  ASSERT_EQ(p.dynamics.size(), 3u);
  EXPECT_EQ(p.dynamics[0], (Dynamic{Output::Size, Sensor{Sensor::Kind::Pressure}, {{0, 0.1f}, {1, 1}}}));
  // A curve with the single point 0,0 can't define a line, so the straight one replaces it.
  EXPECT_EQ(p.dynamics[1], (Dynamic{Output::Size, Sensor{Sensor::Kind::Speed}, identity_curve}));
  // The fade sensor has no length in the XML and gets 1000.
  EXPECT_EQ(p.dynamics[2], (Dynamic{Output::Size, Sensor::fade(1000), identity_curve}));
  // Called directly, the reader gives its warnings unsorted, so this comparison depends on the
  // order in which it adds them.
  EXPECT_EQ(result.warnings, (std::vector<std::string>{"Krita's colorsmudge engine (imported as a pixel brush)", "spikes",
                                                       "the tip's falloff shape", "the perspective sensor",
                                                       "the multiply blending mode", "texture", "hue dynamics"}));
}

TEST(KritaImport, FallsBackQuietlyOrWithAWarning) {
  const auto plain = imported(krita(R"(<Preset name="   "><param name="CompositeOp">normal</param>
<param name="brush_definition"><![CDATA[<Brush type="kis_png_brush" spacing="x"/>]]></param></Preset>)"));
  // A name of spaces alone counts as no name.
  EXPECT_EQ(plain.presets.at(0).name, "stem");
  // The spacing "x" isn't a number, so the default of 0.1 stands, without a warning of its own.
  EXPECT_EQ(plain.presets.at(0).spacing, 0.1f);
  EXPECT_EQ(plain.presets.at(0).tip, TipShape{});
  EXPECT_EQ(plain.warnings,
            std::vector<std::string>{"the kis png brush tip (it lives in Krita's resources, not the preset); imported round"});
  // The definition may be escaped with entities instead of wrapped in CDATA, and it is read
  // although the Brush element is never closed.
  const auto encoded = imported(krita(
      R"(<Preset><param name="brush_definition">&lt;Brush type="auto_brush"&gt;&lt;MaskGenerator diameter="7" id="default"/&gt;</param></Preset>)"));
  EXPECT_EQ(encoded.presets.at(0).size, 7);
  EXPECT_TRUE(encoded.warnings.empty());
  // Tag names are matched with their case, so a lower-case root is not a preset.
  EXPECT_EQ(krita("<preset/>").error().message(), "not a Krita preset");
}

TEST(BrushFileImport, DispatchesSanitizesAndSortsWarnings) {
  const std::string json = R"([{"name": "a", "count": 0}, {"size": -3}])";
  const auto two = imported(import_brush_file("x/Two.JSON", Bytes(json.begin(), json.end())));
  ASSERT_EQ(two.presets.size(), 2u);
  // Values out of range are pulled back to the nearest allowed one rather than refused: a count of
  // 0 becomes 1, and a size of -3 becomes 0.1.
  EXPECT_EQ(two.presets[0].count, 1);
  EXPECT_EQ(two.presets[1].size, 0.1f);
  const std::string empty = "[]";
  EXPECT_TRUE(imported(import_brush_file("e.json", Bytes(empty.begin(), empty.end()))).presets.empty());
  // One bad element refuses the whole array, including the good preset before it.
  const std::string mixed = R"([{"name": "a"}, 5])";
  EXPECT_EQ(import_brush_file("m.json", Bytes(mixed.begin(), mixed.end())).error().message(),
            // The message of reading the whole text as one preset (in its array form).
            "not a Brelva brush preset: invalid type: map, expected a string at line 1 column 14");
  EXPECT_EQ(import_brush_file("b.json", Bytes{'"', 0xff, '"'}).error().message(), "the preset isn't text");

  const auto twice = imported(import_brush_file(
      "k.kpp", kpp({text_chunk("preset", R"(<Preset><param name="PressureHue">true</param>
<param name="brush_definition"><![CDATA[<Brush type="auto_brush"><MaskGenerator radius="2" spikes="3"/></Brush><Brush type="auto_brush"/>]]></param></Preset>)")})));
  // Sorted here, though the reader adds spikes before hue dynamics, as the fuller preset above
  // shows.
  EXPECT_EQ(twice.warnings, (std::vector<std::string>{"hue dynamics", "spikes"}));
  // Characters that separate paths or drives would change where the file is written, so each
  // becomes a dash.
  EXPECT_EQ(brush_export_file_name("a/b:c\\d"), "a-b-c-d.json");
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  // Binary mode and stream buffer iterators keep each byte, white space included. A file that
  // can't be opened gives an empty vector, which the importer then has to refuse with a message.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every brush the GIMP and Krita data packages install either imports or names why not.
TEST(BrushFileImport, RealBrushFiles) {
  const struct {
    const char* root;
    std::vector<std::string> extensions;
  } sources[] = {{"/usr/share/gimp/2.0/brushes", {".gbr", ".gih", ".vbr"}}, {"/usr/share/krita/paintoppresets", {".kpp"}}};
  int found = 0;
  for (const auto& source : sources) {
    // Either package may be absent, so a lacking directory is passed over and doesn't fail the
    // test.
    if (!std::filesystem::is_directory(source.root)) continue;
    int imported_count = 0, refused = 0, warned = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source.root)) {
      const std::string extension = entry.path().extension().string();
      if (std::ranges::find(source.extensions, extension) == source.extensions.end()) continue;
      ++found;
      const auto result = import_brush_file(entry.path().string(), read_file(entry.path()));
      if (result) {
        ++imported_count;
        EXPECT_EQ(result->presets.size(), 1u) << entry.path();
        // Sanitizing again must change nothing, which shows that the importer returned values
        // already in range.
        EXPECT_EQ(result->presets[0], result->presets[0].sanitize()) << entry.path();
        warned += result->warnings.empty() ? 0 : 1;
      } else {
        // A refusal is allowed, since these files vary with the installed packages; what is
        // required is a message that says why.
        ++refused;
        EXPECT_FALSE(result.error().message().empty()) << entry.path();
        std::cout << entry.path().string() << ": " << result.error().message() << '\n';
      }
    }
    std::cout << source.root << ": " << imported_count << " imported (" << warned << " with warnings), " << refused
              << " refused\n";
    RecordProperty(std::string(source.root), imported_count);
  }
  // Without this, a machine with neither package would report a pass having checked nothing.
  if (found == 0) GTEST_SKIP() << "gimp-data and krita-data are not installed";
}



// A JSON preset whose tip is `images` animated images of side × side pixels,
// with `dynamics` dynamics of `points` curve points and a name of `name` bytes.
std::string bounded_preset(std::size_t images, std::uint32_t side, std::size_t dynamics, std::size_t points,
                           std::size_t name) {
  // One byte a pixel, encoded once and repeated for each image, so a large image count costs just
  // the text.
  const std::string data = kyr_brush::base64_encode(std::vector<std::uint8_t>(std::size_t{side} * side, 200));
  std::string text = fmt::format(R"~({{"name":"{}","tip":{{"Animated":{{"images":[)~", std::string(name, 'n'));
  for (std::size_t i = 0; i < images; ++i)
    text += fmt::format(R"~({}{{"width":{},"height":{},"data":"{}"}})~", i ? "," : "", side, side, data);
  // This piece doesn't go through fmt, so its two braces stand for themselves and close Animated
  // and the tip; in the formatted pieces a doubled brace prints as one.
  text += R"~(],"select":"Random"}},"dynamics":[)~";
  for (std::size_t i = 0; i < dynamics; ++i) {
    text += fmt::format(R"~({}{{"output":"Size","sensor":"Speed","curve":[)~", i ? "," : "");
    for (std::size_t p = 0; p < points; ++p) text += fmt::format("{}[0.5,0.5]", p ? "," : "");
    text += "]}";
  }
  return text + "]}";
}

// A preset may declare no more than a GIMP brush or image pipe holds: each
// count and size past its bound is refused with a message naming it, before
// the preset is built, where 10⁶ images of 1 × 1 once took gigabytes.
TEST(BrushImport, JsonPresetPastEachBoundIsRefused) {
  // Each case is within the bounds checked before its own. Two images of 8192 × 8192 are each
  // allowed, but together hold twice the 67108864 pixels. 200000 images have at least 600000
  // values in their three fields, and the message is about that total instead of the image count.
  const struct {
    std::string text;
    std::string_view message;
  } cases[] = {
      {bounded_preset(4097, 1, 0, 0, 4), "4097 tip images, more than the 4096"},
      {bounded_preset(1, 8193, 0, 0, 4), "a tip width of 8193 pixels, more than the 8192"},
      {bounded_preset(0, 1, 65, 2, 4), "65 dynamics, more than the 64"},
      {bounded_preset(0, 1, 1, 257, 4), "257 curve points, more than the 256"},
      {bounded_preset(0, 1, 0, 0, 1025), "a name of 1025 bytes, more than the 1024"},
      {bounded_preset(2, 8192, 0, 0, 4), "tip images of more than 67108864 pixels together"},
      {bounded_preset(200000, 1, 0, 0, 4), "more than 524288 values"},
  };
  for (const auto& [text, message] : cases) {
    const auto read = import_brush_file("p.json", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_FALSE(read) << message;
    // Looks for the decisive part alone, so the wording around it may change.
    EXPECT_NE(read.error().message().find(message), std::string::npos) << read.error().message();
  }
  // A brush of another kind holds no more: its name is cut to the bound (at a
  // character's start), so that what it exports imports again.
  const std::string long_name = "é" + std::string(1500, 'n');
  const auto gimp = import_brush_file("long.gbr", kyr_brush::testing::gbr(2, 4, 4, 1, long_name));
  ASSERT_TRUE(gimp) << gimp.error().message();
  const std::string& name = gimp->presets.front().name;
  // The letter é takes 2 bytes in UTF-8, so the cut name keeps it and 1022 of the 1500 n's.
  EXPECT_EQ(name, long_name.substr(0, 1024));
  const std::string exported = brush_preset_to_json(gimp->presets.front());
  EXPECT_TRUE(import_brush_file("p.json", std::span(reinterpret_cast<const std::uint8_t*>(exported.data()),
                                                    exported.size())));
  // At each bound the preset is taken.
  for (const std::string& text : {bounded_preset(4096, 1, 0, 0, 4), bounded_preset(0, 1, 64, 256, 1024),
                                  bounded_preset(1, 64, 0, 0, 4)}) {
    // The second preset combines three limits, 64 dynamics of 256 points and a name of 1024 bytes,
    // to show that they can be reached together. It also has no images at all, which is accepted.
    EXPECT_TRUE(import_brush_file("p.json", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }
}

}  // namespace
}  // namespace kyr_brush
