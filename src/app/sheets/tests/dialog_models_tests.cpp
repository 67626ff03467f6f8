// What the Layer Properties and New Image sheets do to the application's
// state, apart from their drawing.

#include <gtest/gtest.h>

#include <functional>

#include "app/sheets/layer_properties.hpp"
#include "app/sheets/new_image.hpp"
#include "app/state.hpp"

namespace brelva {
namespace {

// Runs the Layer Properties functions on a real document without drawing the sheet. They are
// handed only `state`, so the tests rely on the document added last being the one acted on.
struct LayerPropertiesEdit : ::testing::Test {
  AppState state = default_editor_state();
  DocumentWindow* window = nullptr;

  void SetUp() override {
    window = &state.add_untitled_document(16, 16);
    // One step already there, so the tests see that no other is added or lost.
    window->document.select_all(window->history);
  }
  // `initial` and `edited` start as equal copies, so what a test writes into `edited` is the only
  // difference between them.
  LayerPropertiesSheet opened() const {
    const kyr_doc::LayerProperties& properties = window->document.layers[0].properties;
    return {properties, properties, 0};
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& entry : window->history.undo()) out.push_back(entry.title);
    return out;
  }
};

TEST_F(LayerPropertiesEdit, LiveEditsThenCancelLeaveDocumentAndHistoryAsBefore) {
  const kyr_doc::LayerProperties before = window->document.layers[0].properties;
  const std::vector<std::string> history_before = titles();
  LayerPropertiesSheet sheet = opened();
  sheet.edited.name = "Sky";
  sheet.edited.visible = false;
  sheet.edited.blend_mode = kyr_core::BlendMode::Screen;
  sheet.edited.opacity = 40;
  // Read before the preview, so the rise checked below comes from the preview itself.
  const std::uint64_t revision = window->revision;
  ASSERT_TRUE(preview_layer_properties(state, sheet));
  // The canvas shows the edit at once, without a step.
  EXPECT_EQ(window->document.layers[0].properties, sheet.edited);
  EXPECT_GT(window->revision, revision);
  EXPECT_EQ(titles(), history_before);

  // `edited` still holds the changes at this point; the layer must return to its opening values
  // all the same.
  restore_layer_properties(state, sheet);
  EXPECT_EQ(window->document.layers[0].properties, before);
  EXPECT_EQ(titles(), history_before);
}

// A changed name or visibility gives the step its own title, two fields changed together give the
// general one, and no net change gives no step.
TEST_F(LayerPropertiesEdit, OkRecordsOneStepTitledByWhatChanged) {
  struct Case {
    std::function<void(kyr_doc::LayerProperties&)> edit;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {[](auto& p) { p.name = "Renamed"; }, "Layer Name"},
      {[](auto& p) { p.visible = false; }, "Layer Visibility"},
      {[](auto& p) {
         p.opacity = 10;
         p.blend_mode = kyr_core::BlendMode::Multiply;
       },
       "Layer Properties"},
      // Changed and changed back before OK: nothing to record.
      {[](auto& p) {
         p.opacity = 10;
         // Counts as unchanged because the new layer opens at opacity 255; with another default
         // this case would record a step.
         p.opacity = 255;
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds a fresh document to the same state and points `window` at it, so the values and steps
    // of the previous case don't carry over.
    SetUp();
    const std::size_t steps = window->history.undo().size();
    LayerPropertiesSheet sheet = opened();
    c.edit(sheet.edited);
    preview_layer_properties(state, sheet);
    // Taken after the preview: the commit must raise the revision by itself, even when it records
    // no step.
    const std::uint64_t revision = window->revision;
    commit_layer_properties(state, sheet);
    EXPECT_GT(window->revision, revision);
    EXPECT_EQ(window->document.layers[0].properties, sheet.edited);
    // Stops before the undo below, which with no new step would take back the select-all from
    // `SetUp` instead.
    if (!c.title) {
      EXPECT_EQ(window->history.undo().size(), steps);
      continue;
    }
    ASSERT_EQ(window->history.undo().size(), steps + 1);
    EXPECT_EQ(titles().back(), *c.title);
    // One undo brings the whole edit back.
    ASSERT_TRUE(window->step_history(kyr_doc::StepDirection::Undo));
    EXPECT_EQ(window->document.layers[0].properties, sheet.initial);
  }
}

TEST(OpacityPercent, ShownAndTyped) {
  // Opacity is 0–255 and shown as a whole percentage: 128 / 255 is 50.2 %, shown as 50 %, while 1
  // and 254 round to 0 % and 100 %.
  for (const auto& [opacity, text] :
       std::vector<std::pair<std::uint8_t, std::string>>{{255, "100%"}, {128, "50%"}, {1, "0%"}, {254, "100%"}, {0, "0%"}})
    EXPECT_EQ(format_opacity_percent(opacity), text) << int{opacity};
  // Typed values are rounded to the nearest step and held to 0–255: 50 % is 127.5 and becomes 128,
  // 12.5 % is 31.875 and becomes 32. Spaces and repeated percent signs are accepted, but text
  // without a number, or with other characters after it, gives no value.
  for (const auto& [text, opacity] : std::vector<std::pair<std::string, std::optional<std::uint8_t>>>{
           {"50%", 128}, {"50", 128}, {" 50 %% ", 128}, {"150", 255}, {"-5", 0}, {"12.5", 32},
           {"abc", std::nullopt}, {"", std::nullopt}, {"%", std::nullopt}, {"5x", std::nullopt}})
    EXPECT_EQ(parse_opacity_percent(text), opacity) << text;
}

// At 4:3 a width of 1000 gives 1000 × 600 / 800 = 750, and 65535 gives 49151.25, rounded to 49151.
// A height of 65535 would need a width of 87380, which is held to 65535.
TEST(NewImageSize, RatioLockAsATable) {
  struct Case {
    std::uint32_t width, height;
    bool lock;
    NewImageEdit edit;
    std::uint32_t typed;
    std::uint32_t want_width, want_height;
  };
  // Starting from 800 × 600, whose ratio the sheet opens with.
  const std::vector<Case> cases = {
      {800, 600, true, NewImageEdit::Width, 1000, 1000, 750},
      {800, 600, true, NewImageEdit::Height, 1, 1, 1},
      {800, 600, true, NewImageEdit::Width, 65535, 65535, 49151},
      {800, 600, true, NewImageEdit::Height, 65535, 65535, 65535},
      {800, 600, false, NewImageEdit::Width, 1000, 1000, 600},
      // Lock on with 600 × 800: 1 wide still keeps a height of at least 1.
      {600, 800, true, NewImageEdit::Width, 1, 1, 1},
  };
  for (const Case& c : cases) {
    NewImageSheet sheet;
    pick_new_image_size(sheet, 800, 600);
    sheet.width = c.width;
    sheet.height = c.height;
    sheet.keep_aspect = c.lock;
    // The fields were written directly, which leaves `aspect` at 800 / 600; turning the lock on
    // takes the ratio from the fields as they are now.
    if (c.lock) apply_ratio_lock(sheet, NewImageEdit::RatioLock);
    (c.edit == NewImageEdit::Width ? sheet.width : sheet.height) = c.typed;
    // Runs after the typed value is stored, since the other side is worked out from it.
    apply_ratio_lock(sheet, c.edit);
    EXPECT_EQ(std::pair(sheet.width, sheet.height), std::pair(c.want_width, c.want_height))
        << c.width << "x" << c.height << " typed " << c.typed;
  }

  // The ratio is taken when the lock is turned on, not while it is off.
  NewImageSheet sheet;
  pick_new_image_size(sheet, 800, 600);
  sheet.width = 500;
  sheet.height = 100;
  apply_ratio_lock(sheet, NewImageEdit::Width);
  sheet.keep_aspect = true;
  apply_ratio_lock(sheet, NewImageEdit::RatioLock);
  EXPECT_DOUBLE_EQ(sheet.aspect, 5.0);
  // 30 high at the ratio of 5 taken above makes the width 150.
  sheet.height = 30;
  apply_ratio_lock(sheet, NewImageEdit::Height);
  EXPECT_EQ(sheet.width, 150u);
  // A preset sets both sides and the ratio, with the lock on too.
  pick_new_image_size(sheet, 2480, 3508);
  EXPECT_DOUBLE_EQ(sheet.aspect, 2480.0 / 3508.0);
  // Reads the last preset, so adding one after it breaks this check.
  EXPECT_EQ(new_image_presets.back().label, "A4 at 300 dpi 2480 \u00d7 3508");
}

TEST(NewImageSize, RefusedBeyondOneLayersLimitOrTheMemory) {
  // Half of this is 32 GiB, above even the 16 GB case, so the refusals that use it come from the
  // layer limit alone.
  constexpr std::uint64_t gigabytes_64 = std::uint64_t{64} << 30;
  // 11585 × 11585 × 4 bytes stays under 512 MiB; one pixel more per side does not.
  EXPECT_FALSE(new_image_refusal(11585, 11585, gigabytes_64));
  // 16384 × 8192 × 4 bytes is exactly 512 MiB: the limit itself is still allowed. One more column
  // adds 32 KiB and is refused, though the message still rounds to 512.0 MB.
  EXPECT_FALSE(new_image_refusal(16384, 8192, gigabytes_64));
  EXPECT_EQ(new_image_refusal(16385, 8192, gigabytes_64),
            "A 16385 \u00d7 8192 image needs 512.0 MB, more than the 512 MB one layer may hold.");
  EXPECT_EQ(new_image_refusal(65535, 65535, gigabytes_64),
            "A 65535 \u00d7 65535 image needs 16.0 GB, more than the 512 MB one layer may hold.");
  // 4000 × 4000 × 4 bytes is 61.0 MiB: too much for half of 100 MiB, but within the 65 MiB that
  // are half of 130 MiB.
  EXPECT_EQ(new_image_refusal(4000, 4000, 100u << 20),
            "A 4000 \u00d7 4000 image needs 61.0 MB, more than the half of this computer's memory one image may use.");
  EXPECT_FALSE(new_image_refusal(4000, 4000, 130u << 20));
  EXPECT_GT(machine_memory_bytes(), 0u);
}

TEST(NewImageSize, ConfirmRemembersTheSizeAndFitsTheView) {
  AppState state = default_editor_state();
  // No layout runs here, so the viewport that the zoom is fitted to is set by hand.
  state.last_viewport_width = 1000;
  state.last_viewport_height = 800;
  std::uint32_t width = 800, height = 600;
  create_new_image(state, width, height, 100, 100);
  // Both variables are passed by reference and now hold the confirmed size.
  EXPECT_EQ(std::pair(width, height), std::pair(100u, 100u));
  ASSERT_EQ(state.windows.size(), 1u);
  // An image smaller than the viewport is shown at 100 %, not enlarged to fill it.
  EXPECT_FLOAT_EQ(state.active_window()->view.zoom, 1.0f);
  create_new_image(state, width, height, 3000, 3000);
  EXPECT_EQ(state.active, 1u);
  // The lower side of the viewport decides: 752 is its height of 800 less 48.
  EXPECT_NEAR(state.active_window()->view.zoom, 752.0f / 3000.0f, 1e-6);
  EXPECT_EQ(state.active_window()->document.width, 3000u);
}

}  // namespace
}  // namespace brelva
