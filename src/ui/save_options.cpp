/*
 * Draws the option widgets for whichever format the save options hold, then the size line and any
 * warnings. The held alternative of the variant picks the function, and each widget writes
 * straight into that alternative, so there is no separate apply step. The DDS and KTX2 options
 * share the block compression widgets, which follow the format picked just above them. The small
 * helpers for labels, drop-downs, sliders and wrapped text keep the rows alike.
 */
#include "ui/save_options.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <string>

#include "app/core/overloaded.hpp"
#include "app/files/texture_options.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/texture_options.hpp"

namespace brelva::ui {

namespace {

using kyr_io::SaveOptions;

void row_label(const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine();
}

// A drop-down of selectable values, the current one highlighted.
template <typename Value, std::size_t N>
void format_combo(const char* id, float width, Value& value, const std::array<Value, N>& order,
                  std::string_view (*label)(Value)) {
  // A width of 0 leaves ImGui's default item width, as the PNG depth list does.
  if (width > 0) ImGui::SetNextItemWidth(width);
  const std::string shown(label(value));
  // BeginCombo returns false while the list is closed, and EndCombo may be called only after it
  // returned true.
  if (!ImGui::BeginCombo(id, shown.c_str())) return;
  for (const Value choice : order) {
    const std::string text(label(choice));
    if (ImGui::Selectable(text.c_str(), value == choice)) value = choice;
  }
  ImGui::EndCombo();
}

// A slider over low…high bound to a one-byte value.
void byte_slider(const char* id, std::uint8_t& value, int low, int high) {
  ImGui::SetNextItemWidth(160.0f);
  slide_number(id, value, {static_cast<double>(low), static_cast<double>(high)}, "%.0f");
}

void png_options(SaveOptions::Png& png) {
  using kyr_io::PngDepth;
  row_label("Bit depth:");
  format_combo("##png_depth", 0.0f, png.depth,
               std::array{PngDepth::AutoDetect, PngDepth::Bits32, PngDepth::Bits24, PngDepth::Bits8},
               kyr_io::png_depth_label);
}

void bmp_options(SaveOptions::Bmp& bmp) {
  using kyr_io::BmpDepth;
  row_label("Bit depth:");
  for (const BmpDepth depth : {BmpDepth::Bits24, BmpDepth::Bits32}) {
    const std::string label(kyr_io::bmp_depth_label(depth));
    if (ImGui::RadioButton(label.c_str(), bmp.depth == depth)) bmp.depth = depth;
    // Each button leaves the cursor on its own line, the last one too; the NewLine after the loop
    // ends the row, so that the next widget starts below.
    ImGui::SameLine();
  }
  ImGui::NewLine();
}

void dds_options(SaveOptions::Dds& dds) {
  using kyr_io::DdsFormat;
  std::array<DdsFormat, 14> order{};
  // Offers the values 0 to 13 in numeric order. A format numbered 14 would not appear until the
  // array is made larger.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<DdsFormat>(i);
  format_combo("##dds_format", 260.0f, dds.format, order, kyr_io::dds_format_label);
  // Called after the drop-down so that block_kind sees the format chosen in this frame.
  block_compression_options(block_kind(dds.format), dds.compressor, dds.metric, dds.weight_by_alpha, dds.bc7_quality);
  ImGui::Checkbox("Generate mip maps", &dds.mipmaps);
}

// Bit i of the mask stands for entry i of the size list. With 16, 32 and 48 ticked the mask is 1 +
// 2 + 4 = 7; ticking 256, entry 5, makes it 7 + 32 = 39. Reordering the list would change what a
// stored mask means.
void ico_options(SaveOptions::Ico& ico) {
  constexpr std::array<int, 6> sizes{16, 32, 48, 64, 128, 256};
  ImGui::TextUnformatted("Icon sizes:");
  // Measured once before the first box, in screen coordinates, because the available width shrinks
  // as the cursor moves along a row.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string label = fmt::format("{}\u00d7{}", sizes[i], sizes[i]);
    // The width the checkbox will take: its square, the inner gap and its label.
    const float width =
        ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label.c_str()).x;
    // Wraps like text: a box that would pass the right edge starts a new line.
    if (i > 0) {
      // SameLine comes first to learn where the box would start. With the right edge at 300, a box
      // 70 wide starting at 250 would end at 320, so it moves to the next line.
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
    }
    bool on = (ico.sizes >> i) & 1u;
    if (ImGui::Checkbox(label.c_str(), &on))
      ico.sizes = static_cast<std::uint8_t>(on ? ico.sizes | (1u << i) : ico.sizes & ~(1u << i));
  }
}

void pnm_options(SaveOptions::Pnm& pnm) {
  using kyr_io::PnmKind;
  for (const PnmKind kind : {PnmKind::Pam, PnmKind::Ppm, PnmKind::Pgm, PnmKind::Pbm}) {
    const std::string label(kyr_io::pnm_kind_label(kind));
    if (ImGui::RadioButton(label.c_str(), pnm.kind == kind)) pnm.kind = kind;
  }
}

// An empty level means no compression. Ticking the box starts at level 19, and unticking drops the
// chosen level, so ticking it again starts from 19 once more.
void zstd_row(std::optional<std::int32_t>& level) {
  bool on = level.has_value();
  // Read before the box, so the frame that unchecks it still shows the old level.
  int shown = level.value_or(19);
  ImGui::Checkbox("Zstandard compression", &on);
  ImGui::SameLine();
  // Tests the level from before this frame's click, so the slider becomes usable one frame after
  // the box is ticked.
  ImGui::BeginDisabled(!level.has_value());
  ImGui::SetNextItemWidth(120.0f);
  slide_number("##zstd_level", shown, {1.0, 22.0}, "%.0f");
  ImGui::EndDisabled();
  // Written last, from both widgets: the slider's number counts only while the box is on.
  level = on ? std::optional<std::int32_t>(shown) : std::nullopt;
}

void ktx2_options(SaveOptions::Ktx2& ktx2) {
  using kyr_io::Ktx2Format;
  format_combo(
      "##ktx2_format", 260.0f, ktx2.format,
      std::array{Ktx2Format::Bc7, Ktx2Format::Bc1, Ktx2Format::Bc2, Ktx2Format::Bc3, Ktx2Format::Bc4, Ktx2Format::Bc5,
                 Ktx2Format::R8G8B8A8, Ktx2Format::B8G8R8A8, Ktx2Format::R8G8B8, Ktx2Format::R8G8, Ktx2Format::R8},
      kyr_io::ktx2_format_label);
  block_compression_options(block_kind(ktx2.format), ktx2.compressor, ktx2.metric, ktx2.weight_by_alpha,
                            ktx2.bc7_quality);
  ImGui::BeginGroup();
  // Only greys the box: the sRGB flag keeps its value while a format without an sRGB form is
  // chosen, and shows it again on return.
  ImGui::BeginDisabled(!kyr_io::ktx2_format_has_srgb(ktx2.format));
  ImGui::Checkbox("sRGB color", &ktx2.srgb);
  ImGui::EndDisabled();
  ImGui::EndGroup();
  ImGui::Checkbox("Generate mip maps", &ktx2.mipmaps);
  zstd_row(ktx2.zstd_level);
}

// A wrap position of 0 wraps at the window's right edge. The text is passed as a begin and end
// pointer because a string_view need not end in a null.
void wrapped_colour_text(std::uint32_t colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace

void save_options_body(kyr_io::SaveOptions& options, std::string_view size_line, bool layers_warning,
                       std::string_view note) {
  // The visitor takes each alternative by reference, so edits land in the caller's options. There
  // is no catch-all handler: a new alternative must get its own here or the visit does not
  // compile.
  std::visit(Overloaded{
                 [](SaveOptions::None&) {},
                 [](SaveOptions::Png& png) { png_options(png); },
                 [](SaveOptions::Jpeg& jpeg) {
                   row_label("Quality:");
                   byte_slider("##jpeg_quality", jpeg.quality, 1, 100);
                 },
                 [](SaveOptions::Bmp& bmp) { bmp_options(bmp); },
                 [](SaveOptions::Gif& gif) {
                   row_label("Transparency threshold:");
                   byte_slider("##gif_threshold", gif.threshold, 0, 255);
                 },
                 [](SaveOptions::Tga& tga) { ImGui::Checkbox("RLE compression", &tga.rle); },
                 [](SaveOptions::Dds& dds) { dds_options(dds); },
                 [](SaveOptions::Ico& ico) { ico_options(ico); },
                 [](SaveOptions::Pnm& pnm) { pnm_options(pnm); },
                 [](SaveOptions::Ktx2& ktx2) { ktx2_options(ktx2); },
             },
             options.value);
  // Formats without options open on the size line itself: no blank row above it.
  if (!std::holds_alternative<SaveOptions::None>(options.value)) ImGui::Dummy(ImVec2(0.0f, 8.0f));
  wrapped_colour_text(palette::secondary_text, size_line);
  if (layers_warning) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    wrapped_colour_text(palette::error_border, "This format doesn't support layers; the saved file will be flattened.");
  }
  if (!note.empty()) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    wrapped_colour_text(palette::error_border, note);
  }
}

}  // namespace brelva::ui
