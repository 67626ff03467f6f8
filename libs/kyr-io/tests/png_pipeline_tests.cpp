// The pipelined PNG decode against libpng alone: for every file, sound or
// damaged, from memory or from a file read in blocks of any size, the two
// give the same pixels or the same error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>

#include "flat.hpp"
#include "io_test_support.hpp"

namespace kyr_io::png_pipeline {
namespace {

using FileBytes = std::vector<std::uint8_t>;

using test::png_chunk;
using test::png_head;
using test::put_be32;

enum class Damage {
  none,
  idat_crc,          // the second image data chunk's CRC is wrong
  check_sum,         // the stream's Adler-32 is wrong
  short_stream,      // the stream ends a row early
  long_stream,       // the stream holds a row more than the picture
  cut_stream,        // the file ends inside the stream
  bad_filter,        // one row names filter type 5
  bytes_after,       // bytes after the stream inside its last chunk
  empty_chunks,      // zero-length image data chunks between the others (sound)
  no_trailer_chunk,  // IEND missing after the last image data chunk (sound for the rows)
  runs_on,           // the stream goes on far past the picture's rows, and the file ends inside it
  crc_then_end,      // the second image data chunk's CRC is wrong and the file ends in the next chunk's header
  text_between,      // a text chunk between the first image data chunk and the second
};

struct PngCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t color_type;
  std::uint8_t bit_depth = 8;
  std::uint8_t interlace = 0;
  bool transparent_colour = false;
  int window_bits = 15;
  std::size_t chunk_size = 0;  // image data split into chunks of this size; 0: one chunk
  Damage damage = Damage::none;
  bool cut = false;  // and the file ends inside the stream
};

std::size_t samples_of(std::uint8_t color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
  }
}

// Random rows, each with a filter type from 0 to 4 in turn and runs of equal
// bytes so that the stream has matches far back; the rows' bytes are whatever
// the filters make of them.
FileBytes png_file(const PngCase& c) {
  std::mt19937 random(c.width * 131 + c.height + c.color_type);
  const std::size_t row_bytes = (std::size_t{c.width} * samples_of(c.color_type) * c.bit_depth + 7) / 8;
  // An interlaced picture gets the same rows of full width: libpng alone
  // reads them on both sides, whatever it makes of them.
  const std::uint32_t rows = c.height + (c.damage == Damage::long_stream ? 1 : 0) - (c.damage == Damage::short_stream);
  FileBytes raw;
  for (std::uint32_t y = 0; y < rows; ++y) {
    raw.push_back(c.damage == Damage::bad_filter && y == c.height / 2 ? 5 : static_cast<std::uint8_t>(y % 5));
    for (std::size_t x = 0; x < row_bytes; ++x) {
      raw.push_back(c.color_type == 3 ? static_cast<std::uint8_t>(random() % 4)
                                      : static_cast<std::uint8_t>(x % 97 < 40 ? x : random()));
    }
  }
  if (c.damage == Damage::runs_on) {
    for (std::size_t i = 0; i < (std::size_t{256} << 10); ++i) raw.push_back(static_cast<std::uint8_t>(random()));
  }
  FileBytes stream(compressBound(static_cast<uLong>(raw.size())));
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, c.window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  if (c.damage == Damage::check_sum) stream.back() ^= 0x40;
  if (c.damage == Damage::bytes_after) stream.insert(stream.end(), {1, 2, 3});

  FileBytes out = png_head(c.width, c.height, c.bit_depth, c.color_type, c.interlace);
  if (c.color_type == 3) png_chunk(out, "PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
  if (c.transparent_colour) {
    // A colour the unfiltered rows start with: byte x of them is x.
    png_chunk(out, "tRNS", c.color_type == 3   ? FileBytes{0, 128}
                           : c.color_type == 0 ? FileBytes{0, 1}
                                               : FileBytes{0, 0, 0, 1, 0, 2});
  }
  const std::size_t piece = c.chunk_size == 0 ? stream.size() : c.chunk_size;
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < stream.size(); at += piece, ++chunks) {
    if (c.damage == Damage::empty_chunks && chunks % 2 == 1) png_chunk(out, "IDAT", {});
    const FileBytes data(stream.begin() + static_cast<std::ptrdiff_t>(at),
                     stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, stream.size())));
    png_chunk(out, "IDAT", data, (c.damage == Damage::idat_crc || c.damage == Damage::crc_then_end) && chunks == 1);
    if (c.damage == Damage::text_between && chunks == 0) png_chunk(out, "tEXt", {'a', 0, 'b'});
    if (c.damage == Damage::crc_then_end && chunks == 1) {
      out.insert(out.end(), {0, 0});
      return out;
    }
  }
  if (c.damage == Damage::cut_stream || c.cut) out.resize(out.size() - 40);
  if (c.damage == Damage::runs_on) {
    // Inside the run, whose 256 KiB of random bytes do not compress.
    out.resize(out.size() - (std::size_t{100} << 10));
    return out;
  }
  if (c.damage != Damage::no_trailer_chunk && c.damage != Damage::cut_stream && !c.cut) png_chunk(out, "IEND", {});
  return out;
}

// Both sides decoded the same: the same pixels or the same message.
void expect_same(const Decoded& expected, const Decoded& got, const std::string& what) {
  ASSERT_EQ(expected.has_value(), got.has_value())
      << what << ": " << (expected ? got.error().message() : expected.error().message());
  if (expected) {
    EXPECT_TRUE(*expected == *got) << what << ": the pixels differ";
  } else {
    EXPECT_EQ(expected.error().message(), got.error().message()) << what;
  }
}

// Also where a picture cut short opens with the rows that came: both give
// the same rows and both say it was cut.
void expect_paths_agree(const FileBytes& bytes, const std::string& name) {
  const Decoded alone = decode_png(bytes, PngPath::libpng_only);
  expect_same(alone, decode_png(bytes, PngPath::pipelined), name + " from memory");
  expect_same(alone, decode_png(bytes, PngPath::automatic), name + " from memory, automatic");
  bool alone_cut = false;
  const Decoded alone_rows = decode_png(bytes, PngPath::libpng_only, &alone_cut);
  const auto expect_rows = [&](const Decoded& got, bool cut, const std::string& what) {
    expect_same(alone_rows, got, what);
    EXPECT_EQ(alone_cut, cut) << what;
  };
  bool cut = false;
  Decoded rows = decode_png(bytes, PngPath::pipelined, &cut);
  expect_rows(rows, cut, name + " from memory, rows that came");
  test::ScratchDir dir;
  test::write_file(dir / "x.png", bytes);
  const int fd = ::open((dir / "x.png").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::size_t block : {std::size_t{7}, std::size_t{4096}, png_file_block}) {
    expect_same(alone, decode_png_file(fd, block, PngPath::pipelined),
                name + " from a file in blocks of " + std::to_string(block));
    for (const PngPath path : {PngPath::pipelined, PngPath::libpng_only}) {
      rows = decode_png_file(fd, block, path, nullptr, &cut);
      expect_rows(rows, cut, name + " from a file in blocks of " + std::to_string(block) + ", rows that came");
    }
  }
  ::close(fd);
}

TEST(PngPipeline, GivesWhatLibpngAloneGives) {
  const PngCase cases[] = {
      {"rgb", 61, 47, 2},
      {"rgba", 64, 40, 6},
      {"gray", 33, 29, 0},
      {"gray_alpha", 17, 50, 4},
      {"one_pixel", 1, 1, 6},
      {"one_column", 1, 90, 2},
      {"many_chunks", 70, 60, 2, 8, 0, false, 15, 100},
      {"tiny_chunks", 20, 20, 6, 8, 0, false, 15, 1},
      {"small_window", 200, 30, 2, 8, 0, false, 9},
      {"wide_rows", 30000, 12, 6},
      {"rows_longer_than_a_batch", 100000, 3, 6},
      {"large_enough_to_pipeline_by_itself", 1024, 1024, 2},
      {"empty_chunks", 40, 40, 2, 8, 0, false, 15, 64, Damage::empty_chunks},
      {"no_trailer_chunk", 40, 40, 2, 8, 0, false, 15, 0, Damage::no_trailer_chunk},
      // libpng's own: these must not take the pipeline's conversion.
      {"rgb_transparent_colour", 30, 30, 2, 8, 0, true},
      {"gray_transparent_colour", 30, 30, 0, 8, 0, true},
      {"palette", 30, 30, 3},
      {"palette_transparent", 30, 30, 3, 8, 0, true},
      {"rgb_16bit", 30, 30, 2, 16},
      {"rgba_16bit", 30, 30, 6, 16},
      {"gray_alpha_16bit", 30, 30, 4, 16},
      {"gray_4bit", 30, 30, 0, 4},
      {"interlaced", 30, 30, 6, 8, 1},
      // Damaged: the pipeline stops and libpng alone has the last word.
      {"idat_crc", 50, 50, 2, 8, 0, false, 15, 200, Damage::idat_crc},
      {"check_sum", 50, 50, 6, 8, 0, false, 15, 0, Damage::check_sum},
      {"short_stream", 50, 50, 2, 8, 0, false, 15, 0, Damage::short_stream},
      {"long_stream", 50, 50, 2, 8, 0, false, 15, 0, Damage::long_stream},
      {"cut_stream", 50, 50, 6, 8, 0, false, 15, 300, Damage::cut_stream},
      {"bad_filter", 50, 50, 4, 8, 0, false, 15, 0, Damage::bad_filter},
      {"bytes_after", 50, 50, 2, 8, 0, false, 15, 0, Damage::bytes_after},
      {"text_between", 50, 50, 2, 8, 0, false, 15, 200, Damage::text_between},
      {"text_between_then_cut", 50, 50, 2, 8, 0, false, 15, 200, Damage::text_between, true},
      // Damaged before a cut: the damage is the reason, not the file's end.
      {"idat_crc_then_cut", 50, 50, 2, 8, 0, false, 15, 200, Damage::idat_crc, true},
      {"idat_crc_then_end", 50, 50, 2, 8, 0, false, 15, 200, Damage::crc_then_end},
      {"bad_filter_then_cut", 50, 50, 4, 8, 0, false, 15, 200, Damage::bad_filter, true},
  };
  for (const PngCase& c : cases) expect_paths_agree(png_file(c), c.name);
}

// A stream that runs on past the last row (a few kilobytes can inflate to
// gigabytes there) gives the picture without being read to its end: these
// files end inside it, far past the rows.
TEST(PngPipeline, AStreamRunningOnPastThePictureIsNotReadToItsEnd) {
  const PngCase cases[] = {
      {"rgb", 16, 16, 2, 8, 0, false, 15, 0, Damage::runs_on},
      {"rgba_in_chunks", 40, 30, 6, 8, 0, false, 15, 8192, Damage::runs_on},
      {"large_enough_to_pipeline_by_itself", 1024, 1024, 2, 8, 0, false, 15, 0, Damage::runs_on},
  };
  for (PngCase c : cases) {
    const FileBytes bytes = png_file(c);
    c.damage = Damage::none;
    const Decoded intact = decode_png(png_file(c));
    ASSERT_TRUE(intact) << c.name;
    expect_paths_agree(bytes, c.name);
    expect_same(intact, decode_png(bytes), c.name);
  }

  // An interlaced picture of 13 × 11, its seven passes of random rows
  // followed by the same run.
  std::mt19937 random(7);
  FileBytes raw;
  constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& [x0, y0, dx, dy] : passes) {
    const int w = (13 - x0 + dx - 1) / dx, h = (11 - y0 + dy - 1) / dy;
    for (int y = 0; w > 0 && y < h; ++y) {
      raw.push_back(0);
      for (int x = 0; x < w * 4; ++x) raw.push_back(static_cast<std::uint8_t>(random()));
    }
  }
  const auto interlaced = [&](std::size_t extra) {
    FileBytes data = raw;
    for (std::size_t i = 0; i < extra; ++i) data.push_back(static_cast<std::uint8_t>(random()));
    FileBytes stream(compressBound(static_cast<uLong>(data.size())));
    uLongf size = stream.size();
    EXPECT_EQ(compress(stream.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    stream.resize(size);
    FileBytes out = png_head(13, 11, 8, 6, 1);
    png_chunk(out, "IDAT", stream);
    if (extra == 0) {
      png_chunk(out, "IEND", {});
    } else {
      out.resize(out.size() - (std::size_t{100} << 10));
    }
    return out;
  };
  const Decoded intact = decode_png(interlaced(0));
  ASSERT_TRUE(intact) << intact.error().message();
  expect_same(intact, decode_png(interlaced(std::size_t{256} << 10)), "interlaced");
}

// Files from another encoder, whose adaptive filters pick every filter type.
TEST(PngPipeline, GivesWhatLibpngAloneGivesForImageMagickFiles) {
  KYR_REQUIRE_TOOL("convert");
  test::ScratchDir dir;
  test::write_source_pam(dir / "src.pam", 173, 95, true);
  const std::pair<const char*, std::vector<std::string>> kinds[] = {
      {"rgb", {"-alpha", "off", "PNG24:"}},
      {"rgba", {"PNG32:"}},
      {"gray", {"-alpha", "off", "-colorspace", "gray", "-define", "png:color-type=0", ""}},
      {"gray_alpha", {"-colorspace", "gray", "-define", "png:color-type=4", ""}},
  };
  for (const auto& [name, options] : kinds) {
    std::vector<std::string> args{(dir / "src.pam").string()};
    args.insert(args.end(), options.begin(), options.end() - 1);
    args.push_back(options.back() + (dir / "x.png").string());
    ASSERT_TRUE(test::run_ok("convert", args));
    expect_paths_agree(test::read_file(dir / "x.png"), name);
  }
}

}  // namespace
}  // namespace kyr_io::png_pipeline
