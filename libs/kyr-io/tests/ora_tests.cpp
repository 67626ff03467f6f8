/*
 * Checks that OpenRaster archives keep a document's layers when saved and opened again, and that
 * archives from elsewhere open or are refused with an exact message. Documents are encoded in
 * memory, their ZIP entries and stack text are inspected, and the bytes go back through the
 * decoder. Archives the editor would not write are put together by hand from a stack text and
 * pictures. Layers are indexed bottom first, while the stack text and the archive's entries run
 * from the top down. The tests on inflation limits read running ZIP counters before and after a
 * decode and compare the difference.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_io/layered.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "layered_test_support.hpp"
#include "ora_stack.hpp"
#include "zip_archive.hpp"

namespace kyr_io {
namespace {

using kyr_core::BlendMode;
using kyr_core::ColorBgra;
using kyr_core::Surface;
using kyr_doc::Document;
using kyr_doc::Layer;
using test::bytes_of;
using test::text_of;
using test::ZipEntry;

// Checks with EXPECT because gtest's ASSERT macros return nothing and so do not compile in a
// function with a result. After a failure the caller gets an empty archive.
std::vector<std::uint8_t> save_ora(const Document& document) {
  auto bytes = encode_image(document, ImageFormat::OpenRaster, SaveOptions{});
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> png(const Surface& surface) { return write_png(surface, PngDepth::Bits32).value(); }

// Gives the first entry of that name, or null. The pointer aims into the caller's vector, so the
// entries must be kept in a variable for as long as the result is used.
const ZipEntry* find(const std::vector<ZipEntry>& entries, std::string_view name) {
  for (const ZipEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// An archive as another program might write it: a stack text and pictures.
std::vector<std::uint8_t> foreign(std::string_view stack, std::vector<ZipEntry> pictures = {}) {
  // Method 0 is stored and 8 is deflated. The stack text is deflated here, while the editor stores
  // its own, so these archives also cover reading a compressed stack.xml.
  std::vector<ZipEntry> entries{{"mimetype", 0, 0, 0, bytes_of("image/openraster")},
                                {"stack.xml", 8, 0, 0, bytes_of(stack)}};
  for (ZipEntry& picture : pictures) entries.push_back(std::move(picture));
  return test::make_zip(entries);
}

// The layer is pushed into the vector because an initializer list would copy it, pixels included.
Document single(Layer layer, std::uint32_t w, std::uint32_t h) {
  std::vector<Layer> layers;
  layers.push_back(std::move(layer));
  return kyr_doc::document_from_layers(w, h, std::move(layers));
}

Layer raster(std::string name, Surface pixels) {
  Layer layer;
  layer.properties.name = std::move(name);
  layer.content = Layer::Raster{std::move(pixels)};
  return layer;
}

TEST(OpenRaster, RoundTripKeepsWhatTheFormatCan) {
  const Document document = test::rich_document();
  auto loaded = decode_image(save_ora(document), ImageFormat::OpenRaster);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->warnings.empty());
  const Document& back = loaded->document;
  EXPECT_EQ(back.dpi, 301.0);
  ASSERT_EQ(back.layers.size(), document.layers.size());
  for (std::size_t i = 0; i < document.layers.size(); ++i) {
    // A copy, so that what the format cannot keep can be changed in the expectation without
    // touching the document.
    Layer expected = document.layers[i];
    // Three modes have no composite operation of their own.
    const BlendMode mode = expected.properties.blend_mode;
    // Layers in these modes come back as Normal. Everything else about them must still match, so
    // they are compared rather than skipped.
    if (mode == BlendMode::Reflect || mode == BlendMode::Glow || mode == BlendMode::Negation) {
      expected.properties.blend_mode = BlendMode::Normal;
    }
    test::expect_layers_equal(expected, back.layers[i]);
  }
  // What is lost is what the loss list says: sources and masks for other programs.
  const std::vector<SaveLoss> losses = save_losses(document, ImageFormat::OpenRaster);
  // Losses come in layer order, and within a layer the source stands before the mask. The last two
  // entries are covered by the count alone.
  ASSERT_EQ(losses.size(), 5u);
  EXPECT_EQ(losses[0], (SaveLoss{0, LayerKind::Raster, SavePart::Mask}));
  EXPECT_EQ(losses[1], (SaveLoss{1, LayerKind::Text, SavePart::Source}));
  EXPECT_EQ(losses[2], (SaveLoss{1, LayerKind::Text, SavePart::Mask}));
}

TEST(OpenRaster, PlainLayerArchiveAndStack) {
  // The name holds every character that matters in an attribute. The single quote stays as it is
  // in the stack text because the values stand in double quotes.
  Layer layer = raster("A & \"B\" <c> 'd'", test::pattern(5, 4, 2));
  layer.properties.opacity = 128;
  layer.properties.visible = false;
  layer.properties.blend_mode = BlendMode::ColorDodge;
  const auto archive = save_ora(single(std::move(layer), 5, 4));
  const auto entries = test::zip_entries(archive);
  std::vector<std::string> names;
  for (const ZipEntry& entry : entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.method, 0) << entry.name;
    // A DOS date packs years since 1980, the month and the day as year << 9 | month << 5 | day, so
    // this is 1 January 1980. With a fixed date and time the archive's bytes depend on the
    // document alone.
    EXPECT_EQ(entry.dos_date, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(entry.dos_time, 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "data/layer0.png", "stack.xml", "mergedimage.png",
                                             "Thumbnails/thumbnail.png"}));
  // "mimetype" comes first, stored, so that the archive's first bytes name the format.
  EXPECT_EQ(text_of(entries[0].data), "image/openraster");
  // A ZIP local file header has 30 fixed bytes before the entry's name, so the eight letters of
  // "mimetype" fill bytes 30 to 37.
  EXPECT_EQ(std::string(archive.begin() + 30, archive.begin() + 38), "mimetype");
  // Opacity 128 is written as 128 / 255 = 0.50196, rounded to 0.502. A plain raster layer without
  // a mask gets no brv: attributes, so the text is the same as any OpenRaster writer could
  // produce.
  EXPECT_EQ(text_of(entries[2].data),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<image version=\"0.0.3\" w=\"5\" h=\"4\" xres=\"96\" yres=\"96\" xmlns:brv=\"urn:brelva:openraster:1\">\n"
            "<stack>\n"
            "<layer name=\"A &amp; &quot;B&quot; &lt;c&gt; 'd'\" src=\"data/layer0.png\" x=\"0\" y=\"0\" "
            "opacity=\"0.502\" visibility=\"hidden\" composite-op=\"svg:color-dodge\"/>\n"
            "</stack>\n"
            "</image>\n");
  auto back = decode_by_format(archive, ImageFormat::OpenRaster);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layers[0].properties.name, "A & \"B\" <c> 'd'");
  // Nothing in the stack text marks a background. The reader gives that flag to the lowest layer.
  EXPECT_TRUE(back->layers[0].properties.is_background);
}

TEST(OpenRaster, SideFilesStandWithTheirLayerFromTheTopDown) {
  const auto entries = test::zip_entries(save_ora(test::rich_document()));
  std::vector<std::string> names;
  for (const ZipEntry& entry : entries) names.push_back(entry.name);
  const std::vector<std::string> tail{"data/layer2.png", "brelva/layer2.json", "brelva/mask2.png",
                                      "data/layer1.png", "brelva/layer1.json", "brelva/mask1.json",
                                      "data/layer0.png", "brelva/mask0.png",   "brelva/content0.png",
                                      "stack.xml",       "mergedimage.png",    "Thumbnails/thumbnail.png"};
  // Guards the iterator arithmetic below, which would step before the start of a shorter list.
  ASSERT_GE(names.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(tail.size()), names.end()), tail);
  // Entry 0 is "mimetype", so the pictures begin at 1 with the highest layer index.
  EXPECT_EQ(names[1], "data/layer16.png");
  // The JSON side files are deflated, unlike the entries of the plain archive above.
  EXPECT_EQ(find(entries, "brelva/layer1.json")->method, 8);
  // Compact side files: no white space, no render key.
  const std::string side = text_of(find(entries, "brelva/mask1.json")->data);
  EXPECT_EQ(side.substr(0, 21), "{\"source\":{\"shapes\":[");
  // "M2,2" is four characters long, so the first space of the whole text must be the one inside
  // the path data, which proves that the JSON around it has none.
  EXPECT_EQ(side.find(' '), side.find("M2,2 L20,4") + 4);
  // The 41 characters are the exact length of the expected ending. As the transform closes the
  // object, no render key can follow it.
  EXPECT_EQ(side.substr(side.size() - 41), "]},\"transform\":[0.5,0.0,0.0,0.5,4.0,4.0]}");
  const std::string stack = text_of(find(entries, "stack.xml")->data);
  const Document document = test::rich_document();
  // The fingerprint is taken over the layer with its mask applied, not over content0.png, since it
  // has to match the picture that other programs see and may change.
  EXPECT_NE(stack.find(fmt::format(
                " brv:mask=\"brelva/mask0.png\" brv:mask-enabled=\"1\" brv:mask-linked=\"1\" "
                "brv:content=\"brelva/content0.png\" brv:pixels=\"{}\"/>",
                pixel_fingerprint(test::without_hidden_color(document.layers[0].masked_pixels()).pixels()))),
            std::string::npos);
  // The text layer has its source and its vector mask as separate side files, and a disabled,
  // unlinked mask is written as "0" and "0". The match stops at the opening quote, so the
  // fingerprint's value is not checked here.
  EXPECT_NE(stack.find(" brv:source=\"brelva/layer1.json\" brv:mask-vector=\"brelva/mask1.json\" "
                       "brv:mask-enabled=\"0\" brv:mask-linked=\"0\" brv:pixels=\""),
            std::string::npos);
}

TEST(OpenRaster, EveryOpacitySurvives) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end. Three decimals are enough: neighbouring opacities lie 1 / 255, about 0.0039, apart, so no
  // two of them round to the same text.
  for (int opacity = 0; opacity < 256; ++opacity) {
    EXPECT_EQ(parse_opacity(format_opacity(static_cast<std::uint8_t>(opacity))), opacity);
  }
  EXPECT_EQ(format_opacity(255), "1.000");
  EXPECT_EQ(format_opacity(0), "0.000");
  // Numbers are clamped to 0 to 1 and then rounded: 0.5 × 255 = 127.5 gives 128, and 0.1 × 255 =
  // 25.5 gives 26. Text that is not a number as a whole, "0.5x" included, counts as fully opaque,
  // while "nan" gives 0.
  const std::pair<std::string_view, int> cases[] = {{"0.502", 128}, {"2", 255},    {"-1", 0},    {"letters", 255},
                                                    {"nan", 0},     {"", 255},     {"0.5", 128}, {"+1e-1", 26},
                                                    {"1e999", 255}, {"-1e999", 0}, {"0.5x", 255}};
  for (const auto& [text, opacity] : cases) EXPECT_EQ(parse_opacity(text), opacity) << text;
}

TEST(OpenRaster, AttributesMatchWholeNamesOnly) {
  // The order is deliberate: "opacity" ends in y and stands before the real y, so a plain search
  // for y=" would find 1 instead of 7. In the same way brv:x must not answer for x.
  const std::string_view tag = R"( opacity="1" y="7" brv:x="3" name='single' a = "spaced" src="a&amp;quot;&apos;")";
  EXPECT_EQ(stack_attribute(tag, "y"), "7");
  EXPECT_EQ(stack_attribute(tag, "opacity"), "1");
  // A prefixed name is another attribute.
  EXPECT_EQ(stack_attribute(tag, "x"), std::nullopt);
  EXPECT_EQ(stack_attribute(tag, "brv:x"), "3");
  // Only the form name="value" is read: single quotes, or spaces around the equals sign, make the
  // attribute count as absent.
  EXPECT_EQ(stack_attribute(tag, "name"), std::nullopt);
  EXPECT_EQ(stack_attribute(tag, "a"), std::nullopt);
  // "&amp;" is replaced last, so an escaped entity reads as its own text.
  EXPECT_EQ(stack_attribute(tag, "src"), "a&quot;'");
  // A value whose closing quote is missing is absent too, rather than running to the end of the
  // tag.
  EXPECT_EQ(stack_attribute(R"(name="open)", "name"), std::nullopt);
  EXPECT_EQ(escape_attribute("&\"<>'\n"), "&amp;&quot;&lt;&gt;'\n");
}

TEST(OpenRaster, ForeignLayerAttributes) {
  // One flat colour, so any visible pixel of the picture may stand for any other in the checks
  // below.
  const Surface small = Surface::filled(4, 3, {10, 20, 30, 255});
  const auto archive = foreign(
      "<?xml version='1.0'?><image w=\"8\" h=\"6\" xres=\"300\" yres=\"72\"><!-- note --><stack>"
      "<layer opacity=\"1\" y=\"7\" src=\"data/a.png\" name=\"Below\"/>"
      "<layer name=\"no source\" opacity=\"0.2\"/>"
      "<stack opacity=\"0.5\" name=\"group\"><layer src=\"data/a.png\" x=\"-2\" y=\"4\" composite-op=\"svg:multiply\" "
      "visibility=\"hidden\" opacity=\"0.5\"/></stack>"
      "<layer src=\"data/a.png\" x=\"10\" y=\"1.5\" composite-op=\"svg:hard-light\" visibility=\"shown\"/>"
      "</stack></image>",
      {{"data/a.png", 0, 0, 0, png(small)}});
  auto loaded = decode_image(archive, ImageFormat::OpenRaster);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const Document& doc = loaded->document;
  EXPECT_TRUE(loaded->warnings.empty());
  EXPECT_EQ(doc.width, 8u);
  EXPECT_EQ(doc.dpi, 300.0);
  // Four layer tags give three layers: the one without src is passed over without a warning, and
  // the group is dissolved into the list.
  ASSERT_EQ(doc.layers.size(), 3u);
  // Bottom first: the last tag of the stack.
  const Layer& bottom = doc.layers[0];
  // Unnamed layers are numbered from the top, counting only those with a picture: "Below" is the
  // first, the grouped layer the second and this one the third.
  EXPECT_EQ(bottom.properties.name, "Layer 3");
  EXPECT_TRUE(bottom.properties.is_background);
  EXPECT_TRUE(bottom.properties.visible);
  // An operation the editor does not map, here svg:hard-light, falls back to Normal.
  EXPECT_EQ(bottom.properties.blend_mode, BlendMode::Normal);
  EXPECT_TRUE(bottom.content_surface() == Surface(8, 6));  // x 10 is off the canvas
  const Layer& grouped = doc.layers[1];
  EXPECT_EQ(grouped.properties.name, "Layer 2");
  EXPECT_FALSE(grouped.properties.visible);
  EXPECT_EQ(grouped.properties.blend_mode, BlendMode::Multiply);
  // This is the layer's own 0.5. The group's opacity is not multiplied in, which would have given
  // about 64.
  EXPECT_EQ(grouped.properties.opacity, 128);
  // The picture is 4 pixels wide and pasted at x -2, so it covers canvas columns 0 and 1 from row
  // 4 down. Column 2 must stay empty.
  EXPECT_EQ(grouped.content_surface().at(0, 4), small.at(0, 0));
  EXPECT_EQ(grouped.content_surface().at(2, 4), ColorBgra{});
  const Layer& top = doc.layers[2];
  EXPECT_EQ(top.properties.name, "Below");
  EXPECT_EQ(top.properties.opacity, 255);
  // y 7 lies below the canvas: nothing shows.
  EXPECT_TRUE(top.content_surface() == Surface(8, 6));
  EXPECT_FALSE(top.properties.is_background);

  // The resolution comes from xres alone: without it the default of 96 applies even though yres is
  // there. The layer also stands directly in the image, with no stack around it, and still opens.
  auto no_xres = foreign("<image w=\"4\" h=\"3\" yres=\"300\"><layer src=\"data/a.png\"/></image>",
                         {{"data/a.png", 0, 0, 0, png(small)}});
  EXPECT_EQ(decode_by_format(no_xres, ImageFormat::OpenRaster)->dpi, 96.0);
}

TEST(OpenRaster, ArchivesThatDoNotOpen) {
  const auto picture = ZipEntry{"a.png", 0, 0, 0, png(Surface(2, 2))};
  // Each archive breaks one rule, and the whole message is compared. A height of -2 counts as
  // missing, and a layer without src does not count as a layer. The large canvas needs 16384 ×
  // 16384 × 4 bytes, which is 1 GiB, twice the limit.
  const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
      {foreign("<stack><layer src=\"a.png\"/></stack>", {picture}),
       "This OpenRaster image is damaged or unsupported: stack.xml has no <image>"},
      {foreign("<image h=\"2\"><layer src=\"a.png\"/></image>", {picture}),
       "This OpenRaster image is damaged or unsupported: missing width"},
      {foreign("<image w=\"2\" h=\"-2\"><layer src=\"a.png\"/></image>", {picture}),
       "This OpenRaster image is damaged or unsupported: missing height"},
      {foreign("<image w=\"2\" h=\"2\"><layer name=\"x\"/></image>", {picture}),
       "This OpenRaster image is damaged or unsupported: no layers"},
      {foreign("<image w=\"2\" h=\"2\"><layer src=\"b.png\"/></image>", {picture}),
       "The image archive is damaged: specified file not found in archive"},
      {foreign("<image w=\"2\" h=\"2\"><layer src=\"a.png\"/></image>", {{"a.png", 0, 0, 0, bytes_of("text")}}),
       "The image format could not be determined"},
      {foreign("<image w=\"2\" h=\"2\">\xff</image>"),
       "Compressed data is damaged: stream did not contain valid UTF-8"},
      {test::make_zip({{"mimetype", 0, 0, 0, bytes_of("image/openraster")}}),
       "The image archive is damaged: specified file not found in archive"},
      {foreign("<image w=\"16384\" h=\"16384\"><layer src=\"a.png\"/></image>", {picture}),
       "This OpenRaster image is too large to open: 16384 × 16384 pixels need 1 GiB, and the limit for a picture "
       "is 512 MiB"},
      // A tiny canvas does not make layers free.
      {foreign([] {
         // 1001 is one more than the limit, and every layer names the same 1 × 1 picture, so only
         // the count of layers can be the reason for the refusal.
         std::string stack = "<image w=\"1\" h=\"1\">";
         for (int i = 0; i < 1001; ++i) stack += "<layer src=\"a.png\"/>";
         return stack + "</image>";
       }(),
               {picture}),
       "This OpenRaster image is damaged or unsupported: it has more than 1000 layers, and a document may have at "
       "most 1000"},
      // Stacks nested deeper than a document of that many layers can group them.
      {foreign("<image w=\"1\" h=\"1\">" + [] {
         // Again one past the limit, here 1001 stacks, around a single layer, so the limit on
         // layers does not come into it.
         std::string stacks;
         for (int i = 0; i < 1002; ++i) stacks += "<stack>";
         return stacks;
       }() + "<layer src=\"a.png\"/></image>",
               {picture}),
       "This OpenRaster image is damaged or unsupported: it has more than 1001 stacks of layers, and a document of at "
       "most 1000 layers needs no more"},
  };
  for (const auto& [archive, message] : cases) {
    auto loaded = decode_image(archive, ImageFormat::OpenRaster);
    ASSERT_FALSE(loaded) << message;
    EXPECT_EQ(loaded.error().message(), message);
  }
  const auto good = save_ora(test::rich_document());
  // Tries about 61 evenly spaced lengths, each shorter than the file; the max keeps the step from
  // being 0. A ZIP archive's directory stands at its end, so every cut loses at least part of it.
  for (std::size_t cut = 0; cut < good.size(); cut += std::max<std::size_t>(1, good.size() / 61)) {
    EXPECT_FALSE(decode_image(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)),
                              ImageFormat::OpenRaster))
        << cut;
  }
}

// An archive of a few kilobytes can name an entry of 40 MiB of zeros from
// several layers, or as a layer's side file: each entry is held to what one
// layer can use and what the entries declare together to the file's budget,
// refused before anything is inflated.
TEST(OpenRaster, EntriesInflatingPastTheFilesBudgetAreRefused) {
  // Zeros deflate to a tiny fraction of their size, so the archive stays small while the entry
  // declares 40 MiB.
  const ZipEntry bomb{"bomb", 8, 0, 0, std::vector<std::uint8_t>(std::size_t{40} << 20)};
  const ZipEntry picture{"a.png", 0, 0, 0, png(Surface(1, 1))};
  // The fingerprint is the picture's own, so the layer counts as unchanged since it was saved and
  // its side file matters.
  const std::string fingerprint = pixel_fingerprint(Surface(1, 1).pixels());
  const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
      {foreign("<image w=\"1\" h=\"1\"><stack><layer src=\"bomb\"/><layer src=\"bomb\"/></stack></image>", {bomb}),
       "This OpenRaster image is too large to open: bomb holds 40 MiB, and it may hold at most 16 MiB"},
      {foreign(fmt::format("<image w=\"1\" h=\"1\"><stack><layer src=\"a.png\" brv:source=\"bomb\" "
                           "brv:pixels=\"{}\"/></stack></image>",
                           fingerprint),
               {picture, bomb}),
       "This OpenRaster image is damaged or unsupported: its entries inflate to more than the 17 MB that 1 layer "
       "of 1 × 1 pixels can use"},
  };
  for (const auto& [archive, message] : cases) {
    // The counters keep running from one decode to the next, so only the difference tells what
    // this one did.
    const ZipReadStats before = zip_read_stats();
    auto loaded = decode_image(archive, ImageFormat::OpenRaster);
    const ZipReadStats after = zip_read_stats();
    ASSERT_FALSE(loaded) << message;
    EXPECT_EQ(loaded.error().message(), message);
    // stack.xml alone was inflated.
    EXPECT_EQ(after.reads - before.reads, 1u);
    // Leaves room for the short stack text but not for the 40 MiB entry.
    EXPECT_LT(after.buffer_bytes - before.buffer_bytes, std::uint64_t{1} << 20);
  }
}

// stack.xml holds no more than a document of as many layers as a document
// may have can use: 70 MiB of white space in it is not inflated.
TEST(OpenRaster, AStackTextLongerThanAnyDocumentNeedsIsRefused) {
  std::string stack = "<image w=\"16\" h=\"16\"><stack>";
  stack.append(std::size_t{70} << 20, ' ');
  stack += "<layer src=\"a.png\"/></stack></image>";
  const auto archive = foreign(stack, {{"a.png", 0, 0, 0, png(Surface(16, 16))}});
  stack = {};
  const ZipReadStats before = zip_read_stats();
  auto loaded = decode_image(archive, ImageFormat::OpenRaster);
  const ZipReadStats after = zip_read_stats();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "This OpenRaster image is too large to open: stack.xml holds 70 MiB, and it may hold at most 62.6 MiB");
  // Not even stack.xml was inflated: its declared size of 70 MiB is enough to refuse it. In the
  // tests around this one the stack text is read first.
  EXPECT_EQ(after.buffer_bytes, before.buffer_bytes);
}

// Pictures that a small file's few kilobytes of zeros pad far past what
// their pictures need, each within what its layer may use: together they are
// held to 64 times the file's size, refused before anything is inflated.
TEST(OpenRaster, PicturesInflatingFarPastTheFilesOwnSizeAreRefused) {
  std::string stack = "<image w=\"64\" h=\"64\"><stack>";
  std::vector<ZipEntry> pictures;
  for (int i = 0; i < 5; ++i) {
    ZipEntry padded{fmt::format("{}.png", i), 8, 0, 0, png(Surface(64, 64))};
    // The zeros follow the end of the PNG, where the decoder has no use for them. At 15 MiB an
    // entry passes the limit on a single layer's entry, so only the sum can be refused: 5 × 15 MiB
    // = 75 MiB.
    padded.data.resize(padded.data.size() + (std::size_t{15} << 20));
    pictures.push_back(std::move(padded));
    stack += fmt::format("<layer src=\"{}.png\"/>", i);
  }
  const auto archive = foreign(stack + "</stack></image>", std::move(pictures));
  pictures = {};
  // Below 1 MiB, 64 times the file's size is less than 64 MiB, so the flat allowance of 64 MiB
  // decides. That is 67,108,864 bytes, which the message rounds up to 68 MB.
  ASSERT_LT(archive.size(), std::size_t{1} << 20);
  const ZipReadStats before = zip_read_stats();
  auto loaded = decode_image(archive, ImageFormat::OpenRaster);
  const ZipReadStats after = zip_read_stats();
  ASSERT_FALSE(loaded);
  // The file's size is rounded up to whole KB as well: 76,001 bytes would read as 77 KB.
  EXPECT_EQ(loaded.error().message(),
            fmt::format("This OpenRaster image is damaged or unsupported: its entries inflate to more than 68 MB, more "
                        "than a file of {} KB holds of pictures",
                        (archive.size() + 999) / 1000));
  EXPECT_EQ(after.reads - before.reads, 1u);
  // Four of them, within the 64 MiB that any file's entries may inflate to, open.
  std::vector<ZipEntry> four;
  // 4 × 15 MiB = 60 MiB, which leaves 4 MiB of the allowance for the pictures themselves.
  for (int i = 0; i < 4; ++i) {
    ZipEntry padded{fmt::format("{}.png", i), 8, 0, 0, png(Surface(64, 64))};
    padded.data.resize(padded.data.size() + (std::size_t{15} << 20));
    four.push_back(std::move(padded));
  }
  EXPECT_TRUE(decode_image(foreign("<image w=\"64\" h=\"64\"><stack><layer src=\"0.png\"/><layer src=\"1.png\"/>"
                                   "<layer src=\"2.png\"/><layer src=\"3.png\"/></stack></image>",
                                   std::move(four)),
                           ImageFormat::OpenRaster));
}

// Layers that name one entry share one read of it and one decoding, each
// pasted where its own layer says.
TEST(OpenRaster, AnEntryNamedByManyLayersIsReadOnce) {
  // A pattern rather than one colour, so that a layer pasted at the wrong offset shows.
  const Surface pattern = test::pattern(16, 16, 5);
  // A picture followed by 12 MiB of zeros, which the pictures of three
  // layers of 16 × 16 could not hold three times over.
  ZipEntry padded{"data/shared.png", 8, 0, 0, png(pattern)};
  // Counted once for each layer, this would come to 36 MiB. The archive opens only because a
  // shared entry counts once.
  padded.data.resize(padded.data.size() + (std::size_t{12} << 20));
  const auto archive =
      foreign("<image w=\"16\" h=\"16\"><stack><layer src=\"data/shared.png\"/>"
              "<layer src=\"data/shared.png\" x=\"3\"/><layer src=\"data/shared.png\" y=\"-2\"/></stack></image>",
              {padded});
  const ZipReadStats before = zip_read_stats();
  auto loaded = decode_image(archive, ImageFormat::OpenRaster);
  const ZipReadStats after = zip_read_stats();
  ASSERT_TRUE(loaded) << loaded.error().message();
  // stack.xml and the picture.
  EXPECT_EQ(after.reads - before.reads, 2u);
  const auto& layers = loaded->document.layers;
  ASSERT_EQ(layers.size(), 3u);
  // Offsets as x and y, bottom layer first, so in the reverse order of the tags above: the last
  // tag, with y -2, is layer 0.
  const std::pair<int, int> offsets[] = {{0, -2}, {3, 0}, {0, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    Surface expected(16, 16);
    expected.paste(pattern, offsets[i].first, offsets[i].second);
    EXPECT_TRUE(layers[i].content_surface() == expected) << i;
  }
}

TEST(OpenRaster, ChangedPixelsOpenAsPlainPixelsWithAWarning) {
  const Document document = test::rich_document();
  const auto archive = save_ora(document);
  // Another program changes one pixel of the text layer and of a plain raster layer.
  const auto touched = [&](const std::string& entry, std::size_t layer) {
    // The layer's picture in the archive has the mask already applied, so the edit starts from
    // those pixels. The entry's name and the layer's index must belong together.
    Surface pixels = document.layers[layer].masked_pixels();
    // Flips the lowest bit of one green value, about the smallest edit there is, and it must still
    // be noticed.
    pixels.row_mut(0)[0].g ^= 1;
    return test::replace_entry(archive, entry, png(pixels));
  };
  auto loaded = decode_image(touched("data/layer1.png", 1), ImageFormat::OpenRaster);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->warnings.size(), 1u);
  EXPECT_EQ(loaded->warnings[0],
            "“Tëxt \"quoted\" & <b>” can't be restored as Brelva saved it (changed in another app, or its font isn't "
            "installed), so it opens as plain pixels");
  EXPECT_TRUE(loaded->document.layers[1].is_raster());
  // The mask goes as well: the saved picture already has it applied, and keeping it would apply it
  // twice.
  EXPECT_FALSE(loaded->document.layers[1].mask);

  loaded = decode_image(touched("data/layer5.png", 5), ImageFormat::OpenRaster);
  ASSERT_TRUE(loaded);
  // A plain raster layer has no source or mask to lose, so the changed picture is simply taken as
  // it is.
  EXPECT_TRUE(loaded->warnings.empty());

  // A side file that does not parse, or a mask of the wrong size, is not restorable either.
  for (const auto& [entry, data] : {std::pair{std::string("brelva/layer2.json"), bytes_of("{\"source\": 1}")},
                                    std::pair{std::string("brelva/mask0.png"), png(Surface(3, 3))},
                                    std::pair{std::string("brelva/content0.png"), png(Surface(48, 32))}}) {
    // The layer pictures are untouched here; only a side file is wrong. The blank content0.png
    // even has the canvas size of 48 × 32, so checking sizes alone would not catch it. Each case
    // still opens, with one warning.
    loaded = decode_image(test::replace_entry(archive, entry, data), ImageFormat::OpenRaster);
    ASSERT_TRUE(loaded) << entry;
    EXPECT_EQ(loaded->warnings.size(), 1u) << entry;
  }
}

TEST(OpenRaster, MissingFontKeepsSavedPixelsUnlessMasked) {
  Document document = test::rich_document();
  auto& text = std::get<Layer::Text>(document.layers[1].content);
  // A family that no machine has, so the result does not depend on the fonts installed where the
  // test runs.
  text.source.installed = kyr_content::InstalledFont{"No Such Family Anywhere", 7};
  const Surface saved = document.layers[1].masked_pixels();
  auto loaded = decode_image(save_ora(document), ImageFormat::OpenRaster);
  ASSERT_TRUE(loaded);
  // With its mask it cannot be restored.
  ASSERT_EQ(loaded->warnings.size(), 1u);
  EXPECT_NE(loaded->warnings[0].find("can't be restored as Brelva saved it"), std::string::npos);
  EXPECT_TRUE(loaded->document.layers[1].is_raster());

  // Without a mask the saved picture is the whole content of the layer, so it can stand in for the
  // rendering and the text keeps its source.
  document.layers[1].mask.reset();
  loaded = decode_image(save_ora(document), ImageFormat::OpenRaster);
  ASSERT_TRUE(loaded);
  const auto* reopened = std::get_if<Layer::Text>(&loaded->document.layers[1].content);
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(reopened->font_missing);
  EXPECT_TRUE(reopened->rendered == document.layers[1].content_surface());
  // The side files carry no render key, so the reader has to work it out again from the source,
  // the transform and the canvas size.
  EXPECT_EQ(reopened->render_key, kyr_content::text_render_key(text.source, text.transform, 48, 32));
  ASSERT_EQ(loaded->warnings.size(), 1u);
  EXPECT_NE(loaded->warnings[0].find("uses No Such Family Anywhere"), std::string::npos);
}

TEST(OpenRaster, DisabledRasterMaskRestores) {
  Layer layer = raster("Masked", test::pattern(6, 5, 3));
  // Set by hand because the reader marks the lowest layer as background, and the layers are
  // compared below.
  layer.properties.is_background = true;
  // 6 × 5 = 30 zero bytes would hide the whole layer if the mask were enabled.
  layer.mask = kyr_doc::LayerMask::from_bytes(6, 5, std::vector<std::uint8_t>(30, 0));
  layer.mask->enabled = false;
  const Document document = single(std::move(layer), 6, 5);
  const auto entries = test::zip_entries(save_ora(document));
  // A disabled mask must not be applied to the picture for other programs. If it were, layer0.png
  // would be empty and would differ from content0.png.
  EXPECT_EQ(find(entries, "brelva/content0.png")->data, find(entries, "data/layer0.png")->data);
  auto back = decode_by_format(save_ora(document), ImageFormat::OpenRaster);
  ASSERT_TRUE(back);
  test::expect_layers_equal(document.layers[0], back->layers[0]);
}

TEST(OpenRaster, OpensAFileWrittenByAnotherProgram) {
  // Written by MyPaint (see tests/data/openraster/make_mypaint_fixture.py):
  // tile-aligned layer images, a nested stack, its own composite operation.
  auto loaded = open_image_file(std::filesystem::path(KYR_TEST_DATA) / "openraster" / "mypaint.ora");
  ASSERT_TRUE(loaded) << loaded.error().message();
  const Document& doc = loaded->document;
  EXPECT_TRUE(loaded->warnings.empty());
  EXPECT_EQ(doc.width, 128u);
  EXPECT_EQ(doc.height, 128u);
  EXPECT_EQ(doc.dpi, 96.0);
  ASSERT_EQ(doc.layers.size(), 4u);
  EXPECT_EQ(doc.layers[0].properties.name, "background");
  EXPECT_TRUE(doc.layers[0].properties.is_background);
  EXPECT_EQ(doc.layers[1].properties.name, "Inner");
  EXPECT_FALSE(doc.layers[1].properties.visible);
  EXPECT_EQ(doc.layers[1].properties.blend_mode, BlendMode::Screen);
  const Layer& offset = doc.layers[2];
  EXPECT_EQ(offset.properties.name, "Offset");
  EXPECT_EQ(offset.properties.opacity, 128);
  EXPECT_EQ(offset.properties.blend_mode, BlendMode::Multiply);
  // ColorBgra lists blue first, so these two pixels are white and red. With the transparent one at
  // x 69 they pin the picture's left edge to x 70, and an offset wrong by one pixel would fail.
  EXPECT_EQ(offset.content_surface().at(70, 80), (ColorBgra{255, 255, 255, 255}));
  EXPECT_EQ(offset.content_surface().at(71, 81), (ColorBgra{0, 0, 255, 255}));
  EXPECT_EQ(offset.content_surface().at(69, 80).a, 0);
  const Layer& top = doc.layers[3];
  EXPECT_EQ(top.properties.name, "Top & <\"first\">");
  EXPECT_EQ(top.properties.blend_mode, BlendMode::Normal);
  EXPECT_EQ(top.content_surface().at(1, 1), (ColorBgra{255, 0, 0, 255}));
}

TEST(OpenRaster, OurArchivesPassAnIndependentZipCheck) {
  KYR_REQUIRE_TOOL("unzip");
  test::ScratchDir dir;
  ASSERT_TRUE(save_image_file(test::rich_document(), dir / "doc.ora", ImageFormat::OpenRaster, SaveOptions{}));
  // The -t option makes unzip read every entry and check its CRC, so this does not rely on the
  // editor's own ZIP reader.
  EXPECT_TRUE(test::run_ok("unzip", {"-tq", (dir / "doc.ora").string()}));
  const auto listing = test::run_tool("unzip", {"-Z1", (dir / "doc.ora").string()});
  ASSERT_TRUE(listing);
  // The -Z1 option lists one name on each line in archive order, so the first nine characters are
  // the first name and its line break.
  EXPECT_EQ(text_of(*listing).substr(0, 9), "mimetype\n");
  ASSERT_TRUE(save_image_file(test::rich_document(), dir / "doc.brv", ImageFormat::Native, SaveOptions{}));
  EXPECT_TRUE(test::run_ok("unzip", {"-tq", (dir / "doc.brv").string()}));
}

// A layered file goes to disk in pieces; the file holds exactly the bytes
// encoding it in memory gives.
TEST(LayeredFormats, SavedFileHoldsTheEncodedBytes) {
  test::ScratchDir dir;
  const Document document = test::rich_document();
  for (const ImageFormat format : {ImageFormat::Native, ImageFormat::OpenRaster}) {
    SCOPED_TRACE(std::string(format_display_name(format)));
    // The name has no extension, so the format passed in decides what is written. Both rounds use
    // the same path, and the second save has to replace the first file completely.
    ASSERT_TRUE(save_image_file(document, dir / "doc", format, SaveOptions{}));
    const auto encoded = encode_image(document, format, SaveOptions{});
    ASSERT_TRUE(encoded);
    // Comparing two separate encodings works only while the output depends on nothing but the
    // document, which is why the entries carry a fixed date.
    EXPECT_EQ(test::read_file(dir / "doc"), *encoded);
  }
}

}  // namespace
}  // namespace kyr_io
