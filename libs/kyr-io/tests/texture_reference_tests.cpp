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

#define KYR_REQUIRE_VULKAN(decoder)                                         \
  std::string vulkan_reason;                                                \
  test::VulkanBlockDecoder* decoder = vulkan_or_skip_reason(vulkan_reason); \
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
        ADD_FAILURE() << "seed " << seed << " block " << block << " (byte 0 = " << int(data[block * 16]) << ") texel "
                      << (y % 4) * 4 + x % 4 << " channel " << i % 4 << ": ours " << int((*ours)[i]) << ", Mesa "
                      << expected;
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

// A DDS file made by another program, and the pixels a decoder of that
// program's family makes of it, against our reader.
struct TextureToolCase {
  std::string name;
  std::string tool;
  std::vector<std::string> args;  // "@name" is the file in the scratch folder
  // How the reference pixels are made: "nvdecompress" writes a TGA beside the
  // DDS file; "magick" lets ImageMagick decode the DDS file itself.
  std::string reference;
  // The channels that carry data (BC4 only red, BC5 red and green).
  int channels = 4;
};
void PrintTo(const TextureToolCase& c, std::ostream* os) { *os << c.name; }

class ToolDds : public testing::TestWithParam<TextureToolCase> {};

TEST_P(ToolDds, DecodesToThePixelsOfTheToolsDecoder) {
  const TextureToolCase& c = GetParam();
  KYR_REQUIRE_TOOL("convert");
  for (const std::string& tool : {c.tool, c.reference == "nvdecompress" ? c.reference : c.tool}) {
    if (!test::find_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test::ScratchDir dir;
  // 67 × 45: the right and bottom blocks are partial; the alpha ramp reaches every alpha value class.
  test::write_source_pam(dir / "src.pam", 67, 45, true);
  ASSERT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), "PNG32:" + (dir / "src.png").string()}));
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a[0] == '@' ? (dir / a.substr(1)).string() : a);
  ASSERT_TRUE(test::run_tool(c.tool, args)) << c.tool;

  std::optional<kyr_core::Surface> expected;
  if (c.reference == "nvdecompress") {
    ASSERT_TRUE(test::run_tool("nvdecompress", {(dir / "out.dds").string()}));
    expected = test::magick_decode(dir / "out.tga");
  } else {
    expected = test::magick_decode(dir / "out.dds");
  }
  ASSERT_TRUE(expected);
  auto ours = open_image_file(dir / "out.dds");
  ASSERT_TRUE(ours) << ours.error().message();
  const kyr_core::Surface& got = std::get<kyr_doc::Layer::Raster>(ours->document.layers.at(0).content).pixels;
  ASSERT_EQ(got.width(), expected->width());
  ASSERT_EQ(got.height(), expected->height());
  int worst = 0;
  for (std::uint32_t y = 0; y < got.height(); ++y) {
    for (std::uint32_t x = 0; x < got.width(); ++x) {
      const kyr_core::ColorBgra a = got.at(x, y), b = expected->at(x, y);
      const int diffs[4] = {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)};
      for (int ch = 0; ch < c.channels; ++ch) worst = std::max(worst, diffs[ch]);
    }
  }
  EXPECT_EQ(worst, 0) << "largest channel difference";
}

std::vector<TextureToolCase> tool_cases() {
  std::vector<TextureToolCase> cases;
  const struct {
    const char* name;
    const char* flag;
    int channels;
  } nv[] = {{"NvBc1", "-bc1", 4}, {"NvBc1a", "-bc1a", 4}, {"NvBc2", "-bc2", 4},
            {"NvBc3", "-bc3", 4}, {"NvBc4", "-bc4", 1},   {"NvBc5", "-bc5", 2}};
  for (const auto& n : nv) {
    cases.push_back({n.name, "nvcompress", {"-nomips", n.flag, "@src.png", "@out.dds"}, "nvdecompress", n.channels});
  }
  for (const char* dxt : {"dxt1", "dxt3", "dxt5"}) {
    std::string name = std::string("Magick") + dxt;
    name[6] = 'D';
    cases.push_back(
        {name,
         "convert",
         {"@src.png", "-define", std::string("dds:compression=") + dxt, "-define", "dds:mipmaps=0", "@out.dds"},
         "magick"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolDds, testing::ValuesIn(tool_cases()),
                         [](const testing::TestParamInfo<TextureToolCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kyr_io
