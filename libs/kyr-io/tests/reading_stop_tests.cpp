// A reading asked to stop gives up within a bounded amount of processor time,
// and a progressive JPEG of more scans than any encoder writes is refused.

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "pdn_builder.hpp"
#include "reading_stop.hpp"

namespace kyr_io {
namespace {

// A progressive greyscale JPEG of a gradient, its last scan followed by
// `empty_scans` DC refinement scans that hold no data: each one the decoder
// goes through block by block over the whole picture. With `stray_byte`, a
// comment and a byte the decoder skips come before them.
std::vector<std::uint8_t> progressive_jpeg(std::uint32_t width, std::uint32_t height, int empty_scans,
                                           bool stray_byte = false) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(width);
  while (cinfo.next_scanline < height) {
    for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<JSAMPLE>((x + cinfo.next_scanline) & 0xff);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  // Component 1, no tables (a DC refinement reads bare bits), Ss = Se = 0, Ah = 1, Al = 0.
  const std::vector<std::uint8_t> scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10};
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end() - 2);
  if (stray_byte) padded.insert(padded.end(), {0xFF, 0xFE, 0x00, 0x02, 0x00});
  for (int i = 0; i < empty_scans; ++i) padded.insert(padded.end(), scan.begin(), scan.end());
  padded.insert(padded.end(), {0xFF, 0xD9});
  return padded;
}

double seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST(ReadingStop, ClosingAnOpeningStopsALongJpegDecodeWithinAFifthOfASecondOfProcessorTime) {
  // 4096² with 480 empty scans: seconds of decoding, within the scan limit.
  test::ScratchDir dir;
  const auto path = dir / "scans.jpg";
  test::write_file(path, progressive_jpeg(4096, 4096, 480));
  Progress progress;
  std::optional<std::expected<LoadedImage, ImageFileError>> result;
  std::thread reading([&] { result = open_image_file(path, &progress); });
  clockid_t reader_clock{};
  ASSERT_EQ(pthread_getcpuclockid(reading.native_handle(), &reader_clock), 0);
  // Well into the scans: the file itself is read in a millisecond.
  while (seconds(reader_clock) < 0.1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Everything the process spends from here on is the reading's: this thread only waits.
  const double asked = seconds(CLOCK_PROCESS_CPUTIME_ID);
  progress.stop();
  reading.join();
  const double after_stop = seconds(CLOCK_PROCESS_CPUTIME_ID) - asked;
  EXPECT_LT(after_stop, 0.2);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value()) << "a stopped reading gives no picture";
}

TEST(ReadingStop, AProgressiveJpegOfMoreScansThanAnyEncoderWritesIsRefused) {
  // The encoder's own scans come first: 6 of them for a grey picture. A
  // stray byte ends the count of the markers before decoding: the decoder's
  // watch then refuses the file as it reaches the limit.
  for (const bool stray_byte : {false, true}) {
    SCOPED_TRACE(stray_byte ? "counted while decoding" : "counted before decoding");
    const auto within = decode_image(progressive_jpeg(64, 48, 494, stray_byte), ImageFormat::Jpeg);
    ASSERT_TRUE(within.has_value()) << within.error().message();
    EXPECT_EQ(within->document.width, 64u);

    const auto past = decode_image(progressive_jpeg(64, 48, 495, stray_byte), ImageFormat::Jpeg);
    ASSERT_FALSE(past.has_value());
    EXPECT_NE(past.error().message().find("more than 500 passes"), std::string::npos) << past.error().message();
  }
}

TEST(ReadingStop, EveryReaderThatCanRunLongGivesUpOnceStopped) {
  test::ScratchDir dir;
  kyr_doc::Document document(64, 48);
  kyr_core::Surface pixels(64, 48);
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      pixels.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 90, 255};
  document.layers[0].replace_pixels(std::move(pixels));
  struct Case {
    const char* name;
    ImageFormat format;
  };
  std::vector<Case> cases = {{"x.png", ImageFormat::Png},
                             {"x.jpg", ImageFormat::Jpeg},
                             {"x.tif", ImageFormat::Tiff},
                             {"x.webp", ImageFormat::WebP},
                             {"x.ora", ImageFormat::OpenRaster}};
  for (const Case& c : cases) ASSERT_TRUE(save_image_file(document, dir / c.name, c.format, {})) << c.name;
  ASSERT_TRUE(save_image_file(document, dir / "source.png", ImageFormat::Png, {}));
  if (test::find_tool("avifenc") && test::run_ok("avifenc", {(dir / "source.png").string(), (dir / "x.avif").string()}))
    cases.push_back({"x.avif", ImageFormat::Avif});
  if (test::find_tool("cjxl") &&
      test::run_ok("cjxl", {(dir / "source.png").string(), (dir / "x.jxl").string(), "--quiet"}))
    cases.push_back({"x.jxl", ImageFormat::JpegXl});
  test::TestDocument pdn;
  pdn.width = test::int32_value(64);
  pdn.height = test::int32_value(48);
  test::TestLayer layer;
  layer.pixels = test::test_pixels(64, 48, 1);
  pdn.layers.push_back(std::move(layer));
  test::write_file(dir / "x.pdn", test::write_document(pdn));
  cases.push_back({"x.pdn", ImageFormat::Pdn});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = test::read_file(dir / c.name);
    Progress going;
    {
      const ReadingStopScope scope(&going);
      const auto read = decode_image(bytes, c.format);
      EXPECT_TRUE(read.has_value()) << read.error().message();
    }
    Progress stopped;
    stopped.stop();
    const ReadingStopScope scope(&stopped);
    EXPECT_FALSE(decode_image(bytes, c.format).has_value());
  }
}

}  // namespace
}  // namespace kyr_io
