#pragma once
// The whole-block encoders behind compress_blocks: BC4, BC5 and BC7 of images
// whose sides are multiples of 4, and the BC7 presets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kyr_io/block_compression.hpp"

namespace kyr_io {

// How hard the BC7 encoder searches. Mode groups: 0 modes 0 and 2, 1 modes 1,
// 3 and 7, 2 modes 4 and 5, 3 mode 6. A fast-skip threshold is the number of
// best-estimated partitions a two-subset mode encodes in full (0: the mode is
// not tried). Modes 4 and 5 put each channel from `mode45_channel0` up to
// `channels` − 1 into their separate scalar part (3 is alpha).
struct Bc7Preset {
  std::array<std::uint32_t, 8> refine_iterations{};
  std::array<std::uint32_t, 4> mode_selection{};
  std::uint32_t skip_mode2 = 0;
  std::uint32_t fast_skip_threshold_mode1 = 0;
  std::uint32_t fast_skip_threshold_mode3 = 0;
  std::uint32_t fast_skip_threshold_mode7 = 0;
  std::uint32_t mode45_channel0 = 0;
  std::uint32_t refine_iterations_channel = 0;
  std::uint32_t channels = 3;
};

// The preset of the quality for a level without (alpha false) or with
// transparency; qualities other than Normal and Best are Fast.
const Bc7Preset& bc7_preset(Bc7Quality quality, bool alpha);

// Encodes every block of a width × height image (both multiples of 4) whose
// rows are `stride` bytes apart into `out`, block rows spread over the shared
// pool. BC4 reads red, BC5 red and green; `preset` is for BC7 only.
void encode_whole_blocks(BcFormat format, const std::uint8_t* rgba, std::span<std::uint8_t> out, std::uint32_t width,
                         std::uint32_t height, std::size_t stride, const Bc7Preset* preset);

// One 4 × 4 block of 16 r, g, b, a pixels.
void encode_bc7_block(const std::uint8_t* rgba, const Bc7Preset& preset, std::uint8_t* out);
// One channel of 16 values, as BC4 stores it (also each half of BC5).
void encode_bc4_block(const std::uint8_t* values, std::uint8_t* out);

}  // namespace kyr_io
