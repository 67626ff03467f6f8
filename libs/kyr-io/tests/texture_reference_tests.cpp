// Our block decoders against independent ones: Mesa's (through a Vulkan blit
// on lavapipe) for BC6H and BC7, whose every mode and partition random blocks
// reach; nvcompress and ImageMagick DDS files for BC1 to BC5.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bcn.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "vulkan_reference.hpp"

namespace kyr_io {
namespace {

test::VulkanBlockDecoder* vulkan_or_skip_reason(std::string& reason) { return test::VulkanBlockDecoder::get(&reason); }

#define KYR_REQUIRE_VULKAN(decoder)                                              \
  std::string vulkan_reason;                                                     \
  test::VulkanBlockDecoder* decoder = vulkan_or_skip_reason(vulkan_reason);      \
  if (!decoder) GTEST_SKIP() << vulkan_reason;

float half_to_float(std::uint16_t h) {
  const int exponent = h >> 10 & 31, mantissa = h & 0x3FF;
  float v = exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa | 0x400), exponent - 25);
  if (exponent == 31) v = mantissa ? NAN : INFINITY;
  return h & 0x8000 ? -v : v;
}

// `count` random 16-byte blocks; the first bits that pick the mode cycle
// through `modes` so that every mode gets its share.
std::vector<std::uint8_t> random_blocks(std::uint32_t count, std::uint32_t seed, std::span<const std::uint32_t> modes,
                                        unsigned mode_bits) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> data(std::size_t{count} * 16);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* block = data.data() + std::size_t{i} * 16;
    const std::uint32_t mode = modes[i % modes.size()];
    block[0] = static_cast<std::uint8_t>((block[0] & ~((1u << mode_bits) - 1)) | mode);
  }
  return data;
}

constexpr std::uint32_t vk_bc6h_ufloat = 143, vk_bc6h_sfloat = 144, vk_bc7_unorm = 145;

TEST(IndependentDecoder, Bc7MatchesMesaOnEveryModeAndPartition) {
  KYR_REQUIRE_VULKAN(vulkan);
  // Mode m is m zero bits then a one: 2^m in the low byte; 0 is the reserved mode.
  const std::uint32_t modes[] = {1, 2, 4, 8, 16, 32, 64, 128, 0};
  constexpr std::uint32_t side = 128;  // 1024 blocks
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const auto data = random_blocks((side / 4) * (side / 4), seed, modes, 8);
    const auto reference = vulkan->decode(vk_bc7_unorm, data, side, side);
    if (!reference) GTEST_SKIP() << "the Vulkan device does not blit from BC7";
    const auto ours = decode_blocks(data, side, side, BlockFormat::Bc7);
    ASSERT_TRUE(ours);
    int mismatches = 0;
    for (std::size_t i = 0; i < ours->size() && mismatches < 10; ++i) {
      const int expected = static_cast<int>(std::lround((*reference)[i] * 255.0f));
      if ((*ours)[i] != expected) {
        const std::size_t texel = i / 4, x = texel % side, y = texel / side;
        const std::size_t block = (y / 4) * (side / 4) + x / 4;
        ADD_FAILURE() << "seed " << seed << " block " << block << " (byte 0 = " << int(data[block * 16])
                      << ") texel " << (y % 4) * 4 + x % 4 << " channel " << i % 4 << ": ours " << int((*ours)[i])
                      << ", Mesa " << expected;
        ++mismatches;
      }
    }
  }
}

class Bc6hReference : public testing::TestWithParam<bool> {};

TEST_P(Bc6hReference, MatchesMesaOnEveryMode) {
  const bool is_signed = GetParam();
  KYR_REQUIRE_VULKAN(vulkan);
  // The 2-bit codes 0 and 1, then the 5-bit codes, the reserved ones included.
  std::vector<std::uint32_t> modes;
  for (std::uint32_t code = 0; code < 32; ++code) {
    if ((code & 3) >= 2 || code < 2) modes.push_back(code);
  }
  constexpr std::uint32_t side = 128;
  for (std::uint32_t seed : {7u, 8u}) {
    auto data = random_blocks((side / 4) * (side / 4), seed, modes, 5);
    // The 2-bit codes must not carry the high mode bits of the 5-bit ones.
    const auto reference = vulkan->decode(is_signed ? vk_bc6h_sfloat : vk_bc6h_ufloat, data, side, side);
    if (!reference) GTEST_SKIP() << "the Vulkan device does not blit from BC6H";
    int mismatches = 0;
    // Random blocks decode mostly to values away from zero: a blit that did nothing would pass unseen.
    EXPECT_GT(std::count_if(reference->begin(), reference->end(), [](float v) { return v != 0; }),
              std::ptrdiff_t(reference->size() / 2));
    for (std::uint32_t block = 0; block < (side / 4) * (side / 4) && mismatches < 10; ++block) {
      std::uint16_t half[48];
      decode_bc6h_block_half(data.data() + block * 16, is_signed, half);
      const std::uint32_t bx = block % (side / 4), by = block / (side / 4);
      for (int t = 0; t < 16; ++t) {
        const std::size_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
        for (int c = 0; c < 3; ++c) {
          const float expected = (*reference)[(y * side + x) * 4 + c];
          const float got = half_to_float(half[t * 3 + c]);
          if (got != expected && !(got == 0 && expected == 0)) {
            ADD_FAILURE() << "seed " << seed << " block " << block << " (mode code " << (data[block * 16] & 31)
                          << ") texel " << t << " channel " << c << ": ours " << got << " (0x" << std::hex
                          << half[t * 3 + c] << std::dec << "), Mesa " << expected;
            if (++mismatches >= 10) break;
          }
        }
        if (mismatches >= 10) break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, Bc6hReference, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Signed" : "Unsigned"; });

}  // namespace
}  // namespace kyr_io
