// The native layered format: a ZIP archive of one zstd block per layer and per
// raster mask, the manifest "brelva.json" and a PNG preview.

#include <zstd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "codecs.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/layered.hpp"
#include "layered_internal.hpp"
#include "native_blocks.hpp"
#include "source_json.hpp"
#include "zip_archive.hpp"

namespace kyr_io {

using kyr_content::Affine;
using kyr_content::TextSource;
using kyr_content::VectorSource;
using kyr_core::BlendMode;
using kyr_core::Surface;
using kyr_doc::Layer;
using kyr_doc::LayerMask;

namespace {

// The noun that error messages about this format are built with.
constexpr std::string_view kWhat = "brelva image";
constexpr std::string_view kManifestName = "brelva.json";
// Written into each manifest. The reader refuses a higher number, so raising it shuts out readers
// that know the lower one.
constexpr std::uint32_t kFormatVersion = 1;

// Runs parallel to kyr_core::all_blend_modes: the name at position i stands for the mode at
// position i, so both have to change together.
constexpr std::array<std::string_view, kyr_core::blend_mode_count> blend_variant_names{
    "Normal",  "Multiply",   "Additive", "ColorBurn", "ColorDodge", "Reflect", "Glow",
    "Overlay", "Difference", "Negation", "Lighten",   "Darken",     "Screen",  "Xor"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Display names first, then variant names; anything else is Normal.
BlendMode blend_mode_from_name(std::string_view name) {
  // Both passes ignore ASCII case, so "multiply" and "MULTIPLY" give the same mode. An unknown
  // name is no error: the layer opens with Normal.
  for (BlendMode mode : kyr_core::all_blend_modes) {
    if (equal_ignoring_ascii_case(name, kyr_core::blend_mode_name(mode))) return mode;
  }
  for (std::size_t i = 0; i < blend_variant_names.size(); ++i) {
    if (equal_ignoring_ascii_case(name, blend_variant_names[i])) return kyr_core::all_blend_modes[i];
  }
  return BlendMode::Normal;
}

// Always 16 digits, padded with zeros, so the key 255 becomes "00000000000000ff". As text it keeps
// all 64 bits, which a JSON number read as a double would not.
std::string format_render_key(std::uint64_t key) { return fmt::format("{:016x}", key); }

// The records of the manifest as they are read.
template <typename Source>
struct SourceEntry {
  Source source;
  Affine transform;
  // Kept as the text found in the manifest; build_layer parses it when it decides whether the
  // stored pixels still match.
  std::string render_key;
};

// Holds no render key, unlike SourceEntry, because a vector mask has no stored pixels that a key
// could vouch for.
struct VectorMaskEntry {
  VectorSource source;
  Affine transform;
};

struct MaskEntry {
  // Read as any string here; read_native_archive accepts "raster" and "vector" and refuses the
  // rest.
  std::string kind;
  // The archive entry that holds a raster mask's block. The writer leaves it empty for a vector
  // mask, and the reader does not look it up then.
  std::string data;
  bool enabled = true;
  bool linked = true;
  std::optional<VectorMaskEntry> vector;
};

struct LayerEntry {
  std::string name;
  bool visible = true;
  std::uint8_t opacity = 255;
  std::string blend_mode;
  bool is_background = false;
  // The name of the archive entry with the layer's pixels. The reader takes it as written and does
  // not rebuild it from the layer's position.
  std::string data;
  std::optional<MaskEntry> mask;
  // With neither text nor vector the layer is a raster layer. Should both be present, build_layer
  // takes the text.
  std::optional<SourceEntry<TextSource>> text;
  std::optional<SourceEntry<VectorSource>> vector;
};

// The whole manifest as plain values that own their strings, so it can outlive the JSON tree it
// was read from.
struct Manifest {
  std::uint32_t version = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpi = 96;
  std::vector<LayerEntry> layers;
};

std::expected<std::string, json::Error> read_owned_string(const json::Value& value) {
  KYR_TRY_ASSIGN(auto text, json::read_string(value));
  // The copy is needed because read_native_archive frees the tree and the manifest's text before
  // the layers are built from these records.
  return std::string(text);
}

// Reads the record that text and vector layers share; read_source is the one part that differs
// between them.
template <typename Source, typename ReadSource>
std::expected<SourceEntry<Source>, json::Error> read_source_entry(const json::Value& value, ReadSource read_source) {
  KYR_TRY_ASSIGN(auto fields, json::Fields::read(value, {"source", "transform", "render_key"}, "struct SourceEntry"));
  const json::Value *source, *transform, *key;
  // The required fields are all looked up before any is converted, so a missing field is reported
  // ahead of a malformed one.
  KYR_TRY_ASSIGN(source, fields.required("source"));
  KYR_TRY_ASSIGN(transform, fields.required("transform"));
  KYR_TRY_ASSIGN(key, fields.required("render_key"));
  SourceEntry<Source> entry;
  KYR_TRY_ASSIGN(entry.source, read_source(*source));
  KYR_TRY_ASSIGN(entry.transform, read_transform(*transform));
  KYR_TRY_ASSIGN(entry.render_key, read_owned_string(*key));
  return entry;
}

std::expected<MaskEntry, json::Error> read_mask_entry(const json::Value& value) {
  KYR_TRY_ASSIGN(auto fields,
                 json::Fields::read(value, {"kind", "data", "enabled", "linked", "vector"}, "struct MaskEntry"));
  const json::Value *kind, *data, *enabled, *linked;
  KYR_TRY_ASSIGN(kind, fields.required("kind"));
  KYR_TRY_ASSIGN(data, fields.required("data"));
  KYR_TRY_ASSIGN(enabled, fields.required("enabled"));
  KYR_TRY_ASSIGN(linked, fields.required("linked"));
  MaskEntry entry;
  KYR_TRY_ASSIGN(entry.kind, read_owned_string(*kind));
  KYR_TRY_ASSIGN(entry.data, read_owned_string(*data));
  KYR_TRY_ASSIGN(entry.enabled, json::read_bool(*enabled));
  KYR_TRY_ASSIGN(entry.linked, json::read_bool(*linked));
  // Present for a vector mask, whose shapes live in the manifest itself instead of in a block of
  // their own.
  if (const json::Value* vector = fields.optional("vector")) {
    KYR_TRY_ASSIGN(auto vector_fields, json::Fields::read(*vector, {"source", "transform"}, "struct VectorMaskEntry"));
    const json::Value *source, *transform;
    KYR_TRY_ASSIGN(source, vector_fields.required("source"));
    KYR_TRY_ASSIGN(transform, vector_fields.required("transform"));
    VectorMaskEntry mask;
    KYR_TRY_ASSIGN(mask.source, read_vector_source(*source));
    KYR_TRY_ASSIGN(mask.transform, read_transform(*transform));
    entry.vector = std::move(mask);
  }
  return entry;
}

std::expected<LayerEntry, json::Error> read_layer_entry(const json::Value& value) {
  auto fields = json::Fields::read(
      value, {"name", "visible", "opacity", "blend_mode", "is_background", "data", "mask", "text", "vector"},
      "struct LayerEntry");
  if (!fields) return std::unexpected(fields.error());
  const json::Value *name, *visible, *opacity, *blend, *background, *data;
  KYR_TRY_ASSIGN(name, fields->required("name"));
  KYR_TRY_ASSIGN(visible, fields->required("visible"));
  KYR_TRY_ASSIGN(opacity, fields->required("opacity"));
  KYR_TRY_ASSIGN(blend, fields->required("blend_mode"));
  KYR_TRY_ASSIGN(background, fields->required("is_background"));
  KYR_TRY_ASSIGN(data, fields->required("data"));
  LayerEntry entry;
  KYR_TRY_ASSIGN(entry.name, read_owned_string(*name));
  KYR_TRY_ASSIGN(entry.visible, json::read_bool(*visible));
  // The limit of 255 is checked before the value is narrowed to 8 bits, so 256 is an error and
  // does not wrap to 0.
  KYR_TRY_ASSIGN(entry.opacity, json::read_unsigned(*opacity, 255, "u8"));
  KYR_TRY_ASSIGN(entry.blend_mode, read_owned_string(*blend));
  KYR_TRY_ASSIGN(entry.is_background, json::read_bool(*background));
  KYR_TRY_ASSIGN(entry.data, read_owned_string(*data));
  // An absent mask, text or vector leaves its optional empty, which later code reads as the layer
  // not having that part.
  if (const json::Value* mask = fields->optional("mask")) {
    KYR_TRY_ASSIGN(entry.mask, read_mask_entry(*mask));
  }
  if (const json::Value* text = fields->optional("text")) {
    KYR_TRY_ASSIGN(entry.text, read_source_entry<TextSource>(*text, read_text_source));
  }
  if (const json::Value* vector = fields->optional("vector")) {
    KYR_TRY_ASSIGN(entry.vector, read_source_entry<VectorSource>(*vector, read_vector_source));
  }
  return entry;
}

std::expected<Manifest, json::Error> read_manifest(const json::Value& value) {
  KYR_TRY_ASSIGN(auto fields,
                 json::Fields::read(value, {"version", "width", "height", "dpi", "layers"}, "struct Manifest"));
  const json::Value *version, *width, *height, *dpi, *layers;
  KYR_TRY_ASSIGN(version, fields.required("version"));
  KYR_TRY_ASSIGN(width, fields.required("width"));
  KYR_TRY_ASSIGN(height, fields.required("height"));
  KYR_TRY_ASSIGN(dpi, fields.required("dpi"));
  KYR_TRY_ASSIGN(layers, fields.required("layers"));
  Manifest manifest;
  // Any 32-bit number passes here. Whether the version and the size are acceptable is decided in
  // read_native_archive, once the records are complete.
  KYR_TRY_ASSIGN(manifest.version, json::read_unsigned(*version, UINT32_MAX, "u32"));
  KYR_TRY_ASSIGN(manifest.width, json::read_unsigned(*width, UINT32_MAX, "u32"));
  KYR_TRY_ASSIGN(manifest.height, json::read_unsigned(*height, UINT32_MAX, "u32"));
  KYR_TRY_ASSIGN(manifest.dpi, json::read_f64(*dpi));
  std::span<const json::Value> items;
  KYR_TRY_ASSIGN(items, json::read_array(*layers));
  manifest.layers.reserve(items.size());
  for (const json::Value& item : items) {
    LayerEntry entry;
    // The first layer that does not read ends the whole manifest; no layer is skipped.
    KYR_TRY_ASSIGN(entry, read_layer_entry(item));
    manifest.layers.push_back(std::move(entry));
  }
  return manifest;
}

ImageFileError bad_manifest(const json::Error& error) {
  // Carries the line and column along, so the message can point into the manifest's text.
  return ImageFileError::BadManifest{JsonError{error.description, error.position.line, error.position.column}};
}

ImageFileError manifest_write_failed() {
  // Line and column are 0 because the fault lies in the document's values and not in a text that
  // was read.
  return ImageFileError::BadManifest{JsonError{"a number that is not finite cannot be written", 0, 0}};
}

// Finishes an object that the caller began and has already given its source, and closes it; the
// caller must not end it again. The key written is the one the layer carries, not one computed
// anew.
void write_source_entry_tail(json::Writer& out, const Affine& transform, std::uint64_t key) {
  out.key("transform");
  write_transform(out, transform);
  out.key("render_key");
  out.string(format_render_key(key));
  out.end_object();
}

void write_layer_entry(json::Writer& out, const Layer& layer, std::size_t index) {
  out.begin_object();
  out.key("name");
  out.string(layer.properties.name);
  out.key("visible");
  out.boolean(layer.properties.visible);
  out.key("opacity");
  out.number(layer.properties.opacity);
  out.key("blend_mode");
  out.string(kyr_core::blend_mode_name(layer.properties.blend_mode));
  out.key("is_background");
  out.boolean(layer.properties.is_background);
  out.key("data");
  // Has to be the name write_native_with gives the block of the same index, since the reader finds
  // the block through this string. Layer 0 is "layers/0.zst".
  out.string(fmt::format("layers/{}.zst", index));
  if (layer.mask) {
    out.key("mask");
    out.begin_object();
    const auto* vector = std::get_if<LayerMask::Vector>(&layer.mask->kind);
    out.key("kind");
    out.string(vector ? "vector" : "raster");
    out.key("data");
    // A raster mask names its block, numbered by its layer and not by its place among the masks:
    // with a mask on layer 2 alone the entry is "masks/2.zst".
    out.string(vector ? std::string() : fmt::format("masks/{}.zst", index));
    out.key("enabled");
    out.boolean(layer.mask->enabled);
    out.key("linked");
    out.boolean(layer.mask->linked);
    if (vector) {
      out.key("vector");
      out.begin_object();
      out.key("source");
      write_vector_source(out, vector->shapes);
      out.key("transform");
      write_transform(out, vector->transform);
      out.end_object();
    }
    out.end_object();
  }
  // A raster layer matches neither case and gets no further key, which is how the reader
  // recognises it.
  if (const auto* text = std::get_if<Layer::Text>(&layer.content)) {
    out.key("text");
    out.begin_object();
    out.key("source");
    write_text_source(out, text->source);
    write_source_entry_tail(out, text->transform, text->render_key);
  } else if (const auto* vector = std::get_if<Layer::Vector>(&layer.content)) {
    out.key("vector");
    out.begin_object();
    out.key("source");
    write_vector_source(out, vector->source);
    write_source_entry_tail(out, vector->transform, vector->render_key);
  }
  out.end_object();
}

// The red byte of every pixel of a raster mask.
kyr_core::PixelBuffer<std::uint8_t> mask_values(const Surface& mask) {
  kyr_core::PixelBuffer<std::uint8_t> values(mask.pixels().size());
  // Bands of rows are handled in parallel. Each writes just its own stretch of values, so no lock
  // is needed.
  kyr_core::parallel_rows(mask.height(), 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const auto row = mask.row(y);
      std::uint8_t* out = values.data() + std::size_t{y} * mask.width();
      // One channel is enough because a mask's pixels are gray, with equal blue, green and red;
      // spread_gray_in_place is the way back.
      for (std::uint32_t x = 0; x < mask.width(); ++x) out[x] = row[x].r;
    }
  });
  return values;
}

// One layer's blocks as read from the archive.
struct CollectedLayer {
  ZipEntryBytes pixels;
  // Empty for a layer without a mask and for one with a vector mask.
  std::optional<ZipEntryBytes> mask;
};

// Turns the `count` gray values that fill the last quarter of `pixels` into
// `count` opaque gray pixels, as LayerMask::from_bytes makes them. A chunk's
// values are copied aside before its pixels are written, and those pixels
// end before the first value of the next chunk, so the loop over a chunk
// reads and writes memory that cannot overlap and runs in vector registers.
void spread_gray_in_place(std::uint8_t* pixels, std::size_t count) {
  constexpr std::size_t kChunk = 4096;
  std::array<std::uint8_t, kChunk> values;
  for (std::size_t at = 0; at < count; at += kChunk) {
    const std::size_t n = std::min(kChunk, count - at);
    // With 10000 values the gray bytes start at 30000. The chunk at 4096 reads bytes 34096 to
    // 38191 and writes 16384 to 32767, well before the next values at 38192. The last chunk writes
    // 32768 to 39999 over its own values, which is why they are copied first.
    std::memcpy(values.data(), pixels + 3 * count + at, n);
    std::uint8_t* out = pixels + 4 * at;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = values[i];
      const std::uint32_t pixel = v | v << 8 | v << 16 | std::uint32_t{255} << 24;  // b, g, r, a in memory
      std::memcpy(out + 4 * i, &pixel, 4);
    }
  }
}

// The block decompressed from memory, or from the file a block at a time. An
// entry in the file is read to its end and its checksum compared before the
// result counts, as verify() does first for one in memory.
std::expected<BlockResult, ImageFileError> inflate_entry(const ZipEntryBytes& entry, std::span<std::uint8_t> out,
                                                         BlockErrors errors) {
  if (!entry.in_file()) return inflate_block(entry.bytes(), out, errors);
  ZipEntryBytes::BlockReader reader(entry);
  BlockResult result = inflate_block_from([&] { return reader.next(); }, out, errors);
  // A checksum that does not match is returned here even when the block inflated without a fault,
  // and takes precedence over a fault in result.
  KYR_TRY(reader.finish());
  return result;
}

ImageFileError wrong_size(const LayerEntry& entry) {
  return ImageFileError::damaged(kWhat, fmt::format("layer {} has the wrong size", entry.name));
}

// Makes one finished layer from its record and blocks. It moves the sources out of entry and
// releases the blocks, so it can run just once for each layer. Calls for different layers touch
// separate records and may run at the same time.
std::expected<Layer, ImageFileError> build_layer(LayerEntry& entry, CollectedLayer& blocks, std::uint32_t w,
                                                 std::uint32_t h, void (*discard)(Bytes)) {
  // The archive's checksums, taken here so that the layers' entries are
  // checked in parallel rather than on the thread that read the archive.
  // Entries left in the file are checked as they are read.
  if (!blocks.pixels.in_file()) KYR_TRY(blocks.pixels.verify());
  if (blocks.mask && !blocks.mask->in_file()) {
    KYR_TRY(blocks.mask->verify());
  }
  // A block too short to make the picture is the wrong size before its
  // canvas is made.
  const std::uint64_t count = std::uint64_t{w} * h;
  if (blocks.pixels.size() < min_block_size(4 * count) || (blocks.mask && blocks.mask->size() < min_block_size(count))) {
    return std::unexpected(wrong_size(entry));
  }
  Surface pixels(w, h);
  {
    const auto out = pixels.pixels_mut();
    // Every page is written by the decoder below, on this thread.
    kyr_core::prefault_pixels(out.data(), out.size_bytes());
    KYR_TRY_ASSIGN(const BlockResult result,
                   inflate_entry(blocks.pixels, {reinterpret_cast<std::uint8_t*>(out.data()), out.size() * 4},
                                 BlockErrors::BeforeFullIsSize));
    // Called once the bytes have been decompressed, and before the result is looked at, so they
    // are given back for a damaged block too. Nothing may read them afterwards.
    if (discard && blocks.pixels.is_view()) discard(blocks.pixels.bytes());
    // Frees the compressed block before a source is rendered or a mask surface is made, which
    // lowers the peak of memory.
    blocks.pixels.release();
    if (result.fault == BlockFault::WrongSize) return std::unexpected(wrong_size(entry));
    if (result.fault == BlockFault::Damaged) return std::unexpected(ImageFileError::Decompress{result.error});
  }

  Layer layer;
  layer.properties.name = entry.name;
  layer.properties.visible = entry.visible;
  layer.properties.opacity = entry.opacity;
  layer.properties.is_background = entry.is_background;
  layer.properties.blend_mode = blend_mode_from_name(entry.blend_mode);
  if (entry.text) {
    // The stored pixels go along with their key, so that an unchanged text is not rendered again;
    // a missing font keeps them whatever the key.
    layer.content = restore_text(std::move(entry.text->source), entry.text->transform, std::move(pixels),
                                 kyr_content::parse_render_key(entry.text->render_key), w, h);
  } else if (entry.vector) {
    layer.content = restore_vector(std::move(entry.vector->source), entry.vector->transform, std::move(pixels),
                                   kyr_content::parse_render_key(entry.vector->render_key), w, h);
  } else {
    layer.content = Layer::Raster{std::move(pixels)};
  }

  if (entry.mask) {
    if (entry.mask->vector) {
      // Made from the shapes at the size of the canvas, as the file holds no pixels for it.
      LayerMask mask = LayerMask::vector(std::move(entry.mask->vector->source), entry.mask->vector->transform, w, h);
      mask.enabled = entry.mask->enabled;
      mask.linked = entry.mask->linked;
      layer.mask = std::move(mask);
    }
    if (blocks.mask) {
      // The block is decompressed into the last quarter of the mask's own
      // surface and spread from there, so no second buffer is made.
      Surface gray(w, h);
      auto* base = reinterpret_cast<std::uint8_t*>(gray.pixels_mut().data());
      kyr_core::prefault_pixels(base, 4 * count);
      // The values go to the last of four equal parts: for 100 × 100 pixels, 10000 values land at
      // byte 30000 of 40000.
      KYR_TRY_ASSIGN(const BlockResult result,
                     inflate_entry(*blocks.mask, {base + 3 * count, count}, BlockErrors::AllDamaged));
      if (discard && blocks.mask->is_view()) discard(blocks.mask->bytes());
      // The block is done with before the values are spread; the result is held separately, so the
      // tests below still work.
      blocks.mask.reset();
      if (result.fault == BlockFault::WrongSize) return std::unexpected(wrong_size(entry));
      if (result.fault == BlockFault::Damaged) return std::unexpected(ImageFileError::Decompress{result.error});
      // Runs after both fault tests, so a half-filled surface never becomes a mask.
      spread_gray_in_place(base, count);
      LayerMask mask{LayerMask::Raster{std::move(gray)}, entry.mask->enabled, entry.mask->linked};
      layer.mask = std::move(mask);
    }
  }
  return layer;
}

}  // namespace

std::expected<void, ImageFileError> write_native_with(const kyr_doc::Document& document, PiecesSink sink,
                                                      Progress* progress) {
  const std::size_t n = document.layers.size();
  // Each job, and the sink's writing as one more step.
  if (progress) progress->start(2 * n + 2);
  // Jobs 0 … n−1 compress the layers' pixels, n … 2n−1 their raster masks;
  // the last job makes the preview meanwhile.
  std::vector<std::optional<kyr_core::PixelBuffer<std::uint8_t>>> blocks(2 * n);
  // One slot for each block job. A job writes to its own slots alone, so the threads need no lock,
  // and the results are looked at after all have ended.
  std::vector<std::optional<IoError>> failures(2 * n);
  std::expected<FileBytes, ImageFileError> thumbnail = FileBytes{};
  kyr_core::parallel_rows(static_cast<std::uint32_t>(2 * n + 1), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t job = begin; job < end; ++job) {
      // The destructor counts the job however its turn in the loop ends, so the jobs that leave
      // through continue also advance the progress.
      struct Counted {
        Progress* progress;
        ~Counted() {
          if (progress) progress->advance();
        }
      } counted{progress};
      // Tested before the remainder below is taken: a document without layers has this one job,
      // number 0, and job % n would divide by zero.
      if (job == 2 * n) {
        thumbnail = write_png_clearing_hidden(make_thumbnail(document));
        continue;
      }
      // With 3 layers, job 1 is the pixels of layer 1 and job 4 is the mask of layer 1.
      const Layer& layer = document.layers[job % n];
      std::expected<kyr_core::PixelBuffer<std::uint8_t>, IoError> block;
      if (job < n) {
        // What a layer keeps under the pixels it erased stays in the editor.
        block = compress_pixels_clearing_hidden(layer.content_surface().pixels());
      } else if (layer.mask && std::holds_alternative<LayerMask::Raster>(layer.mask->kind)) {
        // A vector mask or no mask leaves the slot empty, and an empty slot adds no entry to the
        // archive.
        block = compress_block(mask_values(layer.mask->surface()));
      } else {
        continue;
      }
      if (block) {
        blocks[job] = std::move(*block);
      } else {
        failures[job] = std::move(block.error());
      }
    }
  });
  // The lowest job's failure is reported, whichever thread failed first, so the same faults give
  // the same message. Pixels come before masks.
  for (auto& failure : failures) {
    if (failure) return std::unexpected(ImageFileError::Compress{std::move(*failure)});
  }

  ZipWriter zip;
  json::Writer manifest(true);
  manifest.begin_object();
  manifest.key("version");
  manifest.number(kFormatVersion);
  manifest.key("width");
  manifest.number(document.width);
  manifest.key("height");
  manifest.number(document.height);
  manifest.key("dpi");
  manifest.number(document.dpi);
  manifest.key("layers");
  manifest.begin_array();
  for (std::size_t i = 0; i < n; ++i) {
    // The block is present here, because a pixel job that made none has left a failure and ended
    // the function above. The blocks live until the function returns, so views of them still hold
    // when the archive is finished.
    if (auto ok = zip.add_stored_view(fmt::format("layers/{}.zst", i), *blocks[i]); !ok) {
      return std::unexpected(ok.error());
    }
    if (blocks[n + i]) {
      if (auto ok = zip.add_stored_view(fmt::format("masks/{}.zst", i), *blocks[n + i]); !ok) {
        return std::unexpected(ok.error());
      }
    }
    write_layer_entry(manifest, document.layers[i], i);
  }
  manifest.end_array();
  manifest.end_object();
  // Asked once at the end, so a value that cannot be written anywhere in the layers stops the save
  // before the sink is given anything.
  if (!manifest.ok()) return std::unexpected(manifest_write_failed());
  const std::string text = manifest.take();
  if (auto ok = zip.add(kManifestName, std::vector<std::uint8_t>(text.begin(), text.end()), true); !ok) {
    return std::unexpected(ok.error());
  }

  // A failed preview fails the whole save, but after the blocks and the manifest have had their
  // chance to report.
  if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
  KYR_TRY(zip.add("thumbnail.png", std::move(*thumbnail), false));
  KYR_TRY(zip.finish_with(sink));
  // The last of the 2n + 2 steps, reached when the sink has taken the archive without an error.
  if (progress) progress->advance();
  return {};
}

namespace {

// A block's bound is the most any compressor makes of its picture: past it
// the file is damaged, not too large.
ImageFileError block_error(ImageFileError error, const std::string& entry) {
  // Other errors pass through unchanged, so a missing entry, for instance, keeps its own message.
  if (!std::holds_alternative<ImageFileError::TooLarge>(error.value)) return error;
  return ImageFileError::damaged(kWhat, fmt::format("{} is larger than any compressor makes of its picture", entry));
}

}  // namespace

// Reads the manifest first, checks it against the budget, collects the blocks the manifest names,
// and then builds the layers in parallel. Collecting stays on the calling thread, while checksums
// and decompression are left to the jobs.
std::expected<kyr_doc::Document, ImageFileError> read_native_archive(const ZipReader& zip, void (*discard)(Bytes),
                                                                     Progress* progress, const MemoryRoom& room) {
  // The text is held whole while it is read, beside its tree and the records
  // copied out of it: 16 KiB a layer for a document of as many layers as a
  // document may have, its text and paths included.
  constexpr std::uint64_t kManifestCap = std::uint64_t{16} << 20;
  KYR_TRY_ASSIGN(auto manifest_bytes, zip.read(kManifestName, kManifestCap));
  const std::string_view text(reinterpret_cast<const char*>(manifest_bytes.data()), manifest_bytes.size());
  auto tree = json::parse(text, document_json_limits);
  if (!tree) return std::unexpected(bad_manifest(tree.error()));
  auto manifest = read_manifest(*tree);
  if (!manifest) return std::unexpected(bad_manifest(manifest.error()));
  // The records own their strings, so the tree and the text can go now instead of taking up memory
  // while the layers are built.
  tree = {};
  manifest_bytes.clear();
  manifest_bytes.shrink_to_fit();

  // Versions up to the current one are accepted. The test follows the reading of the records, so a
  // manifest whose records do not read is reported as a bad manifest whatever its version.
  if (manifest->version > kFormatVersion) {
    return std::unexpected(
        ImageFileError::damaged(kWhat, fmt::format("made by a newer Brelva (format {})", manifest->version)));
  }
  const std::uint32_t w = manifest->width, h = manifest->height;
  std::vector<LayerEntry>& entries = manifest->layers;
  std::uint64_t masks = 0;
  // Raster and vector masks count alike, since both are made for the whole canvas.
  for (const LayerEntry& entry : entries) masks += entry.mask ? 1 : 0;
  // Has to come before the products below: two sides near the 32-bit limit, times 4, would
  // overflow even 64 bits. It also precedes the vectors sized by the number of layers.
  KYR_TRY(check_document_budget(kWhat, w, h, entries.size(), masks, room));

  // A block may hold no more than the most a compressor makes of the picture.
  const std::uint64_t pixel_cap = max_block_size(std::uint64_t{w} * h * 4);
  const std::uint64_t mask_cap = max_block_size(std::uint64_t{w} * h);
  std::vector<CollectedLayer> collected(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The checksum is not compared yet; build_layer does that, or the block reader for an entry
    // left in the file.
    auto pixels = zip.read_deferred(entries[i].data, pixel_cap);
    if (!pixels) return std::unexpected(block_error(std::move(pixels.error()), entries[i].data));
    collected[i].pixels = std::move(*pixels);
    if (!entries[i].mask) continue;
    const std::string& kind = entries[i].mask->kind;
    if (kind == "raster") {
      auto mask = zip.read_deferred(entries[i].mask->data, mask_cap);
      if (!mask) return std::unexpected(block_error(std::move(mask.error()), entries[i].mask->data));
      collected[i].mask = std::move(*mask);
    } else if (kind != "vector") {
      return std::unexpected(ImageFileError::damaged(kWhat, fmt::format("unknown mask kind {}", kind)));
    }
  }
  if (entries.empty()) return std::unexpected(ImageFileError::damaged(kWhat, "no layers"));

  std::vector<std::optional<Layer>> layers(entries.size());
  std::vector<std::optional<ImageFileError>> failures(entries.size());
  if (progress) progress->start(entries.size());
  // Shared by the jobs and handed to parallel_rows. Relaxed order is enough because the flag
  // carries no data with it: layers and failures are read after the call has returned.
  std::atomic<bool> failed{false};
  kyr_core::parallel_rows(
      static_cast<std::uint32_t>(entries.size()), 1,
      [&](std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t i = begin; i < end; ++i) {
          if (progress && progress->stopped()) {
            // A stop is recorded as a failure so that the function ends with an error; the empty
            // layer slot would otherwise be dereferenced below.
            failures[i] = ImageFileError::damaged(kWhat, "its reading was stopped");
            failed.store(true, std::memory_order_relaxed);
            return;
          }
          auto layer = build_layer(entries[i], collected[i], w, h, discard);
          if (progress) progress->advance();
          if (layer) {
            layers[i] = std::move(*layer);
          } else {
            failures[i] = std::move(layer.error());
            failed.store(true, std::memory_order_relaxed);
          }
        }
      },
      &failed);
  // Of the layers that were built, the lowest broken one is reported.
  for (auto& failure : failures) {
    if (failure) return std::unexpected(std::move(*failure));
  }
  std::vector<Layer> stack;
  stack.reserve(layers.size());
  // Without a failure each slot has been filled, so the optional can be opened without a test. The
  // order of the manifest is the order of the stack.
  for (auto& layer : layers) stack.push_back(std::move(*layer));
  kyr_doc::Document document = kyr_doc::document_from_layers(w, h, std::move(stack));
  document.dpi = manifest->dpi;
  return document;
}

std::expected<kyr_doc::Document, ImageFileError> read_native(Bytes bytes, void (*discard)(Bytes), Progress* progress,
                                                             const MemoryRoom& room) {
  // The blocks can be views into bytes, so the caller has to keep them in place until the document
  // is returned.
  KYR_TRY_ASSIGN(auto zip, ZipReader::open(bytes));
  return read_native_archive(zip, discard, progress, room);
}

std::expected<kyr_doc::Document, ImageFileError> read_native_file(int fd, std::uint64_t size) {
  KYR_TRY_ASSIGN(auto zip, ZipReader::open_file(fd, size));
  // No discard function is passed, as there is no buffer of the caller's to give back; build_layer
  // tests for null before each call.
  return read_native_archive(zip, nullptr);
}

}  // namespace kyr_io
