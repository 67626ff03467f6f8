// Layered-document import on files written byte by byte from the format's
// description: the two body forms, pixels in the graph and in compressed or
// raw chunks after it, layer properties, and every way such a file is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "pdn.hpp"
#include "pdn_builder.hpp"

namespace kyr_io {
namespace {

using kyr_core::BlendMode;
using test::TestDocument;
using test::TestLayer;

// Builds small PDN files in memory, reads them back and compares the resulting document, or the
// refusal, with what is expected. Many cases start from the document of two_layers(), change it
// through a lambda, and let test::write_document turn the description into bytes, which decode()
// hands to decode_image. One set of changes must leave the pixels as they were, the other must end
// in a given message. The numbers in the cases follow from the 3 × 2 size: a row is 12 bytes and a
// layer 24, so changing these constants means reworking the strides, chunk sizes and cuts further
// down.
constexpr std::uint32_t kWidth = 3, kHeight = 2;

// A 3 × 2 document of two layers: the bottom one with its pixels in the
// graph, the top one in gzip chunks of 7 bytes after it (24 bytes: the last
// chunk is shorter).
TestDocument two_layers() {
  TestDocument doc;
  doc.width = test::int32_value(kWidth);
  doc.height = test::int32_value(kHeight);
  TestLayer bottom;
  bottom.name = "Background";
  bottom.is_background = test::bool_value(true);
  bottom.pixels = test::test_pixels(kWidth, kHeight, 1);
  bottom.stride = test::int32_value(kWidth * 4);
  TestLayer top;
  top.name = "Shadows";
  top.visible = test::bool_value(false);
  top.opacity = test::int32_value(200);
  // Differs from the layer's own opacity of 200 so that the test can tell which of the two wins:
  // the expected properties have 128.
  top.bitmap_opacity = test::byte_value(128);
  top.blend_class = "PaintDotNet.UserBlendOps+MultiplyBlendOp";
  top.pixels = test::test_pixels(kWidth, kHeight, 2);
  top.inline_pixels = false;
  // The 24 bytes split into chunks of 7, 7, 7 and 3 bytes, numbered 0 to 3. The failure cases rely
  // on this: number 4 is the first one out of bounds, and renumbering chunks[2] to 0 leaves chunk
  // 2 missing. A last argument of 0 asks for gzip chunks, 1 for raw ones.
  top.deferred = test::deferred_chunks(top.pixels, 7, 0);
  doc.layers = {bottom, top};
  return doc;
}

// Wraps expected bytes in a surface so that whole pictures compare with ==. The vector must hold
// at least w × h × 4 bytes, since the copy does not check its length; the product is taken in
// size_t, not in 32 bits.
kyr_core::Surface surface_of(const std::vector<std::uint8_t>& bgra, std::uint32_t w, std::uint32_t h) {
  kyr_core::Surface s(w, h);
  std::memcpy(s.pixels_mut().data(), bgra.data(), std::size_t{w} * h * 4);
  return s;
}

// Works on raster layers alone: std::get throws std::bad_variant_access for any other content,
// which fails the test.
const kyr_core::Surface& pixels(const kyr_doc::Layer& layer) {
  return std::get<kyr_doc::Layer::Raster>(layer.content).pixels;
}

// Names the format outright, so nothing here depends on recognising it. Warnings are dropped from
// the result, so an unexpected one is reported at this point. It has to be EXPECT and not ASSERT,
// because ASSERT returns without a value and this function returns one.
std::expected<kyr_doc::Document, ImageFileError> decode(const std::vector<std::uint8_t>& bytes) {
  auto loaded = decode_image(bytes, ImageFormat::Pdn);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  EXPECT_TRUE(loaded->warnings.empty());
  return std::move(loaded->document);
}

TEST(PaintNet, TwoLayersOpenWithTheirPixelsAndProperties) {
  test::ScratchDir dir;
  // Goes through a real file, and open_image_file gets only the path, so this test also covers
  // finding out the format, which decode() skips.
  test::write_file(dir / "two.pdn", test::write_document(two_layers()));
  const auto loaded = open_image_file(dir / "two.pdn");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->warnings.empty());
  const kyr_doc::Document& doc = loaded->document;
  EXPECT_EQ(doc.width, kWidth);
  EXPECT_EQ(doc.height, kHeight);
  EXPECT_EQ(doc.dpi, 96.0);
  EXPECT_FALSE(doc.selection);
  ASSERT_EQ(doc.layers.size(), 2u);

  const kyr_doc::LayerProperties bottom{"Background", true, true, BlendMode::Normal, 255};
  // The fields are name, visible, background, blend mode and opacity. The 128 comes from the
  // bitmap properties and hides the 200 of the layer properties.
  const kyr_doc::LayerProperties top{"Shadows", false, false, BlendMode::Multiply, 128};
  EXPECT_EQ(doc.layers[0].properties, bottom);
  EXPECT_EQ(doc.layers[1].properties, top);
  EXPECT_EQ(pixels(doc.layers[0]), surface_of(test::test_pixels(kWidth, kHeight, 1), kWidth, kHeight));
  EXPECT_EQ(pixels(doc.layers[1]), surface_of(test::test_pixels(kWidth, kHeight, 2), kWidth, kHeight));
  EXPECT_FALSE(doc.layers[0].mask);
  EXPECT_FALSE(doc.layers[1].mask);
}

// Forms of the same document that must read to the same layers.
struct FormCase {
  std::string name;
  // Applied to a fresh two_layers() in each test, so a case need not undo anything. It may alter
  // how the file is written, but not the width or the pixels the test expects.
  std::function<void(TestDocument&)> change;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// report would show the raw bytes of the struct, as a std::function cannot be streamed.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class PaintNetForms : public testing::TestWithParam<FormCase> {};

TEST_P(PaintNetForms, ReadTheSamePixels) {
  TestDocument doc = two_layers();
  // Must run before the check of gzip_body below, since the change is what selects that body.
  GetParam().change(doc);
  // The gzip body keeps no deferred data: its layers hold their pixels inside.
  if (doc.gzip_body) doc.layers[1].inline_pixels = true;
  const auto read = decode(test::write_document(doc));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->layers.size(), 2u);
  EXPECT_EQ(read->width, kWidth);
  EXPECT_EQ(pixels(read->layers[0]), surface_of(test::test_pixels(kWidth, kHeight, 1), kWidth, kHeight));
  EXPECT_EQ(pixels(read->layers[1]), surface_of(test::test_pixels(kWidth, kHeight, 2), kWidth, kHeight));
}

std::vector<std::uint8_t>& top_pixels(TestDocument& doc) { return doc.layers[1].pixels; }

INSTANTIATE_TEST_SUITE_P(
    Cases, PaintNetForms,
    testing::ValuesIn(std::vector<FormCase>{
        {"GzipBody", [](TestDocument& d) { d.gzip_body = true; }},
        {"PlainBodyWithoutHeader", [](TestDocument& d) { d.pdn3_header = false; }},
        {"GzipBodyWithoutHeader",
         [](TestDocument& d) {
           d.pdn3_header = false;
           d.gzip_body = true;
         }},
        {"EmptyXmlHeader", [](TestDocument& d) { d.xml.clear(); }},
        {"WidthAndHeightAsBytes",
         [](TestDocument& d) {
           d.width = test::byte_value(kWidth);
           d.height = test::byte_value(kHeight);
         }},
        {"WidthAsInt64", [](TestDocument& d) { d.width = test::int64_value(kWidth); }},
        {"ChunksInReverseOrder",
         [](TestDocument& d) {
           // Every chunk carries its own number, so the order in the file must not matter. Here
           // the 3-byte chunk number 3 comes first and still belongs at offset 21 of the block.
           std::reverse(d.layers[1].deferred->chunks.begin(), d.layers[1].deferred->chunks.end());
         }},
        {"RawChunks", [](TestDocument& d) { d.layers[1].deferred = test::deferred_chunks(top_pixels(d), 5, 1); }},
        {"ChunkSizeZeroMeansOne",
         [](TestDocument& d) { d.layers[1].deferred = test::deferred_chunks(top_pixels(d), 0, 0); }},
        {"OneChunkLargerThanTheBlock",
         [](TestDocument& d) { d.layers[1].deferred = test::deferred_chunks(top_pixels(d), 1000, 0); }},
        {"RawChunkLongerThanItsPart",
         [](TestDocument& d) {
           d.layers[1].deferred = test::deferred_chunks(top_pixels(d), 8, 1);
           // Chunks of 8 make three parts, and the last one covers bytes 16 to 23. It now carries
           // 20 bytes, and the 12 extra ones must be ignored: copied along, they would run past
           // the end of the block.
           d.layers[1].deferred->chunks.back().data.resize(20, 0xEE);
         }},
        {"GzipChunkHoldingMoreThanItsPart",
         [](TestDocument& d) {
           d.layers[1].deferred = test::deferred_chunks(top_pixels(d), 8, 0);
           auto more = top_pixels(d);
           more.resize(60, 0xEE);
           // The picture grown to 60 bytes is taken from offset 16, so the chunk inflates to 44
           // bytes where its part needs 8. The first 8 are the true pixels and the rest must be
           // left alone.
           d.layers[1].deferred->chunks.back().data =
               test::gzip(std::vector<std::uint8_t>(more.begin() + 16, more.end()));
         }},
        {"BothLayersDeferred",
         [](TestDocument& d) {
           d.layers[0].inline_pixels = false;
           // A chunk size of 4096 exceeds the 24 bytes, so this layer has a single chunk. With two
           // deferred blocks after the graph, each must end up in its own layer.
           d.layers[0].deferred = test::deferred_chunks(d.layers[0].pixels, 4096, 0);
         }},
        {"NoStrideMember", [](TestDocument& d) { d.layers[0].stride.reset(); }},
        {"StrideOfAnotherKind", [](TestDocument& d) { d.layers[0].stride = test::double_value(); }},
        {"StrideLargerThanARow",
         [](TestDocument& d) {
           // 16 bytes from row to row: 4 bytes of padding after the first
           // row, none after the last.
           auto& p = d.layers[0].pixels;
           // The second row now covers bytes 16 to 27, so 28 bytes are enough and a reader that
           // asked for 2 × 16 would refuse the file wrongly. The same sum explains the failure
           // case with stride 13: 13 + 12 = 25 bytes are needed and 24 are there.
           p.insert(p.begin() + kWidth * 4, {0xAA, 0xBB, 0xCC, 0xDD});
           d.layers[0].stride = test::byte_value(16);
         }},
        {"NullAndDanglingItemsAreSkipped",
         [](TestDocument& d) {
           d.leading_items = {test::null_value()};
           // No object has the id 5000, so this reference leads nowhere. It is passed over like a
           // null and does not make the file fail.
           d.extra_items = {test::reference(5000), test::null_value()};
         }},
        {"NegativeSizeLooksAtAll",
         [](TestDocument& d) {
           d.extra_items = {test::null_value()};
           // A negative size sets no limit, so both layers are found; a size of 0 does limit, as
           // the test of the size further down shows.
           d.size = test::int32_value(-1);
         }},
    }),
    [](const testing::TestParamInfo<FormCase>& info) { return info.param.name; });

TEST(PaintNet, AGzipBodyIsInflatedOnlyAsFarAsItsLastRecord) {
  TestDocument doc = two_layers();
  doc.gzip_body = true;
  doc.layers[1].inline_pixels = true;
  auto bytes = test::write_document(doc);
  // Bytes after the stream, whose last four stand where the gzip trailer
  // declares the inflated size, are neither read nor trusted.
  bytes.insert(bytes.end(), {0xAB, 10, 0, 0, 0});
  auto opened = decode(bytes);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->layers.size(), 2u);
}

TEST(PaintNet, SizeLimitsTheItemsLookedAtAndCountsSkippedOnes) {
  TestDocument doc = two_layers();
  // Five items: null, bottom, top, bottom again, null; only the first two count.
  doc.leading_items = {test::null_value()};
  doc.extra_items = {test::reference(100), test::null_value()};
  // The null uses up the first of the two places and the bottom layer the second, which is why one
  // layer comes back and not two.
  doc.size = test::int32_value(2);
  const auto read = decode(test::write_document(doc));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->layers.size(), 1u);
  EXPECT_EQ(read->layers[0].properties.name, "Background");

  // Zero is taken at its word: no item is looked at, and the file is refused although its list
  // holds layers.
  doc.size = test::byte_value(0);
  const auto none = decode(test::write_document(doc));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "This PDN image is damaged or unsupported: no layers");
}

TEST(PaintNet, PropertiesFallBackWhereMembersAreMissingOrOutOfRange) {
  struct Case {
    std::string name;
    // Applied to a layer that is new but for the name \"L\" and its pixels, so the expected values
    // show the fallbacks for everything the case leaves alone.
    std::function<void(TestLayer&)> change;
    kyr_doc::LayerProperties expected;
  };
  const std::vector<Case> cases = {
      {"no properties objects",
       [](TestLayer& l) {
         l.layer_properties = false;
         l.bitmap_properties = false;
       },
       {"Layer", true, false, BlendMode::Normal, 255}},
      {"no name, kinds that do not fit",
       [](TestLayer& l) {
         l.name.reset();
         // The values are picked so that converting them would show: 0 would hide the layer, 1
         // would make it the background, and true would give an opacity other than 255. A member
         // of the wrong kind counts as missing instead.
         l.visible = test::int32_value(0);
         l.is_background = test::int32_value(1);
         l.opacity = test::bool_value(true);
       },
       {"Layer", true, false, BlendMode::Normal, 255}},
      {"layer opacity 300",
       [](TestLayer& l) { l.opacity = test::int32_value(300); },
       {"L", true, false, BlendMode::Normal, 255}},
      {"negative layer opacity",
       [](TestLayer& l) { l.opacity = test::int32_value(-1); },
       {"L", true, false, BlendMode::Normal, 255}},
      {"bitmap opacity 300 keeps the layer's",
       [](TestLayer& l) {
         // With 40 here, the result shows that an out-of-range bitmap opacity is ignored. Clamping
         // it would give 255, and so would falling back to the default.
         l.opacity = test::byte_value(40);
         l.bitmap_opacity = test::int32_value(300);
       },
       {"L", true, false, BlendMode::Normal, 40}},
      {"bitmap opacity replaces the layer's",
       [](TestLayer& l) {
         l.opacity = test::byte_value(40);
         // Zero is a valid opacity and not a sign for unset, so it replaces the 40.
         l.bitmap_opacity = test::int64_value(0);
       },
       {"L", true, false, BlendMode::Normal, 0}},
      {"no blend op", [](TestLayer& l) { l.blend_class.reset(); }, {"L", true, false, BlendMode::Normal, 255}},
      {"color dodge",
       [](TestLayer& l) { l.blend_class = "PaintDotNet.UserBlendOps+ColorDodgeBlendOp"; },
       {"L", true, false, BlendMode::ColorDodge, 255}},
      {"unknown blend op",
       [](TestLayer& l) { l.blend_class = "PaintDotNet.UserBlendOps+HueBlendOp"; },
       {"L", true, false, BlendMode::Normal, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDocument doc = two_layers();
    doc.layers.resize(1);
    // Replaces the bottom layer of two_layers() completely, so that its background flag and stride
    // do not leak into the expected values. The change runs after the name is set, because one
    // case removes that name.
    doc.layers[0] = TestLayer{};
    doc.layers[0].name = "L";
    doc.layers[0].pixels = test::test_pixels(kWidth, kHeight, 3);
    c.change(doc.layers[0]);
    const auto read = decode(test::write_document(doc));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->layers.at(0).properties, c.expected);
  }
}

TEST(PaintNet, BlendOpClassNamesMapByTheirLastPiece) {
  // The mode is the text after the last '.' or '+' and before the last \"BlendOp\" in it.
  // \"A+B.ColorBurnBlendOp\" gives ColorBurn, while \"ScreenBlendOpBlendOp\" leaves
  // \"ScreenBlendOp\", which is no mode, and \"MultiplyBlendOp+Normal\" leaves a last piece
  // without \"BlendOp\". Whatever does not match becomes Normal.
  const std::vector<std::pair<std::string_view, BlendMode>> cases = {
      {"PaintDotNet.UserBlendOps+NormalBlendOp", BlendMode::Normal},
      {"MultiplyBlendOp", BlendMode::Multiply},
      {"Ns.AdditiveBlendOp", BlendMode::Additive},
      {"A+B.ColorBurnBlendOp", BlendMode::ColorBurn},
      {"X.Y+ColorDodgeBlendOp", BlendMode::ColorDodge},
      {"+ReflectBlendOp", BlendMode::Reflect},
      {"GlowBlendOp", BlendMode::Glow},
      {"OverlayBlendOp", BlendMode::Overlay},
      {"DifferenceBlendOp", BlendMode::Difference},
      {"NegationBlendOp", BlendMode::Negation},
      {"LightenBlendOp", BlendMode::Lighten},
      {"DarkenBlendOp", BlendMode::Darken},
      {"ScreenBlendOp", BlendMode::Screen},
      {"XorBlendOp", BlendMode::Xor},
      // The last "BlendOp" ends the name; case and spacing must match.
      {"ScreenBlendOpBlendOp", BlendMode::Normal},
      {"XorBlendOpExtra", BlendMode::Xor},
      {"multiplyBlendOp", BlendMode::Normal},
      {"Color DodgeBlendOp", BlendMode::Normal},
      {"Multiply", BlendMode::Normal},
      {"MultiplyBlendOp+Normal", BlendMode::Normal},
      {"", BlendMode::Normal},
  };
  for (const auto& [name, mode] : cases) EXPECT_EQ(paint_net_blend_mode(name), mode) << name;
}

// Every refusal, with the message the user reads.
struct PdnFailure {
  std::string name;
  std::function<std::vector<std::uint8_t>()> file;
  std::string message;
  // Only the beginning of the message is fixed (it ends in the codec's words).
  bool prefix = false;
};

void PrintTo(const PdnFailure& c, std::ostream* os) { *os << c.name; }

class PaintNetFailure : public testing::TestWithParam<PdnFailure> {};

TEST_P(PaintNetFailure, EndsWithTheMessage) {
  const auto read = decode(GetParam().file());
  ASSERT_FALSE(read);
  const std::string message = read.error().message();
  if (GetParam().prefix) {
    EXPECT_TRUE(message.starts_with(GetParam().message)) << message;
    // Makes sure that the codec's words really follow; without this a message that stopped after
    // the colon would pass.
    EXPECT_GT(message.size(), GetParam().message.size()) << message;
  } else {
    EXPECT_EQ(message, GetParam().message);
  }
}

// Returns a function that builds the file only when it is called. It captures by value because it
// outlives this call. The cut is counted in bytes from the end of the file and must not exceed its
// size, as the subtraction is unsigned.
std::function<std::vector<std::uint8_t>()> changed(std::function<void(TestDocument&)> change, std::size_t cut = 0) {
  return [change, cut] {
    TestDocument doc = two_layers();
    change(doc);
    auto bytes = test::write_document(doc);
    bytes.resize(bytes.size() - cut);
    return bytes;
  };
}

std::function<std::vector<std::uint8_t>()> raw(std::vector<std::uint8_t> bytes) {
  return [bytes] { return bytes; };
}

// Writes a file without the PDN3 header: the two marker bytes of an uncompressed body, then a
// graph holding just the records that `body` adds. A root id that no record defines, such as 5
// with an empty body, gives the missing document.
std::vector<std::uint8_t> plain_stream(const std::function<void(test::NrbfWriter&)>& body, std::int32_t root = 1) {
  test::NrbfWriter w;
  w.u8(0x00).u8(0x01).header(root);
  body(w);
  w.end();
  return w.bytes;
}

std::string damaged(std::string_view detail) {
  return "This PDN image is damaged or unsupported: " + std::string(detail);
}

// The deferred chunks of the top layer; `rest` is the byte count after its last chunk header.
test::DeferredSpec& top_block(TestDocument& d) { return *d.layers[1].deferred; }

// A gzip-body document without layers, for spoiling the body itself.
TestDocument empty_gzip_document() {
  TestDocument doc;
  doc.gzip_body = true;
  return doc;
}

// Cuts from the end hit the top layer's deferred block, which is last in the file. With its chunks
// cleared only its 5-byte header is left, so a cut of 5 removes that header and a cut of 2 splits
// it. With the last chunk's data cleared, a cut of 3 falls inside that chunk's own header, and
// with nothing changed a cut of 1 takes its last data byte.
std::vector<PdnFailure> pdn_failure_cases() {
  using test::int32_value;
  using test::int64_value;
  // The three bytes after 'PDN3' are the length of the XML header, lowest byte first. With 4, 0, 0
  // and three bytes following, the header is truncated; with 3, 0, 0 it is complete, but nothing
  // is left for the body marker.
  return {
      {"TruncatedHeader", raw({'P', 'D', 'N', '3', 1, 0}), damaged("truncated header")},
      {"TruncatedXmlHeader", raw({'P', 'D', 'N', '3', 4, 0, 0, '<', 'a', '>'}), damaged("truncated XML header")},
      {"NothingAfterTheXmlHeader", raw({'P', 'D', 'N', '3', 3, 0, 0, '<', 'a', '>'}), damaged("not a PDN image")},
      {"OneByteAfterTheXmlHeader", raw({'P', 'D', 'N', '3', 0, 0, 0, 0x00}), damaged("not a PDN image")},
      {"UnknownBodyMarker", raw({'P', 'D', 'N', '3', 0, 0, 0, 0x00, 0x02, 0, 0}), damaged("not a PDN image")},
      {"ShortFileWithoutHeader", raw({'P', 'D', 'N'}), damaged("not a PDN image")},
      {"DamagedStream", raw({0x00, 0x01, 0x05}),
       "This PDN image is damaged or unsupported: the description of its layers cannot be read"},
      {"StreamCutShort", changed([](TestDocument& d) { d.layers[1].inline_pixels = true; }, 10),
       "This PDN image is damaged or unsupported: the file ends before its picture does (it may be cut short)"},
      {"MissingDocument", raw(plain_stream([](test::NrbfWriter&) {}, 5)), damaged("missing document")},
      {"MissingWidth", changed([](TestDocument& d) { d.width = test::double_value(); }), damaged("missing width")},
      {"MissingHeight", changed([](TestDocument& d) { d.height = test::bool_value(true); }), damaged("missing height")},
      {"NegativeWidth", changed([](TestDocument& d) { d.width = int32_value(-3); }),
       damaged("number too small to fit in target type")},
      {"HeightTooLarge", changed([](TestDocument& d) { d.height = int64_value(std::int64_t{1} << 32); }),
       damaged("number too large to fit in target type")},
      {"MissingLayerList", changed([](TestDocument& d) { d.layers_member = test::reference(4444); }),
       damaged("missing layer list")},
      {"ItemsNotAnArray", changed([](TestDocument& d) { d.items_member = test::reference(100); }),
       damaged("missing layers")},
      {"NoLayers", changed([](TestDocument& d) {
         d.layers.clear();
         // The list is not empty but holds only a null, so the refusal depends on the layers found
         // and not on the number of items.
         d.extra_items = {test::null_value()};
       }),
       damaged("no layers")},
      {"UnknownPixelFormatVersion", changed([](TestDocument& d) { top_block(d).version = 2; }),
       damaged("unknown pixel format version")},
      {"NoDeferredData", changed([](TestDocument& d) { top_block(d).chunks.clear(); }, 5),
       damaged("deferred data truncated")},
      {"DeferredHeaderCut", changed([](TestDocument& d) { top_block(d).chunks.clear(); }, 2),
       damaged("deferred data truncated")},
      {"ChunkHeaderCut", changed([](TestDocument& d) { top_block(d).chunks.back().data.clear(); }, 3),
       damaged("deferred data truncated")},
      {"ChunkCut", changed([](TestDocument&) {}, 1), damaged("deferred data truncated")},
      {"ChunkOutOfBounds", changed([](TestDocument& d) { top_block(d).chunks.back().number = 4; }),
       damaged("chunk out of bounds")},
      {"ChunkMissing", changed([](TestDocument& d) { top_block(d).chunks[2].number = 0; }), damaged("chunk missing")},
      {"RawChunkTooShort", changed([](TestDocument& d) {
         d.layers[1].deferred = test::deferred_chunks(d.layers[1].pixels, 8, 1);
         // Leaves 7 bytes for a part of 8. Too many bytes in a chunk are tolerated, too few are
         // not.
         d.layers[1].deferred->chunks[1].data.pop_back();
       }),
       damaged("chunk too short")},
      {"GzipChunkEndsEarly", changed([](TestDocument& d) {
         // The gzip stream itself is intact but yields 3 bytes where the first part needs 7.
         top_block(d).chunks[0].data =
             test::gzip(std::vector<std::uint8_t>(d.layers[1].pixels.begin(), d.layers[1].pixels.begin() + 3));
       }),
       "Compressed data is damaged: failed to fill whole buffer"},
      {"GzipChunkDamaged", changed([](TestDocument& d) { top_block(d).chunks[1].data[0] ^= 0xFF; }),
       "Compressed data is damaged: ", true},
      {"GzipChunkCut", changed([](TestDocument& d) { top_block(d).chunks[1].data.resize(12); }),
       "Compressed data is damaged: failed to fill whole buffer"},
      {"GzipBodyCut",
       changed(
           [](TestDocument& d) {
             d.gzip_body = true;
             // Without this the top layer would still be deferred, which a gzip body refuses for
             // its own reason, and the case would not test the cut.
             d.layers[1].inline_pixels = true;
           },
           30),
       "Compressed data is damaged: ", true},
      {"GzipBodyDamaged",
       [] {
         auto bytes = test::write_document(empty_gzip_document());
         // The gzip trailer takes the last 8 bytes, so both spoiled bytes lie ahead of it. What
         // the codec says about them is its own affair, hence the prefix match.
         bytes[bytes.size() - 30] ^= 0x55;
         bytes[bytes.size() - 31] ^= 0x55;
         return bytes;
       },
       "Compressed data is damaged: ", true},
      {"LayerWithoutSurface", changed([](TestDocument& d) { d.layers[0].has_surface = false; }),
       damaged("layer without surface")},
      {"NegativeStride", changed([](TestDocument& d) { d.layers[0].stride = int32_value(-12); }),
       damaged("negative stride")},
      {"SurfaceWithoutPixels", changed([](TestDocument& d) { d.layers[0].scan0 = int32_value(104); }),
       damaged("surface without pixels")},
      {"MissingPixelBlock", changed([](TestDocument& d) { d.layers[0].scan0 = test::reference(7777); }),
       damaged("missing pixel block")},
      {"DeferredBlockWithNegativeLength",
       changed(
           [](TestDocument& d) {
             // Clearing the chunks and cutting 5 bytes leaves nothing after the graph, yet the
             // message speaks of missing pixel data and not of truncated deferred data.
             d.layers[1].block_length = int64_value(-1);
             d.layers[1].deferred->chunks.clear();
           },
           5),
       damaged("pixel data missing")},
      {"DeferredBlockInAGzipBody", changed([](TestDocument& d) { d.gzip_body = true; }), damaged("pixel data missing")},
      {"PixelDataTooShort", changed([](TestDocument& d) { d.layers[0].pixels.pop_back(); }),
       damaged("pixel data too short")},
      {"StrideRunsPastThePixels", changed([](TestDocument& d) { d.layers[0].stride = int32_value(13); }),
       damaged("pixel data too short")},

      // The reader's own bounds.
      {"OverDecodeLimit", changed([](TestDocument& d) {
         // 20000 × 20000 × 4 is 1.6 billion bytes, about 1.5 GiB. The layers still hold 24 bytes
         // each, so the message also shows that the size is checked before the pixel data.
         d.width = int32_value(20000);
         d.height = int32_value(20000);
       }),
       "This PDN image is too large to open: 20000 × 20000 pixels need 1.5 GiB, and the limit for a picture "
       "is 512 MiB"},
      {"LargestSizeIsTheLimitItself", changed([](TestDocument& d) {
         // 8192 × 16384 × 4 bytes is exactly the decode limit: the size
         // passes and the short pixel data fails instead.
         d.width = int32_value(8192);
         d.height = int32_value(16384);
         // The stride of 12 would be shorter than a row of 8192 × 4 bytes and be refused for that,
         // before the length of the pixel data matters.
         d.layers[0].stride.reset();
       }),
       damaged("pixel data too short")},
      {"ZeroStride", changed([](TestDocument& d) { d.layers[0].stride = int32_value(0); }),
       damaged("the stride is shorter than a row of pixels")},
      {"OverlappingRows", changed([](TestDocument& d) { d.layers[0].stride = int32_value(8); }),
       damaged("the stride is shorter than a row of pixels")},
      {"BlockSharedByTwoLayers", changed([](TestDocument& d) { d.layers[1].scan0 = test::reference(104); }),
       damaged("a pixel block belongs to more than one layer")},
      {"LayerListedTwice", changed([](TestDocument& d) { d.extra_items = {test::reference(100)}; }),
       damaged("a pixel block belongs to more than one layer")},
      {"BlockOverDecodeLimit",
       changed([](TestDocument& d) { d.layers[1].block_length = int64_value(std::int64_t{1} << 30); }),
       damaged("a pixel block is larger than the decode limit")},
      {"MoreChunksThanTheDataHolds", changed([](TestDocument& d) {
         // Stays below the 512 MiB limit, so the check of the block size passes. With a chunk size
         // of 1 the header then calls for 100 million chunks, while the file still holds four.
         d.layers[1].block_length = int64_value(100'000'000);
         top_block(d).chunk_size = 1;
       }),
       damaged("deferred data truncated")},
      {"GzipBodyHoldingMoreThanItsHeaderDeclares", changed([](TestDocument& d) {
         d.gzip_body = true;
         d.layers[1].inline_pixels = true;
         // 2 × 2 pixels and two layers leave room for 16 MiB of records, not 17.
         d.extra_items = {[](test::NrbfWriter& w) {
           // The array really carries the 17 MiB it announces, so its length is honest and only
           // the bound on the inflated data can refuse it. Being all zeros, the bytes compress to
           // a small file.
           w.u8(15).i32(5000).i32(17 << 20).u8(2).raw(std::vector<std::uint8_t>(std::size_t{17} << 20));
         }};
       }),
       damaged("the document holds more than its header declares")},
      {"MoreLayersThanADocumentMayHave", changed([](TestDocument& d) {
         // 999 more items and the two layers make 1001. They all point to the same layer, which
         // would be refused for its shared block as well, so the message shows that the count is
         // checked first.
         d.extra_items.assign(999, test::reference(100));
       }),
       damaged("it has 1001 layers, and a document may have at most 1000")},
      {"HeaderDeclaringMoreLayersThanADocumentMayHave", changed([](TestDocument& d) {
         d.gzip_body = true;
         // The graph holds just two layers; the number comes from the XML alone. The top layer is
         // still deferred, which a gzip body does not allow, so this refusal must come before the
         // layers are read.
         d.xml = "<pdnImage width=\"2\" height=\"2\" layers=\"5000\" />";
       }),
       damaged("it has 5000 layers, and a document may have at most 1000")},
      {"GraphNestedTooDeeply", raw(plain_stream([](test::NrbfWriter& w) {
         // Each round opens an array of one element whose element is the next array, with ids 10
         // to 1009, and the record after the loop fills the innermost one. The root id 1 is never
         // defined, but the depth is refused before that matters.
         for (int i = 0; i < 1000; ++i) w.u8(16).i32(i + 10).i32(1);
         w.u8(10);
       })),
       damaged("the object graph is nested too deeply")},
      {"NullRunBeyondTheFile",
       changed([](TestDocument& d) { d.extra_items = {[](test::NrbfWriter& w) { w.u8(14).i32(2'000'000'000); }}; }),
       damaged("the object graph holds more values than the file can")},
  };
}

// GoogleTest builds the test names from these case names, so they must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PaintNetFailure, testing::ValuesIn(pdn_failure_cases()),
                         [](const testing::TestParamInfo<PdnFailure>& info) { return info.param.name; });

}  // namespace
}  // namespace kyr_io
