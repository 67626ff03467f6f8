#pragma once
// The block format a DDS or KTX2 pixel format uses, which decides the
// block compressor settings the Save As options show.

#include <cstdint>

#include "kyr_io/format.hpp"

namespace brelva {

enum class BlockKind : std::uint8_t { Bc1 = 0, Bc2 = 1, Bc3 = 2, Bc4 = 3, Bc5 = 4, Bc7 = 6, None = 255 };

BlockKind block_kind(kyr_io::DdsFormat format);
BlockKind block_kind(kyr_io::Ktx2Format format);

// The compressor, error metric and alpha weighting apply to BC1, BC2 and BC3 only.
constexpr bool uses_bc1_to_bc3_settings(BlockKind kind) { return static_cast<std::uint8_t>(kind) < 3; }

}  // namespace brelva
