/*
 * Scales pictures down for previews, fingerprints pixels, checks whether a document being opened
 * may be built, and turns stored text and vector sources back into layers. The preview path runs
 * from flattening the document through the size calculation to the resampler, and a writer that
 * already holds the flattened canvas can join it halfway. Restoring a layer compares a newly
 * computed render key with the stored one to choose between the stored pixels and a new rendering.
 * The functions share no state, but a reader has to run the budget check before it makes surfaces.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "flat.hpp"
#include "kyr_content/content_hash.hpp"
#include "kyr_content/fonts.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/layered.hpp"
#include "kyr_io/stored_preview.hpp"
#include "layered_internal.hpp"

namespace kyr_io {

kyr_core::Surface make_thumbnail(const kyr_doc::Document& document) {
  return thumbnail_of_flat(kyr_doc::flatten_for_file(document), document.width, document.height);
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t longest) {
  // The cap of 1.0 keeps small pictures from being enlarged, and the 1u keeps a 0 × 0 picture from
  // dividing by zero. 1000 × 500 with a longest side of 256 gives a scale of 0.256 and so 256 ×
  // 128.
  const double scale = std::min(static_cast<double>(longest) / std::max({w, h, 1u}), 1.0);
  const auto side = [&](std::uint32_t n) {
    // A very thin picture can round to nothing: 10000 × 10 at 256 gives 0.256 for the short side,
    // which rounds to 0 and is raised to 1.
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(scale * n)), 1);
  };
  return {side(w), side(h)};
}

kyr_core::Surface thumbnail_of_flat(const kyr_core::Surface& flat, std::uint32_t w, std::uint32_t h) {
  // The size comes from the document and not from flat, so an empty flat still gives a picture of
  // the right proportions: 1920 × 1080 becomes 256 × 144.
  const auto [tw, th] = fitted_size(w, h, 256);
  // An empty document still gets a (transparent) picture.
  if (flat.is_empty()) return kyr_core::Surface(tw, th);
  return kyr_core::resize_surface(flat, tw, th, kyr_core::ResizeMethod::BestQuality);
}

kyr_core::Surface fit_within(const kyr_core::Surface& picture, std::uint32_t longest) {
  const auto [w, h] = fitted_size(picture.width(), picture.height(), longest);
  // A picture that already fits is returned as a copy, without a pass through the resampler.
  if (w == picture.width() && h == picture.height()) return picture;
  return kyr_core::resize_surface(picture, w, h, kyr_core::ResizeMethod::BestQuality);
}

std::vector<kyr_content::Shape> clone_shapes(std::span<const kyr_content::Shape> shapes) {
  return kyr_doc::copy_shape_list(shapes);
}

std::string pixel_fingerprint(std::span<const kyr_core::ColorBgra> pixels) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
  return fmt::format("{:016x}", kyr_content::fnv1a({bytes, pixels.size() * sizeof(kyr_core::ColorBgra)}));
}

std::string cleared_pixel_fingerprint(const kyr_core::Surface& surface) {
  kyr_content::Fnv1a hash;
  std::vector<kyr_core::ColorBgra> row(surface.width());
  for (std::uint32_t y = 0; y < surface.height(); ++y) {
    // FNV-1a takes its bytes in sequence, so hashing row by row gives the hash of the whole
    // cleared picture while a single row is held as a copy.
    kyr_core::copy_clearing_hidden_color(surface.row(y), row);
    hash.bytes({reinterpret_cast<const std::uint8_t*>(row.data()), row.size() * sizeof(kyr_core::ColorBgra)});
  }
  return fmt::format("{:016x}", hash.value());
}

std::expected<void, ImageFileError> check_document_budget(std::string_view what, std::uint32_t width,
                                                          std::uint32_t height, std::uint64_t layers,
                                                          std::uint64_t masks, const MemoryRoom& room) {
  if (layers > kyr_doc::max_layers) {
    return std::unexpected(ImageFileError::damaged(
        what, fmt::format("it has {} layers, and a document may have at most {}", layers, kyr_doc::max_layers)));
  }
  if (auto refused = decode_limit_detail(width, height)) {
    return std::unexpected(ImageFileError::TooLarge{std::string(what), *refused});
  }
  if (auto refused = document_memory_refusal(width, height, layers, masks, room)) {
    return std::unexpected(ImageFileError::TooLarge{std::string(what), std::move(*refused)});
  }
  return {};
}

bool text_font_missing(const kyr_content::TextSource& source) {
  // Without a record of an installed font there is nothing to compare, so the font cannot be
  // missing.
  if (!source.installed) return false;
  const auto installed = kyr_content::installed_font_data(source.installed->family);
  return !installed || installed->file_hash != source.installed->file_hash;
}

kyr_doc::Layer::Content restore_text(kyr_content::TextSource source, const kyr_content::Affine& transform,
                                     kyr_core::Surface stored, std::optional<std::uint64_t> stored_key,
                                     std::uint32_t width, std::uint32_t height) {
  kyr_doc::Layer::Text text;
  // The key has to be taken while source is intact, since source is moved into the layer at the
  // end.
  text.render_key = kyr_content::text_render_key(source, transform, width, height);
  text.transform = transform;
  // The missing font is tested first, because rendering without it would replace the stored look.
  // An empty stored_key equals no key and so leads to a new rendering.
  if (text_font_missing(source)) {
    text.rendered = std::move(stored);
    text.font_missing = true;
  } else if (stored_key == text.render_key) {
    text.rendered = std::move(stored);
  } else {
    text.rendered = kyr_content::rasterize_text(source, transform, width, height);
  }
  text.source = std::move(source);
  return text;
}

kyr_doc::Layer::Content restore_vector(kyr_content::VectorSource source, const kyr_content::Affine& transform,
                                       kyr_core::Surface stored, std::optional<std::uint64_t> stored_key,
                                       std::uint32_t width, std::uint32_t height) {
  kyr_doc::Layer::Vector vector;
  vector.render_key = kyr_content::vector_render_key(source.shapes, transform, width, height);
  vector.transform = transform;
  // A different canvas size or transform is part of the key's input, so pixels stored for other
  // values are not reused.
  vector.rendered = stored_key == vector.render_key
                        ? std::move(stored)
                        : kyr_content::render_shapes(source.shapes, transform, width, height);
  vector.source = std::move(source);
  return vector;
}

}  // namespace kyr_io
