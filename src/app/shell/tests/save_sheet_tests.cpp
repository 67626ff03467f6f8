// Save As: when the sheet opens, its texts, its size estimate and the save it starts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <semaphore>

#include "app/commands/command_queue.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/save_flow.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_dialogs.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_io/save.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;
using kyr_doc::Document;
using kyr_doc::Layer;
using kyr_io::ImageFormat;

// The mask gets one byte for each pixel. The width is widened to size_t before it is multiplied,
// so the count isn't computed in 32-bit arithmetic.
Layer raster_layer(std::uint32_t w, std::uint32_t h, bool masked) {
  Layer layer;
  layer.properties.name = "R";
  layer.content = Layer::Raster{kyr_core::Surface::filled(w, h, {10, 20, 30, 255})};
  if (masked) layer.mask = kyr_doc::LayerMask::from_bytes(w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 128));
  return layer;
}
// The content is rendered from a text source instead of being set as pixels. That source is what
// makes the layer count as text in the loss notes below.
Layer text_layer(std::uint32_t w, std::uint32_t h) {
  Layer layer;
  layer.properties.name = "T";
  kyr_content::TextSource source;
  source.text = "Hi";
  layer.content = kyr_doc::render_layer_source(source, kyr_doc::Affine::identity(), w, h);
  return layer;
}
// An empty vector source is enough here: the loss notes count such a layer together with the text
// layers.
Layer vector_layer(std::uint32_t w, std::uint32_t h) {
  Layer layer;
  layer.properties.name = "V";
  layer.content = kyr_doc::render_layer_source(kyr_content::VectorSource{}, kyr_doc::Affine::identity(), w, h);
  return layer;
}
// The canvas is 16 by 12, and callers build their layers at the same size.
Document document_of(std::vector<Layer> layers) { return kyr_doc::document_from_layers(16, 12, std::move(layers)); }

// For each writable format: does Save As ask, does the save lose content
// (then Save asks too), the layers warning and the note, for a plain
// one-layer image, one masked layer, and an image with a text layer, a
// vector layer and a masked raster layer.
TEST(SaveSheet, WhenItOpensAndWhatItWarnsOfForEveryFormat) {
  const Document plain = document_of({raster_layer(16, 12, false)});
  // One masked layer separates the two kinds of loss: the document has a mask to lose but no
  // second layer to merge.
  const Document masked = document_of({raster_layer(16, 12, true)});
  const Document rich = document_of({raster_layer(16, 12, true), text_layer(16, 12), vector_layer(16, 12)});
  // Matches the rich document: its text layer and its vector layer make the 2, and its raster
  // layer's mask makes the 1.
  const std::string flattened =
      "2 text layers and 1 mask will be flattened into pixels and won't be editable when reopened.";
  // Holds only what has to be spelled out for each format. The other expectations are worked out
  // from the format inside the loop.
  struct Case {
    ImageFormat format;
    bool plain_asks;
    std::string rich_note;
  };
  for (const Case& c : {
           // Asking for a plain image and flattening a rich one are separate matters: WebP, Tiff
           // and Qoi flatten the rich document, yet they save the plain one without a sheet.
           Case{ImageFormat::Native, false, ""},
           Case{ImageFormat::OpenRaster, false,
                "Text layers and masks open as pixels in Krita and GIMP. They stay editable when reopened in Brelva."},
           Case{ImageFormat::Png, true, flattened},
           Case{ImageFormat::Jpeg, true, flattened},
           Case{ImageFormat::WebP, false, flattened},
           Case{ImageFormat::Bmp, true, flattened},
           Case{ImageFormat::Gif, true, flattened},
           Case{ImageFormat::Tiff, false, flattened},
           Case{ImageFormat::Tga, true, flattened},
           Case{ImageFormat::Qoi, false, flattened},
           Case{ImageFormat::Ico, true, flattened},
           Case{ImageFormat::Netpbm, true, flattened},
           Case{ImageFormat::Dds, true, flattened},
           Case{ImageFormat::Ktx2, true, flattened},
       }) {
    SCOPED_TRACE(std::string(kyr_io::format_display_name(c.format)));
    // Goes by the enum's numeric value: formats numbered 3 and up are expected to lose layers and
    // masks, lower ones to keep them. Reordering ImageFormat or inserting a value changes these
    // expectations without any change to the table.
    const bool flat = static_cast<std::uint8_t>(c.format) >= 3;
    EXPECT_EQ(save_needs_sheet(plain, c.format), c.plain_asks);
    // OpenRaster differs here from its plain row: it asks for the rich document because it has a
    // note to show, so Native is the one format that stays silent.
    EXPECT_EQ(save_needs_sheet(rich, c.format), c.format != ImageFormat::Native);
    EXPECT_FALSE(save_loses_content(plain, c.format));
    EXPECT_EQ(save_loses_content(masked, c.format), flat);
    EXPECT_EQ(save_loses_content(rich, c.format), flat);
    EXPECT_FALSE(save_layers_warning(plain, c.format));
    EXPECT_EQ(save_layers_warning(rich, c.format), flat);
    EXPECT_EQ(save_loss_note(kyr_io::save_losses(plain, c.format)), "");
    EXPECT_EQ(save_loss_note(kyr_io::save_losses(rich, c.format)), c.rich_note);
  }
  EXPECT_EQ(save_heading(ImageFormat::Png), "Save as PNG");
  EXPECT_EQ(save_heading(ImageFormat::Ico), "Save as Windows Icon");
}

TEST(SaveSheet, LossNotesCountTextLayersAndMasks) {
  // Qoi stands for the flattening formats, so each list of layers goes through the same counting
  // in save_losses and then the wording in save_loss_note.
  const auto note = [](std::vector<Layer> layers) {
    return save_loss_note(kyr_io::save_losses(document_of(std::move(layers)), ImageFormat::Qoi));
  };
  EXPECT_EQ(note({text_layer(16, 12)}),
            "1 text layer will be flattened into pixels and won't be editable when reopened.");
  EXPECT_EQ(note({vector_layer(16, 12)}),
            "1 text layer will be flattened into pixels and won't be editable when reopened.");
  // The unmasked layer adds nothing to the count: masks are counted, not raster layers.
  EXPECT_EQ(note({raster_layer(16, 12, false), raster_layer(16, 12, true)}),
            "1 mask will be flattened into pixels and won't be editable when reopened.");
  EXPECT_EQ(note({raster_layer(16, 12, true), raster_layer(16, 12, true), text_layer(16, 12)}),
            "1 text layer and 2 masks will be flattened into pixels and won't be editable when reopened.");
  // Three plain layers as TIFF: the layers warning only.
  const Document three =
      document_of({raster_layer(16, 12, false), raster_layer(16, 12, false), raster_layer(16, 12, false)});
  // The warning comes from the number of layers and the note from text and masks, so plain layers
  // can trigger the first and leave the second empty.
  EXPECT_TRUE(save_layers_warning(three, ImageFormat::Tiff));
  EXPECT_EQ(save_loss_note(kyr_io::save_losses(three, ImageFormat::Tiff)), "");
}

// Units step by 1024: 1023 is still shown in bytes, 1'572'864 is 1.5 times 1'048'576, and
// 3'221'225'472 is 3 times 1'073'741'824. An empty optional is passed on as a null pointer, which
// means that no answer has come yet.
TEST(SaveSheet, FileSizeLine) {
  struct Case {
    std::optional<SizeEstimate> estimate;
    const char* line;
  };
  for (const Case& c : {
           Case{std::nullopt, "File size: calculating\u2026"},
           Case{EstimateBytes{512}, "File size: 512 bytes"},
           Case{EstimateBytes{1023}, "File size: 1023 bytes"},
           Case{EstimateBytes{1024}, "File size: 1.0 KB"},
           Case{EstimateBytes{1'572'864}, "File size: 1.5 MB"},
           Case{EstimateBytes{3'221'225'472}, "File size: 3.0 GB"},
           Case{EstimateFailed{"too big"}, "Can't encode: too big"},
       })
    EXPECT_EQ(file_size_line(c.estimate ? &*c.estimate : nullptr), c.line);
}

// The estimate worker that a test lets finish: each answers the JPEG quality
// it was started for as its byte count.
struct HeldEncoder {
  // Guards `qualities`, which workers append to from their own threads. The test reads the list
  // without the lock, but only after running() has turned false.
  std::mutex mutex;
  // Starts at zero, so a worker blocks until the test calls release(). A release that comes before
  // the worker reaches acquire() is counted, not lost.
  std::counting_semaphore<64> permits{0};
  std::vector<int> qualities;
  // The returned function keeps `this`, so the HeldEncoder has to outlive the estimator. The tests
  // declare it first, which means it is destroyed last.
  SizeEstimator::Encode encode() {
    return [this](const Document&, ImageFormat, const kyr_io::SaveOptions& options) -> SizeEstimate {
      // std::get throws for any other alternative, so this encoder works only with Jpeg options.
      const int quality = std::get<kyr_io::SaveOptions::Jpeg>(options.value).quality;
      {
        std::lock_guard lock(mutex);
        qualities.push_back(quality);
      }
      // The lock has already ended here, so a worker that waits for its permit doesn't hold up
      // anyone who needs the mutex.
      permits.acquire();
      // With the quality as the byte count, a test can tell from the answer which run produced it.
      return EstimateBytes{static_cast<std::uint64_t>(quality)};
    };
  }
  // Lets one worker answer.
  void release() { permits.release(); }
};

kyr_io::SaveOptions jpeg(std::uint8_t quality) { return kyr_io::SaveOptions::Jpeg{quality}; }

// Frames with the same options until `done`.
template <typename Done>
void frames_until(SizeEstimator& estimator, const std::shared_ptr<const Document>& document,
                  const kyr_io::SaveOptions& options, Done done) {
  // Each step is one update() call, as the open sheet would make in a frame. The estimator gets
  // its chance to take an answer and start the next worker there.
  ASSERT_TRUE(testing::step_until([&] { estimator.update(document, ImageFormat::Jpeg, options, nullptr); }, done));
}

TEST(SizeEstimate, OneWorkerAtATimeAndTheNewestOptionsNext) {
  HeldEncoder held;
  SizeEstimator estimator(held.encode());
  const auto document = std::make_shared<const Document>(16, 12);
  // A dragged slider: every frame another value while the first worker runs.
  for (std::uint8_t quality = 50; quality <= 60; ++quality)
    estimator.update(document, ImageFormat::Jpeg, jpeg(quality), nullptr);
  // Eleven updates have run, for 50 to 60, but the worker for 50 is still held, so no second one
  // may start.
  EXPECT_EQ(estimator.started(), 1u);
  EXPECT_EQ(estimator.shown(jpeg(60)), nullptr);
  held.release();
  // 50's answer arrives; the next worker encodes 60 only, skipping 51 to 59.
  frames_until(estimator, document, jpeg(60), [&] { return estimator.started() == 2; });
  // The worker for 60 is held as well, so 50's answer is still the stored one and can be asked for
  // by its own options.
  ASSERT_NE(estimator.shown(jpeg(50)), nullptr);
  held.release();
  frames_until(estimator, document, jpeg(60), [&] { return !estimator.running(); });
  ASSERT_NE(estimator.shown(jpeg(60)), nullptr);
  EXPECT_EQ(*estimator.shown(jpeg(60)), SizeEstimate{EstimateBytes{60}});
  // Two entries for eleven requested values: the qualities in between never reached the encoder.
  EXPECT_EQ(held.qualities, (std::vector<int>{50, 60}));
  // Back to the stored options: shown at once, no new worker.
  estimator.update(document, ImageFormat::Jpeg, jpeg(60), nullptr);
  EXPECT_EQ(estimator.started(), 2u);
}

TEST(SizeEstimate, AnAnswerForOtherOptionsStaysStoredAndShowsAgain) {
  HeldEncoder held;
  SizeEstimator estimator(held.encode());
  const auto document = std::make_shared<const Document>(16, 12);
  estimator.update(document, ImageFormat::Jpeg, jpeg(10), nullptr);
  held.release();
  frames_until(estimator, document, jpeg(10), [&] { return !estimator.running(); });
  // A to B and back to A while B's worker runs: A shows at once.
  estimator.update(document, ImageFormat::Jpeg, jpeg(20), nullptr);
  // B's worker has no permit yet. An answer for other options must not be passed off as B's, so
  // there is nothing to show.
  EXPECT_EQ(estimator.shown(jpeg(20)), nullptr);
  estimator.update(document, ImageFormat::Jpeg, jpeg(10), nullptr);
  EXPECT_NE(estimator.shown(jpeg(10)), nullptr);
  held.release();
  // B's answer replaces A's, so A is encoded again.
  frames_until(estimator, document, jpeg(10), [&] { return estimator.started() == 3; });
  // Worker three is still held, so a null here proves that B's answer took A's place: one answer
  // is stored at a time.
  EXPECT_EQ(estimator.shown(jpeg(10)), nullptr);
  held.release();
  frames_until(estimator, document, jpeg(10), [&] { return !estimator.running(); });
  EXPECT_NE(estimator.shown(jpeg(10)), nullptr);
}

// Encodes each image twice, once through size_estimate and once directly, so the same document,
// format and options must give the same length on each run.
TEST(SizeEstimate, TheRealEncoderAnswersTheEncodedLength) {
  const Document document(16, 12);
  for (const ImageFormat format : kyr_io::writable_formats) {
    const kyr_io::SaveOptions options = kyr_io::default_save_options(format);
    const SizeEstimate estimate = size_estimate(document, format, options);
    const auto encoded = kyr_io::encode_image(document, format, options);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(estimate, SizeEstimate{EstimateBytes{encoded->size()}}) << kyr_io::format_display_name(format);
  }
}

// The copy a background save writes takes no pixel copy on the interface
// thread, and edits made while it is written stay out of the file.
TEST(SaveSnapshot, SharesThePixelsAndKeepsWhatWasThereWhenTheSaveStarted) {
  Document live = document_of({raster_layer(16, 12, true), text_layer(16, 12), raster_layer(16, 12, false)});
  // The reference bytes are taken before the snapshot and before any edit.
  const auto before =
      kyr_io::encode_image(live, ImageFormat::Native, kyr_io::default_save_options(ImageFormat::Native));
  ASSERT_TRUE(before);
  const Document snapshot = snapshot_document(live);
  // Shared pixels show that the snapshot copied none, for the text layer's rendered surface as
  // well as the raster ones.
  for (std::size_t i = 0; i < live.layers.size(); ++i)
    EXPECT_TRUE(snapshot.layers[i].content_surface().shares_pixels_with(live.layers[i].content_surface())) << i;
  EXPECT_TRUE(snapshot.layers[0].mask->surface().shares_pixels_with(live.layers[0].mask->surface()));

  // Edits of the live image after the snapshot: pixels, mask, a removed layer.
  live.pixel_target(0, false)->row_mut(3)[4] = {1, 2, 3, 4};
  // The second argument picks the target: true writes to the layer's mask, false to its pixels.
  // Writing through these mutable accessors has to leave the snapshot's shared pixels alone.
  live.pixel_target(0, true)->row_mut(0)[0] = {0, 0, 0, 255};
  live.pixel_target(2, false)->pixels_mut()[7] = {9, 9, 9, 9};
  // The snapshot needs its own list of layers too, or the saved file would lose its third layer
  // here.
  live.layers.pop_back();
  const auto written =
      kyr_io::encode_image(snapshot, ImageFormat::Native, kyr_io::default_save_options(ImageFormat::Native));
  ASSERT_TRUE(written);
  // Comparing the encoded files checks pixels, mask and layer list in one go.
  EXPECT_EQ(*written, *before);
}

struct SaveAsTest : testing::ShellFrames {
  // The shell takes ownership in SetUp. This plain pointer stays so that a test can set answers
  // and read requests, and it must not be deleted here.
  testing::FakeDialogs* dialogs = new testing::FakeDialogs;
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path folder = fs::temp_directory_path() / ("brelva_save_as_" + std::to_string(::getpid()));

  void SetUp() override {
    fs::create_directories(folder);
    shell.dialogs.reset(dialogs);
    shell.frame_drawn();
  }
  void TearDown() override { fs::remove_all(folder); }
  // The answer has to be in place before the frame runs, because the queued command is carried
  // out, and the panel asked, inside per_frame_logic.
  void save_as(const fs::path& path) {
    dialogs->save_answers = {path};
    queue_command(file_command::SaveAs{});
    shell.per_frame_logic(toolkit);
  }
};

TEST_F(SaveAsTest, SavesAtOnceOrAsksThroughTheSheet) {
  DocumentWindow& window = shell.state.add_untitled_document(16, 12);
  // Native and a plain TIFF: written at once, no sheet.
  for (const char* name : {"a.brv", "a.tif"}) {
    save_as(folder / name);
    EXPECT_FALSE(shell.sheet_request) << name;
    // The job exists as soon as the frame ends, but the file is looked for only after
    // wait_for_save, since the writing goes on in the background.
    EXPECT_TRUE(shell.save_job) << name;
    testing::wait_for_save(shell, toolkit);
    EXPECT_TRUE(fs::exists(folder / name));
  }
  // PNG has options: the sheet, with the window's remembered PNG options.
  window.save_format =
      std::pair{ImageFormat::Png, kyr_io::SaveOptions{kyr_io::SaveOptions::Png{kyr_io::PngDepth::Bits24}}};
  save_as(folder / "b.png");
  // Nothing may be written while the sheet is still waiting for the user's choice.
  EXPECT_FALSE(shell.save_job);
  ASSERT_TRUE(shell.sheet_request);
  const SaveSheet* sheet = std::get_if<SaveSheet>(&*shell.sheet_request);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->format, ImageFormat::Png);
  EXPECT_EQ(sheet->path, folder / "b.png");
  // Bits24 was set on the window above, so finding it here shows that the sheet took over the
  // remembered options.
  EXPECT_EQ(sheet->options, kyr_io::SaveOptions{kyr_io::SaveOptions::Png{kyr_io::PngDepth::Bits24}});
  EXPECT_EQ(sheet->origin.window_id, window.id);
  ASSERT_TRUE(sheet->document);
  EXPECT_EQ(sheet->document->width, 16u);
  // A save already running: the notice, no panel.
  shell.sheet_request.reset();
  // The job is put in place directly, without a panel. No frame runs between this and begin_save,
  // so the shell still counts as saving even if the writing is already finished.
  shell.save_job = spawn_save_job(save_origin(window, folder / "c.png"), nullptr, folder / "c.png", ImageFormat::Png, {},
                                  std::make_shared<const Document>(16, 12));
  // Counted first because the earlier save_as calls have already left requests in the list.
  const std::size_t asked = dialogs->requests.size();
  begin_save(shell);
  EXPECT_EQ(dialogs->requests.size(), asked);
  EXPECT_EQ(shell.state.notices.back(), "A save is already in progress");
  // The job has to end before TearDown removes the folder it writes to.
  testing::wait_for_save(shell, toolkit);
}

}  // namespace
}  // namespace brelva
