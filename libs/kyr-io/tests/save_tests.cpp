#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "atomic_file.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/writers.hpp"
#include "layer_fixtures.hpp"

namespace kyr_io {
namespace {

using test::ScratchDir;

kyr_doc::Document photo_document() {
  kyr_doc::Layer layer;
  layer.properties.name = "Background";
  layer.content = kyr_doc::Layer::Raster{test::source_pixels(32, 24, true)};
  std::vector<kyr_doc::Layer> layers;
  layers.push_back(std::move(layer));
  return kyr_doc::document_from_layers(32, 24, std::move(layers));
}

TEST(EncodeImage, RefusesTheReadOnlyFormats) {
  const auto doc = photo_document();
  for (auto [format, name] :
       {std::pair{ImageFormat::Pdn, "PDN image"}, std::pair{ImageFormat::Ktx, "Khronos Texture (KTX)"},
        std::pair{ImageFormat::Avif, "AVIF"}, std::pair{ImageFormat::JpegXl, "JPEG XL"}}) {
    auto bytes = encode_image(doc, format, SaveOptions{});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), std::string("Saving as ") + name + " is not supported");
  }
}

TEST(EncodeImage, OptionsOfAnotherKindMeanTheFormatsDefaults) {
  const auto doc = photo_document();
  EXPECT_EQ(*encode_image(doc, ImageFormat::Jpeg, SaveOptions::Png{PngDepth::Bits8}),
            *encode_image(doc, ImageFormat::Jpeg, SaveOptions::Jpeg{95}));
  EXPECT_EQ(*encode_image(doc, ImageFormat::Png, SaveOptions::Jpeg{10}),
            *encode_image(doc, ImageFormat::Png, SaveOptions::Png{PngDepth::AutoDetect}));
  EXPECT_NE(*encode_image(doc, ImageFormat::Jpeg, SaveOptions::Jpeg{40}),
            *encode_image(doc, ImageFormat::Jpeg, SaveOptions::Jpeg{95}));
}

TEST(EncodeImage, WritesTheFlattenedVisibleLayers) {
  auto doc = photo_document();
  doc.layers[0].properties.visible = false;
  auto hidden = encode_image(doc, ImageFormat::Png, SaveOptions::Png{PngDepth::Bits32});
  ASSERT_TRUE(hidden);
  const auto transparent = decode_picture(*hidden);
  for (const auto& p : transparent->pixels()) EXPECT_EQ(p.a, 0);

  doc.layers[0].properties.visible = true;
  auto shown = encode_image(doc, ImageFormat::Png, SaveOptions::Png{PngDepth::Bits32});
  ASSERT_TRUE(shown);
  EXPECT_TRUE(*decode_picture(*shown) == test::without_hidden_color(test::source_pixels(32, 24, true)));
}

class AtomicSave : public testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_ / "photo.png";
    test::write_file(target_, old_);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) list.push_back(entry.path().filename());
    std::sort(list.begin(), list.end());
    return list;
  }
  void expect_untouched() const {
    EXPECT_EQ(test::read_file(target_), old_);
    EXPECT_EQ(names(), std::vector<std::string>{"photo.png"});
  }

  ScratchDir dir_;
  std::filesystem::path target_;
  const std::vector<std::uint8_t> old_{'o', 'l', 'd'};
};

TEST_F(AtomicSave, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  // Leftovers of crashed saves are removed, under today's names and the fixed one of old.
  test::write_file(dir_ / ".photo.png.brelva-tmp-Ab3dE9", {1, 2, 3});
  test::write_file(dir_ / "photo.png.brelva-tmp", {1, 2, 3});
  ASSERT_TRUE(save_image_file(photo_document(), target_, ImageFormat::Png, SaveOptions{}));
  EXPECT_EQ(names(), std::vector<std::string>{"photo.png"});
  auto reopened = open_image_file(target_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->document.width, 32u);
}

TEST_F(AtomicSave, NeverWritesThroughALinkPlantedAtTheTemporaryPath) {
  const auto victim = dir_ / "victim";
  test::write_file(victim, {'v'});
  std::filesystem::create_symlink(victim, dir_ / "photo.png.brelva-tmp");
  std::filesystem::create_symlink(victim, dir_ / ".photo.png.brelva-tmp-Ab3dE9");
  ASSERT_TRUE(save_image_file(photo_document(), target_, ImageFormat::Png, SaveOptions{}));
  EXPECT_EQ(test::read_file(victim), std::vector<std::uint8_t>{'v'});
  // Links are no leftovers of a save: they stay.
  EXPECT_EQ(names(),
            (std::vector<std::string>{".photo.png.brelva-tmp-Ab3dE9", "photo.png", "photo.png.brelva-tmp", "victim"}));
}

// Each save takes a name no one holds: a folder at a temporary name of the
// target, which once stopped every save of it, is passed by and left alone.
TEST_F(AtomicSave, AFolderAtATemporaryNameNoLongerStopsTheSave) {
  std::filesystem::create_directories(dir_ / "photo.png.brelva-tmp" / "inside");
  std::filesystem::create_directories(dir_ / ".photo.png.brelva-tmp-Ab3dE9" / "inside");
  ASSERT_TRUE(save_image_file(photo_document(), target_, ImageFormat::Png, SaveOptions{}));
  EXPECT_NE(test::read_file(target_), old_);
  EXPECT_EQ(names(), (std::vector<std::string>{".photo.png.brelva-tmp-Ab3dE9", "photo.png", "photo.png.brelva-tmp"}));
}

// What still stops a save is named: the folder that takes no new file, or
// the folder a link leads to where the picture should be.
TEST_F(AtomicSave, WhatIsInTheWayIsNamed) {
  const auto missing = dir_ / "gone" / "x.png";
  auto saved = save_image_file(photo_document(), missing, ImageFormat::Png, SaveOptions{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), missing.string() + ": cannot create a file in " + (dir_ / "gone").string() +
                                         ": No such file or directory");

  std::filesystem::create_directory(dir_ / "folder");
  std::filesystem::create_symlink("folder", dir_ / "link.png");
  saved = save_image_file(photo_document(), dir_ / "link.png", ImageFormat::Png, SaveOptions{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            (dir_ / "link.png").string() + ": " + (dir_ / "folder").string() + ": Is a directory");

  std::filesystem::create_directory(dir_ / "picture.png");
  saved = save_image_file(photo_document(), dir_ / "picture.png", ImageFormat::Png, SaveOptions{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), (dir_ / "picture.png").string() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "folder"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "picture.png"));
  EXPECT_EQ(names(), (std::vector<std::string>{"folder", "link.png", "photo.png", "picture.png"}));
}

// A folder on the way that became something else (a named pipe, a file) is
// named as no folder, before the save and by the save, whether a link at the
// name is followed or replaced; a folder gone is said to be missing.
TEST_F(AtomicSave, AFolderThatIsNoLongerOneIsNamed) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  test::write_file(dir_ / "file", {1, 2, 3});
  const std::string pipe = (dir_ / "pipe").string(), file = (dir_ / "file").string();
  const struct {
    std::filesystem::path target;
    std::string folder;
    std::string reason;
  } cases[] = {
      {dir_ / "pipe" / "pic.png", pipe, pipe + " is not a folder"},
      {dir_ / "pipe" / "deeper" / "pic.png", pipe + "/deeper", pipe + " is not a folder"},
      {dir_ / "file" / "pic.png", file, file + " is not a folder"},
      {dir_ / "gone" / "pic.png", (dir_ / "gone").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    for (const LinkAtName at_link : {LinkAtName::Follow, LinkAtName::Replace}) {
      SCOPED_TRACE(c.target.string() + (at_link == LinkAtName::Follow ? " followed" : " replaced"));
      const auto refusal = folder_refusing_write(c.target, at_link);
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->folder.string(), c.folder);
      EXPECT_EQ(refusal->error.message(), c.reason);
      const auto saved = save_image_file(photo_document(), c.target, ImageFormat::Png, SaveOptions{}, nullptr, at_link);
      ASSERT_FALSE(saved);
      EXPECT_TRUE(saved.error().message().ends_with(c.reason)) << saved.error().message();
    }
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"file", "photo.png", "pipe"}));
}

TEST_F(AtomicSave, AnEncodeFailureTouchesNothing) {
  auto saved = save_image_file(photo_document(), target_, ImageFormat::Avif, SaveOptions{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Saving as AVIF is not supported");
  expect_untouched();
}

TEST_F(AtomicSave, AFailureAtAnyStepRemovesTheTemporaryFile) {
  const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
  struct Case {
    AtomicWriteFaults faults;
    std::string message;
  };
  for (const Case& c :
       {Case{{.write = ENOSPC}, "No space left on device"},
        Case{{.write = -1}, "failed to write whole buffer"}, Case{{.sync = EIO}, "Input/output error"},
        Case{{.rename = EXDEV}, "Invalid cross-device link"}}) {
    auto written = write_file_atomically(bytes, target_, c.faults);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.message);
    expect_untouched();
  }
  ASSERT_TRUE(write_file_atomically(bytes, target_));
  EXPECT_EQ(test::read_file(target_), bytes);
}

// Small pieces are gathered and large ones written as they are: the file
// holds every piece in order whatever the mix of sizes.
TEST_F(AtomicSave, PiecesOfAnySizeArriveInOrder) {
  const std::size_t sizes[][4] = {{10, 600 << 10, 7, 0},
                                  {(1 << 20) - 3, 5, 900 << 10, 1},
                                  {3 << 20, 100, 512 << 10, (512 << 10) - 1},
                                  {0, 1, 0, 2}};
  std::uint8_t next = 0;
  for (const auto& sequence : sizes) {
    std::vector<std::vector<std::uint8_t>> pieces;
    std::vector<std::uint8_t> whole;
    for (const std::size_t size : sequence) {
      auto& piece = pieces.emplace_back(size);
      for (auto& b : piece) b = next++;
      whole.insert(whole.end(), piece.begin(), piece.end());
    }
    std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
    ASSERT_TRUE(write_file_atomically(FilePieces(spans), target_));
    EXPECT_EQ(test::read_file(target_), whole);
  }
}

TEST_F(AtomicSave, AnUnwritableFolderFailsWithTheTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  auto saved = save_image_file(photo_document(), target_, ImageFormat::Png, SaveOptions{});
  ::chmod(dir_.path().c_str(), 0755);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), target_.string() + ": cannot create a file in " + dir_.path().string() +
                                         ": Permission denied");
  expect_untouched();
}

// Noise that no encoder shrinks much, so the files span many of the writers'
// buffers; every third row is translucent.
kyr_doc::Document noise_document(std::uint32_t w, std::uint32_t h, bool translucent) {
  kyr_core::Surface pixels(w, h);
  std::uint32_t seed = 11;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (auto& p : pixels.row_mut(y)) {
      seed = seed * 1664525u + 1013904223u;
      p = kyr_core::ColorBgra::from_u32(seed);
      if (!translucent || y % 3 != 0) p.a = 255;
    }
  }
  kyr_doc::Layer layer;
  layer.properties.name = "Background";
  layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
  std::vector<kyr_doc::Layer> layers;
  layers.push_back(std::move(layer));
  return kyr_doc::document_from_layers(w, h, std::move(layers));
}

// A PNG or JPEG save writes the file while encoding: the file must hold what
// encode_image makes in memory, for every colour type and over many buffers.
TEST(StreamedSave, PngAndJpegFilesHoldTheEncodedBytes) {
  ScratchDir dir;
  const kyr_doc::Document opaque = noise_document(811, 613, false), translucent = noise_document(811, 613, true);
  struct Case {
    const kyr_doc::Document* document;
    ImageFormat format;
    SaveOptions options;
  };
  const Case cases[] = {
      {&opaque, ImageFormat::Png, SaveOptions::Png{PngDepth::AutoDetect}},
      {&translucent, ImageFormat::Png, SaveOptions::Png{PngDepth::AutoDetect}},
      {&translucent, ImageFormat::Png, SaveOptions::Png{PngDepth::Bits24}},
      {&translucent, ImageFormat::Png, SaveOptions::Png{PngDepth::Bits8}},
      {&opaque, ImageFormat::Jpeg, SaveOptions::Jpeg{100}},
      {&translucent, ImageFormat::Jpeg, SaveOptions::Jpeg{90}},
      // Options of another kind: the format's defaults.
      {&translucent, ImageFormat::Jpeg, SaveOptions::Png{PngDepth::Bits24}},
  };
  for (const Case& c : cases) {
    const auto target = dir / "out";
    ASSERT_TRUE(save_image_file(*c.document, target, c.format, c.options));
    auto expected = encode_image(*c.document, c.format, c.options);
    ASSERT_TRUE(expected);
    EXPECT_EQ(test::read_file(target), *expected) << static_cast<int>(c.format);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// The sink's error, not an encoder error, ends a write that cannot go on,
// whether it comes while the encoder is busy or at its last bytes.
TEST(StreamedSave, ASinkErrorEndsTheWriteWithThatError) {
  const kyr_doc::Document large = noise_document(811, 613, true), small = noise_document(30, 20, true);
  struct Case {
    bool png;
    const kyr_doc::Document* document;
    int failing_call;
  };
  for (const Case& c : {Case{true, &large, 3}, Case{false, &large, 2}, Case{false, &small, 1}}) {
    const kyr_core::Surface& pixels = c.document->layers[0].content_surface();
    int calls = 0;
    const auto sink = [&](std::span<const std::uint8_t>) -> std::expected<void, ImageFileError> {
      if (++calls == c.failing_call) return std::unexpected(ImageFileError::io("x", IoError::from_errno(ENOSPC)));
      return {};
    };
    auto written = c.png ? write_png_to(pixels, PngDepth::Bits32, sink) : write_jpeg_to(pixels, 100, sink);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "x: No space left on device");
    EXPECT_EQ(calls, c.failing_call);
  }
}

// The interface shows these fractions while a file is written and read back:
// the counted readers and writers end full, the others never claim a figure.
TEST(FileProgress, CountedReadersAndWritersEndFullTheOthersStayUnknown) {
  ScratchDir dir;
  kyr_doc::Document doc = photo_document();
  doc.layers.push_back(doc.layers.front());
  doc.layers.push_back(doc.layers.front());
  struct Case {
    const char* name;
    ImageFormat format;
    bool counted;
  };
  for (const Case& c : {Case{"x.brv", ImageFormat::Native, true}, Case{"x.png", ImageFormat::Png, true},
                        Case{"x.ora", ImageFormat::OpenRaster, false}, Case{"x.bmp", ImageFormat::Bmp, false}}) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    Progress written;
    ASSERT_TRUE(save_image_file(doc, path, c.format, default_save_options(c.format), &written));
    // Only the native writer counts; PNG is counted on the way in only.
    EXPECT_EQ(written.fraction(), c.format == ImageFormat::Native ? std::optional(1.0f) : std::nullopt);
    Progress read;
    const auto loaded = open_image_file(path, &read);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(read.fraction(), c.counted ? std::optional(1.0f) : std::nullopt);
  }
}

// A tab closed while its file opens stops the reading: every format gives up
// with the stopped reading's error, none reads the file again another way.
TEST(FileProgress, AStoppedReadingGivesUp) {
  ScratchDir dir;
  const kyr_doc::Document doc = photo_document();
  for (const auto& [name, format] : {std::pair{"x.brv", ImageFormat::Native}, std::pair{"x.png", ImageFormat::Png},
                                     std::pair{"x.bmp", ImageFormat::Bmp}}) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    ASSERT_TRUE(save_image_file(doc, path, format, default_save_options(format)));
    Progress progress;
    progress.stop();
    const auto loaded = open_image_file(path, &progress);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find("its reading was stopped"), std::string::npos) << loaded.error().message();
  }
}

TEST(FileProgress, ReachNeverGoesBackAndTheFractionStaysInRange) {
  Progress progress;
  EXPECT_EQ(progress.fraction(), std::nullopt);
  progress.start(200);
  progress.reach(50);
  progress.reach(20);  // a reader that starts over
  EXPECT_EQ(progress.fraction(), 0.25f);
  progress.reach(500);  // a file that grew while it was read
  EXPECT_EQ(progress.fraction(), 1.0f);
}

}  // namespace
}  // namespace kyr_io
