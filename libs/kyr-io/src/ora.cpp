// OpenRaster: every layer as a flat PNG that any reader shows, plus `brv:`
// attributes and side files under brelva/ that bring text, shapes and masks
// back while the layer's pixels are still the ones saved here.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>

#include "codecs.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_core/json.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/layered.hpp"
#include "layered_internal.hpp"
#include "ora_stack.hpp"
#include "reading_stop.hpp"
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
// stack.xml of a document of as many layers as a document may have, each with
// room for a long name and every attribute another program may add.
constexpr std::uint64_t kStackTextCap = (kyr_doc::max_layers + 1) * (std::uint64_t{64} << 10);
constexpr std::string_view kNamespace = "urn:brelva:openraster:1";
constexpr std::string_view kRestoreWarning =
    "“{}” can't be restored as Brelva saved it (changed in another app, or its font isn't installed), so it opens as "
    "plain pixels";
// A side file that cannot be read: the archive, not another app, is the cause.
constexpr std::string_view kDamagedSideWarning =
    "“{}” can't be restored as Brelva saved it, so it opens as plain pixels. {}";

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

// The archive's entries as the layers name them, read on this thread (the
// archive library serves one thread at a time) and used by jobs on the pool.
// An entry is read once however many layers name it; what all of them
// declare together stays within the file's budget; and an inflated entry is
// given back once the last piece of work that names it is done.
class ArchiveEntries {
 public:
  // No entry inflates past `entry_cap`, what one layer can use.
  ArchiveEntries(const ZipReader& zip, std::uint64_t budget, std::uint64_t entry_cap, std::string over_budget)
      : zip_(zip), budget_(budget), entry_cap_(entry_cap), over_budget_(std::move(over_budget)) {}

  // Declares the next piece of work (pieces are numbered from 0 in order) and
  // the entries it may need.
  void add_work(std::vector<std::string> names) {
    for (const std::string& name : names) last_use_[name] = work_.size();
    work_.push_back(std::move(names));
  }

  // Runs `job` on the pool for the pieces of [begin, end) that are `wanted`,
  // in batches: each batch is done, and the entries no later piece names are
  // given back, before the next piece's entries would hold more than
  // kHeldBytes inflated at once. Stops after a batch once `stop` is set; an
  // error only when the file's entries exceed its budget.
  std::expected<void, ImageFileError> run(std::size_t begin, std::size_t end,
                                          kyr_core::FunctionRef<bool(std::size_t)> wanted,
                                          kyr_core::FunctionRef<void(std::size_t)> job,
                                          const std::atomic<bool>& stop) {
    std::vector<std::size_t> batch;
    std::size_t batch_begin = begin;
    const auto finish_batch = [&](std::size_t batch_end) {
      kyr_core::parallel_rows(static_cast<std::uint32_t>(batch.size()), 1,
                              [&](std::uint32_t first, std::uint32_t last) {
                                for (std::uint32_t i = first; i < last; ++i) job(batch[i]);
                              });
      for (std::size_t work = batch_begin; work < batch_end; ++work) {
        for (const std::string& name : work_[work]) {
          if (last_use_[name] == work) release(name);
        }
      }
      batch.clear();
      batch_begin = batch_end;
    };
    for (std::size_t work = begin; work < end && !stop.load(std::memory_order_relaxed) && !reading_stopped(); ++work) {
      if (!wanted(work)) continue;
      std::uint64_t adds = 0;
      for (const std::string& name : work_[work]) {
        if (entries_.contains(name)) continue;
        const auto declared = zip_.declared(name);
        if (declared && declared->compressed) adds += declared->size.value_or(entry_cap_);
      }
      if (!batch.empty() && held_ + adds > kHeldBytes) finish_batch(work);
      for (const std::string& name : work_[work]) KYR_TRY(read(name));
      batch.push_back(work);
    }
    finish_batch(end);
    return {};
  }

  // Refuses, before anything is inflated, the entries of the pieces of work
  // in [begin, end) whose declared sizes alone exceed the budget.
  std::expected<void, ImageFileError> check_declared(std::size_t begin, std::size_t end) const {
    std::map<std::string_view, std::uint64_t, std::less<>> sizes;
    for (std::size_t work = begin; work < end; ++work) {
      for (const std::string& name : work_[work]) {
        const auto declared = zip_.declared(name);
        if (declared && declared->size) sizes.emplace(name, std::min(*declared->size, entry_cap_));
      }
    }
    std::uint64_t total = 0;
    for (const auto& [name, size] : sizes) total += size;
    if (total > budget_) return std::unexpected(ImageFileError::damaged(kWhat, over_budget_));
    return {};
  }

  // The checked bytes of an entry that a running piece of work names.
  std::expected<std::span<const std::uint8_t>, ImageFileError> bytes(std::string_view name) const {
    const auto found = entries_.find(name);
    KYR_CHECK(found != entries_.end(), "archive entry not read");
    if (!found->second) return std::unexpected(found->second.error());
    KYR_TRY(found->second->verify());
    return found->second->bytes();
  }

 private:
  // One large picture's worth: the pieces whose entries fit are decoded together.
  static constexpr std::uint64_t kHeldBytes = decode_memory_limit;

  std::expected<void, ImageFileError> read(const std::string& name) {
    if (entries_.contains(name)) return {};
    // An entry that is missing or lies about its size keeps its own error.
    const auto declared = zip_.declared(name);
    if (!declared) {
      entries_.emplace(name, std::unexpected(declared.error()));
      return {};
    }
    const std::uint64_t size = std::min(declared->size.value_or(entry_cap_), entry_cap_);
    if (size > budget_ - spent_) return std::unexpected(ImageFileError::damaged(kWhat, over_budget_));
    spent_ += size;
    auto entry = zip_.read_deferred(name, entry_cap_);
    if (entry && !entry->is_view()) held_ += entry->bytes().size();
    entries_.emplace(name, std::move(entry));
    return {};
  }

  void release(const std::string& name) {
    const auto found = entries_.find(name);
    if (found == entries_.end() || !found->second) return;
    if (!found->second->is_view()) held_ -= found->second->bytes().size();
    found->second->release();
  }

  const ZipReader& zip_;
  const std::uint64_t budget_;
  const std::uint64_t entry_cap_;
  const std::string over_budget_;
  std::uint64_t spent_ = 0;
  std::uint64_t held_ = 0;
  std::vector<std::vector<std::string>> work_;
  std::map<std::string, std::size_t, std::less<>> last_use_;
  std::map<std::string, std::expected<ZipEntryBytes, ImageFileError>, std::less<>> entries_;
};

constexpr std::string_view kSideAttributes[] = {"brv:source", "brv:vector", "brv:content", "brv:mask",
                                                "brv:mask-vector"};

std::vector<std::string> side_entry_names(std::string_view tag) {
  std::vector<std::string> out;
  for (const std::string_view attribute : kSideAttributes) {
    if (auto name = stack_attribute(tag, attribute)) out.push_back(std::move(*name));
  }
  return out;
}

std::expected<Surface, ImageFileError> read_archive_image(const ArchiveEntries& side, std::string_view name) {
  KYR_TRY_ASSIGN(auto bytes, side.bytes(name));
  auto picture = decode_picture(bytes);
  if (!picture) return std::unexpected(ImageFileError(std::move(picture.error())));
  return std::move(*picture);
}

// The `source` and `transform` of a side file.
template <typename Source, typename ReadSource>
std::expected<std::pair<Source, Affine>, ImageFileError> read_source_file(const ArchiveEntries& side,
                                                                          std::string_view name,
                                                                          ReadSource read_source) {
  KYR_TRY_ASSIGN(auto bytes, side.bytes(name));
  const auto failure = [](const json::Error& e) {
    return ImageFileError::BadManifest{JsonError{e.description, e.position.line, e.position.column}};
  };
  auto tree = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          document_json_limits);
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

// Whether both show the same pixels: the files keep no colour under alpha 0.
bool shows_same(const Surface& a, const Surface& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  const auto pa = a.pixels(), pb = b.pixels();
  for (std::size_t i = 0; i < pa.size(); ++i) {
    if (pa[i] != pb[i] && (pa[i].a != 0 || pb[i].a != 0)) return false;
  }
  return true;
}

// The layer rebuilt from its own attributes and side files; none when it
// cannot be restored as it was saved.
std::expected<std::optional<Layer>, ImageFileError> restore_layer(const ArchiveEntries& side, std::string_view tag,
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
  if (layer.is_raster() && !shows_same(layer.masked_pixels(), canvas)) return std::nullopt;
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
    // What a layer keeps under the pixels it erased stays in the editor; the
    // fingerprint is of the pixels the file holds, which a reader compares.
    case LayerPicture::Visible: {
      const Surface visible = layer.masked_pixels();
      out.visible = write_png_clearing_hidden(visible);
      if (!layer.is_raster() || layer.mask) out.fingerprint = cleared_pixel_fingerprint(visible);
      break;
    }
    case LayerPicture::Mask:
      out.mask = write_png(layer.mask->surface(), PngDepth::Bits32);
      break;
    case LayerPicture::Content:
      out.content = write_png_clearing_hidden(layer.content_surface());
      break;
  }
}

}  // namespace

std::expected<void, ImageFileError> write_openraster_with(const kyr_doc::Document& document, PiecesSink sink,
                                                          Progress* /*progress*/) {
  const std::size_t n = document.layers.size();
  // Every picture at once: the merged image and the preview (both from one
  // flattening) first, as the largest jobs, then one job per layer; the
  // archive takes them in order.
  const Surface flat = kyr_doc::flatten_for_file(document);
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
        thumbnail = write_png_clearing_hidden(thumbnail_of_flat(flat, document.width, document.height));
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

std::expected<LoadedImage, ImageFileError> read_openraster(Bytes bytes, const MemoryRoom& room) {
  KYR_TRY_ASSIGN(auto zip, ZipReader::open(bytes));
  KYR_TRY_ASSIGN(auto stack_bytes, zip.read("stack.xml", kStackTextCap));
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

  // Counted as they are found: a file of more layers than a document may
  // have, or of more stacks than such a document could group them in, is
  // refused at the first one too many.
  std::vector<std::string_view> tags;
  std::size_t stacks = 0;
  for (std::size_t at = stack.find('<'); at != std::string_view::npos;) {
    const std::size_t start = at + 1;
    const std::size_t next = stack.find('<', start);
    const std::string_view piece = stack.substr(start, next == std::string_view::npos ? next : next - start);
    at = next;
    if (piece.starts_with("stack") && ++stacks > kyr_doc::max_layers + 1) {
      return std::unexpected(ImageFileError::damaged(
          kWhat, fmt::format("it has more than {} stacks of layers, and a document of at most {} layers needs no more",
                             kyr_doc::max_layers + 1, kyr_doc::max_layers)));
    }
    if (!piece.starts_with("layer")) continue;
    const std::string_view tag = piece.substr(5, piece.find('>') - 5);
    if (!stack_attribute(tag, "src")) continue;
    if (tags.size() == kyr_doc::max_layers) {
      return std::unexpected(ImageFileError::damaged(
          kWhat, fmt::format("it has more than {0} layers, and a document may have at most {0}", kyr_doc::max_layers)));
    }
    tags.push_back(tag);
  }
  // A layer this editor saved may bring its mask back from a side file.
  const auto masks = static_cast<std::uint64_t>(std::ranges::count_if(tags, [](std::string_view tag) {
    return stack_attribute(tag, "brv:mask") || stack_attribute(tag, "brv:mask-vector");
  }));
  KYR_TRY(check_document_budget(kWhat, *w, *h, tags.size(), masks, room));

  // The entries of the file may inflate together to eight times the pixel
  // memory of its canvases (room for each layer's picture at 16 bits a
  // channel and larger than the canvas, for its mask and for the pixels under
  // the mask), and 16 MiB more a layer for its sources and for the headers of
  // small pictures; each entry to one layer's share. Pictures are compressed
  // already and deflate gains little on them, so what the entries of a small
  // file inflate to is held to 64 times its size (and 64 MiB at least): a few
  // hundred kilobytes of zeros cannot fill the canvases' room.
  constexpr std::uint64_t kPerLayer = std::uint64_t{16} << 20;
  constexpr std::uint64_t kInflationPerByte = 64, kLeastInflation = std::uint64_t{64} << 20;
  const std::uint64_t layer_count = tags.size();
  const std::uint64_t canvases_budget = layer_count * (std::uint64_t{*w} * *h * 4 * 8 + kPerLayer);
  const std::uint64_t file_budget = std::max(kLeastInflation, kInflationPerByte * bytes.size());
  const std::uint64_t budget = std::min(canvases_budget, file_budget);
  const std::uint64_t entry_cap = layer_count == 0 ? 0 : std::min(canvases_budget / layer_count, decode_memory_limit);
  ArchiveEntries entries(
      zip, budget, entry_cap,
      budget == canvases_budget
          ? fmt::format("its entries inflate to more than the {} MB that {} {} of {} × {} pixels can use",
                        (budget + 999'999) / 1'000'000, layer_count, layer_count == 1 ? "layer" : "layers", *w, *h)
          : fmt::format("its entries inflate to more than {} MB, more than a file of {} KB holds of pictures",
                        (budget + 999'999) / 1'000'000, (bytes.size() + 999) / 1'000));

  // Each picture is decoded once, however many layers name it, and pasted
  // onto the canvas of each of them; the pictures are decoded in parallel, one
  // job per picture, as the entries are read.
  std::vector<std::string> pictures;
  std::vector<std::vector<std::size_t>> picture_layers;
  {
    std::map<std::string, std::size_t, std::less<>> index;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      std::string src = *stack_attribute(tags[i], "src");
      const auto [at, added] = index.try_emplace(src, pictures.size());
      if (added) {
        pictures.push_back(std::move(src));
        picture_layers.emplace_back();
      }
      picture_layers[at->second].push_back(i);
    }
  }
  // The layers that carry a fingerprint may be rebuilt from their side files.
  std::vector<std::optional<std::string>> fingerprint_attributes(tags.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) entries.add_work({pictures[i]});
  for (std::size_t i = 0; i < tags.size(); ++i) {
    fingerprint_attributes[i] = stack_attribute(tags[i], "brv:pixels");
    entries.add_work(fingerprint_attributes[i] ? side_entry_names(tags[i]) : std::vector<std::string>{});
  }

  KYR_TRY(entries.check_declared(0, pictures.size()));

  std::vector<std::expected<Surface, ImageFileError>> canvases(tags.size(), Surface());
  // The canvases' fingerprints, for the layers that carry one to compare with.
  std::vector<std::string> fingerprints(tags.size());
  std::atomic<bool> failed{false};
  // The pictures decode on the pool's threads, each obeying the reading's stop.
  Progress* const reading = reading_stop();
  KYR_TRY(entries.run(
      0, pictures.size(), [](std::size_t) { return true; },
      [&](std::size_t picture) {
        const auto fail = [&](const ImageFileError& error) {
          for (const std::size_t i : picture_layers[picture]) canvases[i] = std::unexpected(error);
          failed.store(true, std::memory_order_relaxed);
        };
        const ReadingStopScope stop(reading);
        if (reading_stopped()) return fail(stopped_reading(kWhat).error());
        auto bytes = entries.bytes(pictures[picture]);
        if (!bytes) return fail(bytes.error());
        auto decoded = decode_picture(*bytes);
        if (!decoded) return fail(ImageFileError(std::move(decoded.error())));
        for (const std::size_t i : picture_layers[picture]) {
          Surface canvas(*w, *h);
          canvas.paste(*decoded, parse_i32_or_zero(stack_attribute(tags[i], "x")),
                       parse_i32_or_zero(stack_attribute(tags[i], "y")));
          if (fingerprint_attributes[i]) fingerprints[i] = pixel_fingerprint(canvas.pixels());
          canvases[i] = std::move(canvas);
        }
      },
      failed));
  if (reading_stopped()) return stopped_reading(kWhat);
  for (auto& canvas : canvases) {
    if (!canvas) return std::unexpected(std::move(canvas.error()));
  }

  // The layers whose pixels are still the ones saved here come back as they
  // were, rebuilt from their side files on the pool.
  std::vector<LayerProperties> properties(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string_view tag = tags[i];
    LayerProperties& props = properties[i];
    props.name = stack_attribute(tag, "name").value_or(fmt::format("Layer {}", i + 1));
    if (const auto opacity = stack_attribute(tag, "opacity")) props.opacity = parse_opacity(*opacity);
    props.visible = stack_attribute(tag, "visibility") != "hidden";
    if (const auto op = stack_attribute(tag, "composite-op")) props.blend_mode = blend_mode_from_composite_op(*op);
  }
  const auto restorable = [&](std::size_t i) {
    return fingerprint_attributes[i] && *fingerprint_attributes[i] == fingerprints[i];
  };
  std::vector<std::optional<Layer>> restored(tags.size());
  std::vector<std::optional<ImageFileError>> unreadable(tags.size());
  const std::atomic<bool> never{false};
  KYR_TRY(entries.run(
      pictures.size(), pictures.size() + tags.size(),
      [&](std::size_t work) { return restorable(work - pictures.size()); },
      [&](std::size_t work) {
        if (reading && reading->stopped()) return;
        const std::size_t i = work - pictures.size();
        Layer base;
        base.properties = properties[i];
        auto result = restore_layer(entries, tags[i], std::move(base), *canvases[i]);
        if (result)
          restored[i] = std::move(*result);
        else
          unreadable[i] = std::move(result.error());
      },
      never));
  if (reading_stopped()) return stopped_reading(kWhat);

  LoadedImage loaded;
  std::vector<Layer> layers;
  layers.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (restored[i]) {
      layers.push_back(std::move(*restored[i]));
      continue;
    }
    if (unreadable[i]) {
      loaded.warnings.push_back(
          fmt::format(fmt::runtime(kDamagedSideWarning), properties[i].name, unreadable[i]->message()));
    } else if (fingerprint_attributes[i]) {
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
