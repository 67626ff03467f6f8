// PNG files whose picture data stops early, from a cut file or from image
// data chunks another chunk interrupts: what opens, what the user is told.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "codecs.hpp"
#include "flat.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {
namespace {

using FileBytes = std::vector<std::uint8_t>;
using test::png_chunk;
using test::png_head;

constexpr kyr_core::ColorBgra grey{128, 128, 128, 255};
constexpr const char* cut_message =
    "Format error decoding PNG: the file ends before its picture does (it may be cut short)";

struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> adam7{
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
constexpr std::array<Pass, 1> whole_picture{{{0, 0, 1, 1}}};

std::uint32_t be32(const FileBytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A picture of noise over a gradient, which compresses little: a cut at a
// share of the file falls near the same share of its rows.
kyr_core::Surface noisy_picture(std::uint32_t width, std::uint32_t height) {
  kyr_core::Surface picture(width, height);
  std::mt19937 random(width * 7 + height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto noise = static_cast<std::uint8_t>(random() % 64);
      picture.row_mut(y)[x] = {static_cast<std::uint8_t>(noise + x), static_cast<std::uint8_t>(y * 3 + noise),
                               static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(200 + noise % 56)};
    }
  }
  return picture;
}

// The picture as an 8-bit RGBA PNG of rows of filter type 0, interlaced or
// not, its stream in image data chunks of `chunk` bytes.
FileBytes rgba_png(const kyr_core::Surface& picture, bool interlaced, std::size_t chunk) {
  FileBytes raw;
  const auto add_passes = [&](const auto& passes) {
    for (const Pass& p : passes) {
      if (picture.width() <= p.x0) continue;
      for (std::uint32_t y = p.y0; y < picture.height(); y += p.dy) {
        raw.push_back(0);
        for (std::uint32_t x = p.x0; x < picture.width(); x += p.dx) {
          const auto c = picture.row(y)[x];
          raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
        }
      }
    }
  };
  if (interlaced) {
    add_passes(adam7);
  } else {
    add_passes(whole_picture);
  }
  FileBytes stream(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = stream.size();
  EXPECT_EQ(compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
  stream.resize(size);
  FileBytes out = png_head(picture.width(), picture.height(), 8, 6, interlaced ? 1 : 0);
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    png_chunk(out, "IDAT",
              FileBytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, stream.size()))));
  }
  png_chunk(out, "IEND", {});
  return out;
}

// How many rows from the top of an 8-bit RGBA PNG the image data that is in
// the file makes whole: its bytes inflated as far as they go, and a row is
// whole once every pass holding pixels of it has that row's bytes.
std::uint32_t rows_the_data_holds(const FileBytes& file) {
  const std::uint32_t width = be32(file, 16), height = be32(file, 20);
  const bool interlaced = file[28] == 1;
  FileBytes stream;
  for (std::size_t at = 33; at + 8 <= file.size();) {
    const std::size_t length = be32(file, at);
    const std::size_t data = at + 8, end = std::min(data + length, file.size());
    if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(at + 4), file.begin() + static_cast<std::ptrdiff_t>(data),
                   "IDAT")) {
      stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(data),
                    file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at = data + length + 4;
  }
  FileBytes raw(std::size_t{height} * (1 + std::size_t{width} * 4) * 2);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  inflate(&z, Z_SYNC_FLUSH);
  const std::uint64_t inflated = z.total_out;
  inflateEnd(&z);

  struct Span {
    Pass pass;
    std::uint64_t start, row_bytes;
  };
  std::vector<Span> spans;
  std::uint64_t at = 0;
  const auto lay_out = [&](const auto& passes) {
    for (const Pass& p : passes) {
      if (width <= p.x0 || height <= p.y0) continue;
      const std::uint64_t row_bytes = 1 + std::uint64_t{(width - p.x0 + p.dx - 1) / p.dx} * 4;
      spans.push_back({p, at, row_bytes});
      at += row_bytes * ((height - p.y0 + p.dy - 1) / p.dy);
    }
  };
  if (interlaced) {
    lay_out(adam7);
  } else {
    lay_out(whole_picture);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    for (const Span& s : spans) {
      if (y < s.pass.y0 || (y - s.pass.y0) % s.pass.dy != 0) continue;
      if (s.start + ((y - s.pass.y0) / s.pass.dy + 1) * s.row_bytes > inflated) return y;
    }
  }
  return height;
}

const kyr_core::Surface& pixels_of(const LoadedImage& loaded) {
  return std::get<kyr_doc::Layer::Raster>(loaded.document.layers[0].content).pixels;
}

// The rows the data holds as the whole file has them, grey below.
void expect_rows_then_grey(const kyr_core::Surface& got, const kyr_core::Surface& intact, std::uint32_t rows,
                           const std::string& what) {
  ASSERT_EQ(got.width(), intact.width()) << what;
  ASSERT_EQ(got.height(), intact.height()) << what;
  for (std::uint32_t y = 0; y < got.height(); ++y) {
    for (std::uint32_t x = 0; x < got.width(); ++x) {
      const kyr_core::ColorBgra want = y < rows ? intact.row(y)[x] : grey;
      if (got.row(y)[x] != want) {
        ADD_FAILURE() << what << ": pixel " << x << ", " << y << " of " << rows << " rows that came";
        return;
      }
    }
  }
}

// A PNG cut short opens with every row its data holds and the cut-short
// warning, whichever way it is read: from memory or from its file, by
// libpng alone or through the rows pipeline. An interlaced one shows the
// rows from the top that every pass reached. Where no row came, it is
// refused as before.
TEST(PngCutShort, ShowsTheRowsThatCameWithTheWarning) {
  struct File {
    std::string name;
    FileBytes bytes;
  };
  const kyr_core::Surface small = noisy_picture(61, 47);
  std::vector<File> files{
      {"plain", rgba_png(small, false, 1u << 20)},
      {"plain in chunks of 1000 bytes", rgba_png(small, false, 1000)},
      {"interlaced", rgba_png(small, true, 1u << 20)},
      {"interlaced in chunks of 1000 bytes", rgba_png(small, true, 1000)},
      // Large enough for the rows pipeline when opened from its file.
      {"large", rgba_png(noisy_picture(1100, 1000), false, 1u << 16)},
  };
  test::ScratchDir dir;
  if (test::find_tool("convert")) {
    // Another encoder's files, their rows under every filter type.
    test::write_source_pam(dir / "src.pam", 90, 70, true);
    ASSERT_TRUE(test::run_ok("convert",
                             {(dir / "src.pam").string(), "+noise", "Gaussian", "PNG32:" + (dir / "a.png").string()}));
    ASSERT_TRUE(
        test::run_ok("convert", {(dir / "a.png").string(), "-interlace", "PNG", "PNG32:" + (dir / "i.png").string()}));
    files.push_back({"ImageMagick's", test::read_file(dir / "a.png")});
    files.push_back({"ImageMagick's interlaced", test::read_file(dir / "i.png")});
  }
  for (const File& file : files) {
    const Decoded intact = decode_png(file.bytes);
    ASSERT_TRUE(intact) << file.name;
    for (const int percent : {50, 90}) {
      const std::string what = file.name + " cut at " + std::to_string(percent) + " %";
      const FileBytes cut(file.bytes.begin(),
                          file.bytes.begin() + static_cast<std::ptrdiff_t>(file.bytes.size() * percent / 100));
      const std::uint32_t rows = rows_the_data_holds(cut);
      ASSERT_LT(rows, intact->height()) << what;
      if (percent == 90) {
        EXPECT_GT(rows, 0u) << what;
      }
      test::write_file(dir / "cut.png", cut);
      const auto in_memory = decode_image(cut, ImageFormat::Png);
      const auto from_file = open_image_file(dir / "cut.png");
      if (rows == 0) {
        ASSERT_FALSE(in_memory) << what;
        EXPECT_EQ(in_memory.error().message(), cut_message) << what;
        ASSERT_FALSE(from_file) << what;
        EXPECT_EQ(from_file.error().message(), cut_message) << what;
        continue;
      }
      ASSERT_TRUE(in_memory) << what << ": " << in_memory.error().message();
      EXPECT_EQ(in_memory->warnings, std::vector<std::string>{std::string(cut_short_warning)}) << what;
      expect_rows_then_grey(pixels_of(*in_memory), *intact, rows, what + ", from memory");
      ASSERT_TRUE(from_file) << what << ": " << from_file.error().message();
      EXPECT_EQ(from_file->warnings, std::vector<std::string>{std::string(cut_short_warning)}) << what;
      expect_rows_then_grey(pixels_of(*from_file), *intact, rows, what + ", from its file");
      for (const PngPath path : {PngPath::libpng_only, PngPath::pipelined}) {
        bool cut_short = false;
        const Decoded picture = decode_png(cut, path, &cut_short);
        ASSERT_TRUE(picture) << what;
        EXPECT_TRUE(cut_short) << what;
        expect_rows_then_grey(*picture, *intact, rows,
                              what + (path == PngPath::pipelined ? ", pipelined" : ", by libpng"));
      }
      // A caller that cannot pass the warning on gets the refusal.
      const Decoded refused = decode_png(cut);
      ASSERT_FALSE(refused) << what;
      EXPECT_EQ(refused.error().message(), cut_message) << what;
    }
  }
}

// The image data in chunks of 100 bytes, the given chunk put after the
// first `before` of them, the end chunk last unless the data is cut.
FileBytes png_with(const kyr_core::Surface& picture, std::size_t before, const char* type, const FileBytes& data,
                   bool short_stream = false) {
  FileBytes raw;
  const std::uint32_t rows = picture.height() - (short_stream ? 2 : 0);
  for (std::uint32_t y = 0; y < rows; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < picture.width(); ++x) {
      const auto c = picture.row(y)[x];
      raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
    }
  }
  FileBytes stream(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = stream.size();
  EXPECT_EQ(compress(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  stream.resize(size);
  FileBytes out = png_head(picture.width(), picture.height(), 8, 6);
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < stream.size(); at += 100, ++chunks) {
    if (chunks == before && type) png_chunk(out, type, data);
    png_chunk(out, "IDAT",
              FileBytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(at + 100, stream.size()))));
  }
  png_chunk(out, "IEND", {});
  return out;
}

// Image data chunks must follow one another: a file whose data another
// chunk interrupts is whole, not cut short, and is refused as other
// programs refuse it, saying so. Data that simply ends before the picture
// does, with the file's end chunk after it, is read as a cut file.
TEST(PngCutShort, PictureDataBrokenUpByAnotherChunkIsRefusedSayingSo) {
  const kyr_core::Surface picture = noisy_picture(30, 20);
  const FileBytes comment{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  constexpr const char* broken_up =
      "Format error decoding PNG: the file is damaged: its picture data is broken up by other data, which PNG does "
      "not allow";
  const struct {
    const char* name;
    FileBytes bytes;
    const char* refusal;  // none: it opens
    bool warned;
  } cases[] = {
      {"text between image data chunks", png_with(picture, 3, "tEXt", comment), broken_up, false},
      {"compressed text between them", png_with(picture, 1, "zTXt", {'a', 0, 0, 0x78, 0x9c, 3, 0, 0, 0, 0, 1}),
       broken_up, false},
      {"a private chunk between them", png_with(picture, 2, "prVt", {1, 2, 3}), broken_up, false},
      {"text before the image data", png_with(picture, 0, "tEXt", comment), nullptr, false},
      {"image data in one run", png_with(picture, 0, nullptr, {}), nullptr, false},
      {"image data that ends two rows early", png_with(picture, 0, nullptr, {}, true), nullptr, true},
  };
  test::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "x.png", c.bytes);
    for (const auto& opened : {decode_image(c.bytes, ImageFormat::Png), open_image_file(dir / "x.png")}) {
      if (c.refusal) {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), c.refusal);
        continue;
      }
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_EQ(opened->warnings.size(), c.warned ? 1u : 0u);
      expect_rows_then_grey(pixels_of(*opened), picture, c.warned ? picture.height() - 2 : picture.height(), c.name);
    }
  }
}

}  // namespace
}  // namespace kyr_io
