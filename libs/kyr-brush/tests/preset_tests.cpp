/*
 * Checks the brush presets, the base64 codec and the bitmap tips behind them. The preset tests
 * start from a factory function or a default preset, change some fields and look at the copy that
 * sanitize() returns. The codec tests cover strict encoding and forgiving decoding, which the
 * stored form of a tip image relies on. The tip tests then take pixels to text and back, and check
 * the chain of halved images built from them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "kyr_brush/base64.hpp"
#include "kyr_brush/preset.hpp"

namespace kyr_brush {
namespace {

// At namespace scope these can be used inside the lambdas of the sanitize table without a capture,
// which would stop the lambdas from converting to function pointers.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Two calls give two images that are equal but built separately, so a test about shared pixels has
// to copy one image and not call this twice.
TipImage tiny_tip() { return TipImage(2, 1, {10, 20}); }

TEST(BrushPreset, DefaultsAndFallbacks) {
  const BrushPreset brush = brush_preset_named_brush();
  EXPECT_EQ(brush.name, "Brush");
  EXPECT_TRUE(brush.tip.is_round());
  EXPECT_EQ(brush.size, 10.0f);
  EXPECT_EQ(brush.spacing, 0.1f);
  EXPECT_EQ(brush.count, 1);
  EXPECT_TRUE(brush.mode.is_paint());
  EXPECT_TRUE(brush.dynamics.empty());
  // The airbrush rate tests as false when the airbrush is off, which is the default.
  EXPECT_FALSE(brush.airbrush);
  // Every preset here is already clean.
  for (const BrushPreset& p : {brush, round_sweep_preset(), smudge_soft_preset()}) EXPECT_EQ(p.sanitize(), p) << p.name;

  const BrushPreset sweep = round_sweep_preset();
  EXPECT_EQ(sweep.name, "Round Sweep");
  EXPECT_EQ(sweep.size, 2.0f);
  EXPECT_TRUE(sweep.continuous);
  // ASSERT rather than EXPECT, because indexing an empty vector on the next line would be
  // undefined.
  ASSERT_EQ(sweep.dynamics.size(), 1u);
  EXPECT_EQ(sweep.dynamics[0].output, Output::Size);
  EXPECT_EQ(sweep.dynamics[0].sensor.kind, Sensor::Kind::Pressure);

  const BrushPreset smudge = smudge_soft_preset();
  EXPECT_EQ(smudge.name, "Smudge Soft");
  EXPECT_EQ(smudge.size, 30.0f);
  EXPECT_EQ(smudge.spacing, 0.08f);
  EXPECT_EQ(smudge.hardness, 0.3f);
  EXPECT_FALSE(smudge.continuous);
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(smudge.mode, (BrushMode{BrushMode::Smudge{0.85f, 0.7f}}));
  ASSERT_EQ(smudge.dynamics.size(), 1u);
  EXPECT_EQ(smudge.dynamics[0].output, Output::Strength);
}

// Each row breaks one part of a default preset and checks the repaired copy. Finite numbers go to
// the nearest limit, while NaN and infinity fall back to a default: size 9000 gives 5000, but
// infinite size gives 10. The angle wraps instead, so 725 − 2 × 360 = 5. For the airbrush, zero,
// negative and non-finite rates switch it off, and a rate above 200 is capped.
TEST(BrushPreset, SanitizeBringsNumbersIntoRange) {
  struct Case {
    const char* what;
    // Plain function pointers, so the lambdas in the table must not capture anything.
    void (*set)(BrushPreset&);
    void (*check)(const BrushPreset&);
  };
  const Case cases[] = {
      {"angle -30", [](BrushPreset& p) { p.angle = -30; }, [](const BrushPreset& p) { EXPECT_EQ(p.angle, 330); }},
      {"angle 360", [](BrushPreset& p) { p.angle = 360; }, [](const BrushPreset& p) { EXPECT_EQ(p.angle, 0); }},
      {"angle 725", [](BrushPreset& p) { p.angle = 725; }, [](const BrushPreset& p) { EXPECT_EQ(p.angle, 5); }},
      {"angle NaN", [](BrushPreset& p) { p.angle = nan; }, [](const BrushPreset& p) { EXPECT_EQ(p.angle, 0); }},
      // The remainder plus 360 would round to 360 itself.
      {"angle -1e-6", [](BrushPreset& p) { p.angle = -1e-6f; },
       [](const BrushPreset& p) { EXPECT_TRUE(p.angle >= 0 && p.angle < 360) << p.angle; }},
      {"count 0", [](BrushPreset& p) { p.count = 0; }, [](const BrushPreset& p) { EXPECT_EQ(p.count, 1); }},
      {"count 200", [](BrushPreset& p) { p.count = 200; }, [](const BrushPreset& p) { EXPECT_EQ(p.count, 16); }},
      {"airbrush 0", [](BrushPreset& p) { p.airbrush = 0; }, [](const BrushPreset& p) { EXPECT_FALSE(p.airbrush); }},
      {"airbrush -5", [](BrushPreset& p) { p.airbrush = -5; }, [](const BrushPreset& p) { EXPECT_FALSE(p.airbrush); }},
      {"airbrush NaN", [](BrushPreset& p) { p.airbrush = nan; }, [](const BrushPreset& p) { EXPECT_FALSE(p.airbrush); }},
      {"airbrush inf", [](BrushPreset& p) { p.airbrush = inf; }, [](const BrushPreset& p) { EXPECT_FALSE(p.airbrush); }},
      {"airbrush 500", [](BrushPreset& p) { p.airbrush = 500; },
       [](const BrushPreset& p) { EXPECT_EQ(p.airbrush, 200.0f); }},
      {"airbrush 0.5", [](BrushPreset& p) { p.airbrush = 0.5f; },
       [](const BrushPreset& p) { EXPECT_EQ(p.airbrush, 0.5f); }},
      {"airbrush subnormal", [](BrushPreset& p) { p.airbrush = std::numeric_limits<float>::denorm_min(); },
       [](const BrushPreset& p) { EXPECT_EQ(p.airbrush, std::numeric_limits<float>::denorm_min()); }},
      {"smudge", [](BrushPreset& p) { p.mode = {BrushMode::Smudge{nan, 2}}; },
       [](const BrushPreset& p) { EXPECT_EQ(p.mode, (BrushMode{BrushMode::Smudge{0.5f, 1}})); }},
      {"color mix", [](BrushPreset& p) { p.mode = {BrushMode::ColorMix{-1, 0.25f, inf}}; },
       [](const BrushPreset& p) { EXPECT_EQ(p.mode, (BrushMode{BrushMode::ColorMix{0, 0.25f, 0.5f}})); }},
      {"size 0", [](BrushPreset& p) { p.size = 0; }, [](const BrushPreset& p) { EXPECT_EQ(p.size, 0.1f); }},
      {"size inf", [](BrushPreset& p) { p.size = inf; }, [](const BrushPreset& p) { EXPECT_EQ(p.size, 10.0f); }},
      {"size 9000", [](BrushPreset& p) { p.size = 9000; }, [](const BrushPreset& p) { EXPECT_EQ(p.size, 5000.0f); }},
      {"spacing 0", [](BrushPreset& p) { p.spacing = 0; }, [](const BrushPreset& p) { EXPECT_EQ(p.spacing, 0.01f); }},
      {"spacing NaN", [](BrushPreset& p) { p.spacing = nan; },
       [](const BrushPreset& p) { EXPECT_EQ(p.spacing, 0.1f); }},
      {"roundness 0", [](BrushPreset& p) { p.roundness = 0; },
       [](const BrushPreset& p) { EXPECT_EQ(p.roundness, 0.01f); }},
      {"scatter 50", [](BrushPreset& p) { p.scatter = 50; }, [](const BrushPreset& p) { EXPECT_EQ(p.scatter, 10); }},
      {"opacity -1", [](BrushPreset& p) { p.opacity = -1; }, [](const BrushPreset& p) { EXPECT_EQ(p.opacity, 0); }},
      {"flow NaN", [](BrushPreset& p) { p.flow = nan; }, [](const BrushPreset& p) { EXPECT_EQ(p.flow, 1); }},
      {"hardness 3", [](BrushPreset& p) { p.hardness = 3; }, [](const BrushPreset& p) { EXPECT_EQ(p.hardness, 1); }},
      {"jitter", [](BrushPreset& p) { p.color = {nan, -2, 7}; },
       [](const BrushPreset& p) { EXPECT_EQ(p.color, (ColorJitter{0, 0, 1})); }},
      {"dynamics kept", [](BrushPreset& p) { p.dynamics = {{Output::Angle, Sensor::fade(-4), {{5, -3}}}}; },
       [](const BrushPreset& p) {
         // Sanitizing leaves dynamics alone, even a negative fade length or curve points outside
         // [0, 1]. A stroke has to cope with such values when it reads them.
         EXPECT_EQ(p.dynamics, (std::vector<Dynamic>{{Output::Angle, Sensor::fade(-4), {{5, -3}}}}));
       }},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure, which would otherwise point just at a lambda in the table.
    SCOPED_TRACE(c.what);
    BrushPreset p;
    c.set(p);
    // sanitize() returns a new preset and leaves p as it was, so the check has to look at the
    // result.
    c.check(p.sanitize());
  }
}

TEST(BrushPreset, ContinuousOnlyWithRoundTip) {
  // One tip of each shape the preset is tested with; the round one is the single shape that may
  // keep the continuous flag.
  const TipShape tips[] = {{TipShape::Round{}}, {TipShape::Square{}}, {TipShape::Image{tiny_tip()}},
                           {TipShape::Animated{{tiny_tip()}, TipSelect::Random}}};
  for (const TipShape& tip : tips) {
    BrushPreset p;
    p.tip = tip;
    p.continuous = true;
    const BrushPreset clean = p.sanitize();
    EXPECT_EQ(clean.continuous, tip.is_round());
    // When the two conflict it is the flag that gives way: the tip comes through unchanged.
    EXPECT_EQ(clean.tip, tip);
  }
}

// An entry is matched by output and sensor together. The speed entry shares the output Size and
// the opacity entry shares the sensor Pressure, and both must survive the two calls.
TEST(BrushPreset, SetPressureDynamic) {
  const Dynamic speed{Output::Size, Sensor{Sensor::Kind::Speed}, {{0, 1}, {1, 0}}};
  BrushPreset p = round_sweep_preset();
  p.dynamics.push_back(speed);
  p.dynamics.push_back({Output::Opacity, Sensor{Sensor::Kind::Pressure}, {}});

  // The sweep preset already drives size by pressure, so enabling it again must not leave two such
  // entries, which would both act on the size. The old entry at index 0 goes and a new one is
  // appended, which moves the other two down by one.
  p.set_pressure_dynamic(Output::Size, true);
  ASSERT_EQ(p.dynamics.size(), 3u);
  EXPECT_EQ(p.dynamics[0], speed);
  EXPECT_EQ(p.dynamics[1].output, Output::Opacity);
  // The new entry spells out a straight line from (0, 0) to (1, 1) rather than leaving the curve
  // empty.
  EXPECT_EQ(p.dynamics[2], (Dynamic{Output::Size, Sensor{Sensor::Kind::Pressure}, {{0, 0}, {1, 1}}}));

  p.set_pressure_dynamic(Output::Size, false);
  ASSERT_EQ(p.dynamics.size(), 2u);
  EXPECT_EQ(p.dynamics[0], speed);
  EXPECT_EQ(p.dynamics[1].output, Output::Opacity);
}

TEST(BrushPreset, CopiesShareTipImages) {
  BrushPreset p;
  p.tip = {TipShape::Image{tiny_tip()}};
  const BrushPreset copy = p;
  // Copying a preset must not duplicate the bitmap, so this compares storage, while the equality
  // check below compares values.
  EXPECT_TRUE(std::get<TipShape::Image>(copy.tip.kind).image.shares_pixels_with(
      std::get<TipShape::Image>(p.tip.kind).image));
  EXPECT_EQ(copy, p);
}

TEST(Base64, EncodesWithPadding) {
  // Lengths 0 to 6 cover the three possible remainders modulo 3: one byte left over gives two
  // characters and "==", two give three characters and "=". The last row yields the sextets 63,
  // 63, 56 and 62, which reach both symbols at the end of the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x3e", "//4+"}};
  for (const auto& [plain, coded] : cases) {
    // Where char is signed, '\xff' is −1 here, and the conversion to an unsigned byte brings it
    // back to 255.
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64_encode(bytes), coded);
    EXPECT_EQ(base64_decode(coded), bytes) << coded;
  }
}

TEST(Base64, DecodesLeniently) {
  const auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // Whitespace is skipped wherever it stands, and padding may be missing or incomplete. In "Zh=="
  // the sextets are 25 and 33, or 011001 100001: the first eight bits are 0x66, 'f', and the
  // remaining 0001 is dropped. Characters after padding, a third '=' and symbols outside the
  // alphabet, including '-' and '_' of the URL variant, make the whole decode fail with nullopt.
  const std::pair<std::string_view, std::optional<std::vector<std::uint8_t>>> cases[] = {
      {"Zm9v\nYmFy", bytes("foobar")},
      {" Zm\r\n9v\tYm\fE= ", bytes("fooba")},
      {"Zm9vYg", bytes("foob")},
      {"Zm9vYmE", bytes("fooba")},
      {"Zm9vYg=", bytes("foob")},
      {"Zm9vYg==", bytes("foob")},
      // Leftover low bits need not be zero.
      {"Zh==", bytes("f")},
      // A lone final character yields nothing.
      {"Zm9vY", bytes("foo")},
      {"Zm9=v", std::nullopt},
      {"Zg===", std::nullopt},
      {"Zm9v!", std::nullopt},
      {"Zm9v-_", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(base64_decode(text), expected) << text;
}

TEST(TipImage, StoredForm) {
  const TipImage tip(3, 2, {0, 1, 2, 253, 254, 255});
  const StoredTip stored = tip.to_stored();
  EXPECT_EQ(stored.width, 3u);
  EXPECT_EQ(stored.height, 2u);
  // Six bytes divide evenly into two groups of three, so the text has no padding: 0, 1, 2 become
  // "AAEC" and 253, 254, 255 become "/f7/".
  EXPECT_EQ(stored.data, "AAEC/f7/");
  const auto back = TipImage::from_stored(stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, tip);
  // Loading builds its own pixel storage, so equal tips need not share pixels.
  EXPECT_FALSE(back->shares_pixels_with(tip));

  struct Case {
    StoredTip stored;
    BrushError::Kind error;
  };
  // The dimensions must be non-zero and their product must equal the decoded byte count. The two
  // kinds of error tell text that can't be decoded from text that decodes to the wrong amount.
  const Case bad[] = {
      {{3, 2, "AAECAwQ="}, BrushError::Kind::TipSizeMismatch},  // 5 bytes for 3 × 2
      {{0, 2, ""}, BrushError::Kind::TipSizeMismatch},
      {{0, 0, ""}, BrushError::Kind::TipSizeMismatch},
      {{3, 2, "AAEC*f7/"}, BrushError::Kind::TipNotBase64},
  };
  for (const Case& c : bad) {
    const auto result = TipImage::from_stored(c.stored);
    ASSERT_FALSE(result) << c.stored.data;
    EXPECT_EQ(result.error().kind, c.error);
  }
  EXPECT_EQ(BrushError{BrushError::Kind::TipSizeMismatch}.message(), "tip size doesn't match its data");
  EXPECT_EQ(BrushError{BrushError::Kind::TipNotBase64}.message(), "tip data is not base64");

  std::ostringstream text;
  // Only the dimensions are printed. GoogleTest uses this operator for failure messages, so a
  // failed comparison of tips doesn't list the pixels.
  text << tip;
  EXPECT_EQ(text.str(), "TipImage(3×2)");
}

TEST(TipImage, HalvedLevelsAverageOddEdges) {
  // 3 × 3: the right column and bottom row average 2 and 1 pixels.
  const TipImage tip(3, 3, {0, 10, 20, 30, 41, 50, 60, 70, 255});
  // This is a view rather than a copy, since the data() comparison further down could not hold for
  // a container with its own storage. The full-size image is not among the levels. Sides halve
  // rounding up, so 3 × 3 gives 2 × 2 and then 1 × 1.
  const auto levels = tip.levels();
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].width, 2u);
  EXPECT_EQ(levels[0].height, 2u);
  // (0+10+30+41+2)/4 = 20, (20+50+1)/2 = 35, (60+70+1)/2 = 65, 255.
  EXPECT_EQ(levels[0].pixels, (std::vector<std::uint8_t>{20, 35, 65, 255}));
  EXPECT_EQ(levels[1].width, 1u);
  EXPECT_EQ(levels[1].pixels, (std::vector<std::uint8_t>{94}));  // (20+35+65+255+2)/4
  // Built once: the same storage on every call.
  EXPECT_EQ(tip.levels().data(), levels.data());
  EXPECT_TRUE(TipImage(1, 1, {7}).levels().empty());
  // A side that has reached 1 stays there while the other goes on halving: 8 × 1 gives widths 4, 2
  // and 1.
  EXPECT_EQ(TipImage(8, 1, std::vector<std::uint8_t>(8, 9)).levels().size(), 3u);
}

}  // namespace
}  // namespace kyr_brush
