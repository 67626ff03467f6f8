// The GIF writer: one frame through giflib, every pixel made either fully
// transparent or opaque by the threshold, an exact colour table for up to
// 256 colours and a NeuQuant one beyond.

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <optional>
#include <tuple>
#include <vector>

#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "neuquant.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

using kyr_core::ColorBgra;

constexpr std::uint32_t max_gif_side = 65535;
// NeuQuant learns from one pixel in ten.
constexpr int sample_factor = 10;

struct Palette {
  std::vector<ColorBgra> colors;
  kyr_core::PixelBuffer<std::uint8_t> indices;
  std::optional<std::uint8_t> transparent;
};

bool rgba_less(ColorBgra x, ColorBgra y) { return std::tie(x.r, x.g, x.b, x.a) < std::tie(y.r, y.g, y.b, y.a); }

// The distinct colours sorted by red, green, blue and alpha, each pixel's
// index its colour's position.
Palette sorted_exact(ExactPalette exact, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> order(exact.colors.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::uint8_t i, std::uint8_t j) { return rgba_less(exact.colors[i], exact.colors[j]); });
  Palette palette;
  std::array<std::uint8_t, 256> position{};
  for (std::size_t k = 0; k < order.size(); ++k) {
    position[order[k]] = static_cast<std::uint8_t>(k);
    palette.colors.push_back(exact.colors[order[k]]);
  }
  // After the threshold (0, 0, 0, 0) is the only transparent colour and sorts first.
  if (!palette.colors.empty() && palette.colors.front().a == 0) palette.transparent = 0;
  palette.indices.resize(exact.indices.size());
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      palette.indices[i] = position[exact.indices[i]];
    }
  });
  return palette;
}

// NeuQuant treats the colour channels alike, so it learns from the pixels'
// b, g, r, a bytes as they are and its map comes back in that order.
std::span<const std::uint8_t> as_bytes(std::span<const ColorBgra> pixels) {
  return {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 4};
}

// A network of 256 entries over all pixels; with transparent pixels present,
// one of 255 entries over the opaque pixels alone, behind a transparent entry
// at index 0. Letting transparency compete for an entry goes wrong when it is
// too rare for the sample to see: the entry nearest (0, 0, 0, 0) is then a
// dark opaque one, and every pixel that shares it turns transparent.
Palette quantized(std::span<const ColorBgra> frame, std::uint32_t width, std::uint32_t height) {
  std::vector<std::size_t> opaque_in_row(height, 0);
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const auto row = frame.subspan(std::size_t{y} * width, width);
      opaque_in_row[y] = static_cast<std::size_t>(std::ranges::count_if(row, [](ColorBgra p) { return p.a != 0; }));
    }
  });
  const std::size_t opaque = std::accumulate(opaque_in_row.begin(), opaque_in_row.end(), std::size_t{0});
  const bool transparency = opaque != frame.size();

  kyr_core::PixelBuffer<ColorBgra> opaque_pixels;
  if (transparency) {
    opaque_pixels.resize(opaque);
    std::ranges::copy_if(frame, opaque_pixels.begin(), [](ColorBgra p) { return p.a != 0; });
  }
  const NeuQuant network(as_bytes(transparency ? std::span<const ColorBgra>(opaque_pixels) : frame), sample_factor,
                         transparency ? 255 : 256);
  const std::vector<std::uint8_t> map = network.color_map_rgba();
  const std::size_t first = transparency ? 1 : 0;

  Palette palette;
  if (transparency) {
    palette.colors.push_back({});
    palette.transparent = 0;
  }
  for (std::size_t i = 0; i + first < 256; ++i) {
    palette.colors.push_back({map[i * 4], map[i * 4 + 1], map[i * 4 + 2], map[i * 4 + 3]});
  }
  palette.indices.resize(frame.size());
  kyr_core::parallel_rows(height, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      const ColorBgra p = frame[i];
      palette.indices[i] = p.a == 0 ? 0 : static_cast<std::uint8_t>(first + network.index_of(p.b, p.g, p.r, p.a));
    }
  });
  return palette;
}

int append(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<FileBytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColorMap = std::unique_ptr<ColorMapObject, MapDeleter>;

CodecError gif_error(int code) {
  const char* text = GifErrorString(code);
  return CodecError::encoding(gif_name, text ? text : "unknown error");
}

std::expected<FileBytes, ImageFileError> encode(const Palette& palette, std::uint32_t width, std::uint32_t height) {
  FileBytes out = reserve_file_bytes(std::size_t{width} * height / 2 + 1024);
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append, &error);
  if (!gif) return std::unexpected(gif_error(error));
  EGifSetGifVersion(gif, true);

  const GifColorType black[2] = {};
  const ColorMap screen_map(GifMakeMapObject(2, black));
  int entries = 2;
  while (entries < static_cast<int>(palette.colors.size())) entries *= 2;
  std::vector<GifColorType> local(static_cast<std::size_t>(entries), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette.colors.size(); ++i) {
    local[i] = {palette.colors[i].r, palette.colors[i].g, palette.colors[i].b};
  }
  const ColorMap image_map(GifMakeMapObject(entries, local.data()));
  // Disposal 2 (restore to background), no delay.
  const GifByteType control[4] = {static_cast<GifByteType>(2 << 2 | (palette.transparent ? 1 : 0)), 0, 0,
                                  palette.transparent.value_or(0)};

  bool ok = screen_map && image_map &&
            EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, screen_map.get()) == GIF_OK;
  ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof control, control) == GIF_OK;
  ok = ok &&
       EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false, image_map.get()) == GIF_OK;
  for (std::uint32_t y = 0; ok && y < height; ++y) {
    auto* row = const_cast<GifPixelType*>(palette.indices.data() + std::size_t{y} * width);
    ok = EGifPutLine(gif, row, static_cast<int>(width)) == GIF_OK;
  }
  if (!ok) error = gif->Error != 0 ? gif->Error : E_GIF_ERR_NOT_ENOUGH_MEM;
  int close_error = 0;
  const bool closed = EGifCloseFile(gif, &close_error) == GIF_OK;
  if (!ok) return std::unexpected(gif_error(error));
  if (!closed) return std::unexpected(gif_error(close_error));
  return out;
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_gif(const kyr_core::Surface& image, std::uint8_t threshold) {
  const std::uint32_t width = image.width(), height = image.height();
  if (width == 0 || height == 0 || width > max_gif_side || height > max_gif_side) {
    return std::unexpected(CodecError::dimension_mismatch());
  }
  kyr_core::PixelBuffer<ColorBgra> frame(image.pixels().size());
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      const ColorBgra p = image.pixels()[i];
      frame[i] = p.a < threshold ? ColorBgra{} : ColorBgra{p.b, p.g, p.r, 255};
    }
  });
  if (auto exact = build_exact_palette(frame)) {
    return encode(sorted_exact(std::move(*exact), width, height), width, height);
  }
  return encode(quantized(frame, width, height), width, height);
}

}  // namespace kyr_io
