/*
 * Checks that limit_simd() caps what cpu_features() reports from the next call on, and that a
 * KYR_SIMD setting holds features back without a call.
 */
#include "kyr_core/cpu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace kyr_core {
namespace {

TEST(Cpu, TheEnvironmentCapsTheFeaturesAtStartUp) {
  const char* value = std::getenv("KYR_SIMD");
  const std::string_view cap = value ? value : "";
  if (cap == "portable") {
    EXPECT_EQ(cpu_features(), CpuFeatures{});
  } else if (cap == "avx2") {
    EXPECT_FALSE(cpu_features().avx512f);
    EXPECT_FALSE(cpu_features().avx512bw);
    EXPECT_FALSE(cpu_features().avx512vbmi);
    EXPECT_FALSE(cpu_features().avx512vnni);
  }
}

TEST(Cpu, LimitsApplyAtOnceAndLiftAgain) {
  limit_simd(SimdLevel::Native);
  const CpuFeatures all = cpu_features();
  limit_simd(SimdLevel::Portable);
  EXPECT_EQ(cpu_features(), CpuFeatures{});
  limit_simd(SimdLevel::Avx2);
  // The level is a ceiling: avx2 and fma are expected as first read, so a CPU with neither passes
  // too.
  EXPECT_EQ(cpu_features(), (CpuFeatures{all.avx2, all.fma, false, false}));
  limit_simd(SimdLevel::Native);
  EXPECT_EQ(cpu_features(), all);
}

}  // namespace
}  // namespace kyr_core
