#pragma once
// Layers and layer masks. A layer holds raster pixels, or the editable source
// of a text or vector layer with the pixels rendered from it; either may carry
// a raster or vector mask. Every surface of a layer has the document's size.
//
// A mask surface is an opaque gray image: every pixel has r = g = b and alpha
// 255, and its red channel is the mask value (255 shows the layer, 0 hides it).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_content {
struct TextLayout;
}

namespace kyr_doc {

using kyr_content::Affine;
using kyr_content::Shape;
using kyr_content::TextSource;
using kyr_content::VectorSource;

// The editable source of a parametric layer: text or shapes.
using LayerSource = std::variant<TextSource, VectorSource>;

// The user-editable values of a layer.
struct LayerProperties {
  std::string name;
  // Hidden layers take no part in compositing.
  bool visible = true;
  bool is_background = false;
  kyr_core::BlendMode blend_mode = kyr_core::BlendMode::Normal;
  // 0 transparent … 255 opaque.
  std::uint8_t opacity = 255;

  friend bool operator==(const LayerProperties&, const LayerProperties&) = default;
};

struct LayerMask {
  // A painted mask.
  struct Raster {
    kyr_core::Surface surface;
  };
  // A mask drawn from shapes: white where they cover, all white for none.
  struct Vector {
    VectorSource shapes;
    kyr_core::Surface rendered;
    Affine transform;
  };

  std::variant<Raster, Vector> kind;
  // A disabled mask stays on the layer but has no effect.
  bool enabled = true;
  // Whether the tools that move the layer move the mask with it.
  bool linked = true;

  // A raster mask whose pixel i is gray values[i], enabled and linked. Stops
  // the program unless there are exactly width × height values.
  static LayerMask from_bytes(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> values);
  // A vector mask of the shapes rendered through the transform at width ×
  // height, enabled and linked.
  static LayerMask vector(VectorSource shapes, const Affine& transform, std::uint32_t width, std::uint32_t height);

  // The raster surface or the rendered one.
  const kyr_core::Surface& surface() const;

  // For a vector mask: renders the new shapes at the size of the current
  // rendering, keeps them with the transform and returns the old ones. A
  // raster mask is left alone and nothing is returned.
  std::optional<std::pair<VectorSource, Affine>> set_vector_shapes(VectorSource shapes, const Affine& transform);
};

using LayerMaskKind = std::variant<LayerMask::Raster, LayerMask::Vector>;

struct Layer {
  // A plain pixel layer.
  struct Raster {
    kyr_core::Surface pixels;
  };
  // A parametric layer: `rendered` is the source drawn through `transform`,
  // and `render_key` the key of that rendering. With `font_missing` the
  // pixels came from a font this machine does not have; such a layer is never
  // rendered again.
  struct Text {
    TextSource source;
    kyr_core::Surface rendered;
    Affine transform;
    std::uint64_t render_key = 0;
    bool font_missing = false;
  };
  struct Vector {
    VectorSource source;
    kyr_core::Surface rendered;
    Affine transform;
    std::uint64_t render_key = 0;
    bool font_missing = false;
  };
  using Content = std::variant<Raster, Text, Vector>;

  LayerProperties properties;
  std::optional<LayerMask> mask;
  Content content;

  bool is_raster() const { return std::holds_alternative<Raster>(content); }
  // The pixels that compositing, thumbnails and saving see: the raster pixels
  // or the rendered ones.
  const kyr_core::Surface& content_surface() const;
  // The surface that pixel edits and pixel patches of this layer go to: the
  // raster pixels, or with on_mask the raster mask; null when the layer is not
  // of that kind.
  kyr_core::Surface* pixel_target(bool on_mask);
  const kyr_core::Surface* pixel_target(bool on_mask) const;

  // Swaps the raster pixels for a surface of the same size.
  kyr_core::Surface replace_pixels(kyr_core::Surface pixels);
  // Swaps the mask; a new mask must have the content surface's size.
  std::optional<LayerMask> replace_mask(std::optional<LayerMask> mask);

  // When the source kind matches the layer kind: renders it through the
  // transform at the current rendered size, clears `font_missing` and returns
  // the old source and transform. Otherwise nothing changes.
  std::optional<std::pair<LayerSource, Affine>> set_source(LayerSource source, const Affine& transform);
  std::optional<std::pair<TextSource, Affine>> set_text_source(TextSource source, const Affine& transform);
  // The same for a new text in the layer's style under its transform, whose
  // layout went from `shown` (the one the layer shows) to `layout`: only the
  // rows that changed lines reach are rendered again. Returns that area (empty
  // when nothing looks different); none, with nothing changed, when the
  // layer cannot take the text that way and needs set_text_source.
  std::optional<kyr_core::RectI> edit_text(TextSource source, const kyr_content::TextLayout& shown,
                                           const kyr_content::TextLayout& layout);
  // Renders the unchanged source through a new transform and returns the old
  // one; nothing for a raster layer or one whose font is missing.
  std::optional<Affine> set_transform(const Affine& transform);
  // A copy of a parametric layer's source and transform.
  std::optional<std::pair<LayerSource, Affine>> clone_source() const;

  // A copy of the content surface with an enabled mask applied to alpha.
  kyr_core::Surface masked_pixels() const;
  // The content surface's pixels of row y from x0 to x1 (exclusive). With an
  // enabled mask they are copied into scratch (grown as needed) and the mask
  // is applied there; otherwise the surface's own row is returned.
  std::span<const kyr_core::ColorBgra> composite_row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                     std::vector<kyr_core::ColorBgra>& scratch) const;
};

using LayerContent = Layer::Content;

// Parametric content of the source rendered through the transform at width ×
// height, with its render key.
LayerContent render_layer_source(LayerSource source, const Affine& transform, std::uint32_t width,
                                 std::uint32_t height);

// Turns the pixels of rect (clipped to the surface) into opaque gray of their
// luminance weighted by alpha, so that a mask never keeps colour or
// transparency.
void normalize_mask_region(kyr_core::Surface& mask, kyr_core::RectI rect);

// All fields equal, floating-point ones by value.
bool text_source_eq(const TextSource& a, const TextSource& b);

std::vector<Shape> copy_shape_list(std::span<const Shape> shapes);

}  // namespace kyr_doc
