/*
 * Checks how brush presets, their tip images, the brush library and the brush tags are written as
 * notation text and read back. The helpers parse a text and pass the tree to one of two preset
 * readers, then compare the preset and the ReadLosses that the reading filled in. Damage has three
 * outcomes throughout: a field is set aside for its default, a number is clamped into its range,
 * or the whole reading fails. The library and tag tests also go through a KeyValueStore in a
 * temporary folder, where the stored text must outlive a failed or partial load.
 */
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_folder.hpp"

#include "kyr_settings/brushes.hpp"

using namespace kyr_settings;
using kyr_brush::BrushMode;
using kyr_brush::BrushPreset;
using kyr_brush::Sensor;
using kyr_brush::TipImage;
using kyr_brush::TipShape;
using kyr_settings_test::TempFolder;
namespace fs = std::filesystem;

namespace {

// The value() call throws if writing failed, so a preset that cannot be written fails the test
// here instead of giving an empty text to compare.
std::string written(const BrushPreset& preset) {
  NotationWriter writer;
  write_brush_preset(writer, preset);
  return std::move(writer).finish().value();
}

// Reads through the text form, which takes records and bare variant names but no lists or quoted
// variants. A parse error comes back the same way as a reading error, so a case need not say which
// stage refused it.
std::expected<BrushPreset, SettingsError> from_text(std::string_view text, ReadLosses* losses = nullptr) {
  auto tree = parse_notation(text);
  if (!tree) return std::unexpected(tree.error());
  return read_brush_preset_text(*tree, losses);
}

// Reads the same notation through read_brush_preset, which also takes positional lists, fields
// keyed by index and variants given as maps.
std::expected<BrushPreset, SettingsError> from_parsed(std::string_view text, ReadLosses* losses = nullptr) {
  auto tree = parse_notation(text);
  if (!tree) return std::unexpected(tree.error());
  return read_brush_preset(*tree, losses);
}

// The preset reads with `field` alone set aside, for a reason that says `message`.
void expect_set_aside(std::string_view text, std::string_view field, std::string_view message, bool parsed = false) {
  // The ASSERT lines leave this helper and not the calling test, so a loop over a table goes on to
  // its next case after one fails.
  ReadLosses losses;
  const auto preset = parsed ? from_parsed(text, &losses) : from_text(text, &losses);
  ASSERT_TRUE(preset) << text << ": " << preset.error().message();
  // Comparing the whole list, not searching it, proves that no neighbouring field was lost along
  // with this one.
  EXPECT_EQ(losses.fields, std::vector<std::string>{std::string(field)}) << text;
  ASSERT_EQ(losses.reasons.size(), 1u) << text;
  EXPECT_NE(losses.reasons[0].find(message), std::string::npos) << text << ": " << losses.reasons[0];
  EXPECT_TRUE(losses.clamped.empty()) << text;
}

// The preset reads with `field` alone brought into its range: as `in_range` reads.
void expect_clamped(std::string_view text, std::string_view field, std::string_view in_range, bool parsed = false) {
  ReadLosses losses;
  const auto preset = parsed ? from_parsed(text, &losses) : from_text(text, &losses);
  ASSERT_TRUE(preset) << text << ": " << preset.error().message();
  EXPECT_TRUE(losses.fields.empty()) << text;
  EXPECT_EQ(losses.clamped, std::vector<std::string>{std::string(field)}) << text;
  // A second ReadLosses for the reference text proves that it lies in range by itself. Without
  // that check both sides could be clamped to the same value and the comparison would still pass.
  ReadLosses none;
  EXPECT_EQ(*preset, (parsed ? from_parsed(in_range, &none) : from_text(in_range, &none)).value()) << text;
  EXPECT_TRUE(none.empty()) << in_range;
}

// Moves fields off their defaults, so that one dropped in writing or reading shows up as an
// unequal preset. The name holds quotes, a backslash, a tab and characters beyond ASCII to
// exercise the escaping.
BrushPreset rich_preset() {
  BrushPreset preset;
  preset.name = "Ink \"wet\" \\ brush\t✒️";
  // The frames differ in size, so each must carry its own: 2 by 2 takes four coverage bytes and 3
  // by 1 takes three.
  preset.tip = TipShape{TipShape::Animated{{TipImage(2, 2, {0, 128, 255, 64}), TipImage(3, 1, {1, 2, 3})},
                                           kyr_brush::TipSelect::Pressure}};
  preset.size = 12.5f;
  preset.spacing = 0.05f;
  preset.hardness = 0.25f;
  preset.angle = 33.0f;
  preset.roundness = 0.5f;
  preset.opacity = 0.75f;
  preset.flow = 0.1f;
  preset.accumulate = kyr_brush::Accumulate::BuildUp;
  preset.scatter = 2.0f;
  preset.count = 3;
  preset.color = {0.1f, 0.2f, 0.3f};
  preset.mode = BrushMode{BrushMode::ColorMix{0.4f, 0.6f, 0.8f}};
  // One entry has a sensor with data and a curve; the other has a sensor without data and an empty
  // curve, so both written shapes are covered.
  preset.dynamics = {{kyr_brush::Output::Size, Sensor::fade(200.0f), {{0.0f, 0.0f}, {0.5f, 0.9f}, {1.0f, 1.0f}}},
                     {kyr_brush::Output::Strength, Sensor{Sensor::Kind::Random}, {}}};
  preset.airbrush = 30.0f;
  return preset;
}

}  // namespace

TEST(StoredTip, WrittenAsBase64AndReadBack) {
  NotationWriter writer;
  // Base64 turns three bytes into four characters: 0, 128, 255 give AID/ and the lone 64 left over
  // gives QA with two padding signs.
  write_stored_tip(writer, TipImage(2, 2, {0, 128, 255, 64}));
  EXPECT_EQ(std::move(writer).finish().value(), R"~((width:2,height:2,data:"AID/QA=="))~");
  // The second form shows what the reader tolerates: a record name, fields in another order, an
  // unknown field, blanks and a line break inside the base64, and no padding at the end.
  const char* forms[] = {R"~(Image((width:2,height:2,data:"AID/QA==")))~",
                         R"~(Image(StoredTip(data:" AI D/\n QA",height:2,width:2,extra:[1])))~"};
  for (const char* form : forms) {
    auto tip = from_text(std::string("(tip:") + form + ")");
    ASSERT_TRUE(tip) << form << ": " << tip.error().message();
    const auto& image = std::get<TipShape::Image>(tip->tip.kind).image;
    EXPECT_EQ(std::vector<std::uint8_t>(image.pixels().begin(), image.pixels().end()),
              (std::vector<std::uint8_t>{0, 128, 255, 64}));
  }
  // Six bytes fill two groups exactly, AQID and BAUG, so no padding is written.
  NotationWriter six;
  write_stored_tip(six, TipImage(3, 2, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::move(six).finish().value(), R"~((width:3,height:2,data:"AQIDBAUG"))~");
}

TEST(StoredTip, DamagedTips) {
  // The data is decoded before the size is compared: the 9 by 9 case would fail on size too, yet
  // it reports base64, because the underscore is outside the standard alphabet. 65536 by 65536 is
  // 2^32, one more than 32 bits can hold, so the size check must not wrap. Five characters decode
  // to three bytes, which suits 1 by 3 but not 2 by 2, which needs four.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"~((tip:Image((width:2,height:2,data:"AI=D/QA"))))~", "tip data is not base64"},
      {R"~((tip:Image((width:2,height:2,data:"AID-QA=="))))~", "tip data is not base64"},
      {R"~((tip:Image((width:9,height:9,data:"AI_/QA=="))))~", "tip data is not base64"},
      {R"~((tip:Image((width:0,height:5,data:""))))~", "tip size doesn't match its data"},
      {R"~((tip:Image((width:65536,height:65536,data:""))))~", "tip size doesn't match its data"},
      {R"~((tip:Image((width:1,height:3,data:"AQIDB"))))~", ""},  // five characters: three bytes, reads
      {R"~((tip:Image((width:2,height:2,data:"AQIDB"))))~", "tip size doesn't match its data"},
      {R"~((tip:Image((width:2,data:"AID/QA=="))))~", "missing field `height`"},
      {R"~((tip:Image((width:2,width:2,height:2,data:""))))~", "duplicate field `width`"},
      {R"~((tip:Image((width:-2,height:2,data:""))))~", "Expected u32"},
      {R"~((tip:Image((width:2.0,height:2,data:""))))~", "Expected u32"},
      {R"~((tip:Image((width:4294967296,height:2,data:""))))~", "Expected u32"},
      {R"~((tip:Oval))~", "unknown variant `Oval`"},
      {R"~((tip:Image))~", "needs its data"},
      {R"~((tip:Round((width:1))))~", "takes no data"},
      {R"~((tip:Animated(images:[])))~", "missing field `select`"},
  };
  // A damaged tip costs the tip only: the preset keeps its round default.
  for (const auto& [text, message] : cases) {
    // An empty message marks a text that must read; searching for it in a reason would match
    // anything.
    if (message.empty()) {
      const auto preset = from_text(text);
      EXPECT_TRUE(preset) << text << ": " << preset.error().message();
      continue;
    }
    expect_set_aside(text, "tip", message);
    // This second reading passes no ReadLosses, which shows that a damaged tip falls back to round
    // even when nobody collects the losses.
    EXPECT_TRUE(from_text(text)->tip.is_round()) << text;
  }
}

TEST(StoredPreset, RoundTripsFieldForField) {
  for (const BrushPreset& preset : {kyr_brush::brush_preset_named_brush(), kyr_brush::round_sweep_preset(),
                                    kyr_brush::smudge_soft_preset(), rich_preset()}) {
    const std::string text = written(preset);
    // The text stays on a single line, whatever the preset holds.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(from_text(text).value(), preset) << text;
    EXPECT_EQ(from_parsed(text).value(), preset) << text;  // the brush slots read the same text
  }
  BrushPreset empty_animation;
  // An animated tip without images keeps its kind and its selection instead of falling back to a
  // round tip.
  empty_animation.tip = TipShape{TipShape::Animated{{}, kyr_brush::TipSelect::Random}};
  EXPECT_NE(written(empty_animation).find("tip:Animated(images:[],select:Random)"), std::string::npos);
  EXPECT_EQ(from_text(written(empty_animation)).value(), empty_animation);
}

TEST(StoredPreset, WrittenForm) {
  // Pins the exact text, since stored settings depend on it: the order of the fields, whole floats
  // with a trailing .0, 0.1f in its short form and not as its nearest double, and an absent
  // airbrush as None. The order also fixes the indexes that ParsedValueForms uses.
  EXPECT_EQ(written(kyr_brush::brush_preset_named_brush()),
            "(name:\"Brush\",tip:Round,size:10.0,spacing:0.1,continuous:false,hardness:1.0,angle:0.0,"
            "roundness:1.0,opacity:1.0,flow:1.0,accumulate:Wash,scatter:0.0,count:1,"
            "color:(hue:0.0,saturation:0.0,value:0.0),mode:Paint,dynamics:[],airbrush:None)");
  const std::string rich = written(rich_preset());
  EXPECT_NE(rich.find("mode:ColorMix(wetness:0.4,charge:0.6,smear:0.8)"), std::string::npos);
  EXPECT_NE(rich.find("dynamics:[(output:Size,sensor:Fade(length:200.0),curve:[(0.0,0.0),(0.5,0.9),(1.0,1.0)]),"
                      "(output:Strength,sensor:Random,curve:[])]"),
            std::string::npos);
  EXPECT_NE(rich.find("airbrush:Some(30.0)"), std::string::npos);
}

TEST(StoredPreset, MissingAndUnknownFields) {
  // An empty record reads as the built-in brush, so that preset is also the source of the defaults
  // for missing fields.
  EXPECT_EQ(from_text("()").value(), kyr_brush::brush_preset_named_brush());
  // The unknown field holds nested lists and maps, which must be skipped whole for the fields
  // after it to read. The integers 1 and 0 are taken where floats are stored.
  auto named = from_text(R"~(BrushPreset(name:"Mine",extra:(a:[1,{2:3}]),color:(),mode:Smudge(length:1,rate:0)))~");
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(named->name, "Mine");
  EXPECT_EQ(named->color, kyr_brush::ColorJitter{});
  EXPECT_EQ(named->mode, (BrushMode{BrushMode::Smudge{1.0f, 0.0f}}));
  EXPECT_FALSE(named->airbrush);
  auto dynamic = from_text("(dynamics:[(output:Size,sensor:Pressure,curve:[])])");
  ASSERT_TRUE(dynamic);
  EXPECT_TRUE(dynamic->dynamics.at(0).curve.empty());
  // Curve points are kept exactly as stored.
  auto unsorted = from_text("(dynamics:[(output:Size,sensor:Pressure,curve:[(2,-1),(0.5,0.5),(0.5,0.5)])])");
  ASSERT_TRUE(unsorted);
  // The points are out of order, one repeats and one lies outside 0 to 1: reading neither sorts,
  // merges nor clamps them.
  EXPECT_EQ(unsorted->dynamics.at(0).curve, (std::vector<kyr_core::PointF>{{2.0f, -1.0f}, {0.5f, 0.5f}, {0.5f, 0.5f}}));
}

TEST(StoredPreset, DamagedPresets) {
  // The name reported tells how much is lost. A NaN rate costs just mode.rate, while a missing
  // rate costs the whole mode, and a fault anywhere inside dynamics costs the full list. A count
  // of 2.5 is set aside and not rounded, unlike the whole numbers in the next table, which are
  // clamped.
  const std::tuple<std::string_view, std::string_view, std::string_view> set_aside[] = {
      {"(count:2.5)", "count", "Expected a whole number"},
      {"(size:\"big\")", "size", "Expected f32"},
      {"(size:NaN)", "size", "Expected a finite number"},
      {"(size:-inf)", "size", "Expected a finite number"},
      {"(hardness:1e400)", "hardness", "Expected a finite number"},  // beyond a double: infinite
      {"(accumulate:Soak)", "accumulate", "unknown variant `Soak`"},
      {"(accumulate:\"Wash\")", "accumulate", "Expected enum Accumulate"},  // the text form takes names only
      {"(continuous:1)", "continuous", "Expected a boolean"},
      {"(airbrush:5.0)", "airbrush", "Expected option"},
      {"(mode:Smudge(length:1))", "mode", "missing field `rate`"},
      {"(mode:Smudge(length:1,rate:NaN))", "mode.rate", "Expected a finite number"},
      {"(airbrush:Some(-3))", "airbrush", "Expected a rate above 0"},  // no airbrush, as sanitize has it
      {"(dynamics:[(output:Size,sensor:Pressure)])", "dynamics", "missing field `curve`"},
      {"(dynamics:[(output:Size,sensor:Fade,curve:[])])", "dynamics", "needs its data"},
      {"(dynamics:[(output:Size,sensor:Fade(length:inf),curve:[])])", "dynamics", "Expected a finite number"},
      {"(dynamics:[(output:Size,sensor:Pressure,curve:[(1,2,3)])])", "dynamics", "an array of length 2"},
      {"(dynamics:[(output:Size,sensor:Pressure,curve:[[1,2]])])", "dynamics", "Expected a tuple of size 2"},
      {"(dynamics:[(output:Size,sensor:Pressure,curve:[(0.5,NaN)])])", "dynamics", "Expected a finite number"},
  };
  for (const auto& [text, field, message] : set_aside) expect_set_aside(text, field, message);

  // A finite number outside what `sanitize` keeps, however large, takes the nearer end.
  const std::tuple<std::string_view, std::string_view, std::string_view> clamped[] = {
      {"(count:256)", "count", "(count:16)"},
      {"(count:-1)", "count", "(count:1)"},
      {"(count:18446744073709551615)", "count", "(count:16)"},
      {"(count:18446744073709551616)", "count", "(count:16)"},  // beyond 64 bits: a whole float
      {"(count:1e30)", "count", "(count:16)"},
      {"(size:1e30)", "size", "(size:5000)"},
      {"(size:1e40)", "size", "(size:5000)"},  // beyond a 32-bit float, still finite
      {"(size:0)", "size", "(size:0.1)"},
      {"(spacing:-18446744073709551616)", "spacing", "(spacing:0.01)"},
      {"(roundness:0)", "roundness", "(roundness:0.01)"},
      {"(scatter:11)", "scatter", "(scatter:10)"},
      {"(airbrush:Some(1e9))", "airbrush", "(airbrush:Some(200))"},
      {"(mode:Smudge(length:1,rate:7))", "mode.rate", "(mode:Smudge(length:1,rate:1))"},
      {"(color:(hue:2))", "color.hue", "(color:(hue:1))"},
  };
  // Each pair gives the stored text and the in-range text it must equal. Both ends are covered:
  // count -1 rises to 1 and 256 falls to 16, so the sign has to be looked at before the magnitude
  // is cut.
  for (const auto& [text, field, in_range] : clamped) expect_clamped(text, field, in_range);

  // Here the fault lies in the record itself, not in one field's value, so nothing can be set
  // aside and the whole preset is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"~((name:"a",name:"a"))~", "duplicate field `name`"},
      {"Brush(name:\"a\")", "Expected struct BrushPreset"},
      {"[\"a\"]", "Expected struct BrushPreset"},
  };
  for (const auto& [text, message] : cases) {
    const auto preset = from_text(text);
    ASSERT_FALSE(preset) << text;
    EXPECT_NE(preset.error().message().find(message), std::string::npos) << text << ": " << preset.error().message();
  }
}

// The brush slots arrive as a parsed value and take more shapes.
TEST(StoredPreset, ParsedValueForms) {
  // Elements fill the fields in written order, so these three are name, tip and size; the fields
  // after the end of the list keep their defaults, as spacing shows.
  auto positional = from_parsed(R"~(("Three", Square, 7))~");
  ASSERT_TRUE(positional) << positional.error().message();
  EXPECT_EQ(positional->name, "Three");
  EXPECT_TRUE(std::holds_alternative<TipShape::Square>(positional->tip.kind));
  EXPECT_EQ(positional->size, 7.0f);
  EXPECT_EQ(positional->spacing, 0.1f);

  // Integer keys count fields from 0 in written order: 0 is name, 14 is mode and 16 is airbrush,
  // while 40 is past the last and ignored. Within mode, 1 picks the second variant, Smudge. A bare
  // 12 serves as a present airbrush here, though the text form demands Some.
  auto keyed = from_parsed(R"~({0: "Keyed", "tip": {"Image": [2, 2, "AID/QA=="]}, 14: {1: {"length": 1, "rate": 0.5}},
                              "accumulate": {"BuildUp": ()}, 16: 12, 40: "ignored", "color": [0.5]})~");
  ASSERT_TRUE(keyed) << keyed.error().message();
  EXPECT_EQ(keyed->name, "Keyed");
  EXPECT_EQ(std::get<TipShape::Image>(keyed->tip.kind).image.width(), 2u);
  EXPECT_EQ(keyed->mode, (BrushMode{BrushMode::Smudge{1.0f, 0.5f}}));
  EXPECT_EQ(keyed->accumulate, kyr_brush::Accumulate::BuildUp);
  EXPECT_EQ(keyed->airbrush, 12.0f);
  // A short list is enough for color, whose missing parts become 0; the next table shows that a
  // tip or a Smudge with too few elements is set aside instead.
  EXPECT_EQ(keyed->color, (kyr_brush::ColorJitter{0.5f, 0.0f, 0.0f}));

  const std::tuple<std::string_view, std::string_view, std::string_view> set_aside[] = {
      {R"~({"tip": {"Image": [2, 2]}})~", "tip", "struct StoredTip with 3 elements"},
      {R"~({"mode": {"Smudge": [1]}})~", "mode", "struct variant BrushMode::Smudge with 2 elements"},
      {R"~({"mode": {"Paint": (), "Smudge": ()}})~", "mode", "map with a single key"},
      {R"~({"mode": {5: ()}})~", "mode", "variant index 0 <= i < 3"},
      {R"~({"mode": 1})~", "mode", "string or map"},
      {R"~({"mode": {"Paint": 1}})~", "mode", "takes no data"},
      {R"~({"airbrush": "fast"})~", "airbrush", "Expected option"},
      {R"~({"airbrush": 0})~", "airbrush", "Expected a rate above 0"},
      {R"~({12: 0.5})~", "count", "Expected a whole number"},
  };
  for (const auto& [text, field, message] : set_aside) expect_set_aside(text, field, message, true);
  expect_clamped(R"~({12: 300})~", "count", R"~({12: 16})~", true);
  // The value 1e20 is past 64 bits and so arrives as a float, but it is whole and still clamps.
  // The size beside it must come through unchanged.
  expect_clamped(R"~({12: 1e20, "size": 2})~", "count", R"~({12: 16, "size": 2})~", true);

  // A preset has 17 fields, so a list of 18 is refused outright and its extra element is not
  // dropped.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {"(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18)", "17 elements in sequence"},
      {"7", "Expected struct BrushPreset"},
  };
  for (const auto& [text, message] : failures) {
    const auto preset = from_parsed(text);
    ASSERT_FALSE(preset) << text;
    EXPECT_NE(preset.error().message().find(message), std::string::npos) << text << ": " << preset.error().message();
  }
}

TEST(BrushLibrary, ReadWriteAndMigrate) {
  EXPECT_TRUE(read_brush_library("[]").value().empty());
  // The built-in brush is there twice: equal presets are kept apart and in order, not merged.
  std::vector<BrushPreset> library = {rich_preset(), kyr_brush::brush_preset_named_brush(),
                                      kyr_brush::brush_preset_named_brush()};
  const std::string text = write_brush_library(library).value();
  EXPECT_EQ(read_brush_library(text).value(), library);
  // A record name other than BrushPreset anywhere fails the whole list.
  EXPECT_FALSE(read_brush_library(R"~([(name:"a"),Preset(name:"b")])~"));

  // The old name is replaced as a plain prefix, without regard to where a word ends: Classic
  // Roundness 2 keeps its tail ness 2 behind the new name. In the middle of a name it is left
  // alone.
  EXPECT_EQ(migrate_brush_name("Classic Round"), "Round Sweep");
  EXPECT_EQ(migrate_brush_name("Classic Roundness 2"), "Round Sweepness 2");
  EXPECT_EQ(migrate_brush_name("My Classic Round"), "My Classic Round");
  EXPECT_EQ(migrate_brush_name(""), "");
}

TEST(BrushLibrary, LoadMigratesClampsAndSetsAsideWhatItCannotUse) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  Notices notices;
  // A store without the entry gives an empty library and no notice; the check for empty notices
  // further down covers this load as well.
  EXPECT_TRUE(load_brush_library(store, notices).empty());
  ASSERT_TRUE(store.set(kBrushesKey, R"~([(name:"Classic Round",angle:370.0,size:80.0),(name:"b",spacing:0.5)])~"));
  auto library = load_brush_library(store, notices);
  ASSERT_EQ(library.size(), 2u);
  EXPECT_EQ(library[0].name, "Round Sweep");
  // The angle wraps where other fields clamp: 370 - 360 = 10. That counts as no loss, so no notice
  // is given and the entry stays in the store.
  EXPECT_EQ(library[0].angle, 10.0f);  // any angle names a direction
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(store.get(kBrushesKey).value());

  // Mixes both kinds of loss over two presets. In the first, count 0 is clamped to 1 while size
  // NaN and airbrush 0 are set aside, giving 10 and no airbrush; in the second, count 200 is
  // clamped to 16. Spacing and flow are valid and must survive.
  const std::string hostile =
      R"~([(name:"Classic Round",count:0,size:NaN,airbrush:Some(0.0),spacing:0.5),(name:"b",count:200,flow:0.5)])~";
  ASSERT_TRUE(store.set(kBrushesKey, hostile));
  library = load_brush_library(store, notices);
  ASSERT_EQ(library.size(), 2u);
  EXPECT_EQ(library[0].name, "Round Sweep");
  EXPECT_EQ(library[0].count, 1);
  EXPECT_EQ(library[0].size, 10.0f);
  EXPECT_FALSE(library[0].airbrush);
  EXPECT_EQ(library[0].spacing, 0.5f);
  EXPECT_EQ(library[1].count, 16);
  EXPECT_EQ(library[1].flow, 0.5f);
  // All the losses of one load share one notice, with the defaults listed before the clamped
  // fields. Presets are numbered from 1 there, so preset 1 is library[0].
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("Brelva could not use all of its stored brush library as written: it took the "
                                     "defaults for preset 1 › size, preset 1 › airbrush; it brought preset 1 › count, "
                                     "preset 2 › count into their ranges; the old text was kept as "))
      << notices[0];
  // The kept copy is the original text, character for character, not a rewritten form of it.
  EXPECT_EQ(folder.set_aside(kBrushesKey), std::vector<std::string>{hostile});
}

// Starting with a damaged library and saving must not destroy the stored text.
TEST(BrushLibrary, DamagedLibraryIsSetAsideBeforeTheNextSave) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  // The second record has the wrong name, which fails the list as a whole, so even the valid first
  // preset is missing from the loaded library. The save then overwrites the entry with an empty
  // list, and the copy set aside is what still holds the user's brushes.
  const std::string damaged = R"~([(name:"Mine",size:30),Preset(name:"Other")])~";
  ASSERT_TRUE(store.set(kBrushesKey, damaged));
  Notices notices;
  const auto library = load_brush_library(store, notices);
  EXPECT_TRUE(library.empty());
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_TRUE(save_brush_library(store, library));
  EXPECT_EQ(store.get(kBrushesKey).value(), "[]");
  EXPECT_EQ(folder.set_aside(kBrushesKey), std::vector<std::string>{damaged});
}

TEST(BrushTags, DefaultsReadWriteAndMigrate) {
  // Ten presets with distinct names go in and eight come out as favorites, so the default tag does
  // not simply take them all.
  std::vector<BrushPreset> builtins(10, kyr_brush::brush_preset_named_brush());
  for (std::size_t i = 0; i < builtins.size(); ++i) builtins[i].name = "B" + std::to_string(i);
  const BrushTags defaults = default_brush_tags(builtins);
  EXPECT_EQ(defaults.tags.at("Favorites").size(), 8u);
  EXPECT_EQ(defaults.popup_tag, "Favorites");

  // Tags are written in byte order, capitals first: A, Favorites, b. An empty tag and a brush
  // listed twice are both kept as they are.
  BrushTags tags;
  tags.tags["b"] = {"x"};
  tags.tags["Favorites"] = {};
  tags.tags["A"] = {"y", "y"};
  tags.popup_tag = "b";
  const std::string text = write_brush_tags(tags).value();
  EXPECT_EQ(text, R"~((tags:{"A":["y","y"],"Favorites":[],"b":["x"]},popup_tag:"b"))~");
  EXPECT_EQ(read_brush_tags(text, defaults).value(), tags);

  // A missing tags field takes the defaults passed in, while popup_tag comes from the text; the
  // unknown field is ignored.
  auto partial = read_brush_tags(R"~(BrushTags(popup_tag:"z",other:1))~", defaults);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->tags, defaults.tags);
  EXPECT_EQ(partial->popup_tag, "z");
  EXPECT_FALSE(read_brush_tags(R"~((popup_tag:"z",popup_tag:"z"))~", defaults));
  // A field that cannot be used keeps its default and is named.
  ReadLosses losses;
  EXPECT_EQ(read_brush_tags(R"~((tags:[],popup_tag:7))~", defaults, &losses).value(), defaults);
  EXPECT_EQ(losses.fields, (std::vector<std::string>{"tags", "popup_tag"}));

  TempFolder folder;
  KeyValueStore store(folder.path());
  // Old brush names are renamed inside the tags' lists. The popup_tag keeps the same words, since
  // it names a tag and not a brush.
  ASSERT_TRUE(
      store.set(kBrushTagsKey, R"~((tags:{"t":["Classic Round","Classic Round 2","x"]},popup_tag:"Classic Round"))~"));
  Notices notices;
  const BrushTags loaded = load_brush_tags(store, builtins, notices);
  EXPECT_EQ(loaded.tags.at("t"), (std::vector<std::string>{"Round Sweep", "Round Sweep 2", "x"}));
  EXPECT_EQ(loaded.popup_tag, "Classic Round");
}

TEST(BrushTags, NamesAndToggle) {
  BrushTags tags;
  // Favorites is listed even when no such tag exists, and it comes first; the others follow in
  // sorted order.
  EXPECT_EQ(brush_tag_names(tags), std::vector<std::string>{"Favorites"});
  // Indexing the map is enough to create an empty tag.
  tags.tags["b"];
  tags.tags["a"];
  tags.tags["Favorites"];
  tags.tags["A"];
  EXPECT_EQ(brush_tag_names(tags), (std::vector<std::string>{"Favorites", "A", "a", "b"}));

  BrushTags toggled;
  // A first toggle adds the brush, creating the tag if needed, and a second takes it out. A tag
  // emptied this way stays in the map.
  toggle_brush_tag(toggled, "Ink", "Favorites");
  toggle_brush_tag(toggled, "Pen", "Favorites");
  toggle_brush_tag(toggled, "Ink", "Favorites");
  EXPECT_EQ(toggled.tags.at("Favorites"), std::vector<std::string>{"Pen"});
  toggle_brush_tag(toggled, "Pen", "Favorites");
  EXPECT_TRUE(toggled.tags.at("Favorites").empty());
}

// The bounds the tags are read back with hold where tags are made, so that
// no tag or brush the user made is left out at the next start.
TEST(BrushTags, ToggleRefusesWhatCouldNotBeReadBack) {
  // Exactly at the bound: A0000 to A1023 make 1024 tags, so one more name is refused while adding
  // to A0007 still works.
  BrushTags full;
  for (int i = 0; i < 1024; ++i) full.tags[fmt::format("A{:04}", i)];
  BrushTags crowded;
  for (int i = 0; i < 4096; ++i) crowded.tags["Favorites"].push_back(fmt::format("Brush {}", i));
  // Each bound is tried on both sides: a new tag against an existing one, a name of 1025 bytes
  // against 1024, and a brush added to a full tag against one removed from it. Removal must work
  // at the bound, or a full tag could not be thinned out.
  const struct {
    BrushTags tags;
    std::string brush;
    std::string tag;
    std::optional<std::string> refusal;
  } cases[] = {
      {full, "Ink", "Favorites", "Brelva keeps at most 1024 tags."},
      {full, "Ink", "A0007", std::nullopt},
      {BrushTags{}, "Ink", std::string(1025, 't'), "A tag\u2019s name may take at most 1 KiB."},
      {BrushTags{}, "Ink", std::string(1024, 't'), std::nullopt},
      {crowded, "Ink", "Favorites", "A tag holds at most 4096 brushes."},
      {crowded, "Brush 7", "Favorites", std::nullopt},  // taken out
  };
  // Each case is copied, because the toggle changes its tags.
  for (auto c : cases) {
    const BrushTags before = c.tags;
    EXPECT_EQ(toggle_brush_tag(c.tags, c.brush, c.tag), c.refusal) << c.tag.substr(0, 12);
    // Ties the two results together: the tags stay equal exactly when a refusal is returned, so a
    // refused toggle leaves no half-made tag and an accepted one does change something.
    EXPECT_EQ(c.tags == before, c.refusal.has_value()) << c.tag.substr(0, 12);
  }
}

// Past the bound of tags, the last by name are left out, never the ones the
// popup names, and the notice says the tags were cut.
TEST(BrushTags, PastTheBoundThePopupsTagsStay) {
  // A0000 to A1024 and Favorites make 1026 tags, two over the bound. Favorites and A1024, the
  // popup's tag, are held first, which leaves 1022 places for A0000 to A1021; A1022 and A1023 drop
  // out, though A1024 sorts after them.
  BrushTags stored;
  for (int i = 0; i < 1025; ++i) stored.tags[fmt::format("A{:04}", i)] = {"Ink"};
  stored.tags["Favorites"] = {"Pen"};
  stored.popup_tag = "A1024";
  ReadLosses losses;
  // Writing does not apply the bound, so the text carries all 1026 tags and the cut happens on
  // reading.
  const BrushTags read = read_brush_tags(write_brush_tags(stored).value(), BrushTags{}, &losses).value();
  EXPECT_EQ(read.tags.size(), 1024u);
  EXPECT_EQ(read.tags.at("Favorites"), std::vector<std::string>{"Pen"});
  EXPECT_TRUE(read.tags.contains("A1024"));
  EXPECT_TRUE(read.tags.contains("A1021"));
  EXPECT_FALSE(read.tags.contains("A1022"));
  EXPECT_FALSE(read.tags.contains("A1023"));
  EXPECT_EQ(read.popup_tag, "A1024");
  // Leaving tags out is reported as clamped and not as a field set aside, since the rest of the
  // tags are still used.
  EXPECT_EQ(losses.clamped, std::vector<std::string>{"tags"});
  EXPECT_TRUE(losses.fields.empty());
}
