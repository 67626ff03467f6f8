/*
 * Checks which block compression each DDS and KTX2 pixel format maps to, and how the option rows
 * for a kind behave when laid out in real ImGui frames. block_compression_options edits the
 * caller's compressor, metric, weight and quality through its arguments, so the interface tests
 * keep these as locals across frames and read them afterwards. Each kind gets an ImGui context of
 * its own, made and destroyed inside the loop, so no window or pointer state carries over to the
 * next.
 */
#include "ui/texture_options.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "headless_imgui.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {
namespace {

using namespace kyr_io;

TEST(TextureOptions, BlockKindOfEachPixelFormat) {
  EXPECT_EQ(block_kind(DdsFormat::Dxt1), BlockKind::Bc1);
  EXPECT_EQ(block_kind(DdsFormat::Dxt3), BlockKind::Bc2);
  EXPECT_EQ(block_kind(DdsFormat::Dxt5), BlockKind::Bc3);
  EXPECT_EQ(block_kind(DdsFormat::Bc4), BlockKind::Bc4);
  EXPECT_EQ(block_kind(DdsFormat::Bc5), BlockKind::Bc5);
  EXPECT_EQ(block_kind(DdsFormat::Bc7), BlockKind::Bc7);
  for (const DdsFormat f : {DdsFormat::A8R8G8B8, DdsFormat::X8R8G8B8, DdsFormat::A8B8G8R8, DdsFormat::X8B8G8R8,
                            DdsFormat::A1R5G5B5, DdsFormat::A4R4G4B4, DdsFormat::R8G8B8, DdsFormat::R5G6B5})
    EXPECT_EQ(block_kind(f), BlockKind::None);
  EXPECT_EQ(block_kind(Ktx2Format::Bc1), BlockKind::Bc1);
  EXPECT_EQ(block_kind(Ktx2Format::Bc3), BlockKind::Bc3);
  EXPECT_EQ(block_kind(Ktx2Format::Bc7), BlockKind::Bc7);
  for (const Ktx2Format f :
       {Ktx2Format::R8G8B8A8, Ktx2Format::B8G8R8A8, Ktx2Format::R8G8B8, Ktx2Format::R8G8, Ktx2Format::R8})
    EXPECT_EQ(block_kind(f), BlockKind::None);
}

// A click on the first choice of the first row: "Range fit" takes effect for
// BC3 only, greyed kinds keep every value; under BC7 that row is the quality's.
TEST(TextureOptions, OnlyBc1ToBc3EditTheCompressorSettings) {
  for (const BlockKind kind : {BlockKind::Bc3, BlockKind::Bc4, BlockKind::None, BlockKind::Bc7}) {
    SCOPED_TRACE(static_cast<int>(kind));
    create_headless_context(ImVec2(800, 600));
    ImGuiIO& io = ImGui::GetIO();
    // The starting values differ from the first choice of the rows that may be clicked, ClusterFit
    // against RangeFit and Normal against Fast, so a click that lands shows as a change.
    BcCompressor compressor = BcCompressor::ClusterFit;
    ErrorMetric metric = ErrorMetric::Perceptual;
    bool weight = false;
    Bc7Quality quality = Bc7Quality::Normal;
    // The font is set up by the first frame.
    ImGui::NewFrame();
    ImGui::Render();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Aims five pixels into the item that follows the label on its line, and halfway down the
    // first row.
    const float x = style.WindowPadding.x + ImGui::CalcTextSize("Compressor:").x + style.ItemSpacing.x + 5;
    const float y = style.WindowPadding.y + ImGui::GetFrameHeight() / 2;
    // Hover, press, release, then one idle frame. ImGui looks for the window under the pointer
    // among those of earlier frames, so a pass with the button up must come before the press.
    for (const bool down : {false, true, false, false}) {
      io.MousePos = ImVec2(x, y);
      io.MouseDown[0] = down;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("options", nullptr, ImGuiWindowFlags_NoDecoration);
      block_compression_options(kind, compressor, metric, weight, quality);
      ImGui::End();
      ImGui::Render();
    }
    EXPECT_EQ(compressor, kind == BlockKind::Bc3 ? BcCompressor::RangeFit : BcCompressor::ClusterFit);
    EXPECT_EQ(metric, ErrorMetric::Perceptual);
    EXPECT_FALSE(weight);
    EXPECT_EQ(quality, kind == BlockKind::Bc7 ? Bc7Quality::Fast : Bc7Quality::Normal);
    ImGui::DestroyContext();
  }
}

// The save sheet's body is 320 points wide: with the interface fonts every
// row, "Iterative fit" at the end of the compressor's included, fits in it.
TEST(TextureOptions, EveryRowFitsTheSaveSheetsWidth) {
  for (const BlockKind kind : {BlockKind::Bc1, BlockKind::None, BlockKind::Bc7}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    install_theme();
    install_fonts();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels builds the atlas, which NewFrame needs when no renderer backend does
    // it; the pixels themselves go unused.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    BcCompressor compressor = BcCompressor::IterativeFit;
    ErrorMetric metric = ErrorMetric::Uniform;
    bool weight = true;
    Bc7Quality quality = Bc7Quality::Best;
    for (int i = 0; i < 2; ++i) {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(320, 400));
      // Without padding the rows start at x = 0, so their right edge compares directly with the
      // sheet's 320. Begin takes the padding in, so it can be popped straight after.
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("options", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::PopStyleVar();
      block_compression_options(kind, compressor, metric, weight, quality);
      // CursorMaxPos is the furthest point the items laid out so far reach, even past the window's
      // edge, so it must be read before End.
      EXPECT_LE(ImGui::GetCurrentWindow()->DC.CursorMaxPos.x, 320.0f);
      ImGui::End();
      ImGui::Render();
    }
    ImGui::DestroyContext();
  }
}

}  // namespace
}  // namespace brelva::ui
