#pragma once
// The processor features the vector kernels may use. The processor is asked
// once; what it offers can then be capped, at start-up by the environment
// variable KYR_SIMD ("portable": no vector kernels, "avx2": AVX2 and FMA but
// no AVX-512) and at any time by `limit_simd`, so that the portable code paths
// can be run and compared on a machine that would never take them.

#include <cstdint>

namespace kyr_core {

struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
  // The byte and word instructions of AVX-512; only with avx512f.
  bool avx512bw = false;
  // Byte permutes across the whole vector (VBMI); only with avx512bw.
  bool avx512vbmi = false;
  // Byte dot products (VNNI), on 256-bit vectors as well (VL); only with avx512bw.
  bool avx512vnni = false;

  friend bool operator==(const CpuFeatures&, const CpuFeatures&) = default;
};

enum class SimdLevel : std::uint8_t {
  // Plain C++ only.
  Portable,
  // AVX2 and FMA at most.
  Avx2,
  // Everything the processor offers.
  Native,
};

// What the processor offers, less the cap. Cheap enough to call per row.
CpuFeatures cpu_features();

// Caps the features from now on; `Native` lifts the cap. Kernels pick their
// path per call, so this takes effect at the next call.
void limit_simd(SimdLevel level);

}  // namespace kyr_core
