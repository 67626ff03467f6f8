// The bound on a whole document: a file whose layers are each within the
// per-picture limit, but which together need more than the computer can hold,
// is refused with its need before anything is allocated, by every layered
// reader and by the previews. The computer's memory is given to the
// arithmetic, so that the verdicts do not depend on the machine that runs
// the tests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io_test_support.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_io/document_memory.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/stored_preview.hpp"
#include "kyr_io/writers.hpp"
#include "layered_test_support.hpp"
#include "pdn_builder.hpp"

namespace kyr_io {
namespace {
// The unity build puts these tests beside others: their names stay apart.
namespace whole_document {

using ByteVector = std::vector<std::uint8_t>;

constexpr std::uint64_t gib = std::uint64_t{1} << 30;
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

struct Bound {
  const char* name;
  std::uint64_t machine;
  std::uint32_t side;
  std::uint64_t layers;
  std::uint64_t masks;
  std::uint64_t held;
  std::uint64_t cap;
  // Empty: the document fits.
  std::string refusal;
};

// Real documents that open on a computer of 24 GiB, and what does not.
TEST(DocumentMemory, TheBoundAgainstRealDocuments) {
  const Bound rows[] = {
      {"hundred_layers_of_4096", 24 * gib, 4096, 100, 0, 0, 0, ""},
      {"photo_of_8000_with_twenty_masked_layers", 24 * gib, 8000, 20, 20, 0, 0, ""},
      {"one_picture_at_the_decode_limit_on_2_gib", 2 * gib, 11585, 1, 0, 0, 0, ""},
      {"thousand_layers_of_2048", 24 * gib, 2048, 1000, 0, 0, 0,
       "it needs 15.7 GiB for 1,000 layers of 2048 × 2048 pixels, and a document may use half of this computer's "
       "24 GiB"},
      {"masks_count_as_pictures", 24 * gib, 8000, 30, 30, 0, 0,
       "it needs 14.3 GiB for 30 layers and 30 masks of 8000 × 8000 pixels, and a document may use half of this "
       "computer's 24 GiB"},
      {"hundred_layers_of_4096_on_8_gib", 8 * gib, 4096, 100, 0, 0, 0,
       "it needs 6.3 GiB for 100 layers of 4096 × 4096 pixels, and a document may use half of this computer's 8 GiB"},
      {"one_layer", 1 * gib, 16384, 1, 0, 0, 0,
       "it needs 1 GiB for 1 layer of 16384 × 16384 pixels, and a document may use half of this computer's 1 GiB"},
      // Added to an open document: the document after the addition must fit.
      {"added_beside_a_small_document", 24 * gib, 4096, 4, 0, 10 * gib, 0, ""},
      {"added_beside_a_full_document", 24 * gib, 4096, 4, 0, 11 * gib + 800 * mib, 0,
       "it needs 256.3 MiB for 4 layers of 4096 × 4096 pixels beside the 11.8 GiB of the image it is added to, and "
       "a document may use half of this computer's 24 GiB"},
      // A preview's own bound, below the computer's.
      {"preview_of_one_photo", 24 * gib, 8000, 2, 0, 0, 512 * mib, ""},
      {"preview_of_a_thousand_layers", 24 * gib, 2048, 1000, 0, 0, 512 * mib,
       "it needs 15.7 GiB for 1,000 layers of 2048 × 2048 pixels, more than the 512 MiB a preview may take"},
      {"preview_cap_above_the_share", 512 * mib, 8000, 2, 0, 0, 512 * mib,
       "it needs 488.4 MiB for 2 layers of 8000 × 8000 pixels, and a document may use half of this computer's "
       "512 MiB"},
      // Where the system does not tell its memory, nothing is refused for it.
      {"unknown_machine", 0, 2048, 1000, 1000, 0, 0, ""},
  };
  for (const Bound& row : rows) {
    const auto refused = document_memory_refusal(row.side, row.side, row.layers, row.masks,
                                                 MemoryRoom{.machine = row.machine, .held = row.held, .cap = row.cap});
    EXPECT_EQ(refused.value_or(""), row.refusal) << row.name;
  }
}

TEST(DocumentMemory, TheBoundIsHalfTheMachineToTheByte) {
  constexpr std::uint64_t machine = 16 * gib;
  // Layers of one pixel: 4 bytes and the layer's record each.
  const std::uint64_t one = document_memory_need(1, 1, 1, 0);
  EXPECT_EQ(one, 4 + layer_overhead_bytes);
  EXPECT_EQ(document_memory_need(1, 1, 1, 1), 8 + layer_overhead_bytes);
  const std::uint64_t held = document_memory_bound(machine) - one;
  EXPECT_FALSE(document_memory_refusal(1, 1, 1, 0, {.machine = machine, .held = held}));
  EXPECT_TRUE(document_memory_refusal(1, 1, 1, 0, {.machine = machine, .held = held + 1}));
  EXPECT_TRUE(document_memory_refusal(1, 1, 1, 1, {.machine = machine, .held = held}));
  // Sizes no file can have do not wrap around to a small need.
  EXPECT_EQ(document_memory_need(0xFFFF'FFFF, 0xFFFF'FFFF, ~std::uint64_t{0}, 1), ~std::uint64_t{0});
  EXPECT_GT(physical_memory(), 0u);
}

// --- the files -----------------------------------------------------------

constexpr std::uint32_t side = 2048;
constexpr int layer_count = 1000;

// A native file of `layers` layers that all name one 2048 × 2048 block, each
// with a mask naming one mask block when asked, and no preview of its own.
ByteVector native_of_one_block(int layers, bool masks) {
  std::string m = fmt::format("{{\"version\":1,\"width\":{0},\"height\":{0},\"dpi\":96,\"layers\":[", side);
  for (int i = 0; i < layers; ++i) {
    m += i ? "," : "";
    m += R"({"name":"x","visible":true,"opacity":1,"blend_mode":"Normal","is_background":false,)";
    if (masks) m += R"("mask":{"kind":"raster","data":"masks/0.zst","enabled":true,"linked":true},)";
    m += R"("data":"layers/0.zst"})";
  }
  m += "]}";
  std::vector<test::ZipEntry> entries{{"brelva.json", 8, 0, 0, test::bytes_of(m)},
                                      {"layers/0.zst", 0, 0, 0, test::zstd(ByteVector(std::size_t{side} * side * 4))}};
  if (masks) entries.push_back({"masks/0.zst", 0, 0, 0, test::zstd(ByteVector(std::size_t{side} * side, 255))});
  return test::make_zip(entries);
}

// An OpenRaster file whose layers all name one 2048 × 2048 picture.
ByteVector openraster_of_one_picture() {
  std::string stack = fmt::format("<?xml version='1.0'?><image w=\"{0}\" h=\"{0}\"><stack>", side);
  for (int i = 0; i < layer_count; ++i) stack += "<layer src=\"data/a.png\"/>";
  stack += "</stack></image>";
  auto png = write_png(kyr_core::Surface(side, side), PngDepth::Bits32);
  EXPECT_TRUE(png);
  return test::make_zip({{"mimetype", 0, 0, 0, test::bytes_of("image/openraster")},
                         {"stack.xml", 8, 0, 0, test::bytes_of(stack)},
                         {"data/a.png", 0, 0, 0, png ? *png : ByteVector{}}});
}

// A Paint.NET file whose layer list names one 2048 × 2048 layer a thousand times.
ByteVector paint_net_of_one_layer() {
  test::TestDocument doc;
  doc.width = test::int32_value(side);
  doc.height = test::int32_value(side);
  test::TestLayer layer;
  layer.pixels = ByteVector(std::size_t{side} * side * 4);
  layer.stride = test::int32_value(side * 4);
  layer.inline_pixels = false;
  layer.deferred = test::deferred_chunks(layer.pixels, 1 << 22, 0);
  doc.layers = {layer};
  for (int i = 1; i < layer_count; ++i) doc.extra_items.push_back(test::reference(100));
  doc.xml = fmt::format("<pdnImage width=\"{0}\" height=\"{0}\" layers=\"{1}\" />", side, layer_count);
  return test::write_document(doc);
}

struct HostileFile {
  const char* name;
  ByteVector (*bytes)();
  // The noun and what the refusal says of the document.
  std::string what;
  std::string counted;
};

std::vector<HostileFile> hostile_files() {
  return {
      {"native.brv", [] { return native_of_one_block(layer_count, false); }, "brelva image", "1,000 layers"},
      {"masked.brv", [] { return native_of_one_block(500, true); }, "brelva image", "500 layers and 500 masks"},
      {"stack.ora", openraster_of_one_picture, "OpenRaster image", "1,000 layers"},
      {"list.pdn", paint_net_of_one_layer, "PDN image", "1,000 layers"},
  };
}

// What a refusal may hold at once: the file, the reader's records, never the layers.
constexpr std::size_t max_growth = std::size_t{200} << 20;

// Runs the reading in a fresh process, whose peak address space is where it
// stands, and passes when it gives `expected` within max_growth.
void expect_refused_within_bound(const std::string& name, const std::function<std::string()>& read,
                                 const std::function<bool(const std::string&)>& expected) {
  const auto read_and_measure = [&] {
    std::string message;
    const std::size_t grew = test::peak_address_space_growth([&] { message = read(); });
    std::fprintf(stderr, "%s: \"%s\", the address space grew by %zu MiB\n", name.c_str(), message.c_str(), grew >> 20);
    std::exit(expected(message) && grew <= max_growth ? 0 : 1);
  };
  EXPECT_EXIT(read_and_measure(), testing::ExitedWithCode(0), "") << name;
}

TEST(DocumentMemory, AThousandLayersOfOnePictureAreRefusedBeforeTheyAreAllocated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::ScratchDir dir;
  // 24 GiB, as the computer these files were found on; half of it is less
  // than the 15.7 GiB they need, which a larger computer would allocate.
  const MemoryRoom room{.machine = 24 * gib};
  for (const HostileFile& file : hostile_files()) {
    const auto path = dir / file.name;
    test::write_file(path, file.bytes());
    const std::string refusal = fmt::format("This {} is too large to open: it needs ", file.what);
    const std::string of = fmt::format(" for {} of 2048 × 2048 pixels", file.counted);
    expect_refused_within_bound(
        std::string(file.name) + " opened",
        [&] {
          const auto opened = open_image_file(path, nullptr, room);
          return opened ? std::string("opened") : opened.error().message();
        },
        [&](const std::string& message) {
          return message.starts_with(refusal) && message.find(of) != std::string::npos &&
                 message.ends_with(", and a document may use half of this computer's 24 GiB");
        });
    // The start screen's card: no picture of its own, and more than a preview takes.
    expect_refused_within_bound(
        std::string(file.name) + " card",
        [&] {
          const auto preview = open_preview_picture(path, 256, 192);
          return preview ? std::string("pictured") : preview.error().message();
        },
        [&](const std::string& message) {
          return message.starts_with(refusal) && message.find(of) != std::string::npos &&
                 message.ends_with(", more than the 512 MiB a preview may take");
        });
    // The desktop thumbnailer reads the stored preview alone, of which these keep none.
    if (file.what != "PDN image") {
      expect_refused_within_bound(
          std::string(file.name) + " thumbnail",
          [&] {
            const auto opened = kyr_core::RegularFile::open(path);
            if (!opened) return std::string("not opened");
            const auto preview = read_stored_preview(*opened, path, 2048);
            return preview ? std::string("pictured") : preview.error().message();
          },
          [](const std::string& message) { return message != "pictured" && !message.empty(); });
    }
  }
}

// The message in full, and the same from the bytes as from the file.
TEST(DocumentMemory, TheRefusalNamesTheNeedAndTheComputer) {
  const MemoryRoom room{.machine = 24 * gib};
  const std::string need =
      "it needs 15.7 GiB for 1,000 layers of 2048 × 2048 pixels, and a document may use half of "
      "this computer's 24 GiB";
  const struct {
    ImageFormat format;
    ByteVector bytes;
    std::string what;
  } cases[] = {
      {ImageFormat::Native, native_of_one_block(layer_count, false), "brelva image"},
      {ImageFormat::OpenRaster, openraster_of_one_picture(), "OpenRaster image"},
      {ImageFormat::Pdn, paint_net_of_one_layer(), "PDN image"},
  };
  for (const auto& c : cases) {
    const auto opened = decode_image(c.bytes, c.format, room);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().message(), fmt::format("This {} is too large to open: {}", c.what, need));
    // The same file beside an open image leaves it less.
    const auto added = decode_by_format(c.bytes, c.format, MemoryRoom{.machine = 64 * gib, .held = 20 * gib});
    ASSERT_FALSE(added) << c.what;
    EXPECT_EQ(added.error().message(),
              fmt::format("This {} is too large to open: it needs 15.7 GiB for 1,000 layers of 2048 × 2048 pixels "
                          "beside the 20 GiB of the image it is added to, and a document may use half of this "
                          "computer's 64 GiB",
                          c.what));
  }
  // A native file of 500 masked layers counts its masks.
  const auto masked = decode_image(native_of_one_block(500, true), ImageFormat::Native, room);
  ASSERT_FALSE(masked);
  EXPECT_EQ(masked.error().message(),
            "This brelva image is too large to open: it needs 15.7 GiB for 500 layers and 500 masks of 2048 × 2048 "
            "pixels, and a document may use half of this computer's 24 GiB");
}

// A document within the bound still opens, and its card is its whole
// picture when it keeps no preview of its own.
TEST(DocumentMemory, ADocumentWithinTheBoundOpensAndShowsOnItsCard) {
  test::ScratchDir dir;
  const auto path = dir / "small.brv";
  // Three layers of 64 × 64 with a mask each: 96 KiB and their records.
  std::string m = "{\"version\":1,\"width\":64,\"height\":64,\"dpi\":96,\"layers\":[";
  for (int i = 0; i < 3; ++i) {
    m += i ? "," : "";
    m += R"({"name":"x","visible":true,"opacity":1,"blend_mode":"Normal","is_background":false,)"
         R"("mask":{"kind":"raster","data":"masks/0.zst","enabled":true,"linked":true},"data":"layers/0.zst"})";
  }
  m += "]}";
  ByteVector pixels(64 * 64 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 4 == 3 ? 255 : 90;
  test::write_file(path, test::make_zip({{"brelva.json", 8, 0, 0, test::bytes_of(m)},
                                         {"layers/0.zst", 0, 0, 0, test::zstd(pixels)},
                                         {"masks/0.zst", 0, 0, 0, test::zstd(ByteVector(64 * 64, 255))}}));
  // Three layers, three masks and the records fit a computer of twice that.
  const std::uint64_t need = document_memory_need(64, 64, 3, 3);
  ASSERT_EQ(need, 288u << 10);
  const auto opened = open_image_file(path, nullptr, {.machine = 2 * need});
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->document.layers.size(), 3u);
  const auto refused = open_image_file(path, nullptr, {.machine = need});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "This brelva image is too large to open: it needs 288 KiB for 3 layers and 3 masks of 64 × 64 pixels, "
            "and a document may use half of this computer's 288 KiB");
  const auto card = open_preview_picture(path, 256, 192);
  ASSERT_TRUE(card) << card.error().message();
  EXPECT_EQ(card->picture.width(), 64u);
  EXPECT_EQ(card->width, 64u);
}

}  // namespace whole_document
}  // namespace
}  // namespace kyr_io
