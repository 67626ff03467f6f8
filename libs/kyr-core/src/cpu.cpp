/*
 * Detects the processor's vector extensions once, caps them by a level and keeps the result in one
 * atomic byte. The first use takes the level from KYR_SIMD; limit_simd replaces it later. Each
 * replacement starts from the uncapped detection, so it can raise the level again as well as lower
 * it.
 */
#include "kyr_core/cpu.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace kyr_core {

namespace {

CpuFeatures detected() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The VBMI and VNNI flags also require bw, so neither is set without both F and BW.
  const bool bw = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return {__builtin_cpu_supports("avx2") != 0,
          __builtin_cpu_supports("fma") != 0,
          __builtin_cpu_supports("avx512f") != 0,
          bw,
          bw && __builtin_cpu_supports("avx512vbmi") != 0,
          bw && __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vnni") != 0};
#else
  return {};
#endif
}

// Only clears flags, so no level can enable what the processor lacks; Avx2 keeps avx2 and fma as
// detected.
CpuFeatures capped(CpuFeatures features, SimdLevel level) {
  if (level == SimdLevel::Portable) return {};
  if (level == SimdLevel::Avx2)
    features.avx512f = features.avx512bw = features.avx512vbmi = features.avx512vnni = false;
  return features;
}

// Unset or unrecognised text, including other letter case, means Native.
SimdLevel level_from_environment() {
  const char* value = std::getenv("KYR_SIMD");
  const std::string_view text = value ? value : "";
  if (text == "portable") return SimdLevel::Portable;
  if (text == "avx2") return SimdLevel::Avx2;
  return SimdLevel::Native;
}

// Bit positions must match unpack: avx2 and fma alone give 1 | 2 = 3.
constexpr std::uint8_t pack(CpuFeatures f) {
  return static_cast<std::uint8_t>((f.avx2 ? 1 : 0) | (f.fma ? 2 : 0) | (f.avx512f ? 4 : 0) | (f.avx512bw ? 8 : 0) |
                                   (f.avx512vbmi ? 16 : 0) | (f.avx512vnni ? 32 : 0));
}

constexpr CpuFeatures unpack(std::uint8_t bits) {
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0, (bits & 32) != 0};
}

const CpuFeatures& processor() {
  static const CpuFeatures features = detected();
  return features;
}

// The features in use, packed into one byte so that a kernel reads them with
// one relaxed load.
std::atomic<std::uint8_t>& in_use() {
  static std::atomic<std::uint8_t> bits{pack(capped(processor(), level_from_environment()))};
  return bits;
}

}  // namespace

CpuFeatures cpu_features() { return unpack(in_use().load(std::memory_order_relaxed)); }

void limit_simd(SimdLevel level) { in_use().store(pack(capped(processor(), level)), std::memory_order_relaxed); }

}  // namespace kyr_core
