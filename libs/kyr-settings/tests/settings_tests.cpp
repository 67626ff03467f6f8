#include <unistd.h>
#include <climits>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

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
  EXPECT_EQ(read_ok(R"~((units:"inches"))~").units, LengthUnit::Pixels);
  EXPECT_EQ(read_ok(R"~((units:"Inches"))~").units, LengthUnit::Inches);
}

// Texts that make the whole entry unreadable.
TEST(SettingsRecord, DamagedEntries) {
  const std::string_view cases[] = {
      "",                               // empty text
      "Settings(",                      // truncated
      "(pen_width:2.0",                 // truncated inside
      "Preferences()",                  // another record name
      "Settings",                       // a name without the record
      "(pen_width:2.0,pen_width:2.0)",  // a field twice, even with equal values
      "(unknown:[1,)",                  // an unknown field with a malformed value
      "(tool:Paintbrush)",              // a bare identifier where a string belongs
      "(units:Inches)",
      "(primary:\"black\")",                // a string for a number
      "(primary:4294967296)",               // beyond 32 bits
      "(primary:99999999999999999999999)",  // a huge number
      "(primary:-1)",
      "(primary:1.0)",  // a float for an integer
      "(pen_width:\"wide\")",
      "(antialiasing:1)",
      "(new_size:(800,600,1))",    // three elements
      "(new_size:[800,600])",      // brackets
      "(grid_color:(0,0,0,256))",  // a byte above 255
      "(grid_color:[0,0,0,70])",
      "(grid_color:(0,0,70))",
      "(recent:[\"a\",1])",  // a recent entry that is not a string
      "(recent:\"a\")",
      "(recent_colors:[1,-2])",
      "(options:(dash:Dot)",            // a syntax error inside options
      "(shortcuts:{\"a\":Some(\"b\")",  // and inside shortcuts
      "(pen_width:2.0) trailing",       // text after the record
      "(a:\"\\u{d800}\")",              // a bad escape in an unknown field
      "[]",                             // a list
  };
  for (const std::string_view text : cases) EXPECT_FALSE(read_settings(text)) << text;
}

TEST(SettingsRecord, NestedRecordsFallBackAlone) {
  ReadLosses losses;
  const Settings s = read_ok("(pen_width:3.0,options:7,tablet:[1,2,3,4],popup:\"x\",shortcuts:[1])", &losses);
  EXPECT_EQ(s.pen_width, 3.0f);
  EXPECT_EQ(s.options, ToolOptions{});
  EXPECT_EQ(s.tablet, TabletSettings{});
  EXPECT_EQ(s.popup, PopupSettings{});
  EXPECT_TRUE(s.shortcuts.empty());
  EXPECT_EQ(losses.fields, (std::vector<std::string>{"options", "tablet", "popup", "shortcuts"}));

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
  EXPECT_EQ(options_of("(resampling:Bicubic)").resampling, kyr_tools::Resampling::Bilinear);
  EXPECT_EQ(options_of("(alignment:\"center\")").alignment, kyr_tools::TextAlignment::Left);
  EXPECT_EQ(options_of("(alignment:\"Center\")").alignment, kyr_tools::TextAlignment::Center);
  EXPECT_EQ(options_of("(picker_behavior:1)").picker_behavior, kyr_tools::PickerBehavior::NoToolSwitch);
  EXPECT_EQ(options_of("(gradient:{\"Radial\":()})").gradient, kyr_tools::GradientType::Radial);
  EXPECT_EQ(options_of("(gradient:{3:()})").gradient, kyr_tools::GradientType::Radial);
  EXPECT_EQ(options_of("(gradient:{3:1})").gradient, kyr_tools::GradientType::Linear);
  EXPECT_EQ(options_of("(gradient:{3:(),4:()})").gradient, kyr_tools::GradientType::Linear);
  EXPECT_EQ(options_of("(text_outline_width:3)").text_outline_width, 3.0f);
  EXPECT_EQ(options_of("(stroke_smoothing:200)").stroke_smoothing, 200);
  EXPECT_EQ(options_of("(stroke_smoothing:255)").stroke_smoothing, 255);
  EXPECT_EQ(options_of("(smoothing:5,dash:Dash)").dash, kyr_tools::DashStyle::Dash);
  EXPECT_EQ(options_of("{20:1,255:\"x\",1:Dash}").dash, kyr_tools::DashStyle::Dash);
  EXPECT_EQ(options_of("(text_outline_color:(1,2,3,4))").text_outline_color, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));

  const ToolOptions positional = options_of("(Both,Dot,Arrow)");
  EXPECT_EQ(positional.shape_draw_type, kyr_tools::ShapeDrawType::Both);
  EXPECT_EQ(positional.dash, kyr_tools::DashStyle::Dot);
  EXPECT_EQ(positional.start_cap, kyr_tools::LineCap::Arrow);
  EXPECT_EQ(positional.end_cap, kyr_tools::LineCap::Flat);

  // Each of these gives the record default for all 20 fields, stored slots included.
  const std::string_view whole[] = {
      "(vector_shapes:1,brushes:(smudge:(name:\"Kept?\")))",
      "(text_outline_color:(1,2,3))",
      "(text_outline_color:(1,2,3,4,5))",
      "(text_outline_color:(1,2,3,256))",
      "(text_outline_color:(1,2,3,-1))",
      "(stroke_smoothing:256)",
      "(stroke_smoothing:1.0)",
      "(dash:Dot,dash:Dot)",
      "(text_outline_width:\"3\")",
      "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21)",
      "{-1:Dot}",
      "{256:Dot}",
      "{(1,2):Dot}",
      "\"options\"",
  };
  for (const std::string_view text : whole) {
    ReadLosses losses;
    const Settings s = read_ok("(pen_width:4.0,options:" + std::string(text) + ")", &losses);
    EXPECT_EQ(s.options, ToolOptions{}) << text;
    EXPECT_EQ(s.pen_width, 4.0f);
    EXPECT_EQ(losses.fields, std::vector<std::string>{"options"}) << text;
  }
}

TEST(ToolOptionsRecord, BrushSlotsWholeOrNotAtAll) {
  const ToolOptions only_smudge = options_of("(brushes:(smudge:(name:\"Wet\",mode:Smudge(length:0.2,rate:0.3))))");
  EXPECT_EQ(only_smudge.brushes.smudge.name, "Wet");
  EXPECT_EQ(only_smudge.brushes.paint, kyr_brush::round_sweep_preset());
  EXPECT_EQ(only_smudge.brushes.recolor, kyr_brush::round_sweep_preset());

  ReadLosses losses;
  const Settings failing =
      read_ok("(options:(dash:Dot,brushes:(paint:(name:\"P\"),smudge:(count:300)),bold:true))", &losses);
  EXPECT_EQ(failing.options.brushes, kyr_tools::BrushSlots{});
  EXPECT_EQ(failing.options.dash, kyr_tools::DashStyle::Dot);
  EXPECT_TRUE(failing.options.bold);
  EXPECT_EQ(losses.fields, std::vector<std::string>{"options.brushes"});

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
  for (const std::string_view whole :
       {"(recent_sort:LastUsed,recent_sort:Hue)", "(max_presets:-1)", "(max_presets:2.0)", "(on_right_click:1)",
        "(recent_sort:2)", "(recent_sort:Saturation)", "(true,1,2,3,true,true,Hue,8)", "5"}) {
    EXPECT_EQ(popup_of(whole), PopupSettings{}) << whole;
  }
  EXPECT_EQ(popup_of("()"), PopupSettings{});

  const TabletSettings quarter = tablet_of("(mouse_pressure:0.25)");
  EXPECT_EQ(quarter.pressure_curve, TabletSettings{}.pressure_curve);
  EXPECT_TRUE(quarter.eraser_switches_tool);
  EXPECT_EQ(quarter.mouse_pressure, 0.25f);
  EXPECT_TRUE(tablet_of("(pressure_curve:[])").pressure_curve.empty());
  EXPECT_EQ(tablet_of("(pressure_curve:[(0,0),[1,2]])").pressure_curve,
            (std::vector<kyr_core::PointF>{{0.0f, 0.0f}, {1.0f, 2.0f}}));
  EXPECT_EQ(tablet_of("(pressure_curve:[(0,0,0)])"), TabletSettings{});
  EXPECT_EQ(tablet_of("(mouse_pressure:true)"), TabletSettings{});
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

TEST(SettingsRecord, NonUtf8RecentPathStopsTheWrite) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  ASSERT_TRUE(save_settings(store, default_settings()));
  const std::string before = store.get(kSettingsKey).value().value();
  Settings s = default_settings();
  s.recent = {fs::path("/tmp/\xff.png")};
  EXPECT_FALSE(save_settings(store, s));
  EXPECT_EQ(store.get(kSettingsKey).value(), before);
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

  // Stored tool options that fall back would be overwritten by the next save.
  ASSERT_TRUE(store.set(kSettingsKey, "(pen_width:9.0,options:(vector_shapes:1))"));
  const auto fallback = load_settings(store, notices);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->pen_width, 9.0f);
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_FALSE(store.get(kSettingsKey).value());

  ASSERT_TRUE(store.set(kSettingsKey, "Settings("));
  EXPECT_FALSE(load_settings(store, notices));
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(folder.set_aside(kSettingsKey).size(), 2u);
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
