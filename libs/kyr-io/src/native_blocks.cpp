#include "native_blocks.hpp"

// For the name of the stable output buffer parameter; the parameter itself
// goes through the ordinary ZSTD_DCtx_setParameter.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kyr_core/surface.hpp"
#include "kyr_core/try.hpp"

namespace kyr_io {

namespace {

constexpr int kLevel = 3;

struct FreeCctx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDctx {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

IoError zstd_error(std::size_t code) { return IoError::other(ZSTD_getErrorName(code)); }

}  // namespace

namespace {

using Context = std::unique_ptr<ZSTD_CCtx, FreeCctx>;

std::expected<Context, IoError> level_context() {
  Context context(ZSTD_createCCtx());
  if (!context) return std::unexpected(IoError::other("out of memory"));
  const std::size_t result = ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kLevel);
  if (ZSTD_isError(result)) return std::unexpected(zstd_error(result));
  return context;
}

// Fresh zeroed memory from the kernel: the untouched tail past the frame
// costs address space only, so the block is never copied to its size.
kyr_core::PixelBuffer<std::uint8_t> room_for_block(std::size_t size) {
  return kyr_core::PixelBuffer<std::uint8_t>(ZSTD_compressBound(size));
}

}  // namespace

std::expected<kyr_core::PixelBuffer<std::uint8_t>, IoError> compress_block(std::span<const std::uint8_t> data) {
  KYR_TRY_ASSIGN(const Context context, level_context());
  kyr_core::PixelBuffer<std::uint8_t> block = room_for_block(data.size());
  const std::size_t result = ZSTD_compress2(context.get(), block.data(), block.size(), data.data(), data.size());
  if (ZSTD_isError(result)) return std::unexpected(zstd_error(result));
  block.resize(result);
  return block;
}

std::expected<kyr_core::PixelBuffer<std::uint8_t>, IoError> compress_pixels_clearing_hidden(
    std::span<const kyr_core::ColorBgra> pixels) {
  // The size of a zstd block: each piece is cleared while the compressor
  // still has room for it in its cache.
  constexpr std::size_t piece_pixels = std::size_t{32} << 10;
  // A layer never erased (most are) is compressed in one call from where it
  // lies: the pieces below cost it about an eighth more time.
  if (!kyr_core::has_hidden_color(pixels))
    return compress_block({reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size_bytes()});
  KYR_TRY_ASSIGN(const Context context, level_context());
  const std::size_t size = pixels.size_bytes();
  // Written into the frame header, as the one-shot compressor does.
  std::size_t result = ZSTD_CCtx_setPledgedSrcSize(context.get(), size);
  if (ZSTD_isError(result)) return std::unexpected(zstd_error(result));
  kyr_core::PixelBuffer<std::uint8_t> block = room_for_block(size);
  ZSTD_outBuffer out{block.data(), block.size(), 0};
  std::vector<kyr_core::ColorBgra> piece(std::min(piece_pixels, pixels.size()));
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece_pixels, pixels.size() - at);
    kyr_core::copy_clearing_hidden_color(pixels.subspan(at, n), std::span(piece).first(n));
    at += n;
    ZSTD_inBuffer in{piece.data(), n * sizeof(kyr_core::ColorBgra), 0};
    const ZSTD_EndDirective mode = at == pixels.size() ? ZSTD_e_end : ZSTD_e_continue;
    // With room for the worst case, a piece is taken whole and the frame
    // ends in one call; the loop is for a library that stops earlier.
    do {
      result = ZSTD_compressStream2(context.get(), &out, &in, mode);
      if (ZSTD_isError(result)) return std::unexpected(zstd_error(result));
    } while (mode == ZSTD_e_end ? result != 0 : in.pos < in.size);
  } while (at < pixels.size());
  block.resize(out.pos);
  return block;
}

std::uint64_t max_block_size(std::uint64_t size) {
  // ZSTD_COMPRESSBOUND's formula, free of the size_t limits of the macro.
  return size + (size >> 8) + 65536;
}

std::uint64_t min_block_size(std::uint64_t size) {
  constexpr std::uint64_t kMostPerBlock = std::uint64_t{128} << 10;
  return 4 * ((size + kMostPerBlock - 1) / kMostPerBlock);
}

BlockResult inflate_block(std::span<const std::uint8_t> block, std::span<std::uint8_t> out, BlockErrors errors) {
  bool given = false;
  return inflate_block_from(
      [&]() -> std::span<const std::uint8_t> {
        if (given) return {};
        given = true;
        return block;
      },
      out, errors);
}

BlockResult inflate_block_from(kyr_core::FunctionRef<std::span<const std::uint8_t>()> next, std::span<std::uint8_t> out,
                               BlockErrors errors) {
  const std::unique_ptr<ZSTD_DCtx, FreeDctx> context(ZSTD_createDCtx());
  if (!context) return {BlockFault::Damaged, IoError::other("out of memory")};
  // The decoder writes straight into `out` and reads its matches back from
  // there, instead of decoding into a window of its own and copying every
  // byte out of it: one write per pixel byte, and no window to set aside.
  // `target` is then the one output buffer of the whole stream. A library
  // that refuses the parameter decodes through its window as before.
  const bool stable = !ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1));
  std::span<const std::uint8_t> piece = next();
  ZSTD_inBuffer in{piece.data(), piece.size(), 0};
  // Moves on to the next piece once this one is used up; false at the end.
  const auto refill = [&] {
    if (in.pos < in.size) return false;
    piece = next();
    if (piece.empty()) return false;
    in = {piece.data(), piece.size(), 0};
    return true;
  };
  ZSTD_outBuffer target{out.data(), out.size(), 0};
  // The decoder finds no room for what the stream holds: a frame that
  // declares, or decodes to, more bytes than are left.
  const auto overflows = [](std::size_t result) {
    return ZSTD_getErrorCode(result) == ZSTD_error_dstSize_tooSmall;
  };
  // Whether the last call that made progress ended a frame.
  bool frame_done = false;
  while (target.pos < target.size) {
    const std::size_t in_before = in.pos, out_before = target.pos;
    const std::size_t result = ZSTD_decompressStream(context.get(), &target, &in);
    if (ZSTD_isError(result)) {
      if (errors == BlockErrors::BeforeFullIsSize || overflows(result)) return {BlockFault::WrongSize, {}};
      return {BlockFault::Damaged, zstd_error(result)};
    }
    if (in.pos == in_before && target.pos == out_before) {
      if (refill()) continue;
      // No progress with room left: the stream has ended.
      return {BlockFault::WrongSize, {}};
    }
    frame_done = result == 0;
  }
  // The buffer is full; the rest of the stream must decode to nothing. A
  // decoder with its own window is given one byte of room to show a byte
  // more; one that writes straight into `target` has to say it has no room.
  std::uint8_t probe = 0;
  ZSTD_outBuffer extra{&probe, 1, 0};
  for (;;) {
    const std::size_t in_before = in.pos;
    const std::size_t result = ZSTD_decompressStream(context.get(), stable ? &target : &extra, &in);
    if (ZSTD_isError(result)) {
      if (overflows(result)) return {BlockFault::WrongSize, {}};
      return {BlockFault::Damaged, zstd_error(result)};
    }
    if (extra.pos != 0) return {BlockFault::WrongSize, {}};
    if (in.pos == in_before) {
      if (refill()) continue;
      break;
    }
    frame_done = result == 0;
  }
  if (!frame_done) return {BlockFault::Damaged, IoError::other("incomplete frame")};
  return {};
}

}  // namespace kyr_io
