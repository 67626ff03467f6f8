// Layered files written by other programs, flattened and held against the
// flattened pictures that came with them: what the readers take from a real
// file (visibility, blend modes, opacity, offsets, older layouts) shows in the
// pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "io_test_support.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {
namespace {

kyr_doc::Document open_fixture(const std::filesystem::path& path) {
  auto loaded = open_image_file(path);
  EXPECT_TRUE(loaded) << path << ": " << (loaded ? std::string() : loaded.error().message());
  if (!loaded) return {};
  EXPECT_TRUE(loaded->warnings.empty()) << path;
  return std::move(loaded->document);
}

kyr_core::Surface flattened(const kyr_doc::Document& doc) {
  return kyr_doc::flatten_document(doc, {0, 0, doc.width, doc.height});
}

// The largest channel difference, alpha included or not, and where it is.
struct Difference {
  int worst = 0;
  std::uint32_t x = 0, y = 0;
};
Difference largest_difference(const kyr_core::Surface& a, const kyr_core::Surface& b, bool with_alpha) {
  Difference d;
  for (std::uint32_t y = 0; y < a.height(); ++y) {
    for (std::uint32_t x = 0; x < a.width(); ++x) {
      const auto p = a.row(y)[x], q = b.row(y)[x];
      int worst = std::max({std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r)});
      if (with_alpha) worst = std::max(worst, std::abs(p.a - q.a));
      if (worst > d.worst) d = {worst, x, y};
    }
  }
  return d;
}

struct FlattenCase {
  std::string name;
  std::string document;
  // Layers shown, bottom first; empty: as the file has them.
  std::vector<std::size_t> shown;
  std::string expected;
  int tolerance;
  // The expected picture has no alpha channel: only colour is compared.
  bool colour_only = false;
};
void PrintTo(const FlattenCase& c, std::ostream* os) { *os << c.name; }

class LayeredFixtureFlatten : public testing::TestWithParam<FlattenCase> {};

TEST_P(LayeredFixtureFlatten, MatchesThePictureThatCameWithIt) {
  const FlattenCase& c = GetParam();
  KYR_REQUIRE_FIXTURES(fixtures);
  kyr_doc::Document doc = open_fixture(fixtures / "pdn" / c.document);
  ASSERT_FALSE(doc.layers.empty());
  if (!c.shown.empty()) {
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
      doc.layers[i].properties.visible = std::ranges::find(c.shown, i) != c.shown.end();
    }
  }
  const kyr_doc::Document expected = open_fixture(fixtures / "pdn" / c.expected);
  ASSERT_EQ(expected.layers.size(), 1u);
  ASSERT_EQ(doc.width, expected.width);
  ASSERT_EQ(doc.height, expected.height);
  const Difference d = largest_difference(flattened(doc), flattened(expected), !c.colour_only);
  EXPECT_LE(d.worst, c.tolerance) << "at (" << d.x << ", " << d.y << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Shared, LayeredFixtureFlatten,
    testing::Values(FlattenCase{"BothNormalLayers", "Untitled2.pdn", {}, "flattenNormalTest.png", 2},
                    FlattenCase{"BottomLayerOnly", "Untitled2.pdn", {0}, "flattenNormalTest2.png", 0},
                    FlattenCase{"OlderLayout", "oldPDN3510.pdn", {}, "oldPDN3510.png", 2, true},
                    FlattenCase{"MultiplyOverBackground", "FlattenBlendTest.pdn", {0, 1}, "flattenMultiplyTest.png", 2},
                    FlattenCase{
                        "AdditiveOverBackground", "FlattenBlendTest.pdn", {0, 2}, "FlattenAdditiveTest.png", 2}),
    [](const testing::TestParamInfo<FlattenCase>& info) { return info.param.name; });

// The same picture saved by two programs in the two layered formats: nested
// stacks, hidden layers and layer offsets in one, a background layer and
// full-canvas layers in the other, flatten alike.
TEST(LayeredFixtures, TheSamePictureInBothFormatsFlattensAlike) {
  KYR_REQUIRE_FIXTURES(fixtures);
  const kyr_doc::Document pdn = open_fixture(fixtures / "pdn" / "layered_image.pdn");
  const kyr_doc::Document ora = open_fixture(fixtures / "ora" / "layered_image.ora");
  ASSERT_EQ(pdn.width, ora.width);
  ASSERT_EQ(pdn.height, ora.height);
  const Difference d = largest_difference(flattened(pdn), flattened(ora), true);
  EXPECT_LE(d.worst, 0) << "at (" << d.x << ", " << d.y << ")";
}

}  // namespace
}  // namespace kyr_io
