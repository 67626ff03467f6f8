/*
 * Saves documents in the native format, opens them again and compares, both as saved and after
 * altering the archive on purpose. The usual path is a small document, save_native for the bytes,
 * an edit of the manifest or of one entry that packs the ZIP anew, and a decode whose result or
 * error message is checked. Since repacking renews the checksums, the reader gets as far as the
 * rule under test. Other tests go through files on disk, where blocks are read in pieces, and
 * expect what decoding in memory gives.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_io/layered.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "layered_test_support.hpp"
#include "native_blocks.hpp"
#include "source_json.hpp"

namespace kyr_io {
namespace {

using kyr_core::Surface;
using kyr_doc::Document;
using kyr_doc::Layer;
using test::bytes_of;
using test::text_of;
using test::zstd;

// A failed save is recorded here and yields no bytes, so the calling test runs on and usually
// fails again when it opens them.
std::vector<std::uint8_t> save_native(const Document& document) {
  auto bytes = encode_image(document, ImageFormat::Native, SaveOptions{});
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// A document that opens against expectation fails the test here and returns an empty text, so the
// caller's comparison of the message fails as well.
std::string open_error(const std::vector<std::uint8_t>& bytes) {
  auto document = decode_by_format(bytes, ImageFormat::Native);
  EXPECT_FALSE(document);
  return document ? std::string() : document.error().message();
}

// Width and height may be 0: the pattern then has no pixels to fill, which the thumbnail test
// uses.
Document one_layer(std::uint32_t w, std::uint32_t h) {
  Layer layer;
  layer.properties.name = "Background";
  layer.properties.is_background = true;
  layer.content = Layer::Raster{test::pattern(w, h, 5)};
  std::vector<Layer> layers;
  layers.push_back(std::move(layer));
  return kyr_doc::document_from_layers(w, h, std::move(layers));
}

// The archive with its manifest text edited.
std::vector<std::uint8_t> with_manifest(const std::vector<std::uint8_t>& archive,
                                        const std::function<void(std::string&)>& edit) {
  // The edit works on the saved text, in place. It returns nothing, so an edit may use ASSERT
  // macros, which leave only the edit and not the test.
  std::string manifest;
  for (const auto& entry : test::zip_entries(archive)) {
    if (entry.name == "brelva.json") manifest = text_of(entry.data);
  }
  edit(manifest);
  return test::replace_entry(archive, "brelva.json", bytes_of(manifest));
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A manifest of a square picture of `side` whose layers name no pixel data.
std::string manifest_of_empty_layers(int side, int layers) {
  // Doubled braces are literal ones for fmt, and {0} puts the one side into both width and height.
  // The layer text below is not formatted, so its braces stand single.
  std::string m = fmt::format("{{\"version\":1,\"width\":{0},\"height\":{0},\"dpi\":96,\"layers\":[", side);
  for (int i = 0; i < layers; ++i) {
    // The comma goes before each layer but the first, as JSON allows none after the last.
    m += (i ? "," : "");
    m += R"({"name":"x","visible":true,"opacity":1,"blend_mode":"Normal","is_background":false,"data":"none"})";
  }
  return m + "]}";
}

TEST(NativeFormat, RoundTripKeepsEveryLayerByteForByte) {
  const Document document = test::rich_document();
  const auto bytes = save_native(document);
  // decode_image returns warnings along with the document; decode_by_format, used where only the
  // document or the error matters, does not.
  auto loaded = decode_image(bytes, ImageFormat::Native);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->warnings.empty());
  const Document& back = loaded->document;
  EXPECT_EQ(back.width, document.width);
  EXPECT_EQ(back.height, document.height);
  EXPECT_EQ(back.dpi, 300.5);
  ASSERT_EQ(back.layers.size(), document.layers.size());
  for (std::size_t i = 0; i < document.layers.size(); ++i)
    test::expect_layers_equal(document.layers[i], back.layers[i]);
  // The format keeps no selection.
  EXPECT_FALSE(back.selection);
  // Saving the opened document again gives the same archive.
  EXPECT_EQ(save_native(back), bytes);
}

// Pins the archive's layout down to the entry order, so that a change of the format cannot go
// unnoticed when saving and opening change together.
TEST(NativeFormat, EntriesNamesOrderAndMethods) {
  const auto entries = test::zip_entries(save_native(test::rich_document()));
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    names.push_back(entry.name);
    // Only the manifest is deflated. The blocks are zstd frames and the thumbnail is a PNG, both
    // compressed already, so they are stored.
    EXPECT_EQ(entry.method, entry.name == "brelva.json" ? 8 : 0) << entry.name;
    // 1 January 1980, the first date a ZIP entry can hold. A fixed date is needed for two saves of
    // one document to give equal bytes.
    EXPECT_EQ(entry.dos_date, (0 << 9) | (1 << 5) | 1) << entry.name;
    EXPECT_EQ(entry.dos_time, 0) << entry.name;
  }
  // The numbers are layer indexes, and a mask follows its layer. There is no masks/1.zst because
  // the text layer's mask is a vector one, kept in the manifest as shapes.
  std::vector<std::string> expected{"layers/0.zst", "masks/0.zst", "layers/1.zst", "layers/2.zst", "masks/2.zst"};
  // The 14 blend mode layers, 3 to 16, have no masks. With the five entries above and the two
  // below that makes 21, so the manifest stands at index 19, where ManifestLayout looks for it.
  for (int i = 3; i < 17; ++i) expected.push_back("layers/" + std::to_string(i) + ".zst");
  expected.push_back("brelva.json");
  expected.push_back("thumbnail.png");
  EXPECT_EQ(names, expected);
  // A layer block is the zstd frame of the b, g, r, a bytes; a mask block one byte per pixel.
  const Document document = test::rich_document();
  // The background's alpha runs from 1 to 248, so no pixel is fully transparent and the raw bytes
  // can be compared without regard to hidden colour.
  const Surface& pixels = document.layers[0].content_surface();
  std::vector<std::uint8_t> raw(pixels.pixels().size() * 4);
  // On failure zstd returns an error code instead of a size, which cannot equal the expected one,
  // so this check covers damaged and short frames alike.
  ASSERT_EQ(ZSTD_decompress(raw.data(), raw.size(), entries[0].data.data(), entries[0].data.size()), raw.size());
  EXPECT_EQ(0, std::memcmp(raw.data(), pixels.pixels().data(), raw.size()));
  std::vector<std::uint8_t> mask(std::size_t{document.width} * document.height);
  ASSERT_EQ(ZSTD_decompress(mask.data(), mask.size(), entries[1].data.data(), entries[1].data.size()), mask.size());
  // The second value of raster_mask, 1 * 37.
  EXPECT_EQ(mask[1], 37);
}

TEST(NativeFormat, ManifestLayout) {
  Document document = one_layer(3, 2);
  const auto entries = test::zip_entries(save_native(document));
  // The layer, the manifest and the thumbnail, which puts the manifest at index 1.
  ASSERT_EQ(entries.size(), 3u);
  // The text is compared whole: two spaces per level, a decimal point even in a whole dpi, no line
  // break at the end, and no members at all for a mask, text or vector the layer lacks.
  EXPECT_EQ(text_of(entries[1].data),
            "{\n"
            "  \"version\": 1,\n"
            "  \"width\": 3,\n"
            "  \"height\": 2,\n"
            "  \"dpi\": 96.0,\n"
            "  \"layers\": [\n"
            "    {\n"
            "      \"name\": \"Background\",\n"
            "      \"visible\": true,\n"
            "      \"opacity\": 255,\n"
            "      \"blend_mode\": \"Normal\",\n"
            "      \"is_background\": true,\n"
            "      \"data\": \"layers/0.zst\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Render keys are sixteen lower-case digits.
  const std::string rich = text_of(test::zip_entries(save_native(test::rich_document()))[19].data);
  EXPECT_NE(rich.find("\"blend_mode\": \"Color Burn\""), std::string::npos);
  // Padding to sixteen digits matters for keys with leading zeros, which would otherwise be
  // written shorter.
  EXPECT_NE(rich.find(fmt::format("\"render_key\": \"{:016x}\"",
                                  std::get<Layer::Text>(test::rich_document().layers[1].content).render_key)),
            std::string::npos);
  // A vector mask names no block, so its data member is empty. The line break and the eight spaces
  // are part of the match.
  EXPECT_NE(rich.find("\"kind\": \"vector\",\n        \"data\": \"\""), std::string::npos);
}

TEST(NativeFormat, ThumbnailSizes) {
  // Width and height of the picture, then of its thumbnail. The longer side is brought down to
  // 256: 1000 × 500 becomes 256 × 128. Smaller pictures are not enlarged, and a side never falls
  // below 1, as with 5000 × 3, where 3 * 256 / 5000 is less than one pixel. An empty picture still
  // gets one pixel.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {1000, 500, 256, 128}, {300, 1, 256, 1}, {100, 80, 100, 80}, {1, 1, 1, 1}, {5000, 3, 256, 1}, {0, 0, 1, 1}};
  for (const auto& [w, h, tw, th] : cases) {
    const Surface thumbnail = make_thumbnail(one_layer(w, h));
    EXPECT_EQ(thumbnail.width(), tw) << w << "x" << h;
    EXPECT_EQ(thumbnail.height(), th) << w << "x" << h;
  }
  const auto entries = test::zip_entries(save_native(one_layer(1000, 500)));
  // The thumbnail is the last entry, and it must open as an ordinary picture.
  auto preview = decode_picture(entries.back().data);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width(), 256u);
}

TEST(NativeFormat, StoredRenderingsAreReusedOnlyWhileTheirKeyMatches) {
  Document document = test::rich_document();
  // References into the document, so the assignments below change what is saved.
  auto& text = std::get<Layer::Text>(document.layers[1].content);
  auto& vector = std::get<Layer::Vector>(document.layers[2].content);
  // Copies taken before the pixels are overwritten; they are what rendering again has to
  // reproduce.
  const Surface text_rendering = text.rendered, vector_rendering = vector.rendered;
  // Pixels that differ from a rendering still open as they are while the key matches.
  const Surface marker = Surface::filled(document.width, document.height, {1, 2, 3, 4});
  // Only the pixels change. The render keys still fit the sources, so the reader has no reason to
  // render and the marker shows that it did not.
  text.rendered = marker;
  vector.rendered = marker;
  auto back = decode_by_format(save_native(document), ImageFormat::Native);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->layers[1].content_surface() == marker);
  EXPECT_TRUE(back->layers[2].content_surface() == marker);

  // Any other stored key renders again and stores the key of the new rendering.
  const std::uint64_t text_key = text.render_key;
  for (std::string_view stored : {"", "xyz", "0x1f", "+", "-"}) {
    // The digits are matched without their quotes, so the member stays a string and only its
    // content stops reading as the key.
    auto edited = with_manifest(save_native(document),
                                [&](std::string& m) { replace_all(m, fmt::format("{:016x}", text_key), stored); });
    back = decode_by_format(edited, ImageFormat::Native);
    ASSERT_TRUE(back) << stored;
    const auto& reopened = std::get<Layer::Text>(back->layers[1].content);
    // The marker was saved, yet the real rendering comes back, and with it the right key.
    EXPECT_TRUE(reopened.rendered == text_rendering) << stored;
    EXPECT_EQ(reopened.render_key, text_key);
  }
  // Upper-case digits and a plus sign read as the same key.
  auto upper = with_manifest(save_native(document), [&](std::string& m) {
    // Here the quotes belong to the pattern, so that the plus sign lands inside them. The number
    // is written without padding, so leading zeros may be absent too.
    replace_all(m, fmt::format("\"{:016x}\"", text_key), fmt::format("\"+{:X}\"", text_key));
  });
  back = decode_by_format(upper, ImageFormat::Native);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->layers[1].content_surface() == marker);
}

TEST(NativeFormat, MissingInstalledFontKeepsTheSavedPixels) {
  Document document = test::rich_document();
  auto& text = std::get<Layer::Text>(document.layers[1].content);
  text.source.installed = kyr_content::InstalledFont{"No Such Family Anywhere", 7};
  text.rendered = Surface::filled(document.width, document.height, {9, 9, 9, 9});
  // A key of 0 does not match, which would normally make the reader render again. With the font
  // missing that would change the look of the text, so the saved pixels have to win.
  text.render_key = 0;
  auto loaded = decode_image(save_native(document), ImageFormat::Native);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const auto& reopened = std::get<Layer::Text>(loaded->document.layers[1].content);
  EXPECT_TRUE(reopened.font_missing);
  EXPECT_TRUE(reopened.rendered == text.rendered);
  // The key is nevertheless brought up to date for the default 48 × 32 canvas of rich_document, as
  // if the kept pixels were its rendering.
  EXPECT_EQ(reopened.render_key, kyr_content::text_render_key(text.source, text.transform, 48, 32));
  ASSERT_EQ(loaded->warnings.size(), 1u);
  EXPECT_NE(loaded->warnings[0].find("uses No Such Family Anywhere, which isn't installed here"), std::string::npos);
}

TEST(NativeFormat, ManifestReadingRules) {
  // Saved once; each case edits its own copy.
  const auto archive = save_native(test::rich_document());
  struct Case {
    std::string_view from, to;
    // Empty when the file opens.
    std::string_view error;
  };
  // Each edit changes the first match only, which decides what it hits: the opacity, the flag and
  // the raster mask are the background's, and the empty data member belongs to the text layer's
  // vector mask. A line break directly before a brace occurs only at the manifest's end, as inner
  // braces are indented.
  const Case cases[] = {
      {"\"version\": 1", "\"version\": 0", ""},
      {"\"version\": 1", "\"version\": 2",
       "This brelva image is damaged or unsupported: made by a newer Brelva (format 2)"},
      {"\"version\": 1", "\"version\": 1.0",
       "The image manifest is damaged: invalid type: floating point `1.0`, expected a whole number from 0 to "
       "4294967295 at line 2 column 16"},
      {"\"dpi\": 300.5,", "", "The image manifest is damaged: missing field `dpi` at line"},
      {"\"is_background\": true,", "", "The image manifest is damaged: missing field `is_background` at line"},
      {"\"width\": 48,", "\"width\": 48, \"width\": 48,",
       "The image manifest is damaged: duplicate field `width` at line 3"},
      {"\"opacity\": 255,", "\"opacity\": 256,",
       "The image manifest is damaged: invalid value: integer `256`, expected a whole number from 0 to 255"},
      {"\"linked\": false", "\"linked\": false, \"extra\": [1, {\"a\": null}]", ""},
      {"\"dpi\"", "\"more\": {}, \"dpi\"", ""},
      {"\"data\": \"layers/3.zst\"", "\"data\": \"layers/3.zst\", \"mask\": null, \"text\": null, \"vector\": null",
       ""},
      {"\"kind\": \"raster\"", "\"kind\": \"Raster\"",
       "This brelva image is damaged or unsupported: unknown mask kind Raster"},
      {"\"data\": \"\"", "\"data\": \"anything at all\"", ""},
      {"\"data\": \"layers/5.zst\"", "\"data\": \"layers/99.zst\"",
       "The image archive is damaged: specified file not found in archive"},
      {"\n}", "\n} {}", "The image manifest is damaged: trailing characters at line"},
      {"\"font\": \"NotoSans\"", "\"font\": \"Noto Sans\"",
       "The image manifest is damaged: unknown variant `Noto Sans`, expected `NotoSans` at line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to));
    auto edited = with_manifest(archive, [&](std::string& m) {
      const std::size_t at = m.find(c.from);
      // This leaves the edit but not the test. It catches a pattern that no longer occurs, without
      // which a case expecting success would pass untested.
      ASSERT_NE(at, std::string::npos);
      m.replace(at, c.from.size(), c.to);
    });
    auto document = decode_by_format(edited, ImageFormat::Native);
    if (c.error.empty()) {
      EXPECT_TRUE(document) << document.error().message();
    } else {
      ASSERT_FALSE(document);
      // Only the beginning is compared, so a case may leave out the line and column at the end of
      // a message.
      EXPECT_EQ(document.error().message().substr(0, c.error.size()), c.error);
    }
  }
}

TEST(NativeFormat, TransformsHoldExactlySixNumbers) {
  auto edited = with_manifest(save_native(test::rich_document()), [](std::string& m) {
    const std::size_t open = m.find("\"transform\": [");
    // Each number stands on its own line, so erasing the first line after the bracket, line break
    // included, leaves five numbers and valid JSON.
    const std::size_t first = m.find('\n', open) + 1;
    m.erase(first, m.find('\n', first) + 1 - first);
  });
  // 86 is the length of the expected text; the line and column that follow are cut off.
  EXPECT_EQ(open_error(edited).substr(0, 86),
            "The image manifest is damaged: invalid length 5, expected an array of length 6 at line");
}

TEST(NativeFormat, BlendModeNamesIgnoreCaseAndFallBackToNormal) {
  const auto archive = save_native(one_layer(2, 2));
  // A name matches with or without its space. An unknown one does not fail the file: the layer
  // opens with the Normal mode.
  const std::pair<std::string_view, kyr_core::BlendMode> cases[] = {
      {"Color Burn", kyr_core::BlendMode::ColorBurn},
      {"color burn", kyr_core::BlendMode::ColorBurn},
      {"ColorBurn", kyr_core::BlendMode::ColorBurn},
      {"COLORBURN", kyr_core::BlendMode::ColorBurn},
      {"xor", kyr_core::BlendMode::Xor},
      {"Soft Light", kyr_core::BlendMode::Normal},
      {"plus", kyr_core::BlendMode::Normal},
  };
  for (const auto& [name, mode] : cases) {
    // The single layer has the only mode in the manifest, and the quotes keep the match to the
    // whole value.
    auto edited =
        with_manifest(archive, [&](std::string& m) { replace_all(m, "\"Normal\"", fmt::format("\"{}\"", name)); });
    auto document = decode_by_format(edited, ImageFormat::Native);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->layers[0].properties.blend_mode, mode) << name;
  }
}

TEST(NativeFormat, DamagedBlocksFailWithTheirMessage) {
  const Document document = one_layer(4, 3);
  const auto archive = save_native(document);
  std::vector<std::uint8_t> raw(4 * 3 * 4, 7);
  // The picture needs 4 * 3 * 4 = 48 bytes, so these are one too many and one too few.
  std::vector<std::uint8_t> longer(raw.size() + 1, 7), shorter(raw.size() - 1, 7);
  // A frame with a checksum after the last pixel byte.
  std::vector<std::uint8_t> checked(ZSTD_compressBound(raw.size()));
  {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    // The compressor gets the full bound as room, and the vector is then cut to the size it
    // returns.
    checked.resize(ZSTD_compress2(context, checked.data(), checked.size(), raw.data(), raw.size()));
    ZSTD_freeCCtx(context);
  }
  std::vector<std::uint8_t> trailing_garbage = checked, no_checksum = checked;
  // All pixels are complete before these bytes, so the error shows that the reader goes on to what
  // follows the frame.
  trailing_garbage.insert(trailing_garbage.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  // The checksum takes the last four bytes of a frame. Without it every pixel can still be
  // decoded, but the frame never ends.
  no_checksum.resize(no_checksum.size() - 4);
  const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
      {zstd(longer), "This brelva image is damaged or unsupported: layer Background has the wrong size"},
      {zstd(shorter), "This brelva image is damaged or unsupported: layer Background has the wrong size"},
      {bytes_of("not zstd at all"), "This brelva image is damaged or unsupported: layer Background has the wrong size"},
      {{}, "This brelva image is damaged or unsupported: layer Background has the wrong size"},
      // Two frames: the second one holds one byte too many.
      {[&] {
         // The first frame fills the picture with its 48 bytes and the second adds a 49th, so
         // frames are read as one stream and the total is what counts.
         auto two = zstd(raw);
         const auto one = zstd({1});
         two.insert(two.end(), one.begin(), one.end());
         return two;
       }(),
       "This brelva image is damaged or unsupported: layer Background has the wrong size"},
      {trailing_garbage, "Compressed data is damaged: Unknown frame descriptor"},
      {no_checksum, "Compressed data is damaged: incomplete frame"},
  };
  for (const auto& [block, message] : cases) {
    EXPECT_EQ(open_error(test::replace_entry(archive, "layers/0.zst", block)), message);
  }
  // The same frame left whole opens, so the two failures above come from the bytes added and
  // removed, not from the checksum.
  EXPECT_TRUE(decode_by_format(test::replace_entry(archive, "layers/0.zst", checked), ImageFormat::Native));
}

TEST(NativeFormat, MaskBlocksOfTheWrongLengthOrDamaged) {
  Document document = one_layer(4, 3);
  // One byte per pixel, so 4 * 3 = 12 is the right length; the blocks below hold 13 and 11.
  document.layers[0].mask = kyr_doc::LayerMask::from_bytes(4, 3, std::vector<std::uint8_t>(12, 200));
  const auto archive = save_native(document);
  EXPECT_EQ(open_error(test::replace_entry(archive, "masks/0.zst", zstd(std::vector<std::uint8_t>(13, 1)))),
            "This brelva image is damaged or unsupported: layer Background has the wrong size");
  EXPECT_EQ(open_error(test::replace_entry(archive, "masks/0.zst", zstd(std::vector<std::uint8_t>(11, 1)))),
            "This brelva image is damaged or unsupported: layer Background has the wrong size");
  // Unlike a layer block that is no zstd data, which is reported as having the wrong size, this
  // one is reported as damaged. The rest of the message is not compared.
  EXPECT_EQ(open_error(test::replace_entry(archive, "masks/0.zst", bytes_of("garbage!"))).substr(0, 28),
            "Compressed data is damaged: ");
}

TEST(NativeFormat, ArchiveLevelFailures) {
  const auto archive = save_native(one_layer(4, 3));
  // No data removes the manifest but leaves a sound ZIP file, so the error concerns the entry and
  // not the archive.
  EXPECT_EQ(open_error(test::replace_entry(archive, "brelva.json", std::nullopt)),
            "The image archive is damaged: specified file not found in archive");
  EXPECT_EQ(open_error(bytes_of("plain text")).substr(0, 51), "The image archive is damaged: invalid Zip archive: ");
  auto no_layers = with_manifest(archive, [](std::string& m) {
    m = "{\"version\": 1, \"width\": 4, \"height\": 3, \"dpi\": 96, \"layers\": []}";
  });
  EXPECT_EQ(open_error(no_layers), "This brelva image is damaged or unsupported: no layers");
  // Every truncation fails cleanly.
  for (std::size_t cut = 0; cut < archive.size(); cut += std::max<std::size_t>(1, archive.size() / 97)) {
    // The cuts start with an empty file and advance by about a 97th of the archive, or by one byte
    // if that is less, so the loop always moves on. The whole archive is never among them.
    const std::vector<std::uint8_t> part(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decode_by_format(part, ImageFormat::Native)) << cut;
  }
}

TEST(NativeFormat, HostileSizesAreRefusedBeforeAllocating) {
  const auto archive = save_native(one_layer(4, 3));
  // One picture beyond the decode limit.
  auto huge = with_manifest(archive, [](std::string& m) {
    // 16384 * 16384 * 4 bytes are 1 GiB, twice the limit. The block still holds the 4 × 3 picture,
    // so the refusal has to come from the declared size alone.
    replace_all(m, "\"width\": 4", "\"width\": 16384");
    replace_all(m, "\"height\": 3", "\"height\": 16384");
  });
  EXPECT_EQ(open_error(huge), "This brelva image is too large to open: 16384 × 16384 pixels need 1 GiB, and the limit "
                              "for a picture is 512 MiB");
  // Many pictures within the limit that together outgrow the machine; the
  // blocks they name need not even exist.
  auto many = with_manifest(archive, [](std::string& m) { m = manifest_of_empty_layers(8192, 900); });
  // One layer takes 8192 * 8192 * 4 bytes = 256 MiB, within the limit for a picture, and 900
  // layers are fewer than a document may have; only the sum of some 225 GiB is too much. The
  // message ends with the memory of the machine at hand, so just its beginning is compared.
  EXPECT_TRUE(open_error(many).starts_with(
      "This brelva image is too large to open: it needs 225.1 GiB for 900 layers of 8192 × 8192 pixels, and a "
      "document may use half of this computer's "))
      << open_error(many);
  // A bomb: a few kilobytes that inflate far past the declared picture stop at
  // the picture's end.
  std::vector<std::uint8_t> zeros(std::size_t{64} << 20);
  auto bomb = zstd(zeros);
  zeros = {};
  // The bomb has to be small, or the limit on a block's own size, tested next, might refuse it
  // before anything is inflated.
  ASSERT_LT(bomb.size(), 16u << 10);
  EXPECT_EQ(open_error(test::replace_entry(archive, "layers/0.zst", bomb)),
            "This brelva image is damaged or unsupported: layer Background has the wrong size");
  // A block larger than any compressor makes of the picture is not read at all.
  EXPECT_EQ(open_error(test::replace_entry(archive, "layers/0.zst", std::vector<std::uint8_t>(1 << 20, 1))),
            "This brelva image is damaged or unsupported: layers/0.zst is larger than any compressor makes of its "
            "picture");
}

TEST(NativeFormat, MoreLayersThanADocumentMayHaveAreRefused) {
  const auto archive = save_native(one_layer(4, 3));
  // Layers of one pixel need hardly any memory, so nothing but their number can be refused.
  auto many = with_manifest(archive, [](std::string& m) { m = manifest_of_empty_layers(1, 1001); });
  EXPECT_EQ(open_error(many),
            "This brelva image is damaged or unsupported: it has 1001 layers, and a document may have at most 1000");
}

TEST(NativeFormat, AManifestOfMoreValuesThanADocumentUsesIsRefused) {
  const auto archive = save_native(one_layer(4, 3));
  // A member the reader knows, of tiny values, each of which would cost the
  // tree more than a hundred bytes.
  auto padded = with_manifest(archive, [](std::string& m) {
    // The zero here and one more per allowed value put the list over the limit by itself. It goes
    // in front of the real members, so the count runs out before the reader meets the second
    // layers member.
    std::string junk = "\"layers\": [0";
    for (std::size_t i = 0; i < document_json_limits.values; ++i) junk += ",0";
    m.insert(m.find('{') + 1, junk + "],");
  });
  const std::string error = open_error(padded);
  EXPECT_TRUE(error.starts_with("The image manifest is damaged: more than 262144 values at line 1 column")) << error;
  // Members of other names, however many values and however long a text they
  // hold, are checked and left out.
  auto unknown = with_manifest(archive, [](std::string& m) {
    // The same number of elements, but objects under an unknown name. At 11 bytes each they take
    // 2.75 MiB, and with the 8 MiB text the manifest stays below the 16 MiB tested further down.
    std::string junk = "\"junk\": [0";
    for (std::size_t i = 0; i < document_json_limits.values; ++i) junk += ",{\"name\":0}";
    m.insert(m.find('{') + 1, junk + "], \"long\": \"" + std::string(std::size_t{8} << 20, 'x') + "\",");
  });
  auto opened = decode_image(unknown, ImageFormat::Native);
  ASSERT_TRUE(opened) << opened.error().message();
  // The real members come after the junk, so a right width shows that the reader found its place
  // again.
  EXPECT_EQ(opened->document.width, 4u);
  // Skipped members are still parsed: a bracket closed by a brace fails the file even under a name
  // the reader ignores.
  auto unclosed = with_manifest(archive, [](std::string& m) { m.insert(m.find('{') + 1, "\"junk\": [\"a\"}, "); });
  EXPECT_TRUE(open_error(unclosed).starts_with("The image manifest is damaged: expected `,` or `]` at line 1"))
      << open_error(unclosed);
  // Text past what a document of as many layers as a document may have can
  // use is not inflated at all.
  auto long_text = with_manifest(archive, [](std::string& m) {
    // Spaces are valid between JSON members, so only the length can be at fault: one byte over 16
    // MiB, even without the manifest itself.
    m.insert(m.find('{') + 1, std::string((std::size_t{16} << 20) + 1, ' '));
  });
  EXPECT_EQ(open_error(long_text),
            "This brelva image is too large to open: brelva.json holds more than 16 MiB, the most it may hold");
  // Deeper than any record the editor writes.
  auto deep = with_manifest(archive, [](std::string& m) {
    // The brackets are balanced and the name is unknown, which leaves the depth of 40 as the only
    // reason to refuse.
    m.insert(m.find('{') + 1, "\"junk\": " + std::string(40, '[') + std::string(40, ']') + ",");
  });
  EXPECT_TRUE(open_error(deep).starts_with("The image manifest is damaged: values nested more than "));
}

TEST(NativeFormat, ABlockTooShortForItsCanvasIsRefusedBeforeTheCanvasIsMade) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
  const auto archive = save_native(one_layer(4, 3));
  // The largest canvas a picture may have, 512 MiB, with the block of 4 × 3.
  auto huge = with_manifest(archive, [](std::string& m) {
    // 8192 * 16384 * 4 bytes are exactly 512 MiB, so the size check lets the canvas pass and the
    // block's length has to stop it.
    replace_all(m, "\"width\": 4", "\"width\": 8192");
    replace_all(m, "\"height\": 3", "\"height\": 16384");
  });
  // A fresh process: a fork of this one would inherit a worker pool without its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process and ends it with a code: 0 for the expected refusal, 1 for any other
  // outcome, 2 when the limit could not be set up. A failed setup therefore cannot pass for a
  // refusal.
  const auto open_in_little_room = [&] {
    // Room for the program, not for the canvas.
    mallopt(M_ARENA_MAX, 1);
    // The first number in statm is the address space in use, counted in pages.
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::exit(2);
    // What the process already uses plus 384 MiB: enough to read the archive, but less than the
    // 512 MiB canvas, so making the canvas first would fail.
    const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{384} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
    auto document = decode_by_format(huge, ImageFormat::Native);
    const bool refused = !document && document.error().message() ==
                                          "This brelva image is damaged or unsupported: layer Background has the wrong size";
    std::exit(refused ? 0 : 1);
  };
  // In the threadsafe style the child starts the test from its beginning, so everything above this
  // line runs there a second time.
  EXPECT_EXIT(open_in_little_room(), testing::ExitedWithCode(0), "");
#endif
}

TEST(NativeFormat, NonFiniteSourceNumbersFailTheSave) {
  Document document = test::rich_document();
  // JSON has no notation for infinity, so the save has to fail as a whole and return no archive. A
  // single bad number in one transform is enough.
  std::get<Layer::Vector>(document.layers[2].content).transform.e = std::numeric_limits<double>::infinity();
  auto bytes = encode_image(document, ImageFormat::Native, SaveOptions{});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "The image manifest is damaged: a number that is not finite cannot be written");
}

TEST(NativeFormat, SavedFileOpensThroughThePath) {
  test::ScratchDir dir;
  const Document document = test::rich_document();
  // The options given are those for PNG; the native format saves regardless of them.
  ASSERT_TRUE(save_image_file(document, dir / "doc.brv", ImageFormat::Native, SaveOptions::Png{}));
  auto loaded = open_image_file(dir / "doc.brv");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->document.layers.size(), document.layers.size());
  // The document holds text, shapes, masks and every blend mode, and none of them may be listed as
  // lost.
  EXPECT_TRUE(save_losses(document, ImageFormat::Native).empty());
}

// A file of several read pieces whose blocks span many pages: the file on disk
// is the archive encode_image makes, and opening it from the path, which reads
// it in parallel and gives each block's pages back once decompressed, yields
// every layer and mask byte for byte.
TEST(NativeFormat, LargeFileSavesAndOpensByteForByte) {
  // A layer takes 1280 * 1280 * 4 bytes = 6.25 MiB and its mask about 1.56 MiB. Noise hardly
  // compresses, so two of each give a file well above the 8 MiB asserted below.
  constexpr std::uint32_t side = 1280;
  std::vector<Layer> layers;
  std::uint32_t seed = 7;
  for (int i = 0; i < 2; ++i) {
    Surface pixels(side, side);
    for (auto& p : pixels.pixels_mut()) {
      // Unsigned arithmetic wraps by definition, so the noise is the same on every run. The seed
      // runs on through masks and layers, so they do not repeat each other.
      seed = seed * 1664525u + 1013904223u;
      p = kyr_core::ColorBgra::from_u32(seed);
    }
    Layer layer;
    layer.properties.name = fmt::format("Noise {}", i);
    layer.content = Layer::Raster{std::move(pixels)};
    std::vector<std::uint8_t> values(std::size_t{side} * side);
    // Takes the top byte, because the low bits of such a generator repeat after short periods and
    // would compress.
    for (auto& v : values) v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    layer.mask = kyr_doc::LayerMask::from_bytes(side, side, values);
    layers.push_back(std::move(layer));
  }
  const Document document = kyr_doc::document_from_layers(side, side, std::move(layers));
  test::ScratchDir dir;
  ASSERT_TRUE(save_image_file(document, dir / "big.brv", ImageFormat::Native, SaveOptions{}));
  const auto file = test::read_file(dir / "big.brv");
  ASSERT_GT(file.size(), std::size_t{8} << 20);
  // Writing to a path and encoding in memory must give the same bytes.
  EXPECT_EQ(file, save_native(document));
  auto loaded = open_image_file(dir / "big.brv");
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->document.layers.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) test::expect_layers_equal(document.layers[i], loaded->document.layers[i]);
}

// The decoder writes each layer straight into its surface and takes its
// matches from the pixels it wrote there: a layer whose block spans several
// read pieces, whose matches reach back across them, and whose size is no
// whole number of pages or of rows of pages comes back byte for byte.
TEST(NativeFormat, LayersWhoseMatchesReachBackAcrossPiecesOpenByteForByte) {
  constexpr std::uint32_t w = 1000, h = 1100;
  Surface pixels(w, h);
  std::uint32_t seed = 11;
  // Noise in the first rows, which compresses to more than one read piece;
  // every later row repeats one of them from far back, shifted by a pixel.
  constexpr std::uint32_t noisy = 420;
  for (std::uint32_t y = 0; y < h; ++y) {
    auto row = pixels.row_mut(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      // The noise takes 420 * 1000 * 4 = 1,680,000 bytes, which is what carries the archive over
      // the one and a half mebibytes asserted below.
      if (y < noisy) {
        seed = seed * 1664525u + 1013904223u;
        row[x] = kyr_core::ColorBgra::from_u32(seed);
      } else {
        // The source row is always below 420 and therefore already filled: row 420 copies row 0,
        // row 421 copies row 7. The remainder brings the last column back to column 0.
        row[x] = pixels.row(y * 7 % noisy)[(x + 1) % w];
      }
    }
  }
  // 4,400,000 bytes are about 1074.2 pages, so the last page is only partly used. Changing the
  // size to a multiple of 4096 would lose that case.
  ASSERT_NE((std::size_t{w} * h * 4) % 4096, 0u);
  Layer layer;
  layer.properties.name = "Repeats";
  layer.content = Layer::Raster{std::move(pixels)};
  std::vector<std::uint8_t> values(std::size_t{w} * h);
  // The period of 997 does not divide the width of 1000, so each row starts at another value.
  // Products above 255 wrap in the cast.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i % 997 * 3);
  layer.mask = kyr_doc::LayerMask::from_bytes(w, h, values);
  std::vector<Layer> layers;
  layers.push_back(std::move(layer));
  const Document document = kyr_doc::document_from_layers(w, h, std::move(layers));
  const auto archive = save_native(document);
  // The path reads a block a mebibyte at a time.
  ASSERT_GT(archive.size(), std::size_t{3} << 19);
  test::ScratchDir dir;
  test::write_file(dir / "r.brv", archive);
  auto from_path = open_image_file(dir / "r.brv");
  auto from_bytes = decode_by_format(archive, ImageFormat::Native);
  ASSERT_TRUE(from_path && from_bytes);
  test::expect_layers_equal(document.layers[0], from_path->document.layers[0]);
  test::expect_layers_equal(document.layers[0], from_bytes->layers[0]);
}

// A native file opened from its path is read where it lies, each layer's
// block a piece at a time: whatever the archive holds, the result must be
// the one the bytes in memory give, the same document or the same error.
TEST(NativeFormat, OpeningFromThePathMatchesTheBytesInMemory) {
  Document masked = test::rich_document();
  masked.layers[0].mask = kyr_doc::LayerMask::from_bytes(masked.width, masked.height,
                                                         std::vector<std::uint8_t>(masked.width * masked.height, 77));
  const auto archive = save_native(masked);
  // The first entry is layers/0.zst, stored: its bytes follow the local header.
  const std::size_t data = 30 + (archive[26] | archive[27] << 8) + (archive[28] | archive[29] << 8);
  auto bad_checksum = archive;
  // Flips one bit in the stored block without renewing the checksum or moving any offset. The 30
  // in the offset above is the fixed part of a local header; bytes 26 to 29 give the lengths of
  // the name and the extra field after it, low byte first.
  bad_checksum[data + 9] ^= 0x40;
  // The two replaced entries have fitting checksums because the archive is packed anew, so they
  // fail in the blocks. The cut removes the end record, without which the ZIP file has no
  // directory to start from.
  const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
      {"whole", archive},
      {"checksum", bad_checksum},
      {"short layer", test::replace_entry(archive, "layers/0.zst", zstd(std::vector<std::uint8_t>(11, 1)))},
      {"damaged mask", test::replace_entry(archive, "masks/0.zst", bytes_of("garbage!"))},
      {"cut",
       std::vector<std::uint8_t>(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(archive.size() - 100))},
      {"not an archive", bytes_of("plain text")},
  };
  test::ScratchDir dir;
  for (const auto& [name, bytes] : cases) {
    test::write_file(dir / "x.brv", bytes);
    auto from_path = open_image_file(dir / "x.brv");
    auto from_memory = decode_image(bytes, ImageFormat::Native);
    // Has to hold before either result is used: after it, both have a document or both have an
    // error.
    ASSERT_EQ(from_path.has_value(), from_memory.has_value()) << name;
    if (!from_path) {
      EXPECT_EQ(from_path.error().message(), from_memory.error().message()) << name;
      continue;
    }
    ASSERT_EQ(from_path->document.layers.size(), from_memory->document.layers.size());
    for (std::size_t i = 0; i < from_path->document.layers.size(); ++i) {
      test::expect_layers_equal(from_memory->document.layers[i], from_path->document.layers[i]);
    }
    EXPECT_EQ(from_path->warnings, from_memory->warnings);
  }
  // The in-place reader itself opens the sound one and refuses the damaged
  // ones rather than opening them.
  for (const auto& [name, bytes] : cases) {
    test::write_file(dir / "y.brv", bytes);
    const int fd = ::open((dir / "y.brv").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Called directly, because opening by path alone does not show which reader produced the
    // result. Only the first case may open.
    EXPECT_EQ(read_native_file(fd, bytes.size()).has_value(), name == "whole") << name;
    ::close(fd);
  }
}

// Raster masks are decompressed into their own surface and spread there:
// every value must come back where it was, at any size, from the bytes and
// from the path.
TEST(NativeFormat, MasksOfOddSizesComeBackValueForValue) {
  test::ScratchDir dir;
  // A single pixel, one row, one column and odd sizes, the largest just past 256 × 128. Spelling
  // out the first pair gives the list its type.
  for (const auto& [w, h] : {std::pair{1u, 1u}, {3u, 1u}, {1u, 5u}, {7u, 3u}, {257u, 129u}}) {
    Document document = one_layer(w, h);
    std::vector<std::uint8_t> values(std::size_t{w} * h);
    // Neighbouring values differ, so a value that ends up one place off shows. The cast wraps:
    // index 7 gives 270, stored as 14.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 37 + 11);
    document.layers[0].mask = kyr_doc::LayerMask::from_bytes(w, h, values);
    document.layers[0].mask->linked = false;
    const auto archive = save_native(document);
    // The same file is written anew for each size, so its bytes must be replaced completely.
    test::write_file(dir / "m.brv", archive);
    auto from_bytes = decode_by_format(archive, ImageFormat::Native);
    auto from_path = open_image_file(dir / "m.brv");
    ASSERT_TRUE(from_bytes && from_path) << w << " x " << h;
    test::expect_layers_equal(document.layers[0], from_bytes->layers[0]);
    test::expect_layers_equal(document.layers[0], from_path->document.layers[0]);
  }
}

}  // namespace
}  // namespace kyr_io
