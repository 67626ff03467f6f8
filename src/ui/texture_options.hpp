#pragma once
// The block compressor settings of the DDS and KTX2 save options.

#include "app/files/texture_options.hpp"

namespace brelva::ui {

// BC7 shows its quality alone; every other kind shows the compressor, the
// error metric and "Weight color by alpha", greyed out unless the kind is
// BC1, BC2 or BC3. Hidden or greyed settings keep their values.
void block_compression_options(BlockKind kind, kyr_io::BcCompressor& compressor, kyr_io::ErrorMetric& metric,
                               bool& weight_by_alpha, kyr_io::Bc7Quality& quality);

}  // namespace brelva::ui
