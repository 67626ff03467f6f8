/*
 * Reduces the pixel formats of two texture containers to one shared block kind, so that the same
 * compression gives the same settings whichever container it is saved in.
 */
#include "app/files/texture_options.hpp"

namespace brelva {

BlockKind block_kind(kyr_io::DdsFormat format) {
  using kyr_io::DdsFormat;
  switch (format) {
    // DXT1, DXT3 and DXT5 are the older names of BC1, BC2 and BC3.
    case DdsFormat::Dxt1: return BlockKind::Bc1;
    case DdsFormat::Dxt3: return BlockKind::Bc2;
    case DdsFormat::Dxt5: return BlockKind::Bc3;
    case DdsFormat::Bc4: return BlockKind::Bc4;
    case DdsFormat::Bc5: return BlockKind::Bc5;
    case DdsFormat::Bc7: return BlockKind::Bc7;
    // None is 255, so uses_bc1_to_bc3_settings, which asks for less than 3, turns it down.
    default: return BlockKind::None;
  }
}

BlockKind block_kind(kyr_io::Ktx2Format format) {
  using kyr_io::Ktx2Format;
  switch (format) {
    case Ktx2Format::Bc1: return BlockKind::Bc1;
    case Ktx2Format::Bc2: return BlockKind::Bc2;
    case Ktx2Format::Bc3: return BlockKind::Bc3;
    case Ktx2Format::Bc4: return BlockKind::Bc4;
    case Ktx2Format::Bc5: return BlockKind::Bc5;
    case Ktx2Format::Bc7: return BlockKind::Bc7;
    default: return BlockKind::None;
  }
}

}  // namespace brelva
