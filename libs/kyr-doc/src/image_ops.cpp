// Operations on the whole image (flips, canvas size, rotations, crop,
// flatten), and turning one layer about the canvas centre.

#include "kyr_doc/image_ops.hpp"

#include <algorithm>
#include <cmath>

#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/warp.hpp"
#include "kyr_doc/ops.hpp"

namespace kyr_doc {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

constexpr std::uint32_t image_rows_per_job = 16;
constexpr ColorBgra opaque_white = ColorBgra::from_u32(0xFFFFFFFF);

// The transform of parametric content; none for raster pixels.
std::optional<Affine> transform_of(const Layer& layer) {
  return std::visit(
      [](const auto& c) -> std::optional<Affine> {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Layer::Raster>) {
          return std::nullopt;
        } else {
          return c.transform;
        }
      },
      layer.content);
}

// Only text and vector content carry this flag, so a layer of any other kind can always be
// rebuilt.
bool layer_font_missing(const Layer& layer) {
  if (const auto* text = std::get_if<Layer::Text>(&layer.content)) return text->font_missing;
  if (const auto* vector = std::get_if<Layer::Vector>(&layer.content)) return vector->font_missing;
  return false;
}

// A text or vector layer that cannot be drawn again holds up every operation
// that would have to draw it at a new place.
bool any_font_missing(const std::vector<Layer>& layers) { return std::ranges::any_of(layers, layer_font_missing); }

// The six values map x to a·x + c·y + e and y to b·x + d·y + f, so the last two are the shift. The
// other matrices in this code use the same order.
Affine translation(double dx, double dy) { return Affine{1, 0, 0, 1, dx, dy}; }

// The layer at a new size: raster pixels and a raster mask made by their own
// functions from the old surfaces, parametric content and a vector mask drawn
// again through placement ∘ their transform. Properties and mask flags stay.
template <typename PixelsFn, typename MaskFn>
Layer rebuilt(const Layer& layer, std::uint32_t width, std::uint32_t height, const Affine& placement, PixelsFn pixels,
              MaskFn mask_pixels) {
  Layer out;
  out.properties = layer.properties;
  if (const auto* raster = std::get_if<Layer::Raster>(&layer.content)) {
    out.content = Layer::Raster{pixels(raster->pixels)};
  } else {
    // clone_source has a value here because raster content was handled by the branch above. The
    // copy leaves the old layer intact.
    auto [source, transform] = *layer.clone_source();
    out.content = render_layer_source(std::move(source), compose(placement, transform), width, height);
  }
  if (layer.mask) {
    if (const auto* raster = std::get_if<LayerMask::Raster>(&layer.mask->kind)) {
      // The two true values are only placeholders. The real flags are copied below, once for both
      // kinds of mask.
      out.mask = LayerMask{LayerMask::Raster{mask_pixels(raster->surface)}, true, true};
    } else {
      const auto& vector = std::get<LayerMask::Vector>(layer.mask->kind);
      out.mask = LayerMask::vector(vector.shapes, compose(placement, vector.transform), width, height);
    }
    out.mask->enabled = layer.mask->enabled;
    out.mask->linked = layer.mask->linked;
  }
  return out;
}

// Builds a complete new stack and leaves the old one untouched. Callers swap it in afterwards with
// replace_layers, because their pixel functions still read the old document while this runs.
template <typename PixelsFn, typename MaskFn>
std::vector<Layer> rebuilt_layers(const std::vector<Layer>& layers, std::uint32_t width, std::uint32_t height,
                                  const Affine& placement, PixelsFn pixels, MaskFn mask_pixels) {
  std::vector<Layer> out;
  out.reserve(layers.size());
  for (const Layer& layer : layers) out.push_back(rebuilt(layer, width, height, placement, pixels, mask_pixels));
  return out;
}

// Pixel (x, y) moves to (W − 1 − x, H − 1 − y), in place.
void turn_half(Surface& surface) {
  const std::uint32_t height = surface.height();
  // Handles each row together with its partner from the other end, so only the upper half is
  // walked and no two jobs touch the same row. With height 5 the rows 0 to 2 are visited, and row
  // 2 is its own partner: it is reversed once and then skipped.
  kyr_core::parallel_rows((height + 1) / 2, image_rows_per_job, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::span<ColorBgra> top = surface.row_mut(y);
      std::ranges::reverse(top);
      if (y == height - 1 - y) continue;
      const std::span<ColorBgra> bottom = surface.row_mut(height - 1 - y);
      std::ranges::reverse(bottom);
      std::ranges::swap_ranges(top, bottom);
    }
  });
}

// Taken and returned by value so that a freshly made mask can pass through in a single expression.
Surface normalized(Surface mask) {
  normalize_mask_region(mask, {0, 0, mask.width(), mask.height()});
  return mask;
}

// Stores the document as it is, lets `change` replace it and records the stored copy.
template <typename Change>
void record_whole(Document& document, History& history, std::string title, HistoryIcon icon, Change change) {
  // Storing comes before the change and pushing after it. The push is unconditional and discards
  // the redo records, so callers must rule out refused or empty operations before they get here.
  HistoryEntry before = store_document(history.blobs, document);
  change();
  history_push(history, std::move(title), icon, std::move(before));
}

// Rounded half away from zero and clamped to 0–255; NaN gives 0.
std::uint8_t round_byte(float v) {
  // Written as a negated comparison because every comparison with NaN is false, which sends NaN to
  // 0. With 0.5 the result is 1, and from 254.5 on it is 255, so the cast below never leaves the
  // byte range.
  if (!(v >= 0.5f)) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<std::uint8_t>(std::lround(v));
}

}  // namespace

// Unlike the operations that store the whole document, this one keeps only the inverses of the
// single flips and records them as one group, which makes a single undo step.
void Document::flip_image(History& history, FlipDirection direction) {
  if (any_font_missing(layers)) return;
  const Affine mirror = mirror_transform(direction, width, height);
  std::vector<HistoryEntry> inverses;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    for (HistoryEntry& entry : flip_layer_entries(layers, i, direction, true, mirror)) {
      // Applied at once through the same path that undo uses, so the returned inverse already
      // matches the state the layer is now in.
      inverses.push_back(apply_history_entry(std::move(entry), *this, history.blobs).inverse);
    }
  }
  const bool horizontal = direction == FlipDirection::Horizontal;
  if (selection) {
    // The selection is stored before its bytes are mirrored in place below.
    inverses.emplace_back(HistoryEntry::Selection{store_selection(history.blobs, *selection)});
    const RectI old = selection->bounds();
    const std::uint32_t w = selection->width(), h = selection->height();
    const std::span<std::uint8_t> bytes = selection->data_mut();
    if (horizontal) {
      kyr_core::parallel_rows(h, image_rows_per_job, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) std::ranges::reverse(bytes.subspan(std::size_t{y} * w, w));
      });
    } else {
      // Stopping at h / 2 leaves the middle row of an odd height where it is: with 5 rows, 0 and 1
      // trade places with 4 and 3.
      for (std::uint32_t y = 0; y < h / 2; ++y) {
        std::ranges::swap_ranges(bytes.subspan(std::size_t{y} * w, w), bytes.subspan(std::size_t{h - 1 - y} * w, w));
      }
    }
    // An empty selection keeps the bounds of nothing, (0, 0, 0, 0).
    RectI mirrored = old;
    if (!old.is_empty()) {
      if (horizontal) {
        // The old right edge becomes the distance from the left: in a width of 100, a box from 10
        // to 30 moves to x = 70 and keeps its width.
        mirrored.x = static_cast<std::int32_t>(std::int64_t{w} - old.right());
      } else {
        mirrored.y = static_cast<std::int32_t>(std::int64_t{h} - old.bottom());
      }
    }
    // The bytes were edited directly, so the bounds are mirrored to match. crop_to_selection takes
    // its box from them.
    selection->set_bounds(mirrored);
    ++revision;
  }
  // With no layers and no selection nothing has changed, and a push would needlessly throw away
  // the redo records.
  if (inverses.empty()) return;
  history_push(history, horizontal ? "Flip Horizontal" : "Flip Vertical",
               horizontal ? HistoryIcon::FlipHorizontal : HistoryIcon::FlipVertical,
               HistoryEntry::Group{std::move(inverses)});
}

bool Document::resize_canvas(History& history, std::uint32_t new_width, std::uint32_t new_height, std::uint8_t anchor,
                             ColorBgra background) {
  // The anchor numbers a 3 × 3 grid row by row: anchor % 3 is the column and anchor / 3 the row,
  // so 4 is the centre and 8 the bottom right.
  KYR_CHECK(anchor <= 8, "canvas anchor out of range");
  if (any_font_missing(layers)) return false;
  if (new_width == 0 || new_height == 0 || (new_width == width && new_height == height)) return false;
  // Truncated toward zero, so a shrink by one pixel about the centre moves nothing.
  const std::int64_t dx = (std::int64_t{new_width} - width) * (anchor % 3) / 2;
  // The column or row factor 0, 1 or 2, halved, places none, half or all of the growth before the
  // old content. Growing from 100 to 200 gives an offset of 0, 50 or 100. The difference is taken
  // in 64 bits because an unsigned one would wrap on a shrink.
  const std::int64_t dy = (std::int64_t{new_height} - height) * (anchor / 3) / 2;
  // Surface offsets are 32-bit; an offset beyond that range places nothing either way.
  const auto px = static_cast<std::int32_t>(std::clamp<std::int64_t>(dx, INT32_MIN, INT32_MAX));
  const auto py = static_cast<std::int32_t>(std::clamp<std::int64_t>(dy, INT32_MIN, INT32_MAX));
  record_whole(*this, history, "Canvas Size", HistoryIcon::CanvasSize, [&] {
    std::vector<Layer> next;
    next.reserve(layers.size());
    for (const Layer& layer : layers) {
      // New area shows the background colour only on the background layer. Other layers gain
      // transparent pixels.
      const ColorBgra fill = layer.properties.is_background ? background : kyr_core::transparent;
      next.push_back(rebuilt(
          layer, new_width, new_height, translation(static_cast<double>(dx), static_cast<double>(dy)),
          [&](const Surface& old) {
            Surface s = Surface::filled(new_width, new_height, fill);
            s.paste(old, px, py);
            return s;
          },
          [&](const Surface& old) {
            // New mask area is white, so the enlarged part of a layer is revealed, not hidden.
            Surface s = Surface::filled(new_width, new_height, opaque_white);
            s.paste(old, px, py);
            return normalized(std::move(s));
          }));
    }
    replace_layers(new_width, new_height, std::move(next));
  });
  return true;
}

void Document::rotate_image(History& history, RotateKind kind) {
  if (any_font_missing(layers)) return;
  if (kind == RotateKind::Half) {
    // Maps x to W − x, which agrees with the W − 1 − x of turn_half: the centre of pixel x lies at
    // x + 0.5 and lands on W − x − 0.5, the centre of pixel W − 1 − x.
    const Affine turn{-1, 0, 0, -1, static_cast<double>(width), static_cast<double>(height)};
    record_whole(*this, history, "Rotate 180°", HistoryIcon::Rotate, [&] {
      for (Layer& layer : layers) {
        if (Surface* pixels = layer.pixel_target(false)) {
          turn_half(*pixels);
        } else {
          // transform_of has a value here, because pixel_target is null only for parametric
          // content.
          layer.set_transform(compose(turn, *transform_of(layer)));
        }
        if (!layer.mask) continue;
        if (Surface* mask = layer.pixel_target(true)) {
          turn_half(*mask);
        } else {
          const auto& vector = std::get<LayerMask::Vector>(layer.mask->kind);
          layer.mask->set_vector_shapes(vector.shapes, compose(turn, vector.transform));
        }
      }
      // This path edits the layers in place and never calls replace_layers, so the selection has
      // to be dropped explicitly. The stored document still holds it for undo.
      replace_selection(std::nullopt);
    });
    return;
  }
  const bool counter_clockwise = kind == RotateKind::CounterClockwise;
  // Counter-clockwise maps (x, y) to (y, W − x), so the top right corner (W, 0) lands on (0, 0).
  // Clockwise maps it to (H − y, x), so the top left corner lands on (H, 0).
  const Affine quarter = counter_clockwise ? Affine{0, -1, 1, 0, 0, static_cast<double>(width)}
                                           : Affine{0, 1, -1, 0, static_cast<double>(height), 0};
  record_whole(*this, history, counter_clockwise ? "Rotate 90° Counter-Clockwise" : "Rotate 90° Clockwise",
               HistoryIcon::Rotate, [&] {
                 // Width and height trade places in the new document, both here and in
                 // replace_layers.
                 std::vector<Layer> next = rebuilt_layers(
                     layers, height, width, quarter,
                     [&](const Surface& old) { return old.rotated_quarter(counter_clockwise); },
                     [&](const Surface& old) { return normalized(old.rotated_quarter(counter_clockwise)); });
                 replace_layers(height, width, std::move(next));
               });
}

bool Document::crop_to_selection(History& history) {
  if (any_font_missing(layers) || !selection) return false;
  const RectI box = selection->bounds();
  if (box.is_empty()) return false;
  // A reference into the document's own selection, needed until all layers are rebuilt. It must
  // not be used after replace_layers.
  const kyr_core::Mask& values = *selection;
  record_whole(*this, history, "Crop to Selection", HistoryIcon::CropToSelection, [&] {
    // Only raster pixels are cut to the shape of the selection. Parametric content is just moved
    // by the corner of the box.
    std::vector<Layer> next = rebuilt_layers(
        layers, box.width, box.height, translation(-box.x, -box.y),
        [&](const Surface& old) {
          // Pixels outside a selection that is not a rectangle go transparent.
          Surface s = old.copy_rect(box);
          kyr_core::parallel_rows(s.height(), image_rows_per_job, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
              const std::span<ColorBgra> row = s.row_mut(y);
              const std::span<const std::uint8_t> m =
                  values.row(static_cast<std::uint32_t>(box.y) + y).subspan(static_cast<std::size_t>(box.x), box.width);
              for (std::size_t x = 0; x < row.size(); ++x) {
                // Alpha is scaled by the selection value and rounded to nearest: 200 under 128
                // gives (25600 + 127) / 255 = 100, and 255 leaves alpha unchanged. The product
                // needs more than 8 bits.
                row[x].a = static_cast<std::uint8_t>((std::uint32_t{row[x].a} * m[x] + 127) / 255);
              }
            }
          });
          return s;
        },
        [&](const Surface& old) { return normalized(old.copy_rect(box)); });
    replace_layers(box.width, box.height, std::move(next));
  });
  return true;
}

bool Document::flatten_image(History& history) {
  // A single layer is left as it is. Missing fonts are not tested here, because no layer is drawn
  // at a new place.
  if (layers.size() < 2) return false;
  record_whole(*this, history, "Flatten", HistoryIcon::Flatten, [&] {
    // The flattened pixels are made from the current stack, so this layer must be complete before
    // replace_layers puts it in place of the others.
    Layer background{LayerProperties{"Background", true, true, kyr_core::BlendMode::Normal, 255}, std::nullopt,
                     Layer::Raster{flatten_document(*this, {0, 0, width, height})}};
    std::vector<Layer> next;
    next.push_back(std::move(background));
    replace_layers(width, height, std::move(next));
  });
  return true;
}

// Turns and scales about the canvas centre, then adds the pan: the offsets are chosen so that the
// centre lands on itself plus the pan. The angle is in degrees. For 90°, zoom 1 and no pan on a
// 100 × 100 canvas this gives about {0, 1, −1, 0, 100, 0}, the same as the clockwise quarter turn
// in rotate_image.
Affine rotate_zoom_transform(const RotateZoomParams& params, std::uint32_t width, std::uint32_t height) {
  const float theta = params.angle * 0.017453292f;
  const float s = std::sin(theta), co = std::cos(theta);
  const float a = params.zoom * co, b = params.zoom * s, c = -params.zoom * s, d = params.zoom * co;
  const float ox = static_cast<float>(width) / 2, oy = static_cast<float>(height) / 2;
  const float e = ox + params.pan_x - (a * ox + c * oy);
  const float f = oy + params.pan_y - (b * ox + d * oy);
  return Affine{a, b, c, d, e, f};
}

// Does for pixels what rotate_zoom_transform does for parametric content, so both must follow the
// same formula or a layer and its linked mask would drift apart. It walks the output and looks up
// each pixel in the source, which leaves no holes when zooming in.
Surface rotate_zoom_surface(const Surface& source, const RotateZoomParams& params) {
  const std::uint32_t width = source.width(), height = source.height();
  Surface out(width, height);
  const float theta = params.angle * 0.017453292f;
  const float s = std::sin(theta), co = std::cos(theta), z = params.zoom;
  const float det = (z * co) * (z * co) + (z * s) * (z * s);
  // The determinant equals the zoom squared, so a zoom below about 0.0001 has no usable inverse
  // and the new surface is returned without any samples. The negated test also catches NaN.
  if (!(std::abs(det) >= 1e-8f) || width == 0) return out;
  // F(q) = M·(q − C) + C + p; its inverse is M⁻¹·q + t.
  const float m00 = z * co / det, m01 = z * s / det, m10 = -z * s / det, m11 = z * co / det;
  const float cx = static_cast<float>(width) / 2, cy = static_cast<float>(height) / 2;
  // ux and uy are the shift of the forward transform. Running them through the inverse matrix and
  // negating gives the shift of the way back.
  const float ux = cx + params.pan_x - (z * co * cx - z * s * cy);
  const float uy = cy + params.pan_y - (z * s * cx + z * co * cy);
  const float tx = -(m00 * ux + m01 * uy), ty = -(m10 * ux + m11 * uy);
  kyr_core::parallel_rows(height, 1, [&](std::uint32_t i0, std::uint32_t i1) {
    for (std::uint32_t i = i0; i < i1; ++i) {
      const std::span<ColorBgra> row = out.row_mut(i);
      // Samples are taken at pixel centres, hence the half.
      const float qy = static_cast<float>(i) + 0.5f;
      for (std::uint32_t j = 0; j < width; ++j) {
        const float qx = static_cast<float>(j) + 0.5f;
        const kyr_core::PremulSum sum =
            kyr_core::sample_bilinear(source, m00 * qx + m01 * qy + tx, m10 * qx + m11 * qy + ty);
        // Where no source pixel contributes, the output pixel is left alone. This also keeps the
        // divisions below from dividing by zero.
        if (!(sum.a > 0)) continue;
        // The sums are colour times alpha, so dividing by alpha brings the colour back: blue 200
        // at alpha 127.5 sums to 25500, which gives 200 again, with alpha rounded to 128.
        row[j] = {round_byte(sum.b / sum.a), round_byte(sum.g / sum.a), round_byte(sum.r / sum.a), round_byte(sum.a)};
      }
    }
  });
  return out;
}

std::optional<std::size_t> rotate_zoom_layer(Document& document, History& history, std::size_t index,
                                             const RotateZoomParams& params) {
  // The range test must stay first, since the second test already reads the layer.
  if (index >= document.layers.size() || layer_font_missing(document.layers[index])) return std::nullopt;
  Layer& layer = document.layers[index];
  const std::uint32_t width = document.width, height = document.height;
  const RectI canvas{0, 0, width, height};
  const Affine turn = rotate_zoom_transform(params, width, height);
  // An unlinked mask stays in place while the content turns beneath it.
  const bool mask_turns = layer.mask && layer.mask->linked;

  std::vector<HistoryEntry> children;
  if (Surface* pixels = layer.pixel_target(false)) {
    // The tiles are captured before replace_pixels overwrites the surface. They cover the whole
    // canvas because a turn can change any pixel.
    children.emplace_back(capture_tiles(history.blobs, *pixels, index, false, canvas));
    layer.replace_pixels(rotate_zoom_surface(*pixels, params));
  } else {
    // The old source and transform go into the inverse, while the layer keeps its own source and
    // only gets the turn composed onto its transform. Repeated turns thus start from the source
    // and not from already resampled pixels.
    auto [source, transform] = *layer.clone_source();
    children.emplace_back(
        HistoryEntry::ReplaceSource{std::make_unique<LayerSource>(std::move(source)), index, transform});
    layer.set_transform(compose(turn, transform));
  }
  if (mask_turns) {
    if (Surface* mask = layer.pixel_target(true)) {
      children.emplace_back(capture_tiles(history.blobs, *mask, index, true, canvas));
      Surface turned = rotate_zoom_surface(*mask, params);
      // What the turned mask no longer covers is revealed.
      kyr_core::parallel_rows(turned.height(), image_rows_per_job, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          for (ColorBgra& p : turned.row_mut(y)) {
            // Lays the turned mask over white: alpha 0 gives 255, full alpha keeps the grey value,
            // and black at alpha 128 gives (127 · 255 + 127) / 255 = 127. Reading red alone is
            // enough for a grey mask.
            const auto g = static_cast<std::uint8_t>((std::uint32_t{p.a} * p.r + (255u - p.a) * 255u + 127) / 255);
            p = {g, g, g, 255};
          }
        }
      });
      *mask = std::move(turned);
      // Has to follow the assignment, since it works on the pixels now in the mask.
      normalize_mask_region(*mask, canvas);
    } else {
      const auto& vector = std::get<LayerMask::Vector>(layer.mask->kind);
      // Copies the old shapes and transform before the next line replaces them.
      children.emplace_back(HistoryEntry::SetVectorMaskShapes{vector.shapes, index, vector.transform});
      layer.mask->set_vector_shapes(vector.shapes, compose(turn, vector.transform));
    }
  }
  // Content and mask changes go into one group, so a single undo takes both back.
  history_push(history, "Rotate / Zoom", HistoryIcon::Rotate, HistoryEntry::Group{std::move(children)});
  return index;
}

bool resize_image(Document& document, History& history, std::uint32_t width, std::uint32_t height,
                  kyr_core::ResizeMethod method) {
  if (any_font_missing(document.layers)) return false;
  // The old size is checked as well as the new one, because the scale factors below divide by it.
  if (width == 0 || height == 0 || document.width == 0 || document.height == 0) return false;
  if (width == document.width && height == document.height) return false;
  const double sx = static_cast<double>(width) / document.width;
  const double sy = static_cast<double>(height) / document.height;
  // Scales from the top left corner: halving a width of 100 moves x = 80 to 40. Parametric layers
  // and vector masks are drawn again through this, while raster surfaces are resampled with the
  // chosen method.
  const Affine scale{sx, 0, 0, sy, 0, 0};
  record_whole(document, history, "Resize Image", HistoryIcon::ResizeImage, [&] {
    std::vector<Layer> next = rebuilt_layers(
        document.layers, width, height, scale,
        [&](const Surface& old) { return kyr_core::resize_surface(old, width, height, method); },
        [&](const Surface& old) { return normalized(kyr_core::resize_surface(old, width, height, method)); });
    document.replace_layers(width, height, std::move(next));
  });
  return true;
}

}  // namespace kyr_doc
