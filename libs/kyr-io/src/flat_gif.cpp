// GIF through giflib: the first frame, placed on a transparent canvas of the
// logical screen's size.

#include <gif_lib.h>

#include <cstring>
#include <vector>

#include "flat.hpp"
#include "kyr_core/try.hpp"
#include "library_words.hpp"

namespace kyr_io {

namespace {

// Reads a GIF from memory and returns as soon as its first frame is drawn. decode_gif lets giflib
// pull bytes through read_from_memory, which keeps its position in GifSource, then steps through
// the records: extensions may set the transparent index, and the first image record is decoded
// line by line onto the canvas. giflib reads strictly forward, so a record has to be consumed
// before the next is asked for. GifHandle closes the decoder on every way out.
struct GifSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  // `pos` never passes `size`, so the subtraction cannot wrap. At the end of the data a short
  // count, down to 0, is returned, which giflib takes as a failed read.
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), source->size - source->pos);
  if (n > 0) std::memcpy(out, source->data + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

struct GifHandle {
  GifFileType* gif = nullptr;
  ~GifHandle() {
    if (gif) {
      int error = 0;
      // A destructor has nowhere to report a failed close, so the code is dropped.
      DGifCloseFile(gif, &error);
    }
  }
};

// giflib's error codes in the user's words. The one place they are read.
CodecError gif_error(int code) {
  // GifErrorString gives null for a code it does not know.
  const char* text = GifErrorString(code);
  const std::string_view library_text = text ? text : "unknown error";
  switch (code) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
      return library_failure(gif_name, reasons::cut_short, library_text);
    case D_GIF_ERR_NOT_GIF_FILE:
      return library_failure(gif_name, "the file is not a GIF file", library_text);
    case D_GIF_ERR_NOT_ENOUGH_MEM:
      return library_memory_failure(gif_name, library_text);
    case D_GIF_ERR_IMAGE_DEFECT:
    case D_GIF_ERR_DATA_TOO_BIG:
      return library_failure(gif_name, reasons::unreadable_data, library_text);
    default:
      return library_failure(gif_name, reasons::damaged, library_text);
  }
}

// The canvas rows of an interlaced frame's rows in stored order.
std::vector<std::uint32_t> interlaced_rows(std::uint32_t height) {
  std::vector<std::uint32_t> order;
  order.reserve(height);
  constexpr std::uint32_t start[] = {0, 4, 2, 1};
  constexpr std::uint32_t step[] = {8, 8, 4, 2};
  // Each row appears exactly once, so the result has `height` entries. For 10 rows the order is 0,
  // 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
  for (int pass = 0; pass < 4; ++pass) {
    for (std::uint32_t y = start[pass]; y < height; y += step[pass]) order.push_back(y);
  }
  return order;
}

}  // namespace

Decoded decode_gif(Bytes bytes) {
  // Declared before the handle so that it outlives it: giflib keeps a pointer to it until the
  // close.
  GifSource source{bytes.data(), bytes.size(), 0};
  GifHandle handle;
  int error = 0;
  handle.gif = DGifOpen(&source, read_from_memory, &error);
  if (!handle.gif) return std::unexpected(gif_error(error));
  GifFileType* gif = handle.gif;
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (width == 0 || height == 0) return std::unexpected(CodecError::decoding(gif_name, "the logical screen is empty"));
  KYR_TRY(check_decode_limit(gif_name, width, height));

  // -1 matches no pixel index, so without a transparent colour nothing is skipped.
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) {
      return std::unexpected(CodecError::decoding(gif_name, "the file holds no frame"));
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      // block[0] is the block's length, and bit 0 of the flags in block[1] says whether the index
      // in block[4] counts. A later extension without that bit clears an earlier index.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) transparent = (block[1] & 1) ? block[4] : -1;
      // The remaining sub-blocks must be read through to the terminator, where `block` becomes
      // null, before the next record can be read.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // The frame's own colour table takes precedence over the file's.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return std::unexpected(CodecError::decoding(gif_name, "the frame has no colour table"));
    if (desc.Width <= 0 || desc.Height <= 0)
      return std::unexpected(CodecError::decoding(gif_name, "the frame is empty"));

    const auto frame_width = static_cast<std::uint32_t>(desc.Width);
    const auto frame_height = static_cast<std::uint32_t>(desc.Height);
    const std::vector<std::uint32_t> rows =
        desc.Interlace ? interlaced_rows(frame_height) : std::vector<std::uint32_t>{};
    kyr_core::Surface canvas(width, height);
    std::vector<GifPixelType> line(frame_width);
    for (std::uint32_t i = 0; i < frame_height; ++i) {
      // Read before the clipping test: the lines come out of one compressed stream, so those off
      // the canvas must be decoded too.
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      const std::int64_t y = std::int64_t{desc.Top} + (desc.Interlace ? rows[i] : i);
      if (y < 0 || y >= height) continue;
      auto out = canvas.row_mut(static_cast<std::uint32_t>(y));
      for (std::uint32_t x = 0; x < frame_width; ++x) {
        const std::int64_t cx = std::int64_t{desc.Left} + x;
        if (cx < 0 || cx >= width) continue;
        const int index = line[x];
        // Skipped pixels keep the canvas's transparency; an index past the colour table is treated
        // the same way.
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        out[static_cast<std::size_t>(cx)] = {c.Blue, c.Green, c.Red, 255};
      }
    }
    return canvas;
  }
}

}  // namespace kyr_io
