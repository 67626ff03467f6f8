// OpenRaster: every layer as a flat PNG that any reader shows, plus `brv:`
// attributes and side files under brelva/ that bring text, shapes and masks
// back while the layer's pixels are still the ones saved here.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "codecs.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/json.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/layered.hpp"
#include "layered_internal.hpp"
#include "ora_stack.hpp"
#include "source_json.hpp"
#include "utf8.hpp"
#include "zip_archive.hpp"

namespace kyr_io {

using kyr_content::Affine;
using kyr_core::Surface;
using kyr_doc::Layer;
using kyr_doc::LayerMask;
using kyr_doc::LayerProperties;

namespace {

constexpr std::string_view kWhat = "OpenRaster image";
constexpr std::string_view kNamespace = "urn:brelva:openraster:1";
constexpr std::string_view kRestoreWarning =
    "“{}” can't be restored as Brelva saved it (changed in another app, or its font isn't installed), so it opens as "
    "plain pixels";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The compact `SourceFile` of a source and its transform.
template <typename WriteSource, typename Source>
std::expected<std::vector<std::uint8_t>, ImageFileError> source_file(WriteSource write_source, const Source& source,
                                                                     const Affine& transform) {
  json::Writer out(false);
  out.begin_object();
  out.key("source");
  write_source(out, source);
  out.key("transform");
  write_transform(out, transform);
  out.end_object();
  if (!out.ok()) {
    return std::unexpected(ImageFileError::BadManifest{JsonError{"a number that is not finite cannot be written"}});
  }
  return bytes_of(out.text());
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::int32_t parse_i32_or_zero(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The side files of one layer, read from the archive before the layers are
// restored in parallel: the archive library serves one thread at a time.
using SideEntries = std::map<std::string, std::expected<ZipEntryBytes, ImageFileError>, std::less<>>;

constexpr std::string_view kSideAttributes[] = {"brv:source", "brv:vector", "brv:content", "brv:mask",
                                                "brv:mask-vector"};

SideEntries read_side_entries(const ZipReader& zip, std::string_view tag) {
  SideEntries out;
  for (const std::string_view attribute : kSideAttributes) {
    if (const auto name = stack_attribute(tag, attribute); name && !out.contains(*name)) {
      out.emplace(*name, zip.read_deferred(*name, decode_memory_limit));
    }
  }
  return out;
}

std::expected<std::span<const std::uint8_t>, ImageFileError> side_bytes(const SideEntries& side,
                                                                        std::string_view name) {
  const auto found = side.find(name);
  KYR_CHECK(found != side.end(), "side entry not read");
  if (!found->second) return std::unexpected(found->second.error());
  KYR_TRY(found->second->verify());
  return found->second->bytes();
}

std::expected<Surface, ImageFileError> read_archive_image(const SideEntries& side, std::string_view name) {
  KYR_TRY_ASSIGN(auto bytes, side_bytes(side, name));
  auto picture = decode_picture(bytes);
  if (!picture) return std::unexpected(ImageFileError(std::move(picture.error())));
  return std::move(*picture);
}

// The `source` and `transform` of a side file.
template <typename Source, typename ReadSource>
std::expected<std::pair<Source, Affine>, ImageFileError> read_source_file(const SideEntries& side,
                                                                          std::string_view name,
                                                                          ReadSource read_source) {
  KYR_TRY_ASSIGN(auto bytes, side_bytes(side, name));
  const auto failure = [](const json::Error& e) {
    return ImageFileError::BadManifest{JsonError{e.description, e.position.line, e.position.column}};
  };
  auto tree = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!tree) return std::unexpected(failure(tree.error()));
  auto fields = json::Fields::read(*tree, {"source", "transform"}, "struct SourceFile");
  if (!fields) return std::unexpected(failure(fields.error()));
  auto source_value = fields->required("source");
  if (!source_value) return std::unexpected(failure(source_value.error()));
  auto transform_value = fields->required("transform");
  if (!transform_value) return std::unexpected(failure(transform_value.error()));
  auto source = read_source(**source_value);
  if (!source) return std::unexpected(failure(source.error()));
  auto transform = read_transform(**transform_value);
  if (!transform) return std::unexpected(failure(transform.error()));
  return std::pair<Source, Affine>{std::move(*source), *transform};
}

// The layer rebuilt from its own attributes and side files; none when it
// cannot be restored as it was saved.
std::expected<std::optional<Layer>, ImageFileError> restore_layer(const SideEntries& side, std::string_view tag,
                                                                  Layer layer, const Surface& canvas) {
  const std::uint32_t w = canvas.width(), h = canvas.height();
  const auto attribute = [&](std::string_view name) { return stack_attribute(tag, name); };
  const bool has_mask = attribute("brv:mask") || attribute("brv:mask-vector");

  if (const auto name = attribute("brv:source")) {
    auto file = read_source_file<kyr_content::TextSource>(side, *name, read_text_source);
    if (!file) return std::unexpected(std::move(file.error()));
    // Saved pixels of a missing font cannot be separated from a mask applied to them.
    if (text_font_missing(file->first) && has_mask) return std::nullopt;
    layer.content = restore_text(std::move(file->first), file->second, canvas, std::nullopt, w, h);
  } else if (const auto vector_name = attribute("brv:vector")) {
    KYR_TRY_ASSIGN(auto file, read_source_file<kyr_content::VectorSource>(side, *vector_name, read_vector_source));
    layer.content = restore_vector(std::move(file.first), file.second, Surface(), std::nullopt, w, h);
  } else if (const auto content = attribute("brv:content")) {
    KYR_TRY_ASSIGN(auto image, read_archive_image(side, *content));
    if (image.width() != w || image.height() != h) return std::nullopt;
    layer.content = Layer::Raster{std::move(image)};
  } else {
    layer.content = Layer::Raster{canvas};
  }

  std::optional<LayerMask> mask;
  if (const auto name = attribute("brv:mask")) {
    KYR_TRY_ASSIGN(auto image, read_archive_image(side, *name));
    if (image.width() != w || image.height() != h) return std::nullopt;
    kyr_doc::normalize_mask_region(image, kyr_core::RectI{0, 0, w, h});
    mask = LayerMask{LayerMask::Raster{std::move(image)}, true, true};
  } else if (const auto vector_name = attribute("brv:mask-vector")) {
    KYR_TRY_ASSIGN(auto file, read_source_file<kyr_content::VectorSource>(side, *vector_name, read_vector_source));
    mask = LayerMask::vector(std::move(file.first), file.second, w, h);
  }
  if (mask) {
    mask->enabled = attribute("brv:mask-enabled") != "0";
    mask->linked = attribute("brv:mask-linked") != "0";
    layer.mask = std::move(mask);
  }
  // A raster layer must still show exactly the saved pixels.
  if (layer.is_raster() && !(layer.masked_pixels() == canvas)) return std::nullopt;
  return layer;
}

}  // namespace

namespace {

// The pictures of one layer, encoded on the pool before the archive is built;
// each member is written by its own job.
struct LayerPictures {
  std::expected<FileBytes, ImageFileError> visible = FileBytes{};
  std::optional<std::expected<FileBytes, ImageFileError>> mask;
  std::optional<std::expected<FileBytes, ImageFileError>> content;
  std::string fingerprint;
};

// The pictures a layer stores, each of them one job on the pool.
enum class LayerPicture : std::uint8_t { Visible, Mask, Content };

std::vector<LayerPicture> pictures_of(const Layer& layer) {
  std::vector<LayerPicture> out{LayerPicture::Visible};
  if (layer.mask && std::holds_alternative<LayerMask::Raster>(layer.mask->kind)) out.push_back(LayerPicture::Mask);
  if (layer.mask && layer.is_raster()) out.push_back(LayerPicture::Content);
  return out;
}

void encode_layer_picture(const Layer& layer, LayerPicture picture, LayerPictures& out) {
  switch (picture) {
    case LayerPicture::Visible: {
      const Surface visible = layer.masked_pixels();
      out.visible = write_png(visible, PngDepth::Bits32);
      if (!layer.is_raster() || layer.mask) out.fingerprint = pixel_fingerprint(visible.pixels());
      break;
    }
    case LayerPicture::Mask:
      out.mask = write_png(layer.mask->surface(), PngDepth::Bits32);
      break;
    case LayerPicture::Content:
      out.content = write_png(layer.content_surface(), PngDepth::Bits32);
      break;
  }
}

}  // namespace

std::expected<void, ImageFileError> write_openraster_with(const kyr_doc::Document& document, PiecesSink sink) {
  const std::size_t n = document.layers.size();
  // Every picture at once: the merged image and the preview (both from one
  // flattening) first, as the largest jobs, then one job per layer; the
  // archive takes them in order.
  const Surface flat = kyr_doc::flatten_document(document, kyr_core::RectI{0, 0, document.width, document.height});
  std::vector<LayerPictures> pictures(n);
  std::vector<std::pair<std::size_t, LayerPicture>> jobs;
  for (std::size_t i = 0; i < n; ++i) {
    for (const LayerPicture picture : pictures_of(document.layers[i])) jobs.emplace_back(i, picture);
  }
  std::expected<FileBytes, ImageFileError> merged = FileBytes{}, thumbnail = FileBytes{};
  kyr_core::parallel_rows(static_cast<std::uint32_t>(jobs.size() + 2), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t job = begin; job < end; ++job) {
      if (job == 0) {
        merged = write_png(flat, PngDepth::Bits32);
      } else if (job == 1) {
        thumbnail = write_png(thumbnail_of_flat(flat, document.width, document.height), PngDepth::Bits32);
      } else {
        const auto [layer, picture] = jobs[job - 2];
        encode_layer_picture(document.layers[layer], picture, pictures[layer]);
      }
    }
  });

  ZipWriter zip;
  const auto add_png = [&](std::string name, std::expected<FileBytes, ImageFileError>& png) {
    return png ? zip.add(name, std::move(*png), false) : std::unexpected(png.error());
  };

  KYR_TRY(zip.add("mimetype", bytes_of("image/openraster"), false));
  const std::string dpi = kyr_core::json::format_f64(std::round(document.dpi), false);
  std::string stack = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<image version=\"0.0.3\" w=\"{}\" h=\"{}\" xres=\"{}\" yres=\"{}\" xmlns:brv=\"{}\">\n<stack>\n",
      document.width, document.height, dpi, dpi, kNamespace);
  for (std::size_t i = n; i-- > 0;) {
    const Layer& layer = document.layers[i];
    LayerPictures& layer_pictures = pictures[i];
    KYR_TRY(add_png(fmt::format("data/layer{}.png", i), layer_pictures.visible));
    std::string extras;
    const auto attribute = [&](std::string_view name, std::string_view value) {
      extras += fmt::format(" {}=\"{}\"", name, value);
    };
    const std::string source_name = fmt::format("brelva/layer{}.json", i);
    if (const auto* text = std::get_if<Layer::Text>(&layer.content)) {
      auto file = source_file(write_text_source, text->source, text->transform);
      if (!file) return std::unexpected(std::move(file.error()));
      KYR_TRY(zip.add(source_name, std::move(*file), true));
      attribute("brv:source", source_name);
    } else if (const auto* vector = std::get_if<Layer::Vector>(&layer.content)) {
      KYR_TRY_ASSIGN(auto file, source_file(write_vector_source, vector->source, vector->transform));
      KYR_TRY(zip.add(source_name, std::move(file), true));
      attribute("brv:vector", source_name);
    }
    if (layer.mask) {
      if (const auto* vector = std::get_if<LayerMask::Vector>(&layer.mask->kind)) {
        const std::string name = fmt::format("brelva/mask{}.json", i);
        KYR_TRY_ASSIGN(auto file, source_file(write_vector_source, vector->shapes, vector->transform));
        KYR_TRY(zip.add(name, std::move(file), true));
        attribute("brv:mask-vector", name);
      } else {
        const std::string name = fmt::format("brelva/mask{}.png", i);
        KYR_TRY(add_png(name, *layer_pictures.mask));
        attribute("brv:mask", name);
      }
      attribute("brv:mask-enabled", layer.mask->enabled ? "1" : "0");
      attribute("brv:mask-linked", layer.mask->linked ? "1" : "0");
      if (layer_pictures.content) {
        const std::string name = fmt::format("brelva/content{}.png", i);
        KYR_TRY(add_png(name, *layer_pictures.content));
        attribute("brv:content", name);
      }
    }
    if (!extras.empty()) attribute("brv:pixels", layer_pictures.fingerprint);
    stack += fmt::format(
        "<layer name=\"{}\" src=\"data/layer{}.png\" x=\"0\" y=\"0\" opacity=\"{}\" visibility=\"{}\" "
        "composite-op=\"{}\"{}/>\n",
        escape_attribute(layer.properties.name), i, format_opacity(layer.properties.opacity),
        layer.properties.visible ? "visible" : "hidden", composite_op_name(layer.properties.blend_mode), extras);
  }
  stack += "</stack>\n</image>\n";
  KYR_TRY(zip.add("stack.xml", bytes_of(stack), false));
  KYR_TRY(add_png("mergedimage.png", merged));
  KYR_TRY(add_png("Thumbnails/thumbnail.png", thumbnail));
  return zip.finish_with(sink);
}

std::expected<LoadedImage, ImageFileError> read_openraster(Bytes bytes) {
  KYR_TRY_ASSIGN(auto zip, ZipReader::open(bytes));
  KYR_TRY_ASSIGN(auto stack_bytes, zip.read("stack.xml", decode_memory_limit));
  const std::string_view stack(reinterpret_cast<const char*>(stack_bytes.data()), stack_bytes.size());
  if (!is_valid_utf8(stack)) {
    return std::unexpected(ImageFileError::Decompress{IoError::other("stream did not contain valid UTF-8")});
  }

  const std::size_t image_at = stack.find("<image");
  if (image_at == std::string_view::npos)
    return std::unexpected(ImageFileError::damaged(kWhat, "stack.xml has no <image>"));
  // The image element's own text: its attributes, not those of the layers inside it.
  const std::string_view image = stack.substr(image_at, stack.find('>', image_at) - image_at);
  const auto dimension = [&](std::string_view name) -> std::optional<std::uint32_t> {
    const auto text = stack_attribute(image, name);
    return text ? parse_u32(*text) : std::nullopt;
  };
  const std::optional<std::uint32_t> w = dimension("w");
  if (!w) return std::unexpected(ImageFileError::damaged(kWhat, "missing width"));
  const std::optional<std::uint32_t> h = dimension("h");
  if (!h) return std::unexpected(ImageFileError::damaged(kWhat, "missing height"));

  std::vector<std::string_view> tags;
  for (std::size_t at = stack.find("<layer"); at != std::string_view::npos;) {
    const std::size_t start = at + 6;
    const std::size_t next = stack.find("<layer", start);
    const std::string_view piece = stack.substr(start, next == std::string_view::npos ? next : next - start);
    const std::string_view tag = piece.substr(0, piece.find('>'));
    if (stack_attribute(tag, "src")) tags.push_back(tag);
    at = next;
  }
  KYR_TRY(check_document_budget(*w, *h, tags.size()));

  // The archive is read on this thread, one entry after the other; the
  // pictures are checked and decoded onto their canvases in parallel, one job
  // per layer.
  std::vector<ZipEntryBytes> encoded(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    KYR_TRY_ASSIGN(auto entry, zip.read_deferred(*stack_attribute(tags[i], "src"), decode_memory_limit));
    encoded[i] = std::move(entry);
  }
  std::vector<std::expected<Surface, ImageFileError>> canvases(tags.size(), Surface());
  // The canvases' fingerprints, for the layers that carry one to compare with.
  std::vector<std::string> fingerprints(tags.size());
  kyr_core::parallel_rows(static_cast<std::uint32_t>(tags.size()), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) {
      if (auto ok = encoded[i].verify(); !ok) {
        canvases[i] = std::unexpected(std::move(ok.error()));
        continue;
      }
      auto picture = decode_picture(encoded[i].bytes());
      encoded[i].release();
      if (!picture) {
        canvases[i] = std::unexpected(ImageFileError(std::move(picture.error())));
        continue;
      }
      Surface canvas(*w, *h);
      canvas.paste(*picture, parse_i32_or_zero(stack_attribute(tags[i], "x")),
                   parse_i32_or_zero(stack_attribute(tags[i], "y")));
      if (stack_attribute(tags[i], "brv:pixels")) fingerprints[i] = pixel_fingerprint(canvas.pixels());
      canvases[i] = std::move(canvas);
    }
  });
  for (auto& canvas : canvases) {
    if (!canvas) return std::unexpected(std::move(canvas.error()));
  }

  // The layers whose pixels are still the ones saved here come back as they
  // were: their side files are read here, then each is rebuilt on the pool.
  std::vector<LayerProperties> properties(tags.size());
  std::vector<std::optional<std::string>> fingerprint_attributes(tags.size());
  std::vector<SideEntries> sides(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string_view tag = tags[i];
    LayerProperties& props = properties[i];
    props.name = stack_attribute(tag, "name").value_or(fmt::format("Layer {}", i + 1));
    if (const auto opacity = stack_attribute(tag, "opacity")) props.opacity = parse_opacity(*opacity);
    props.visible = stack_attribute(tag, "visibility") != "hidden";
    if (const auto op = stack_attribute(tag, "composite-op")) props.blend_mode = blend_mode_from_composite_op(*op);
    fingerprint_attributes[i] = stack_attribute(tag, "brv:pixels");
    if (fingerprint_attributes[i] && *fingerprint_attributes[i] == fingerprints[i]) {
      sides[i] = read_side_entries(zip, tag);
    }
  }
  std::vector<std::optional<Layer>> restored(tags.size());
  kyr_core::parallel_rows(static_cast<std::uint32_t>(tags.size()), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) {
      if (!fingerprint_attributes[i] || *fingerprint_attributes[i] != fingerprints[i]) continue;
      Layer base;
      base.properties = properties[i];
      auto result = restore_layer(sides[i], tags[i], std::move(base), *canvases[i]);
      if (result) restored[i] = std::move(*result);
      sides[i].clear();
    }
  });

  LoadedImage loaded;
  std::vector<Layer> layers;
  layers.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (restored[i]) {
      layers.push_back(std::move(*restored[i]));
      continue;
    }
    if (fingerprint_attributes[i]) {
      loaded.warnings.push_back(fmt::format(fmt::runtime(kRestoreWarning), properties[i].name));
    }
    Layer layer;
    layer.properties = properties[i];
    layer.content = Layer::Raster{std::move(*canvases[i])};
    layers.push_back(std::move(layer));
  }
  if (layers.empty()) return std::unexpected(ImageFileError::damaged(kWhat, "no layers"));
  std::reverse(layers.begin(), layers.end());
  layers.front().properties.is_background = true;
  loaded.document = kyr_doc::document_from_layers(*w, *h, std::move(layers));
  if (const auto xres = stack_attribute(image, "xres")) {
    // A resolution that no document can carry keeps the default.
    if (const auto dpi = parse_f64(*xres); dpi && std::isfinite(*dpi) && *dpi > 0) loaded.document.dpi = *dpi;
  }
  return loaded;
}

}  // namespace kyr_io
