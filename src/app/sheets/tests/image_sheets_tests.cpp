// What Resize Image, Canvas Size and Rotate / Zoom do on OK and while open,
// against the document operations they stand for, and the worked values of
// their size fields.

#include <gtest/gtest.h>

#include "app/sheets/image_sheets.hpp"
#include "app/sheets/resize_summary.hpp"
#include "app/state.hpp"
#include "kyr_doc/history.hpp"

namespace brelva {
namespace {

using kyr_core::ColorBgra;
using kyr_core::ResizeMethod;
using kyr_core::Surface;
using kyr_doc::Document;
using kyr_doc::Layer;

// A gradient, so any misplaced or mis-scaled pixel shows.
Surface pattern(std::uint32_t w, std::uint32_t h) {
  Surface s(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      s.pixels_mut()[std::size_t{y} * w + x] = {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                                static_cast<std::uint8_t>(x + y), 255};
  return s;
}

// A background, a raster layer with a linked raster mask and a text layer.
void fill_document(DocumentWindow& window) {
  Document& document = window.document;
  const std::uint32_t w = document.width, h = document.height;
  document.layers[0].content = Layer::Raster{pattern(w, h)};
  document.layers[0].properties.is_background = true;
  Layer masked;
  masked.properties.name = "Masked";
  masked.content = Layer::Raster{pattern(w, h)};
  std::vector<std::uint8_t> values(std::size_t{w} * h);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 3);
  masked.mask = kyr_doc::LayerMask::from_bytes(w, h, values);
  document.layers.push_back(std::move(masked));
  Layer text;
  text.properties.name = "Text";
  kyr_content::TextSource source;
  source.text = "Hi";
  text.content = kyr_doc::render_layer_source(source, kyr_doc::Affine{1, 0, 0, 1, 3, 2}, w, h);
  document.layers.push_back(std::move(text));
}

void expect_same_document(const Document& a, const Document& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  EXPECT_EQ(a.dpi, b.dpi);
  ASSERT_EQ(a.layers.size(), b.layers.size());
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    EXPECT_TRUE(a.layers[i].content_surface() == b.layers[i].content_surface()) << "layer " << i;
    EXPECT_EQ(a.layers[i].clone_source().has_value(), b.layers[i].clone_source().has_value());
    ASSERT_EQ(a.layers[i].mask.has_value(), b.layers[i].mask.has_value());
    if (a.layers[i].mask) {
      EXPECT_TRUE(a.layers[i].mask->surface() == b.layers[i].mask->surface()) << "mask " << i;
    }
  }
  EXPECT_EQ(a.selection.has_value(), b.selection.has_value());
}

struct ImageSheets : ::testing::Test {
  AppState state;
  DocumentWindow* window = nullptr;
  void SetUp() override {
    window = &state.add_untitled_document(40, 30);
    fill_document(*window);
    window->document.select_all(window->history);
  }
};

TEST_F(ImageSheets, ResizeEqualsTheDocumentOperationAndUndoesInOneStep) {
  const Document before = window->document;
  for (const ResizeMethod method : kyr_core::all_resize_methods) {
    Document expected = before;
    kyr_doc::History history;
    ASSERT_TRUE(kyr_doc::resize_image(expected, history, 20, 15, method));
    expected.dpi = 300;
    apply_resize_image(state, 20, 15, method, 300);
    expect_same_document(window->document, expected);
    EXPECT_EQ(window->history.undo().back().title, "Resize Image");
    // Raster masks stay opaque gray whatever the filter.
    for (const ColorBgra p : window->document.layers[1].mask->surface().pixels())
      ASSERT_TRUE(p.a == 255 && p.r == p.g && p.g == p.b);
    // The text keeps its source; only its transform is scaled.
    const auto source = window->document.layers[2].clone_source();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->second, (kyr_doc::Affine{0.5, 0, 0, 0.5, 1.5, 1}));
    ASSERT_TRUE(window->step_history(kyr_doc::StepDirection::Undo));
    expect_same_document(window->document, before);
    EXPECT_TRUE(window->document.selection);
  }
}

TEST_F(ImageSheets, ResizeOfTheResolutionAloneAndOfNothing) {
  state.last_viewport_width = 1000;
  state.last_viewport_height = 800;
  const std::size_t entries = window->history.undo().size();
  const std::uint64_t revision = window->document.revision;
  // The same size and resolution: nothing recorded, the zoom fitted again.
  window->view.zoom = 3;
  apply_resize_image(state, 40, 30, ResizeMethod::Bicubic, 96);
  EXPECT_EQ(window->history.undo().size(), entries);
  EXPECT_EQ(window->document.revision, revision);
  EXPECT_FLOAT_EQ(window->view.zoom, 1.0f);
  // A new resolution alone: one entry, the layers and the selection stay.
  const Document before = window->document;
  apply_resize_image(state, 40, 30, ResizeMethod::Bicubic, 150);
  ASSERT_EQ(window->history.undo().size(), entries + 1);
  EXPECT_EQ(window->history.undo().back().title, "Resize Image");
  EXPECT_EQ(window->document.dpi, 150);
  EXPECT_TRUE(window->document.selection);
  ASSERT_TRUE(window->step_history(kyr_doc::StepDirection::Undo));
  expect_same_document(window->document, before);
  // Not a finite positive number: never applied.
  apply_resize_image(state, 40, 30, ResizeMethod::Bicubic, std::nan(""));
  EXPECT_EQ(window->history.undo().size(), entries);
  // A text whose font is missing cannot be drawn at a new size: only the resolution changes.
  std::get<Layer::Text>(window->document.layers[2].content).font_missing = true;
  apply_resize_image(state, 20, 15, ResizeMethod::Bicubic, 200);
  EXPECT_EQ(window->document.width, 40u);
  EXPECT_EQ(window->document.dpi, 200);
  EXPECT_EQ(window->history.undo().size(), entries + 1);
  // Nor does the canvas take it for scaled: the picture on screen stays as it is.
  EXPECT_TRUE(window->image_geometries.at(window->history.undo().back().seq) == kyr_doc::Affine::identity());
}

TEST_F(ImageSheets, CanvasSizeEqualsTheDocumentOperation) {
  state.env.secondary = {0, 255, 0, 255};
  const Document before = window->document;
  for (std::uint8_t anchor = 0; anchor < 9; ++anchor) {
    Document expected = before;
    kyr_doc::History history;
    ASSERT_TRUE(expected.resize_canvas(history, 50, 20, anchor, state.env.secondary));
    ASSERT_TRUE(apply_canvas_size(state, 50, 20, anchor));
    expect_same_document(window->document, expected);
    EXPECT_EQ(window->history.undo().back().title, "Canvas Size");
    ASSERT_TRUE(window->step_history(kyr_doc::StepDirection::Undo));
    expect_same_document(window->document, before);
  }
  // The same size records nothing.
  const std::size_t entries = window->history.undo().size();
  EXPECT_FALSE(apply_canvas_size(state, 40, 30, 4));
  EXPECT_EQ(window->history.undo().size(), entries);
}

TEST_F(ImageSheets, RotateZoomPreviewsLiveCancelsCleanlyAndCommitsOnce) {
  const Document before = window->document;
  const std::size_t entries = window->history.undo().size();
  for (const std::size_t index : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(index);
    const Layer& layer = window->document.layers[index];
    RotateZoomSheet edit{index, layer.content_surface(), layer.clone_source(), {}, {}};
    // Dragging back and forth, then Cancel: the layer exactly as it was, no entry.
    for (const float angle : {10.0f, 45.0f, -30.0f}) {
      edit.params.angle = angle;
      rotate_zoom_preview(*window, edit);
      EXPECT_FALSE(window->document.layers[index].content_surface() == before.layers[index].content_surface());
    }
    rotate_zoom_restore(*window, edit);
    expect_same_document(window->document, before);
    EXPECT_EQ(window->history.undo().size(), entries);

    // OK equals the document operation on the untouched layer.
    const kyr_doc::RotateZoomParams params{5, 7, 30, 1.5f};
    Document expected = before;
    kyr_doc::History history;
    ASSERT_TRUE(kyr_doc::rotate_zoom_layer(expected, history, index, params));
    edit.params = params;
    rotate_zoom_preview(*window, edit);
    rotate_zoom_commit(*window, edit);
    expect_same_document(window->document, expected);
    ASSERT_EQ(window->history.undo().size(), entries + 1);
    EXPECT_EQ(window->history.undo().back().title, "Rotate / Zoom");
    ASSERT_TRUE(window->step_history(kyr_doc::StepDirection::Undo));
    expect_same_document(window->document, before);
  }
  // OK with the opening values still records the entry.
  RotateZoomSheet edit{1, window->document.layers[1].content_surface(), std::nullopt, {}, {}};
  rotate_zoom_commit(*window, edit);
  EXPECT_EQ(window->history.undo().size(), entries + 1);
}

TEST(ImageSize, AHugeSizeIsRefusedBeforeAnythingIsAllocated) {
  const Document one(8, 8);
  Document masked(8, 8);
  masked.layers[0].mask = kyr_doc::LayerMask::from_bytes(8, 8, std::vector<std::uint8_t>(64, 255));
  constexpr std::uint64_t gib = 1ull << 30;
  // 65535 × 65535 is 16 GB a layer: past the per-layer limit.
  const auto refused = image_size_refusal(one, 65535, 65535, 1024 * gib);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "The image can't be made 65535 \u00d7 65535 pixels: each layer would need 16.0 GB, more than "
                      "the limit of 512 MiB.");
  // 11585 × 11585 × 4 is just under 512 MiB: fits alone.
  EXPECT_FALSE(image_size_refusal(one, 11585, 11585, 2 * gib));
  EXPECT_FALSE(image_size_refusal(one, 11586, 11585, 1024 * gib) == std::nullopt);
  // Two surfaces of 484,000,000 bytes each do not fit into half of 1.5 GiB,
  // the most a document may use there (and the most the readers open again).
  const auto total = image_size_refusal(masked, 11000, 11000, 1536ull << 20);
  ASSERT_TRUE(total);
  EXPECT_EQ(*total,
            "The image can't be made 11000 \u00d7 11000 pixels: it needs 923.2 MiB for 1 layer and 1 mask of "
            "11000 \u00d7 11000 pixels, and a document may use half of this computer's 1.5 GiB.");
  EXPECT_FALSE(image_size_refusal(masked, 11000, 11000, 2 * gib));
  EXPECT_GT(machine_memory_bytes(), 0u);
}

TEST(ResizeFieldsWorkedValues, PrintSizeAndRatioLock) {
  struct Print {
    std::uint32_t width, height;
    double percent;
    bool by_percentage;
    double resolution;
    const char* text;
  };
  for (const Print& c : {
           Print{3, 3, 50, true, 72, "Print size: 0.03 \u00d7 0.03 inches"},
           Print{1920, 1080, 37, false, 96, "Print size: 20.00 \u00d7 11.25 inches"},
           Print{1200, 600, 100, false, 300, "Print size: 4.00 \u00d7 2.00 inches"},
       }) {
    const SizeChoice fields{c.width, c.height, c.percent, c.width, c.height, c.by_percentage, true};
    const auto [w, h] = resize_new_size(fields);
    EXPECT_EQ(print_size_text(w, h, c.resolution), c.text);
  }
  struct Lock {
    std::uint32_t width, height;
    bool width_edited;
    std::uint32_t typed;
    std::uint32_t other;
  };
  for (const Lock& c : {
           Lock{800, 600, true, 1000, 750},
           Lock{800, 600, false, 1, 1},
           Lock{800, 600, false, 600, 800},
           Lock{3, 65535, true, 65535, 65535},
           Lock{65535, 1, false, 2, 65535},
       }) {
    // The fields were changed with the lock off; the ratio stays the original one.
    SizeChoice fields{c.width, c.height, 100, 17, 19, false, true};
    (c.width_edited ? fields.new_width : fields.new_height) = c.typed;
    apply_ratio_lock(fields, c.width_edited, !c.width_edited);
    EXPECT_EQ(c.width_edited ? fields.new_height : fields.new_width, c.other) << c.width << "x" << c.height;
  }
  SizeChoice off{800, 600, 100, 1000, 5, false, false};
  apply_ratio_lock(off, true, false);
  EXPECT_EQ(off.new_height, 5u);
  // The summary line of 800 × 600 at 40 %.
  EXPECT_EQ(size_summary({800, 600, 40, 800, 600, true, true}),
            "Original: 800 \u00d7 600   \u00b7   New: 320 \u00d7 240   \u00b7   300.0 KB");
  // Halves away from zero and the 1…65535 bounds.
  EXPECT_EQ(resize_new_size({3, 3, 150, 0, 0, true, true}), std::pair(5u, 5u));
  EXPECT_EQ(resize_new_size({50, 50, 1, 0, 0, true, true}), std::pair(1u, 1u));
  EXPECT_EQ(resize_new_size({65535, 2, 1000, 0, 0, true, true}), std::pair(65535u, 20u));
}

TEST(FitZoom, AfterResize) {
  EXPECT_FLOAT_EQ(fit_zoom(100, 100, 1000, 800), 1.0f);
  EXPECT_NEAR(fit_zoom(10000, 10000, 1000, 800), 0.0752f, 0.0001f);
  EXPECT_FLOAT_EQ(fit_zoom(65535, 65535, 600, 400), 0.01f);
}

}  // namespace
}  // namespace brelva
