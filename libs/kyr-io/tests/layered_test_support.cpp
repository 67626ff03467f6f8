/*
 * Builds test documents whose layers differ in every property the layered formats must keep,
 * compares layers property by property, and takes ZIP archives apart and packs them again. The
 * values come from fixed formulas, so two calls with the same arguments give the same document and
 * tests can compare saved bytes. An archive goes through zip_entries into plain structs, is
 * changed there and goes back through make_zip, which is how replace_entry forges damaged files.
 */
#include "layered_test_support.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include "io_test_support.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/mask.hpp"

namespace kyr_io::test {

using kyr_content::Affine;
using kyr_content::PathElement;
using kyr_content::Shape;
using kyr_core::Surface;
using kyr_doc::Layer;
using kyr_doc::LayerMask;

kyr_core::Surface pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // At x = 1, y = 1, seed = 1 this is 51 ^ 2 = 49, so the first two channels become 49 and 49
      // >> 3 = 6. The last channel wraps with the seed: at height 32, the bottom row gives 247,
      // and seed 9 brings it to 256, stored as 0, so some pixels have colour under zero alpha.
      const std::uint32_t v = (x * 7 + y * 13 + seed * 31) ^ (x * y + seed);
      s.row_mut(y)[x] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 3),
                         static_cast<std::uint8_t>(x * 255 / std::max(width, 1u)),
                         static_cast<std::uint8_t>((y * 255 / std::max(height, 1u) + seed) & 0xFF)};
    }
  }
  return s;
}

namespace {

// Only the first two points of the filled shape move with the shift. That is enough to make the
// shapes of a layer and those of a mask differ, so a reader that mixed them up would be noticed.
kyr_content::VectorSource some_shapes(double shift) {
  Shape filled;
  filled.path = {PathElement::move_to({2 + shift, 2}), PathElement::line_to({20 + shift, 4}),
                 PathElement::quad_to({25, 20}, {10, 25}), PathElement::curve_to({5, 20}, {3, 10}, {2.5, 7.25}),
                 PathElement::close_path()};
  filled.fill = kyr_content::Fill{{200, 40, 10, 255}, kyr_content::FillRule::EvenOdd};
  Shape stroked;
  stroked.path = {PathElement::move_to({1, 30}), PathElement::line_to({40, 1})};
  kyr_content::StrokeStyle stroke;
  stroke.color = {0, 128, 255, 200};
  stroke.width = 3.5;
  stroke.cap = kyr_content::StrokeCap::Round;
  stroke.dash = {6, 2.5};
  stroked.stroke = stroke;
  stroked.antialias = false;
  return kyr_content::VectorSource{{filled, stroked}};
}

LayerMask raster_mask(std::uint32_t w, std::uint32_t h, bool enabled, bool linked) {
  std::vector<std::uint8_t> values(std::size_t{w} * h);
  // The values run 0, 37, 74 and so on, wrapping at index 7 to 259 - 256 = 3. As 37 is odd, all
  // 256 values occur before any repeats. A test of the native format relies on the value 37 at
  // index 1.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 37 % 256);
  LayerMask mask = LayerMask::from_bytes(w, h, values);
  mask.enabled = enabled;
  mask.linked = linked;
  return mask;
}

}  // namespace

// The order is fixed, and tests index into it: 0 is the masked raster background, 1 the text, 2
// the vector shapes, and the blend modes follow from 3. Adding a layer in between shifts the entry
// names and indexes those tests expect.
kyr_doc::Document rich_document(std::uint32_t w, std::uint32_t h) {
  std::vector<Layer> layers;
  Layer background;
  background.properties.name = "Background";
  background.properties.is_background = true;
  background.content = Layer::Raster{pattern(w, h, 1)};
  background.mask = raster_mask(w, h, true, true);
  layers.push_back(std::move(background));

  Layer text;
  // The accented letter, quotes, ampersand and angle brackets must survive the escaping of both
  // JSON and XML.
  text.properties.name = "Tëxt \"quoted\" & <b>";
  kyr_content::TextSource source;
  source.text = "Hi\nyo";
  source.size_px = 14;
  source.bold = true;
  source.alignment = kyr_content::TextAlignment::Center;
  source.fill = {20, 30, 240, 255};
  kyr_content::StrokeStyle outline;
  outline.color = {255, 255, 255, 255};
  outline.width = 1.5;
  source.outline = outline;
  source.origin = {2, 1.5};
  // Rendering through the document library fills in the pixels and the render key together, so the
  // stored key fits the source, transform and canvas size.
  text.content = kyr_doc::render_layer_source(source, Affine{1, 0.1, 0, 1, 3, 2}, w, h);
  text.mask = LayerMask::vector(some_shapes(0), Affine{0.5, 0, 0, 0.5, 4, 4}, w, h);
  // The flags are changed after the mask is made, giving one that is both disabled and unlinked;
  // the shapes layer below has one that is disabled but linked.
  text.mask->enabled = false;
  text.mask->linked = false;
  layers.push_back(std::move(text));

  Layer vector;
  vector.properties.name = "Shapes";
  vector.properties.opacity = 200;
  vector.content = kyr_doc::render_layer_source(some_shapes(1), Affine::identity(), w, h);
  vector.mask = raster_mask(w, h, false, true);
  layers.push_back(std::move(vector));

  // Every blend mode once, every other layer hidden.
  for (std::size_t i = 0; i < kyr_core::blend_mode_count; ++i) {
    Layer layer;
    layer.properties.name = "Mode " + std::string(kyr_core::blend_mode_name(kyr_core::all_blend_modes[i]));
    layer.properties.blend_mode = kyr_core::all_blend_modes[i];
    layer.properties.visible = i % 2 == 0;
    // With 14 modes the highest opacity is 13 * 19 = 247, which still fits a byte. The first mode
    // gets opacity 0 although it is visible.
    layer.properties.opacity = static_cast<std::uint8_t>(i * 19);
    // Seeds start at 2 because the background uses 1, so no two layers share a seed.
    layer.content = Layer::Raster{pattern(w, h, static_cast<std::uint32_t>(i + 2))};
    layers.push_back(std::move(layer));
  }
  kyr_doc::Document document = kyr_doc::document_from_layers(w, h, std::move(layers));
  // A fraction that binary floating point holds exactly, so a test can compare it for equality
  // after a round trip.
  document.dpi = 300.5;
  document.replace_selection(kyr_core::Mask::from_rect(w, h, kyr_core::RectI{3, 4, 10, 9}));
  return document;
}

// A failed ASSERT leaves only this function, so a caller looping over layers goes on to the next
// one. The variant indexes are compared before std::get, which would throw on a layer or mask of
// another kind.
void expect_layers_equal(const Layer& expected, const Layer& actual) {
  SCOPED_TRACE(expected.properties.name);
  EXPECT_EQ(expected.properties, actual.properties);
  ASSERT_EQ(expected.content.index(), actual.content.index());
  // Only the expected side has its hidden colour removed, so the arguments are not
  // interchangeable: the actual layer must already come without it.
  EXPECT_TRUE(without_hidden_color(expected.content_surface()) == actual.content_surface());
  if (const auto* text = std::get_if<Layer::Text>(&expected.content)) {
    const auto& other = std::get<Layer::Text>(actual.content);
    EXPECT_EQ(text->source, other.source);
    EXPECT_EQ(text->transform, other.transform);
    EXPECT_EQ(text->render_key, other.render_key);
    EXPECT_EQ(text->font_missing, other.font_missing);
  } else if (const auto* vector = std::get_if<Layer::Vector>(&expected.content)) {
    const auto& other = std::get<Layer::Vector>(actual.content);
    EXPECT_EQ(vector->source, other.source);
    EXPECT_EQ(vector->transform, other.transform);
    EXPECT_EQ(vector->render_key, other.render_key);
  }
  ASSERT_EQ(expected.mask.has_value(), actual.mask.has_value());
  // Both sides agree at this point, so a missing expected mask means there is nothing left to
  // compare.
  if (!expected.mask) return;
  EXPECT_EQ(expected.mask->enabled, actual.mask->enabled);
  EXPECT_EQ(expected.mask->linked, actual.mask->linked);
  ASSERT_EQ(expected.mask->kind.index(), actual.mask->kind.index());
  EXPECT_TRUE(expected.mask->surface() == actual.mask->surface());
  if (const auto* vector = std::get_if<LayerMask::Vector>(&expected.mask->kind)) {
    const auto& other = std::get<LayerMask::Vector>(actual.mask->kind);
    EXPECT_EQ(vector->shapes, other.shapes);
    EXPECT_EQ(vector->transform, other.transform);
  }
}

std::vector<ZipEntry> zip_entries(const std::vector<std::uint8_t>& archive) {
  std::vector<ZipEntry> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the bytes with the caller: the archive is read in place and must
  // outlive the zip handle.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (!zip) {
    // A successful open hands the source to the archive; after a failed one it still has to be
    // freed here.
    if (source) zip_source_free(source);
    ADD_FAILURE() << "not a ZIP archive";
    return entries;
  }
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
    ZipEntry entry;
    entry.name = stat.name;
    entry.method = stat.comp_method;
    zip_uint16_t time = 0, date = 0;
    // The DOS fields as stored, not converted through the local time zone.
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    // The size is the uncompressed one, so the data holds the entry's content and not its packed
    // bytes.
    entry.data.resize(stat.size);
    if (file) {
      zip_fread(file, entry.data.data(), entry.data.size());
      zip_fclose(file);
    }
    const std::tm* tm = std::localtime(&stat.mtime);
    if (tm) {
      // The date packs years since 1980 from bit 9, the month from bit 5 and the day below. 1
      // January 1980 gives 0 | 32 | 1 = 33. The time below keeps seconds in steps of two.
      date = static_cast<zip_uint16_t>(((tm->tm_year - 80) << 9) | ((tm->tm_mon + 1) << 5) | tm->tm_mday);
      time = static_cast<zip_uint16_t>((tm->tm_hour << 11) | (tm->tm_min << 5) | (tm->tm_sec / 2));
    }
    entry.dos_date = date;
    entry.dos_time = time;
    entries.push_back(std::move(entry));
  }
  zip_discard(zip);
  return entries;
}

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Closing the archive drops its reference to the buffer. This extra one keeps the written bytes
  // alive until they are read out below.
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  for (const ZipEntry& entry : entries) {
    // The entry's data is not copied but read when the archive is closed, so the entries must stay
    // unchanged until zip_close.
    zip_source_t* data = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    // Any method other than 8 is stored. The entry's date and time are not carried over.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), entry.method == 8 ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             0);
  }
  zip_close(zip);
  zip_stat_t stat;
  zip_source_stat(buffer, &stat);
  std::vector<std::uint8_t> out(stat.size);
  zip_source_open(buffer);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

// Packing the archive anew gives every entry a fitting checksum, so a forged block passes the ZIP
// layer and reaches the reader's own checks. A name that is not found changes no content.
std::vector<std::uint8_t> replace_entry(const std::vector<std::uint8_t>& archive, const std::string& name,
                                        std::optional<std::vector<std::uint8_t>> data) {
  std::vector<ZipEntry> entries;
  for (ZipEntry& entry : zip_entries(archive)) {
    if (entry.name == name) {
      // No value drops the entry, whereas an empty vector keeps it with no bytes; the tests use
      // both.
      if (!data) continue;
      entry.data = *data;
    }
    entries.push_back(std::move(entry));
  }
  return make_zip(entries);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace kyr_io::test
