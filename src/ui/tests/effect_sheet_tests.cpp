// The effect and progress sheets in headless frames, with the real host.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <thread>

#include "sheet_frames.hpp"

#include "../../app/tests/fake_toolkit.hpp"
#include "app/command_queue.hpp"
#include "app/effect_flow.hpp"
#include "app/shell.hpp"
#include "ui/frame.hpp"

namespace brelva::ui {
namespace {

struct EffectSheets : testing::EditorUiTest {
  void SetUp() override {
    EditorUiTest::SetUp();
    kyr_core::Surface& pixels = *shell.state.add_untitled_document(48, 40).document.pixel_target(0, false);
    for (std::uint32_t y = 0; y < pixels.height(); ++y)
      for (std::uint32_t x = 0; x < pixels.width(); ++x)
        pixels.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 6), 90, 255};
  }
  void frame(int key = -1) {
    ImGuiIO& io = ImGui::GetIO();
    if (key >= 0) io.KeysDown[key] = true;
    ui_frame();
    if (key >= 0) io.KeysDown[key] = false;
  }
  template <typename Done>
  void frames_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done());
  }
  DocumentWindow& window() { return shell.state.windows.front(); }
};

TEST_F(EffectSheets, EveryBuiltInEffectOpensItsSheetOrRunsAndDraws) {
  std::vector<kyr_effects::EffectId> ids;
  for (std::size_t i = 0; i < kyr_effects::adjustment_kind_count; ++i)
    ids.emplace_back(static_cast<kyr_effects::AdjustmentKind>(i));
  for (std::size_t i = 0; i < kyr_effects::effect_kind_count; ++i)
    ids.emplace_back(static_cast<kyr_effects::EffectKind>(i));
  for (const kyr_effects::EffectId id : ids) {
    SCOPED_TRACE(kyr_effects::effect_name(id));
    apply_effect(shell, id);
    frame();
    if (std::holds_alternative<kyr_effects::AdjustmentKind>(id) &&
        kyr_effects::effect_by_id(id).params().empty() &&
        std::get<kyr_effects::AdjustmentKind>(id) != kyr_effects::AdjustmentKind::Curves &&
        std::get<kyr_effects::AdjustmentKind>(id) != kyr_effects::AdjustmentKind::Levels) {
      // Under the progress sheet, which a short render closes in its first frame.
      frames_until([&] { return !shell.sheet; });
      continue;
    }
    ASSERT_TRUE(shell.sheet);
    EXPECT_EQ(shell.sheet->title(), kyr_effects::effect_name(id));
    frame();
    frame(256);  // Escape cancels
    frame();
    EXPECT_FALSE(shell.sheet);
  }
  // Only the effects without parameters were applied, one step each.
  EXPECT_EQ(window().history.undo().size(), 4u);
}

TEST_F(EffectSheets, EnterConfirmsTheShownPreviewAsOneStep) {
  const kyr_core::Surface before = *window().document.pixel_target(0, false);
  apply_effect(shell, kyr_effects::EffectKind::GaussianBlur);
  frame();
  frames_until([&] { return *window().document.pixel_target(0, false) != before; });
  const kyr_core::Surface preview = *window().document.pixel_target(0, false);
  frame(257);
  frames_until([&] { return !shell.sheet; });
  EXPECT_EQ(*window().document.pixel_target(0, false), preview);
  ASSERT_EQ(window().history.undo().size(), 1u);
  EXPECT_EQ(window().history.undo().back().title, "Gaussian Blur");
  EXPECT_EQ(shell.state.last_effect_name, "Gaussian Blur");
}

TEST_F(EffectSheets, EscapeAfterThePreviewPutsThePixelsBack) {
  const kyr_core::Surface before = *window().document.pixel_target(0, false);
  apply_effect(shell, kyr_effects::EffectKind::Pixelate);
  frame();
  frames_until([&] { return *window().document.pixel_target(0, false) != before; });
  frame(256);
  EXPECT_FALSE(shell.sheet);
  EXPECT_EQ(*window().document.pixel_target(0, false), before);
  EXPECT_TRUE(window().history.undo().empty());
}

}  // namespace
}  // namespace brelva::ui
