// The OpenRaster run's partner: writes a 20-layer image for the editor to
// open, and checks what the editor saved against that image with the blur
// applied to one layer here.

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kyr_core/blend.hpp"
#include "kyr_core/check.hpp"
#include "kyr_effects/effect.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "probe.hpp"

namespace brelva::probe {
namespace {

using kyr_core::BlendMode;
using kyr_core::ColorBgra;
using kyr_core::Surface;
using kyr_doc::Layer;

constexpr std::uint32_t width = 256;
constexpr std::uint32_t height = 192;
constexpr std::size_t layer_count = 20;

// Keeps the low eight bits, so the colour formulas may run past 255 or below 0: 5 * 53 = 265
// becomes 9, and 255 - 9 * 29 wraps round to 250.
std::uint8_t byte(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Opaque: a navy top row the test finds the image by on screen, below it a
// gradient that never is that navy.
Surface background() {
  Surface out(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Channels are in the order blue, green, red, alpha. Below the top row red runs from 41 to
      // 231, so it is never the 0 that the navy has.
      out.row_mut(y)[x] = y == 0 ? ColorBgra{128, 0, 0, 255} : ColorBgra{byte(60 + x / 2), byte(y), byte(40 + y), 255};
    }
  }
  return out;
}

// A different shape for each layer, with straight alpha from opaque to clear
// and coloured transparent pixels, kept below row 12 so the navy row stays.
Surface shape(std::size_t i) {
  Surface out(width, height);
  const auto n = static_cast<std::uint32_t>(i);
  const ColorBgra colour{byte(n * 53), byte(255 - n * 29), byte(n * 97 + 31), 255};
  // The centre stays within x 20 to 235 and y 30 to 169, inside the image for any index; layer 1
  // gets (61, 97).
  const std::uint32_t cx = 20 + (n * 41) % 216, cy = 30 + (n * 67) % 140;
  for (std::uint32_t y = 12; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The coordinates are unsigned, so the smaller is taken from the larger to keep the distance
      // from wrapping below zero.
      const std::uint32_t dx = x > cx ? x - cx : cx - x, dy = y > cy ? y - cy : cy - y;
      ColorBgra p = colour;
      switch (i % 4) {
        case 0:  // a block whose alpha falls to the right
          // The alpha falls from 255 at the centre column to 81 at distance 29, on both sides,
          // without wrapping.
          p.a = dx < 30 && dy < 20 ? byte(255 - dx * 6) : 0;
          break;
        case 1:  // a disc
          p.a = dx * dx + dy * dy < 22 * 22 ? 255 : 0;
          break;
        case 2:  // half-transparent stripes
          p.a = (y / 6) % 3 == 0 && dx < 60 ? 150 : 0;
          break;
        default:  // a diagonal ramp, clear pixels keeping their colour
          // The remainder is at most 19 here, so the alpha steps from 0 to 228 and stays within a
          // byte.
          p.a = (x + y) % 64 < 20 && dy < 40 ? byte((x + y) % 64 * 12) : 0;
          break;
      }
      out.row_mut(y)[x] = p;
    }
  }
  return out;
}

// The layer the editor blurs: an opaque block and a half-transparent disc on
// clear pixels, well away from the edges.
Surface top_layer() {
  Surface out(width, height);
  for (std::uint32_t y = 40; y < 150; ++y) {
    for (std::uint32_t x = 30; x < 230; ++x) {
      // Signed, because the offsets from the disc's centre (170, 100) go negative. With a radius
      // of 40 the disc begins at x 131, just right of the block, which ends at 129.
      const int dx = static_cast<int>(x) - 170, dy = static_cast<int>(y) - 100;
      if (x < 130 && y >= 60 && y < 124)
        out.row_mut(y)[x] = {20, 140, 250, 255};
      else if (dx * dx + dy * dy < 40 * 40)
        out.row_mut(y)[x] = {200, 180, 10, 140};
    }
  }
  return out;
}

// Builds the same document on every call: index 0 is the background, 19 the layer to blur, and the
// rest come from shape. Names, visibility, opacity and blend modes vary by index, so a property
// lost or moved to another layer shows up in compare.
kyr_doc::Document fixture() {
  std::vector<Layer> layers;
  for (std::size_t i = 0; i < layer_count; ++i) {
    Layer layer;
    layer.properties.name = i == 0 ? std::string("Background") : fmt::format("Layer {}", i + 1);
    // OpenRaster keeps layer names in XML, where the ampersand and angle brackets need escaping;
    // the curly quotes add characters outside ASCII.
    if (i == 9) layer.properties.name = "Dots & \u201cquotes\u201d <10>";
    layer.properties.is_background = i == 0;
    layer.properties.visible = i != 5 && i != 13;
    // Every third layer from index 1 is translucent, from 69 at index 1 to 231 at index 19, so the
    // sum always fits the byte.
    layer.properties.opacity = i % 3 == 1 ? static_cast<std::uint8_t>(60 + i * 9) : 255;
    if (i == 7) layer.properties.blend_mode = BlendMode::Multiply;
    if (i == 11) layer.properties.blend_mode = BlendMode::Screen;
    if (i == 15) layer.properties.blend_mode = BlendMode::Overlay;
    Surface pixels = i == 0 ? background() : i + 1 == layer_count ? top_layer() : shape(i);
    layer.content = Layer::Raster{std::move(pixels)};
    layers.push_back(std::move(layer));
  }
  return kyr_doc::document_from_layers(width, height, std::move(layers));
}

constexpr std::string_view make_usage = "<file.ora>: writes the 20-layer test image";
constexpr std::string_view compare_usage =
    "<original.ora> <saved.ora> <layer> <radius>: the saved layers are the original ones, that layer blurred";

int make(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    fmt::print(stderr, "usage: openraster-make {}\n", make_usage);
    return 2;
  }
  const auto saved = kyr_io::save_image_file(fixture(), std::filesystem::path(args[0]), kyr_io::ImageFormat::OpenRaster,
                                             kyr_io::SaveOptions{});
  if (!saved) {
    fmt::print(stderr, "{}\n", saved.error().message());
    return 1;
  }
  return 0;
}

// Reports a failure itself, with the path, so the caller only has to stop.
std::optional<kyr_doc::Document> open(std::string_view path) {
  auto loaded = kyr_io::open_image_file(std::filesystem::path(path));
  if (!loaded) {
    fmt::print("{}: {}\n", path, loaded.error().message());
    return std::nullopt;
  }
  return std::move(loaded->document);
}

// The whole text must be a number: from_chars stops at the first character it can't use, so "3x"
// is refused by the end check and an empty text by the error code.
std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The layer's pixels with the blur the editor applies to the whole layer
// when nothing is selected.
Surface blurred(const Surface& source, std::int32_t radius) {
  // Renders the whole surface in one call, from (0, 0) to its full size, with the radius as the
  // only parameter and a cancel flag that stays false.
  const kyr_effects::EffectRef blur = kyr_effects::effect_by_id(kyr_effects::EffectKind::GaussianBlur);
  const std::vector<kyr_effects::ParamValue> values{radius};
  const kyr_effects::RenderEnv env{{0, 0, source.width(), source.height()}, {}, {}};
  const std::atomic<bool> cancel{false};
  auto result = blur.render({source, values, env, cancel, 0, 0, source.width(), source.height(), nullptr});
  KYR_CHECK(result && *result, "the blur gave no result");
  return std::move(**result);
}

// "" when equal, else how many pixels differ and the first of them. A saved
// file holds 0, 0, 0, 0 wherever the expected pixel's alpha is 0.
std::string pixel_difference(const Surface& saved, const Surface& expected) {
  // The sizes must agree first, since the loops read both surfaces at the same coordinates.
  if (saved.width() != expected.width() || saved.height() != expected.height())
    return fmt::format("is {}x{}, not {}x{}", saved.width(), saved.height(), expected.width(), expected.height());
  std::size_t count = 0;
  std::string first;
  for (std::uint32_t y = 0; y < saved.height(); ++y) {
    for (std::uint32_t x = 0; x < saved.width(); ++x) {
      // Only the expected pixel is cleared. One with colour 53, 226, 128 and alpha 0 is compared
      // as four zeros, so a saved pixel that still had that colour would count as different.
      const ColorBgra s = saved.at(x, y), e = expected.at(x, y).a == 0 ? ColorBgra{} : expected.at(x, y);
      if (s == e) continue;
      if (count++ == 0)
        first = fmt::format("first at ({}, {}): bgra {} {} {} {}, expected {} {} {} {}", x, y, s.b, s.g, s.r, s.a, e.b,
                            e.g, e.r, e.a);
    }
  }
  return count == 0 ? std::string() : fmt::format("{} pixels differ, {}", count, first);
}

std::string describe(const kyr_doc::LayerProperties& p) {
  return fmt::format("“{}” {} opacity {} blend {}{}", p.name, p.visible ? "visible" : "hidden", p.opacity,
                     static_cast<int>(p.blend_mode), p.is_background ? " background" : "");
}

// Exits with 0 when everything matches, 1 for a difference or a file that can't be opened, and 2
// for wrong arguments. Sizes and layer counts are settled first, because the loop uses the
// original's indices on the saved layers.
int compare(std::span<const std::string_view> args) {
  const std::optional<int> blurred_layer = args.size() == 4 ? number(args[2]) : std::nullopt;
  const std::optional<int> radius = args.size() == 4 ? number(args[3]) : std::nullopt;
  // With a wrong number of arguments both values stay empty, so this one test also covers the
  // count.
  if (!blurred_layer || !radius) {
    fmt::print(stderr, "usage: openraster-compare {}\n", compare_usage);
    return 2;
  }
  const std::optional<kyr_doc::Document> original = open(args[0]);
  const std::optional<kyr_doc::Document> saved = open(args[1]);
  // Both files have been tried by now, so if neither opens both messages are printed.
  if (!original || !saved) return 1;
  if (saved->width != original->width || saved->height != original->height) {
    fmt::print("the saved image is {}x{}, not {}x{}\n", saved->width, saved->height, original->width, original->height);
    return 1;
  }
  if (saved->layers.size() != original->layers.size()) {
    fmt::print("the saved image has {} layers, not {}\n", saved->layers.size(), original->layers.size());
    return 1;
  }

  // Cleared by a difference in one layer without leaving the loop, so a single run reports the
  // other layers too.
  bool same = true;
  for (std::size_t i = 0; i < original->layers.size(); ++i) {
    const Layer& was = original->layers[i];
    const Layer& now = saved->layers[i];
    if (now.properties != was.properties) {
      fmt::print("layer {}: {}, expected {}\n", i, describe(now.properties), describe(was.properties));
      same = false;
    }
    if (!now.is_raster() || now.mask) {
      fmt::print("layer {} came back as another kind of layer\n", i);
      same = false;
      // There is no plain raster to compare, so the pixel check is skipped for this layer.
      continue;
    }
    const bool blur_here = static_cast<int>(i) == *blurred_layer;
    const Surface expected = blur_here ? blurred(was.content_surface(), *radius) : was.content_surface();
    // If the blur leaves the original as it was, an editor that did nothing would pass as well, so
    // the run fails instead of proving nothing.
    if (blur_here && expected == was.content_surface()) {
      fmt::print("layer {}: the blur changes nothing here, so it shows nothing\n", i);
      return 1;
    }
    if (const std::string difference = pixel_difference(now.content_surface(), expected); !difference.empty()) {
      fmt::print("layer {} “{}”{}: {}\n", i, was.properties.name, blur_here ? " (blurred)" : "", difference);
      // Tells a blur that never reached the file from one that came out with other pixels.
      if (blur_here && now.content_surface() == was.content_surface()) fmt::print("  it is the unblurred original\n");
      same = false;
    }
  }
  return same ? 0 : 1;
}

// Constructing these two objects enters the names in the map that main searches; nothing else
// refers to make and compare.
const Registration make_registration{"openraster-make", make_usage, make};
const Registration compare_registration{"openraster-compare", compare_usage, compare};

}  // namespace
}  // namespace brelva::probe
