/*
 * Checks the readers that turn brush file bytes into plain fields, before any preset is made of
 * them. Most inputs come from the builders in brush_file_bytes.hpp, some with single bytes then
 * overwritten at computed offsets, so a change in a builder's layout can move what a test damages.
 * Good files are compared field by field, while bad ones go through error_of and are compared with
 * the whole message. The last tests cover the small XML helpers on strings alone.
 */
#include <gtest/gtest.h>

#include "brush_file_bytes.hpp"
#include "kyr_brush/brush_files.hpp"

namespace kyr_brush {
namespace {

using namespace testing;

// Gives "ok" for a success, so a file that is wrongly accepted shows as a mismatch against the
// expected message instead of reading an error that isn't there.
std::string error_of(const auto& result) { return result ? std::string("ok") : result.error().message(); }

TEST(BrushFile, ExtensionsThatImportAsBrushes) {
  for (const char* path : {"a.gbr", "x/y/A.GBR", "p.gih", "p.vbr", "k.kpp", "preset.Json"}) {
    EXPECT_TRUE(is_brush_file(path)) << path;
  }
  // In the last path the dot belongs to the directory, so the file itself has no extension.
  for (const char* path : {"a.png", "noext", "trailing.", "dir.gbr/file"}) EXPECT_FALSE(is_brush_file(path)) << path;
  EXPECT_EQ(file_stem("/a/b/My Brush.gbr"), "My Brush");
  EXPECT_EQ(file_stem("two.dots.gih"), "two.dots");
}

TEST(GimpBrush, ReadsGreyAndColourBrushes) {
  const auto grey = read_gimp_brush(gbr(2, 3, 2, 1, "Grey", 40));
  ASSERT_TRUE(grey) << grey.error().message();
  EXPECT_EQ(grey->name, "Grey");
  EXPECT_EQ(grey->width, 3u);
  EXPECT_EQ(grey->height, 2u);
  // The file stores spacing as a whole percentage, here 40, and the reader gives a fraction.
  EXPECT_FLOAT_EQ(grey->spacing, 0.4f);
  EXPECT_FALSE(grey->had_color);
  EXPECT_EQ(grey->pixels, (Bytes{0, 7, 14, 21, 28, 35}));
  // 28 bytes of fixed header, 4 + 1 for the name and its zero, and 3 × 2 pixels: 39. A pipe holds
  // brushes back to back, so this count must be exact for the next one to be found.
  EXPECT_EQ(grey->consumed, 28u + 5u + 6u);

  const auto colour = read_gimp_brush(gbr(2, 2, 1, 4));
  ASSERT_TRUE(colour);
  EXPECT_TRUE(colour->had_color);
  // The ramp writes 0, 7, 14, 21 for the first pixel and 28, 35, 42, 49 for the second.
  EXPECT_EQ(colour->pixels, (Bytes{21, 49}));  // the fourth byte of each pixel

  // Version 1 with a header of exactly 20 bytes: no name, spacing 25 percent.
  Bytes v1 = gbr(1, 1, 1, 1, "", 0, "", 20);
  // The builder wrote 20 header bytes, the empty name's zero and one pixel, 22 in all. Cutting to
  // 21 leaves that zero to serve as the single pixel after a 20-byte header.
  v1.resize(21);
  const auto old = read_gimp_brush(v1);
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(old->name, "");
  EXPECT_FLOAT_EQ(old->spacing, 0.25f);

  // Names keep their text without trailing zeros and white space; bad UTF-8 reads as U+FFFD.
  const auto padded = read_gimp_brush(gbr(2, 1, 1, 1, "  Name \xff ", 10, "GIMP", 60));
  // The natural header is 28 + 9 + 1 = 38 bytes, so a size of 60 adds 22 zeros that must not end
  // up in the name or the pixels.
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->name, "Name \xEF\xBF\xBD");
}

TEST(GimpBrush, RefusesDamagedOrUnsupportedBrushes) {
  const std::string damaged = "the GIMP brush is damaged";
  const std::string impossible = "the GIMP brush has an impossible size";
  Bytes truncated_pixels = gbr(2, 4, 4, 1);
  truncated_pixels.pop_back();
  Bytes huge_header = gbr(2, 1, 1, 1);
  huge_header[0] = 0xFF;  // a header size near 4 GiB
  // Several cases sit one step past a limit: 19 bytes where the shortest header takes 20, a width
  // of 8193 against 8192, and declared headers of 27 and 19 bytes where versions 2 and 1 need 28
  // and 20.
  const struct {
    Bytes bytes;
    std::string error;
  } cases[] = {
      {Bytes(19, 0), damaged},
      {gbr(2, 8193, 1, 1), impossible},
      {gbr(9, 0, 1, 1), impossible},  // the size is checked before the version
      {gbr(2, 1, 1, 3), "GIMP brushes with 3 bytes per pixel aren't supported"},
      {gbr(2, 1, 1, 1, "n", 10, "gimp"), damaged},
      {gbr(4, 1, 1, 1), "GIMP brush version 4 isn't supported"},
      {gbr(2, 1, 1, 1, "n", 10, "GIMP", 27), damaged},
      {gbr(1, 1, 1, 1, "", 0, "", 19), damaged},
      {truncated_pixels, damaged},
      {huge_header, damaged},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_gimp_brush(c.bytes)), c.error);

  // 8192 × 8192 × 4 declared in a file of a few bytes: refused before anything is allocated.
  Bytes large = gbr(2, 1, 1, 4);
  // Bytes 8 to 11 hold the width and 12 to 15 the height. 8192 is itself allowed, so the error is
  // the one for lacking pixels, not the one for an impossible size.
  large[8] = 0, large[9] = 0, large[10] = 0x20, large[11] = 0;  // width 8192
  large[12] = 0, large[13] = 0, large[14] = 0x20, large[15] = 0;
  EXPECT_EQ(error_of(read_gimp_brush(large)), damaged);
}

TEST(GimpPipe, ReadsBrushesAndParameters) {
  // The count may carry a plus sign. Only sel0 decides how images are chosen, since the preset has
  // one choice; dim:2 therefore leads to a warning, not to a failure.
  const auto pipe = read_gimp_pipe(gih(" Pipe ", "+3 ncells:3 dim:2 sel0:angular", {gbr(2, 30, 40, 1), gbr(2, 50, 10, 4), gbr(2, 2, 2, 1, "c", 80)}));
  ASSERT_TRUE(pipe) << pipe.error().message();
  EXPECT_EQ(pipe->name, "Pipe");
  ASSERT_EQ(pipe->brushes.size(), 3u);
  EXPECT_EQ(pipe->brushes[1].width, 50u);
  EXPECT_EQ(pipe->select, TipSelect::Angle);
  EXPECT_EQ(pipe->warnings, std::vector<std::string>{"image pipe dimensions after the first"});

  const auto velocity = read_gimp_pipe(gih("", "1 sel0:velocity dim:1", {gbr(2, 1, 1, 1)}));
  ASSERT_TRUE(velocity);
  // Velocity has no counterpart here, so the pipe still loads, with its images taken in turn and a
  // warning.
  EXPECT_EQ(velocity->select, TipSelect::Incremental);
  EXPECT_EQ(velocity->warnings, std::vector<std::string>{"choosing images by velocity"});
}

TEST(GimpPipe, RefusesDamagedPipes) {
  const std::string pipe_damaged = "the GIMP image pipe is damaged";
  // Zero, negative, a sign alone, empty, not a number, and a value too large for 64 bits.
  for (const char* parameters : {"0", "-3", "+", "", "x3", "99999999999999999999"}) {
    EXPECT_EQ(error_of(read_gimp_pipe(gih("n", parameters, {gbr(2, 1, 1, 1)}))), pipe_damaged) << parameters;
  }
  // Sound but past the bound: too large, with the count and the bound.
  EXPECT_EQ(error_of(read_gimp_pipe(gih("n", "4097", {gbr(2, 1, 1, 1)}))),
            "the GIMP image pipe is too large: it holds 4097 images, and a pipe may hold at most 4096");
  // The second line has no line end and no brush follows it.
  const Bytes one_line = {'n', 'a', 'm', 'e', '\n', '1'};
  EXPECT_EQ(error_of(read_gimp_pipe(one_line)), pipe_damaged);
  // A brush missing from the pipe reports the brush's own message.
  EXPECT_EQ(error_of(read_gimp_pipe(gih("n", "3", {gbr(2, 1, 1, 1), gbr(2, 1, 1, 1)}))), "the GIMP brush is damaged");
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(GimpParametric, ReadsBothVersions) {
  // Version 1.5 has two lines that 1.0 lacks: the shape after the name, and the spikes after the
  // radius. Line ends may be CRLF or LF, and the spacing stays a percentage at this stage.
  const auto v15 = read_gimp_parametric(text_bytes("GIMP-VBR\r\n1.5\r\nDiamond\r\ndiamond\r\n20\r\n5\r\n4\r\n0.5\r\n4\r\n10\r\n"));
  ASSERT_TRUE(v15) << v15.error().message();
  EXPECT_EQ(v15->name, "Diamond");
  EXPECT_EQ(v15->shape, VbrShape::Diamond);
  EXPECT_FLOAT_EQ(v15->spacing, 20);
  EXPECT_FLOAT_EQ(v15->radius, 5);
  EXPECT_FLOAT_EQ(v15->spikes, 4);
  EXPECT_FLOAT_EQ(v15->hardness, 0.5f);
  EXPECT_FLOAT_EQ(v15->aspect_ratio, 4);
  EXPECT_FLOAT_EQ(v15->angle, 10);

  const auto v10 = read_gimp_parametric(text_bytes("GIMP-VBR\n1.0\n\n25\n+3.5\n1\n1\n0"));
  ASSERT_TRUE(v10) << v10.error().message();
  // Version 1.0 can't name a shape, so it reads as a circle; the empty third line is the name and
  // doesn't shift the numbers after it.
  EXPECT_EQ(v10->shape, VbrShape::Circle);
  EXPECT_FLOAT_EQ(v10->radius, 3.5f);
}

TEST(GimpParametric, RefusesDamagedText) {
  // In order: an infinite radius, a radius that isn't a number, an unknown version, 1.5 cut after
  // the name, 1.0 without its angle, a magic in lower case, and empty text.
  for (const char* text : {"GIMP-VBR\n1.0\nn\n25\ninf\n1\n1\n0", "GIMP-VBR\n1.0\nn\n25\nabc\n1\n1\n0",
                           "GIMP-VBR\n2.0\nn\n25\n1\n1\n1\n0", "GIMP-VBR\n1.5\nn", "GIMP-VBR\n1.0\nn\n25\n1\n1\n1",
                           "gimp-vbr\n1.0\nn\n25\n1\n1\n1\n0", ""}) {
    EXPECT_EQ(error_of(read_gimp_parametric(text_bytes(text))), "the GIMP parametric brush is damaged") << text;
  }
}

TEST(KritaPreset, FindsThePresetTextInEveryChunkKind) {
  const std::string xml = "<Preset name=\"x\"/>";
  for (const Bytes& chunk : {text_chunk("preset", xml), ztxt_chunk("preset", xml), itxt_chunk("preset", xml, true),
                             itxt_chunk("preset", xml, false)}) {
    // The version chunk comes first, so the reader has to pass over a text chunk with another
    // keyword.
    const auto text = read_krita_preset_text(kpp({text_chunk("version", "5"), chunk}));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, xml);
  }
}

TEST(KritaPreset, ReportsWhyThereIsNoPreset) {
  Bytes not_png = kpp({});
  not_png[1] = 'X';
  Bytes past_end = kpp({text_chunk("preset", "<Preset/>")});
  // The first chunk starts at offset 33 and its length fills bytes 33 to 36, so this turns 16 into
  // 127, more than the file has left.
  past_end[36] = 0x7F;  // the length of the chunk after IHDR
  Bytes bad_zlib = kpp({ztxt_chunk("preset", "<Preset/>")});
  // Past the 33 bytes before the chunk come 8 for length and type, 7 for the keyword and its zero,
  // 1 for the method and 2 for the zlib header; this flips the first byte of the deflate data.
  bad_zlib[33 + 8 + 7 + 1 + 2] ^= 0xFF;
  // Ends after the compression flag, before the method byte; the next one has a language tag
  // without its ending zero.
  Bytes short_itxt = {'p', 'r', 'e', 's', 'e', 't', 0, 1};
  Bytes itxt_without_zero = {'p', 'r', 'e', 's', 'e', 't', 0, 0, 0, 'e', 'n'};
  // A tail too short for a chunk counts as the end of the file, not as damage, and the tIME case
  // shows that the chunk's type matters, not just its contents.
  const struct {
    Bytes bytes;
    std::string error;
  } cases[] = {
      {Bytes{137, 80}, "the Krita preset isn't a PNG"},
      {not_png, "the Krita preset isn't a PNG"},
      {Bytes{137, 80, 78, 71, 13, 10, 26, 10, 0}, "no Krita preset in this PNG"},
      {kpp({text_chunk("other", "<Preset/>")}), "no Krita preset in this PNG"},
      {kpp({png_chunk("tIME", Bytes{'p', 'r', 'e', 's', 'e', 't', 0, 'x'})}), "no Krita preset in this PNG"},
      {past_end, "the Krita preset is damaged"},
      {bad_zlib, "the Krita preset is damaged"},
      {kpp({png_chunk("iTXt", short_itxt)}), "damaged text"},
      {kpp({png_chunk("iTXt", itxt_without_zero)}), "damaged text"},
      {kpp({text_chunk("preset", "\xff\xfe")}), "the Krita preset isn't text"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_krita_preset_text(c.bytes)), c.error);
}

// A text past the cap is refused as too large, with its size and the cap:
// one that inflates past four times the cap is not inflated further.
TEST(KritaPreset, CapsTheInflatedText) {
  // The size shown is rounded up, so one byte over 16 MiB reads as 16.1 and not as 16. For 80 MiB
  // only "over 64 MiB" can be said, because inflating stops there.
  const struct {
    std::size_t size;
    std::string error;
  } cases[] = {
      {kpp_text_limit + 1, "the Krita preset's text takes 16.1 MiB, more than the 16 MiB a preset may hold"},
      {kpp_text_limit + (std::size_t{1} << 20), "the Krita preset's text takes 17 MiB, more than the 16 MiB a "
                                                "preset may hold"},
      {std::size_t{80} << 20, "the Krita preset's text takes over 64 MiB, more than the 16 MiB a preset may hold"},
  };
  for (const auto& c : cases) {
    const std::string bomb(c.size, ' ');
    EXPECT_EQ(error_of(read_krita_preset_text(kpp({ztxt_chunk("preset", bomb)}))), c.error) << c.size;
    EXPECT_EQ(error_of(read_krita_preset_text(kpp({itxt_chunk("preset", bomb, true)}))), c.error) << c.size;
    // Plain text isn't inflated, so the "over 64 MiB" message isn't expected of it.
    if (c.size < 4 * kpp_text_limit) {
      EXPECT_EQ(error_of(read_krita_preset_text(kpp({text_chunk("preset", bomb)}))), c.error) << c.size;
    }
  }
  const std::string fits(kpp_text_limit, ' ');
  EXPECT_TRUE(read_krita_preset_text(kpp({ztxt_chunk("preset", fits)})));
  EXPECT_TRUE(read_krita_preset_text(kpp({text_chunk("preset", fits)})));
}

TEST(KritaXml, AttributesEntitiesAndCurves) {
  EXPECT_EQ(xml_attr("<Brush type=\"auto_brush\" spacing = '0.1'", "spacing"), "0.1");
  // The name must match as a whole: the end of subtype doesn't count as type.
  EXPECT_EQ(xml_attr("<Brush subtype=\"a\" type=\"b\"", "type"), "b");
  EXPECT_EQ(xml_attr("<Brush type type=\"b\"", "type"), "b");
  // An empty value counts as absent, just like one whose quote is never closed.
  EXPECT_EQ(xml_attr("<Brush type=\"\"", "type"), std::nullopt);
  EXPECT_EQ(xml_attr("<Brush type=\"open", "type"), std::nullopt);
  // One pass only: &amp;lt; gives &lt; and is not decoded again. Numeric entities stay as they
  // are.
  EXPECT_EQ(xml_unescape("A &amp;lt; &lt;B&gt; &quot;&apos; &#65;"), "A &lt; <B> \"' &#65;");
  EXPECT_EQ(parse_curve_points("0,0;1,1;"), (std::vector<std::pair<float, float>>{{0, 0}, {1, 1}}));
  // A point that doesn't parse is dropped alone, and the good ones around it are kept.
  EXPECT_EQ(parse_curve_points(" 0.5 , 0.25 ;bad;1,x;2"), (std::vector<std::pair<float, float>>{{0.5f, 0.25f}}));
}

TEST(KritaXml, CollectsParams) {
  const auto params = collect_krita_params(
      "<param name=\"A\" type=\"string\"> a &amp; b </param><param name=\"B\"/>"
      "<param name=\"C\"><![CDATA[<x a=\"&amp;\"/>]]></param><param name=\"D\">cut");
  // D has no closing tag and is left out, while B, closed in its own tag, counts with an empty
  // value. Entities are decoded in plain text but not inside CDATA, as A and C show.
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].value, "a & b");
  EXPECT_EQ(params[1].name, "B");
  EXPECT_EQ(params[1].value, "");
  EXPECT_EQ(params[2].value, "<x a=\"&amp;\"/>");
}

}  // namespace
}  // namespace kyr_brush
