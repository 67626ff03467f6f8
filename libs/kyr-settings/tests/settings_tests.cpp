#include <unistd.h>
#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_folder.hpp"

#include "kyr_core/regular_file.hpp"
#include "kyr_settings/brushes.hpp"
#include "kyr_settings/path_text.hpp"
#include "kyr_settings/settings.hpp"

using namespace kyr_settings;
using kyr_settings_test::TempFolder;
using kyr_tools::ToolKind;
namespace fs = std::filesystem;

namespace {

Settings read_ok(std::string_view text, ReadLosses* losses = nullptr) {
  auto settings = read_settings(text, losses);
  EXPECT_TRUE(settings) << text << ": " << (settings ? "" : settings.error().message());
  return settings ? *settings : Settings{};
}

ToolOptions options_of(std::string_view options_text) {
  return read_ok("(options:" + std::string(options_text) + ")").options;
}

PopupSettings popup_of(std::string_view text) { return read_ok("(popup:" + std::string(text) + ")").popup; }
TabletSettings tablet_of(std::string_view text) { return read_ok("(tablet:" + std::string(text) + ")").tablet; }

Settings rich_settings() {
  Settings s = default_settings();
  s.primary = 0xFF112233u;
  s.secondary = 0x80FFFFFFu;
  s.pen_width = 17.25f;
  s.antialiasing = false;
  s.tolerance = 0.3f;
  s.font_family = "Georgia's \"Serif\"";
  s.font_size = 31.5f;
  s.tool = ToolKind::LineCurve;
  s.show_grid = true;
  s.units = LengthUnit::Centimeters;
  s.recent = {"/home/me/a b.png", "/tmp/ünïcode.brv"};
  s.new_width = 1920;
  s.new_height = 1080;
  s.options.dash = kyr_tools::DashStyle::DashDotDot;
  s.options.gradient = kyr_tools::GradientType::Conical;
  s.options.text_outline_color = {1, 2, 3, 4};
  s.options.text_outline_join = kyr_core::LineJoin::Bevel;
  s.options.stroke_smoothing = 55;
  s.options.brushes.erase.name = "Custom eraser";
  s.options.brushes.erase.tip = kyr_brush::TipShape{kyr_brush::TipShape::Image{kyr_brush::TipImage(2, 1, {9, 250})}};
  s.tablet.pressure_curve = {{0.0f, 0.1f}, {0.7f, 0.2f}, {1.0f, 1.0f}};
  s.tablet.mouse_pressure = 0.25f;
  s.popup.max_presets = 12;
  s.popup.recent_sort = RecentSort::LastUsed;
  s.recent_colors = {0xFF0000FFu, 0xFF00FF00u};
  s.shortcuts = {{"View(ZoomIn)", "Cmd+Shift+Z"}, {"File(New)", std::nullopt}};
  s.grid_color = {10, 20, 30, 40};
  return s;
}

}  // namespace

TEST(SettingsRecord, DefaultsWrittenAsOneLine) {
  const std::string text = write_settings(default_settings()).value();
  EXPECT_TRUE(text.starts_with(
      "(primary:4278190080,secondary:4294967295,pen_width:2.0,antialiasing:true,alpha_blending:true,tolerance:0.5,"
      "font_family:\"Noto Sans\",font_size:12.0,tool:\"Paintbrush\",tools_visible:true,inspector_visible:true,"
      "show_grid:false,show_rulers:false,units:\"Pixels\",recent:[],new_size:(800,600),options:(shape_draw_type:"
      "Outline,dash:Solid,start_cap:Flat,vector_shapes:false,installed_fonts:false,end_cap:Flat,gradient:Linear,"
      "gradient_alpha_only:false,bold:false,italic:false,underline:false,text_outline:false,text_outline_width:1.0,"
      "text_outline_color:(255,255,255,255),text_outline_join:Round,alignment:Left,picker_behavior:NoToolSwitch,"
      "resampling:Bilinear,stroke_smoothing:0,brushes:(paint:(name:\"Round Sweep\","))
      << text;
  EXPECT_TRUE(text.ends_with(
      "tablet:(pressure_curve:[(0.0,0.0),(1.0,1.0)],eraser_switches_tool:true,mouse_pressure:1.0),"
      "popup:(on_right_click:true,max_presets:10,size:385.0,selector_size:140.0,show_recent:true,show_rotation:true,"
      "recent_sort:Hue),recent_colors:[],shortcuts:{},grid_color:(0,0,0,70))"))
      << text;
  // No space and no line break outside a quoted text.
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      EXPECT_NE(text[i], ' ') << i;
    }
  }
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(SettingsRecord, RoundTripsFieldForField) {
  for (const Settings& settings : {default_settings(), rich_settings()}) {
    const std::string text = write_settings(settings).value();
    ReadLosses losses;
    EXPECT_EQ(read_ok(text, &losses), settings) << text;
    EXPECT_TRUE(losses.fields.empty());
  }
}

TEST(SettingsRecord, ShortcutsWrittenInKeyOrder) {
  Settings s = default_settings();
  s.shortcuts["b"] = "Cmd+B";
  s.shortcuts["B"] = std::nullopt;
  s.shortcuts["a"] = "Ctrl+A";
  EXPECT_NE(write_settings(s).value().find(R"~(shortcuts:{"B":None,"a":Some("Ctrl+A"),"b":Some("Cmd+B")})~"),
            std::string::npos);
}

TEST(SettingsRecord, TolerantReading) {
  EXPECT_EQ(read_ok("()"), default_settings());
  EXPECT_EQ(read_ok("Settings()"), default_settings());
  EXPECT_EQ(read_ok(" // hand-edited\n Settings ( /* all defaults */ ) \n"), default_settings());

  Settings pen = default_settings();
  pen.pen_width = 7.5f;
  EXPECT_EQ(read_ok("(pen_width:7.5)"), pen);
  EXPECT_EQ(read_ok("(unknown:(a:[1,2,{\"x\":None}]),pen_width:7.5,)"), pen);
  EXPECT_EQ(read_ok("(pen_width:15_e-1)").pen_width, 1.5f);

  const std::pair<std::string_view, ToolKind> tools[] = {{R"~((tool:"Brush"))~", ToolKind::Paintbrush},
                                                         {R"~((tool:"paintbrush"))~", ToolKind::Paintbrush},
                                                         {R"~((tool:"Line / Curve"))~", ToolKind::LineCurve},
                                                         {R"~((tool:"Edit Path"))~", ToolKind::EditPath}};
  for (const auto& [text, kind] : tools) EXPECT_EQ(read_ok(text).tool, kind) << text;
  EXPECT_EQ(read_ok(R"~((units:"Inches"))~").units, LengthUnit::Inches);
}

// Texts whose shape makes the whole entry unreadable.
TEST(SettingsRecord, DamagedEntries) {
  const std::string_view cases[] = {
      "",                               // empty text
      "Settings(",                      // truncated
      "(pen_width:2.0",                 // truncated inside
      "Preferences()",                  // another record name
      "Settings",                       // a name without the record
      "(pen_width:2.0,pen_width:2.0)",  // a field twice, even with equal values
      "(unknown:[1,)",                  // an unknown field with a malformed value
      "(options:(dash:Dot)",            // a syntax error inside options
      "(shortcuts:{\"a\":Some(\"b\")",  // and inside shortcuts
      "(pen_width:2.0) trailing",       // text after the record
      "[]",                             // a list
  };
  for (const std::string_view text : cases) EXPECT_FALSE(read_settings(text)) << text;
}

// A value that cannot be used costs its own field only: the field reads as
// if it were absent, and is named.
TEST(SettingsRecord, UnusableValuesAreSetAsideAlone) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"~((tool:Paintbrush))~", "tool"},  // a bare identifier where a string belongs
      {R"~((tool:"Airbrush"))~", "tool"},
      {R"~((units:Inches))~", "units"},
      {R"~((units:"inches"))~", "units"},
      {R"~((antialiasing:1))~", "antialiasing"},
      {R"~((font_family:7))~", "font_family"},
      {R"~((new_size:(800,600,1)))~", "new_size"},  // three elements
      {R"~((new_size:[800,600]))~", "new_size"},    // brackets
      {R"~((grid_color:[0,0,0,70]))~", "grid_color"},
      {R"~((grid_color:(0,0,70)))~", "grid_color"},
      {R"~((recent:["a",1]))~", "recent"},  // a recent entry that is not a string
      {R"~((recent:"a"))~", "recent"},
      {R"~((options:7))~", "options"},
      {R"~((tablet:[1,2,3,4]))~", "tablet"},
      {R"~((popup:"x"))~", "popup"},
      {R"~((shortcuts:[1]))~", "shortcuts"},
  };
  for (const auto& [text, field] : cases) {
    ReadLosses losses;
    const std::string with_siblings = fmt::format("(pen_width:3.0,{},show_grid:true)", text.substr(1, text.size() - 2));
    EXPECT_EQ(read_ok(with_siblings, &losses), read_ok("(pen_width:3.0,show_grid:true)")) << text;
    EXPECT_EQ(losses.fields, std::vector<std::string>{std::string(field)}) << text;
  }

  const Settings shortcuts = read_ok(R"~((shortcuts:{"No(Such)":Some("Cmd+K"),"File(New)":None}))~");
  EXPECT_EQ(shortcuts.shortcuts.size(), 2u);
  EXPECT_EQ(shortcuts.shortcuts.at("File(New)"), std::nullopt);
}

TEST(ToolOptionsRecord, DefaultsWithAndWithoutTheField) {
  const ToolOptions absent = read_ok("()").options;
  EXPECT_EQ(absent.text_outline_width, 1.0f);
  EXPECT_EQ(absent.text_outline_color, (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(absent.text_outline_join, kyr_core::LineJoin::Round);
  const ToolOptions empty = options_of("()");
  EXPECT_EQ(empty, ToolOptions{});
  EXPECT_EQ(empty.text_outline_width, 0.0f);
  EXPECT_EQ(empty.text_outline_color, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(empty.text_outline_join, kyr_core::LineJoin::Miter);
  EXPECT_EQ(absent.brushes, empty.brushes);
}

TEST(ToolOptionsRecord, FieldRules) {
  EXPECT_EQ(options_of("(dash:Dot)").dash, kyr_tools::DashStyle::Dot);
  EXPECT_EQ(options_of("(alignment:\"Center\")").alignment, kyr_tools::TextAlignment::Center);
  EXPECT_EQ(options_of("(gradient:{\"Radial\":()})").gradient, kyr_tools::GradientType::Radial);
  EXPECT_EQ(options_of("(gradient:{3:()})").gradient, kyr_tools::GradientType::Radial);
  EXPECT_EQ(options_of("(text_outline_width:3)").text_outline_width, 3.0f);
  EXPECT_EQ(options_of("(stroke_smoothing:100)").stroke_smoothing, 100);
  EXPECT_EQ(options_of("(smoothing:5,dash:Dash)").dash, kyr_tools::DashStyle::Dash);
  EXPECT_EQ(options_of("{20:1,255:\"x\",1:Dash}").dash, kyr_tools::DashStyle::Dash);
  EXPECT_EQ(options_of("(text_outline_color:(1,2,3,4))").text_outline_color, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));

  const ToolOptions positional = options_of("(Both,Dot,Arrow)");
  EXPECT_EQ(positional.shape_draw_type, kyr_tools::ShapeDrawType::Both);
  EXPECT_EQ(positional.dash, kyr_tools::DashStyle::Dot);
  EXPECT_EQ(positional.start_cap, kyr_tools::LineCap::Arrow);
  EXPECT_EQ(positional.end_cap, kyr_tools::LineCap::Flat);

  // Each of these is not a record of tool options: all 20 fields keep the
  // defaults of a fresh editor, stored slots included.
  const std::string_view whole[] = {
      "(dash:Dot,dash:Dot)",
      "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21)",
      "{-1:Dot}",
      "{256:Dot}",
      "{(1,2):Dot}",
      "\"options\"",
  };
  for (const std::string_view text : whole) {
    ReadLosses losses;
    const Settings s = read_ok("(pen_width:4.0,options:" + std::string(text) + ")", &losses);
    EXPECT_EQ(s.options, default_settings().options) << text;
    EXPECT_EQ(s.pen_width, 4.0f);
    EXPECT_EQ(losses.fields, std::vector<std::string>{"options"}) << text;
  }
  // Each of these costs its own field only.
  const std::pair<std::string_view, std::string_view> alone[] = {
      {"vector_shapes:1", "vector_shapes"},
      {"text_outline_color:(1,2,3)", "text_outline_color"},
      {"text_outline_color:(1,2,3,4,5)", "text_outline_color"},
      {"text_outline_color:(1,2,3,256)", "text_outline_color"},
      {"text_outline_color:(1,2,3,-1)", "text_outline_color"},
      {"text_outline_width:\"3\"", "text_outline_width"},
      {"resampling:Bicubic", "resampling"},
      {"alignment:\"center\"", "alignment"},
      {"picker_behavior:1", "picker_behavior"},
      {"gradient:{3:1}", "gradient"},
      {"gradient:{3:(),4:()}", "gradient"},
  };
  for (const auto& [field, name] : alone) {
    ReadLosses losses;
    const ToolOptions options = read_ok(fmt::format("(options:(dash:Dot,{},bold:true))", field), &losses).options;
    EXPECT_EQ(options, options_of("(dash:Dot,bold:true)")) << field;
    EXPECT_EQ(losses.fields, std::vector<std::string>{fmt::format("options.{}", name)}) << field;
  }
}

TEST(ToolOptionsRecord, BrushSlotsEachOnItsOwn) {
  const ToolOptions only_smudge = options_of("(brushes:(smudge:(name:\"Wet\",mode:Smudge(length:0.2,rate:0.3))))");
  EXPECT_EQ(only_smudge.brushes.smudge.name, "Wet");
  EXPECT_EQ(only_smudge.brushes.paint, kyr_brush::round_sweep_preset());
  EXPECT_EQ(only_smudge.brushes.recolor, kyr_brush::round_sweep_preset());

  // A slot that is not a preset keeps its default; the other slots are read.
  ReadLosses losses;
  const Settings failing = read_ok(
      "(options:(dash:Dot,brushes:(paint:(name:\"P\"),smudge:[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]),"
      "bold:true))",
      &losses);
  EXPECT_EQ(failing.options.brushes.paint.name, "P");
  EXPECT_EQ(failing.options.brushes.smudge, kyr_brush::smudge_soft_preset());
  EXPECT_EQ(failing.options.dash, kyr_tools::DashStyle::Dot);
  EXPECT_TRUE(failing.options.bold);
  EXPECT_EQ(losses.fields, std::vector<std::string>{"options.brushes.smudge"});

  const std::string six = "(brushes:[(),(),(),(),(),()])";
  EXPECT_EQ(options_of(six).brushes, kyr_tools::BrushSlots{});
  const ToolOptions two = options_of("(brushes:[(name:\"A\"),(name:\"B\")])");
  EXPECT_EQ(two.brushes.erase.name, "B");
  EXPECT_EQ(two.brushes.smudge, kyr_brush::smudge_soft_preset());
}

TEST(ToolOptionsRecord, AdoptionCapsSmoothingAndSanitizesSlots) {
  ToolOptions options;
  options.stroke_smoothing = 200;
  options.text_outline_color = {1, 2, 3, 4};  // blue, green, red, alpha
  options.brushes.paint.name = "Classic Round Big";
  options.brushes.paint.count = 0;
  options.brushes.paint.size = std::numeric_limits<float>::quiet_NaN();
  kyr_tools::Environment environment;
  adopt_tool_options(environment, options);
  EXPECT_EQ(environment.stroke_smoothing, 100);
  EXPECT_EQ(environment.font.outline_color, kyr_core::ColorBgra::from_bgra(1, 2, 3, 4));
  EXPECT_EQ(environment.brushes.paint.name, "Round Sweep Big");
  EXPECT_EQ(environment.brushes.paint.count, 1);
  EXPECT_EQ(environment.brushes.paint.size, 10.0f);
  EXPECT_EQ(tool_options_from(environment).text_outline_color, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}

TEST(PopupAndTabletRecords, FieldRules) {
  const PopupSettings twelve = popup_of("(max_presets:12)");
  PopupSettings expected;
  expected.max_presets = 12;
  EXPECT_EQ(twelve, expected);
  EXPECT_EQ(popup_of("(size:400)").size, 400.0f);
  EXPECT_EQ(popup_of("(colour:1,max_presets:4)").max_presets, 4u);
  EXPECT_EQ(popup_of("(recent_sort:LastUsed)").recent_sort, RecentSort::LastUsed);
  EXPECT_EQ(popup_of("(recent_sort:\"LastUsed\")").recent_sort, RecentSort::LastUsed);
  EXPECT_EQ(popup_of("(recent_sort:1)").recent_sort, RecentSort::LastUsed);
  EXPECT_EQ(popup_of("(recent_sort:{1:()})").recent_sort, RecentSort::LastUsed);
  const PopupSettings positional = popup_of("(false,5)");
  EXPECT_FALSE(positional.on_right_click);
  EXPECT_EQ(positional.max_presets, 5u);
  EXPECT_EQ(positional.size, 385.0f);
  for (const std::string_view whole : {"(recent_sort:LastUsed,recent_sort:Hue)", "(true,1,2,3,true,true,Hue,8)", "5"}) {
    EXPECT_EQ(popup_of(whole), PopupSettings{}) << whole;
  }
  for (const std::string_view alone : {"on_right_click:1", "recent_sort:2", "recent_sort:Saturation"}) {
    ReadLosses losses;
    EXPECT_EQ(read_ok(fmt::format("(popup:(max_presets:4,{}))", alone), &losses).popup, popup_of("(max_presets:4)"))
        << alone;
    EXPECT_EQ(losses.fields.size(), 1u) << alone;
  }
  EXPECT_EQ(popup_of("()"), PopupSettings{});

  const TabletSettings quarter = tablet_of("(mouse_pressure:0.25)");
  EXPECT_EQ(quarter.pressure_curve, TabletSettings{}.pressure_curve);
  EXPECT_TRUE(quarter.eraser_switches_tool);
  EXPECT_EQ(quarter.mouse_pressure, 0.25f);
  EXPECT_TRUE(tablet_of("(pressure_curve:[])").pressure_curve.empty());
  EXPECT_EQ(tablet_of("(pressure_curve:[(0,0),[1,2]])").pressure_curve,
            (std::vector<kyr_core::PointF>{{0.0f, 0.0f}, {1.0f, 2.0f}}));
  EXPECT_EQ(tablet_of("(pressure_curve:[(0,0,0)],eraser_switches_tool:false)"),
            tablet_of("(eraser_switches_tool:false)"));
}

TEST(SettingsRecord, TakeOverClampsAndTrims) {
  kyr_tools::Environment environment;
  Settings s = default_settings();
  s.pen_width = 0.2f;
  s.tolerance = 1.5f;
  s.font_size = 4000.0f;
  adopt_settings(environment, s);
  EXPECT_EQ(environment.pen_width, 1.0f);
  EXPECT_EQ(environment.tolerance, 1.0f);
  EXPECT_EQ(environment.font.size, 1000.0f);
  s.pen_width = 900.0f;
  s.font_size = 0.5f;
  s.primary = 0xFF336699u;
  adopt_settings(environment, s);
  EXPECT_EQ(environment.pen_width, 500.0f);
  EXPECT_EQ(environment.font.size, 1.0f);
  EXPECT_EQ(environment.primary, kyr_core::ColorBgra::from_u32(0xFF336699u));
  // A stored NaN takes the low end of the range instead of reaching the tools.
  s.pen_width = s.tolerance = s.font_size = std::numeric_limits<float>::quiet_NaN();
  adopt_settings(environment, s);
  EXPECT_EQ(environment.pen_width, 1.0f);
  EXPECT_EQ(environment.tolerance, 0.0f);
  EXPECT_EQ(environment.font.size, 1.0f);

  std::vector<fs::path> recent;
  for (int i = 0; i < 12; ++i) recent.emplace_back("/f" + std::to_string(i));
  EXPECT_EQ(adopted_recent_files(recent).size(), 10u);
  EXPECT_EQ(adopted_recent_files(recent).back(), "/f9");

  std::vector<std::uint32_t> colors;
  for (std::uint32_t i = 0; i < 14; ++i) colors.push_back(i);
  EXPECT_EQ(adopted_recent_colors(colors), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(adopted_recent_colors({5, 6, 5, 7}), (std::vector<std::uint32_t>{5, 6, 7}));

  const ShortcutMap stored = {{"A(B)", "Cmd+K"}, {"A(C)", "Cmd+"}, {"A(D)", std::nullopt}};
  const ShortcutMap kept = adopted_shortcuts(stored, [](const std::string& key) { return !key.ends_with("+"); });
  EXPECT_EQ(kept, (ShortcutMap{{"A(B)", "Cmd+K"}, {"A(D)", std::nullopt}}));
}

// A Linux path is bytes: any name the system gives is kept and read back the
// same, however the stored text escapes it.
TEST(SettingsRecord, RecentPathsOfAnyBytesRoundTrip) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  Settings s = default_settings();
  s.recent = {fs::path("/tmp/bad\xff\xfename.png"), fs::path("/tmp/\xc3.png"), fs::path("/tmp/ok \xc3\xa9.png")};
  ASSERT_TRUE(save_settings(store, s));
  Notices notices;
  EXPECT_EQ(load_settings(store, notices), s);
  EXPECT_TRUE(notices.empty());
  // Records written before kept such a byte raw, where they held one at all.
  EXPECT_EQ(read_ok("(recent:[\"/tmp/\xff.png\"])").recent, std::vector<fs::path>{"/tmp/\xff.png"});
}

TEST(SettingsRecord, LoadSetsAsideTextItCouldNotUseWhole) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  Notices notices;
  EXPECT_FALSE(load_settings(store, notices));  // no entry: nothing to say
  EXPECT_TRUE(notices.empty());

  ASSERT_TRUE(store.set(kSettingsKey, "(pen_width:9.0)"));
  EXPECT_EQ(load_settings(store, notices)->pen_width, 9.0f);
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(store.get(kSettingsKey).value());

  // Stored fields that take their defaults or are brought into range would be
  // overwritten by the next save; the notice names them.
  ASSERT_TRUE(store.set(kSettingsKey, "(pen_width:900,options:(vector_shapes:1,bold:true,stroke_smoothing:150),"
                                      "font_size:NaN)"));
  const auto fallback = load_settings(store, notices);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->pen_width, 500.0f);
  EXPECT_EQ(fallback->options.stroke_smoothing, 100);
  EXPECT_EQ(fallback->font_size, default_settings().font_size);
  EXPECT_TRUE(fallback->options.bold);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("Brelva could not use all of its stored settings as written: it took the "
                                     "defaults for tool options › vector shapes, font size; it brought brush width, "
                                     "tool options › stroke smoothing into their ranges; the old text was kept as "))
      << notices[0];
  EXPECT_FALSE(store.get(kSettingsKey).value());

  // Numbers brought into range alone are named as well.
  ASSERT_TRUE(store.set(kSettingsKey, "(tolerance:1.7)"));
  EXPECT_EQ(load_settings(store, notices)->tolerance, 1.0f);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[1].starts_with("Brelva could not use all of its stored settings as written: it brought "
                                     "tolerance into its range; the old text was kept as "))
      << notices[1];
  notices.pop_back();
  EXPECT_EQ(folder.set_aside(kSettingsKey).size(), 2u);

  // Text that does not read at all gives way to the last that read whole.
  ASSERT_TRUE(store.set(kSettingsKey, "Settings("));
  EXPECT_EQ(load_settings(store, notices)->pen_width, 9.0f);
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(folder.set_aside(kSettingsKey).size(), 3u);
}

namespace {

// A field of a stored record by its path ("options.brushes.paint.size"); a
// segment "mode@Smudge" holds the data of that variant. `bad` values cannot be
// used at all: a field the record requires gives the value it takes then as
// `fallback`, the others read as absent. `clamped` pairs a finite number
// outside the field's range with the end of the range it reads as.
struct StoredField {
  std::string path;
  std::string good;
  std::vector<std::string> bad;
  std::string fallback;
  std::vector<std::pair<std::string, std::string>> clamped = {};
};

// The record text of the fields nested by their paths, the first field of
// each nested record placing it.
std::string record_text(const std::vector<StoredField>& fields, std::string_view prefix = "") {
  std::string text = "(";
  std::vector<std::string> placed;
  for (const StoredField& field : fields) {
    if (!field.path.starts_with(prefix)) continue;
    const std::string rest = field.path.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (text.size() > 1 && (dot == std::string::npos || std::ranges::find(placed, rest.substr(0, dot)) == placed.end()))
      text += ",";
    if (dot == std::string::npos) {
      text += rest + ":" + field.good;
      continue;
    }
    const std::string segment = rest.substr(0, dot);
    if (std::ranges::find(placed, segment) != placed.end()) continue;
    placed.push_back(segment);
    const std::size_t at = segment.find('@');
    text += at == std::string::npos ? segment + ":" : segment.substr(0, at) + ":" + segment.substr(at + 1);
    text += record_text(fields, std::string(prefix) + segment + ".");
  }
  return text + ")";
}

// The path the notice names: the variants' names left out.
std::string loss_path(std::string path) {
  for (std::size_t at = path.find('@'); at != std::string::npos; at = path.find('@')) {
    path.erase(at, path.find('.', at) - at);
  }
  return path;
}

using Clamps = std::vector<std::pair<std::string, std::string>>;

// Values of a float field that are no usable number.
std::vector<std::string> floats_bad() { return {"NaN", "-NaN", "inf", "-inf", "\"5\"", "true", "None", "(1.0)"}; }

// Values of a whole-number field with a range that are no usable whole number.
std::vector<std::string> whole_bad() { return {"2.5", "NaN", "inf", "\"5\"", "true"}; }

// Values of a word-sized field without a range of its own that do not fit it.
std::vector<std::string> words_bad(std::vector<std::string> too_large) {
  for (const char* other : {"-1", "2.0", "1e30", "NaN", "inf", "\"5\"", "18446744073709551616"})
    too_large.emplace_back(other);
  return too_large;
}

// Finite numbers beyond both ends of [low, high], the absurd ones included.
Clamps beyond(std::string low, std::string high, Clamps more = {}) {
  more.insert(more.end(), {{"1e30", high},
                           {"-1e30", low},
                           {"18446744073709551616", high},
                           {"1e300", high},
                           {"-18446744073709551615", low}});
  return more;
}

// The numbers of a brush preset, each with a value other than its default.
std::vector<StoredField> preset_fields(const std::string& prefix) {
  const Clamps unit = beyond("0.0", "1.0", {{"1.5", "1.0"}, {"-0.5", "0.0"}});
  return {
      {prefix + "size", "25.0", floats_bad(), "", beyond("0.1", "5000.0", {{"0.05", "0.1"}, {"5001", "5000.0"}})},
      {prefix + "spacing", "0.5", floats_bad(), "", beyond("0.01", "10.0", {{"0.001", "0.01"}, {"11", "10.0"}})},
      {prefix + "hardness", "0.5", floats_bad(), "", unit},
      {prefix + "angle", "45.0", floats_bad(), ""},
      {prefix + "roundness", "0.5", floats_bad(), "", beyond("0.01", "1.0", {{"0.001", "0.01"}, {"0", "0.01"}})},
      {prefix + "opacity", "0.5", floats_bad(), "", unit},
      {prefix + "flow", "0.5", floats_bad(), "", unit},
      {prefix + "scatter", "2.0", floats_bad(), "", beyond("0.0", "10.0", {{"10.5", "10.0"}, {"-1", "0.0"}})},
      {prefix + "count", "4", whole_bad(), "",
       beyond("1", "16", {{"0", "1"}, {"17", "16"}, {"300", "16"}, {"-1", "1"}})},
      {prefix + "color.hue", "0.5", floats_bad(), "", unit},
      {prefix + "color.saturation", "0.25", floats_bad(), "", unit},
      {prefix + "color.value", "0.75", floats_bad(), "", unit},
      {prefix + "mode@Smudge.length", "0.25", floats_bad(), "0.5", {{"2", "1.0"}, {"-1", "0.0"}}},
      {prefix + "mode@Smudge.rate", "0.75", floats_bad(), "0.5", {{"2", "1.0"}, {"1e30", "1.0"}}},
      {prefix + "airbrush",
       "Some(30.0)",
       {"Some(0.0)", "Some(-1.0)", "Some(-1e30)", "Some(NaN)", "Some(inf)", "\"fast\"", "Some(\"x\")"},
       "",
       {{"Some(201.0)", "Some(200.0)"}, {"Some(1e30)", "Some(200.0)"}, {"Some(18446744073709551616)", "Some(200.0)"}}},
  };
}

std::vector<StoredField> settings_fields() {
  std::vector<StoredField> fields = {
      {"primary", "5", words_bad({"4294967296", "99999999999999999999999"}), ""},
      {"secondary", "6", words_bad({"4294967296"}), ""},
      // The restored values the editor's own ranges give.
      {"pen_width", "7.5", floats_bad(), "",
       beyond("1.0", "500.0", {{"0.2", "1.0"}, {"900", "500.0"}, {"0.5", "1.0"}, {"-5", "1.0"}})},
      {"tolerance", "0.25", floats_bad(), "", beyond("0.0", "1.0", {{"1.7", "1.0"}, {"-0.01", "0.0"}})},
      {"font_size", "30.0", floats_bad(), "", beyond("1.0", "1000.0", {{"0", "1.0"}, {"5000", "1000.0"}})},
      {"new_size",
       "(640,480)",
       {"(640,NaN)", "(0.5,480)", "640"},
       "",
       {{"(0,480)", "(1,480)"}, {"(-1,480)", "(1,480)"}, {"(640,4294967295)", "(640,65535)"}}},
      {"recent_colors", "[1,2]", {"[1,-2]", "[1,4294967296]", "[NaN]", "[1.0]"}, ""},
      {"grid_color", "(1,2,3,4)", {"(1,2,3,256)", "(1,2,3,-1)", "(1,2,NaN,4)", "(1,2,3,1e30)"}, ""},
      {"options.text_outline_width", "3.5", floats_bad(), "", beyond("0.0", "20.0", {{"20.5", "20.0"}})},
      {"options.stroke_smoothing", "40", whole_bad(), "",
       beyond("0", "100", {{"150", "100"}, {"256", "100"}, {"100000000000000000000", "100"}, {"-1", "0"}})},
      {"options.text_outline_color", "(1,2,3,4)", {"(1,2,3,256)", "(1,2,NaN,4)", "(1,2,3,-1)"}, ""},
      {"options.bold", "true", {"1"}, ""},
  };
  for (StoredField& field : preset_fields("options.brushes.paint.")) fields.push_back(std::move(field));
  const std::vector<StoredField> rest = {
      {"options.brushes.smudge.name", "\"Wet\"", {"1.0"}, ""},
      {"options.brushes.smudge.size", "40.0", floats_bad(), "", {{"1e30", "5000.0"}}},
      {"tablet.mouse_pressure", "0.5", floats_bad(), "", beyond("0.0", "1.0", {{"1.5", "1.0"}})},
      {"tablet.pressure_curve", "[(0.0,0.0),(1.0,0.5)]", {"[(0.0,NaN)]", "[(inf,0.0)]", "[(0.0,\"x\")]"}, ""},
      {"popup.max_presets", "20", whole_bad(), "", beyond("1", "30", {{"0", "1"}, {"31", "30"}})},
      {"popup.size", "400.0", floats_bad(), "", beyond("260.0", "560.0", {{"100", "260.0"}, {"1000", "560.0"}})},
      {"popup.selector_size", "100.0", floats_bad(), "", beyond("80.0", "220.0", {{"50", "80.0"}, {"300", "220.0"}})},
  };
  fields.insert(fields.end(), rest.begin(), rest.end());
  return fields;
}

// Each hostile value of each field in `fields`, read by `read` (text, losses →
// the record), costs that field alone: a bad value reads as with the field
// absent (or holding its fallback), a finite number outside the range as with
// the end it is brought to; the siblings keep their stored values, and the
// losses name the field's path under `loss_prefix` in the list that says which.
template <typename Read>
void expect_each_hostile_field_alone(const std::vector<StoredField>& fields, std::string_view loss_prefix, auto wrap,
                                     Read read) {
  ReadLosses none;
  const auto good = read(wrap(record_text(fields)), none);
  EXPECT_TRUE(none.empty()) << wrap(record_text(fields));
  // The record with field i holding `value`, or absent when `value` is empty.
  auto with = [&](std::size_t i, const std::string& value) {
    std::vector<StoredField> changed = fields;
    if (value.empty()) {
      changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      changed[i].good = value;
    }
    return wrap(record_text(changed));
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string path = fmt::format("{}{}", loss_prefix, loss_path(fields[i].path));
    const auto expected = read(with(i, fields[i].fallback), none);
    // The stored value is not the default, so keeping the siblings shows.
    EXPECT_NE(expected, good) << fields[i].path;
    for (const std::string& bad : fields[i].bad) {
      const std::string text = with(i, bad);
      ReadLosses losses;
      EXPECT_EQ(read(text, losses), expected) << text;
      EXPECT_EQ(losses.fields, std::vector<std::string>{path}) << text;
      ASSERT_EQ(losses.reasons.size(), 1u) << text;
      EXPECT_FALSE(losses.reasons[0].empty());
      EXPECT_TRUE(losses.clamped.empty()) << text;
    }
    for (const auto& [outside, end] : fields[i].clamped) {
      const std::string text = with(i, outside);
      ReadLosses losses;
      EXPECT_EQ(read(text, losses), read(with(i, end), none)) << text;
      EXPECT_TRUE(losses.fields.empty()) << text;
      EXPECT_EQ(losses.clamped, std::vector<std::string>{path}) << text;
    }
  }
  EXPECT_TRUE(none.empty());
}

}  // namespace

TEST(StoredNumbers, EachHostileValueCostsItsFieldAloneInTheSettings) {
  expect_each_hostile_field_alone(
      settings_fields(), "", [](std::string text) { return text; },
      [](const std::string& text, ReadLosses& losses) { return read_settings(text, &losses).value(); });
}

TEST(StoredNumbers, EachHostileValueCostsItsFieldAloneInTheBrushLibrary) {
  expect_each_hostile_field_alone(
      preset_fields(""), "preset 2.",
      [](const std::string& preset) {
        return fmt::format("[(name:\"A\",size:5.0),BrushPreset{},(name:\"C\")]", preset);
      },
      [](const std::string& text, ReadLosses& losses) { return read_brush_library(text, &losses).value(); });
}

// Every number the editor itself keeps reads back as it was written, without a loss.
TEST(StoredNumbers, TheRangesEndsReadExactly) {
  Settings ends = default_settings();
  ends.pen_width = 500.0f;
  ends.tolerance = 1.0f;
  ends.font_size = 1.0f;
  ends.options.stroke_smoothing = 100;
  ends.options.text_outline_width = 20.0f;
  ends.options.brushes.paint.size = 0.1f;
  ends.options.brushes.paint.spacing = 10.0f;
  ends.options.brushes.paint.count = 16;
  ends.options.brushes.paint.angle = -720.5f;
  ends.options.brushes.paint.airbrush = 200.0f;
  ends.options.brushes.erase.roundness = 0.01f;
  ends.options.brushes.erase.scatter = 10.0f;
  ends.options.brushes.erase.count = 1;
  ends.popup.max_presets = 30;
  ends.popup.size = 260.0f;
  ends.popup.selector_size = 220.0f;
  ends.tablet.mouse_pressure = 0.0f;
  ReadLosses losses;
  EXPECT_EQ(read_ok(write_settings(ends).value(), &losses), ends);
  EXPECT_TRUE(losses.empty());
}

// A recent entry of megabytes (a damaged or planted record) once kept the
// start screen from ever drawing: text past the path limit names no file.
TEST(SettingsRecord, RecentEntryPastThePathLimitIsSetAside) {
  const std::string longest = "/" + std::string(PATH_MAX - 2, 'a');
  for (const std::size_t length : {std::size_t{PATH_MAX}, std::size_t{1} << 20, std::size_t{10} << 20}) {
    const std::string hostile = "/" + std::string(length - 1, 'b');
    ReadLosses losses;
    const Settings s =
        read_ok("(recent:[\"/tmp/a.png\",\"" + hostile + "\",\"" + longest + "\",\"" + hostile + "\"])", &losses);
    EXPECT_EQ(s.recent, (std::vector<fs::path>{"/tmp/a.png", longest})) << length;
    EXPECT_EQ(losses.fields, std::vector<std::string>{"recent"}) << length;
  }
  EXPECT_FALSE(usable_path_text(""));
  EXPECT_FALSE(usable_path_text(std::string_view("/a\0b", 4)));

  TempFolder folder;
  KeyValueStore store(folder.path());
  Notices notices;
  ASSERT_TRUE(store.set(kSettingsKey,
                        "(pen_width:9.0,recent:[\"/" + std::string(std::size_t{1} << 20, 'c') + "\",\"/tmp/b.png\"])"));
  const auto kept = load_settings(store, notices);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pen_width, 9.0f);
  EXPECT_EQ(kept->recent, std::vector<fs::path>{"/tmp/b.png"});
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(folder.set_aside(kSettingsKey).size(), 1u);
}

// A text that is no text (not UTF-8, a NUL, an escape that cannot be read)
// costs its own field, as a number out of range does: the siblings keep their
// stored values, and a path keeps the bytes it names.
TEST(SettingsRecord, OneBadTextSetsAsideOnlyItsField) {
  // The field with a bad text, what it reads as, and the field's path.
  const struct {
    std::string bad;
    std::string_view as;
    std::string_view name;
  } cases[] = {
      {"font_family:\"Noto\xff Sans\"", "", "font_family"},
      {R"~(font_family:"Noto\u0000Sans")~", "", "font_family"},
      {R"~(font_family:"Noto\u{0}Sans")~", "", "font_family"},
      {R"~(font_family:"Noto\0Sans")~", "", "font_family"},
      {R"~(font_family:"Noto\xffSans")~", "", "font_family"},
      {R"~(font_family:"\q")~", "", "font_family"},
      {R"~(tool:"Paint\xffbrush")~", "", "tool"},
      {R"~(shortcuts:{"File(New)":Some("Cmd+\xff")})~", "", "shortcuts"},
      {R"~(recent:["/tmp/a\u0000.png","/tmp/b.png"])~", R"~(recent:["/tmp/b.png"])~", "recent"},
      {R"~(recent:["/tmp/a\0.png","/tmp/b.png"])~", R"~(recent:["/tmp/b.png"])~", "recent"},
      {R"~(options:(brushes:(paint:(name:"P\xff",size:9.0))))~", "options:(brushes:(paint:(size:9.0)))",
       "options.brushes.paint.name"},
  };
  for (const auto& [bad, as, name] : cases) {
    SCOPED_TRACE(bad);
    ReadLosses losses;
    auto record = [](std::string_view field) {
      return fmt::format("(pen_width:3.0,{}{}show_grid:true)", field, field.empty() ? "" : ",");
    };
    EXPECT_EQ(read_ok(record(bad), &losses), read_ok(record(as)));
    EXPECT_EQ(losses.fields, std::vector<std::string>{std::string(name)});
  }
}

namespace {

// `count` copies of `item`, joined by commas.
std::string repeated(std::string_view item, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += fmt::format("{}{}", i == 0 ? "" : ",", item);
  return text;
}

}  // namespace

// Each text and list is bounded by what it can hold: past that it is set
// aside with the notice, where before it was kept and written back at every
// save, costing every later start its reading.
TEST(SettingsRecord, OverlongTextsAndListsAreSetAsideWithTheNotice) {
  const std::string huge(std::size_t{10} << 20, 'a');
  const std::pair<std::string, std::string_view> cases[] = {
      {fmt::format("font_family:\"{}\"", huge), "font"},
      {fmt::format("font_family:\"{}\"", std::string(1025, 'a')), "font"},
      {fmt::format("recent:[{}]", repeated("\"/tmp/a.png\"", 11)), "recent files"},
      {fmt::format("recent_colors:[{}]", repeated("7", 13)), "recent colors"},
      {fmt::format("shortcuts:{{{}}}", repeated("\"File(New)\":None", 1025)), "keyboard shortcuts"},
      {fmt::format("tablet:(pressure_curve:[{}])", repeated("(0.5,0.5)", 257)), "tablet › pressure curve"},
      {fmt::format("options:(brushes:(paint:(dynamics:[{}])))", repeated("(output:Size,sensor:Speed,curve:[])", 65)),
       "tool options › brushes › paint › dynamics"},
      {fmt::format("options:(brushes:(paint:(tip:Animated(images:[{}],select:Random))))",
                   repeated("(width:1,height:1,data:\"AA==\")", 4097)),
       "tool options › brushes › paint › tip"},
      {fmt::format("options:(brushes:(paint:(name:\"{}\")))", huge), "tool options › brushes › paint › name"},
  };
  for (const auto& [field, name] : cases) {
    TempFolder folder;
    KeyValueStore store(folder.path());
    ASSERT_TRUE(store.set(kSettingsKey, fmt::format("(pen_width:3.0,{},show_grid:true)", field)));
    Notices notices;
    const auto read = load_settings(store, notices);
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(read->pen_width, 3.0f) << name;
    EXPECT_TRUE(read->show_grid) << name;
    EXPECT_LE(read->font_family.size(), 1024u);
    EXPECT_LE(read->recent.size(), 10u);
    EXPECT_LE(read->recent_colors.size(), 12u);
    ASSERT_EQ(notices.size(), 1u) << name;
    EXPECT_NE(notices[0].find(name), std::string::npos) << notices[0];
    EXPECT_EQ(folder.set_aside(kSettingsKey).size(), 1u) << name;
  }
  // The lists keep what they can hold.
  ReadLosses losses;
  const Settings kept = read_ok(fmt::format("(recent:[{}],recent_colors:[{}])", repeated("\"/tmp/a.png\"", 11),
                                            repeated("7", 13)),
                                &losses);
  EXPECT_EQ(kept.recent.size(), 10u);
  EXPECT_EQ(kept.recent_colors.size(), 12u);

  // New Image takes sides of 1 to 65,535; both sides brought there are told once.
  TempFolder folder;
  KeyValueStore store(folder.path());
  ASSERT_TRUE(store.set(kSettingsKey, "(new_size:(4294967295,0))"));
  Notices notices;
  const auto sized = load_settings(store, notices);
  ASSERT_TRUE(sized);
  EXPECT_EQ(std::pair(sized->new_width, sized->new_height), std::pair(65535u, 1u));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("it brought new image size into its range;"), std::string::npos) << notices[0];
}

// A record that no longer reads (past its bound, or damaged) is set aside
// with a notice that says why, and the copy kept when it last read whole
// takes its place; without such a copy the defaults do.
TEST(SettingsRecord, ARecordThatNoLongerReadsFallsBackToTheLastOneThatDid) {
  const std::string good = "(pen_width:5.0)";
  const std::string large = "(pen_width:7.0)" + std::string((std::size_t{25} << 20) - 15, ' ');
  struct Case {
    std::string_view name;
    std::string stored;
    std::string why;
  } const cases[] = {
      {"too large", large, "at 25 MiB it is larger than the 24 MiB a stored record may hold; its first 24 MiB were kept as "},
      {"damaged", "(pen_width:", "its text is damaged; the old text was kept as "},
  };
  for (const Case& c : cases) {
    for (const bool read_before : {true, false}) {
      TempFolder folder;
      KeyValueStore store(folder.path());
      Notices notices;
      ASSERT_TRUE(store.set(kSettingsKey, good));
      if (read_before) {
        ASSERT_EQ(load_settings(store, notices)->pen_width, 5.0f) << c.name;
      }
      std::ofstream(folder.path() / std::string(kSettingsKey), std::ios::binary) << c.stored;
      const auto read = load_settings(store, notices);
      ASSERT_EQ(notices.size(), 1u) << c.name;
      EXPECT_TRUE(notices[0].starts_with("Brelva could not read its stored settings: " + c.why)) << notices[0];
      EXPECT_EQ(notices[0].ends_with(" Brelva went back to the copy it kept when its settings last read whole."),
                read_before)
          << notices[0];
      EXPECT_EQ(read.has_value(), read_before) << c.name;
      if (read) {
        EXPECT_EQ(read->pen_width, 5.0f) << c.name;
      }
      EXPECT_EQ(folder.set_aside(kSettingsKey).size(), 1u) << c.name;
      EXPECT_EQ(store.get(kSettingsKey).value(), std::nullopt) << c.name;
    }
  }
}

// A record past what can be read in a few hundredths of a second is refused from its
// size before any of it is read: the sparse files below read as zeros, so
// the size's own refusal is what names the limit.
TEST(SettingsRecord, HugeRecordsAreRefusedBeforeTheyAreRead) {
  for (const std::uint64_t size : {std::uint64_t{200} << 20, std::uint64_t{1} << 30}) {
    TempFolder folder;
    KeyValueStore store(folder.path());
    {
      const fs::path path = folder.path() / std::string(kSettingsKey);
      std::ofstream(path) << "(pen_width:3.0)";
      fs::resize_file(path, size);
    }
    const auto got = store.get(kSettingsKey);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), fmt::format("at {} it is larger than the 24 MiB a stored record may hold",
                                                 kyr_core::byte_size_text(size)));
    Notices notices;
    EXPECT_FALSE(load_settings(store, notices));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("its first 24 MiB were kept as"), std::string::npos) << notices[0];
  }
  // Nothing is stored that could not be read back.
  TempFolder folder;
  KeyValueStore store(folder.path());
  Settings s = default_settings();
  s.options.brushes.paint.name = std::string(kMaxRecordBytes, 'x');
  EXPECT_FALSE(save_settings(store, s));
  EXPECT_FALSE(store.get(kSettingsKey).value());
  EXPECT_TRUE(store.take_write_failure());
}
