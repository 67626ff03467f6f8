/*
 * Draws the stack of notices in the lower right corner of the canvas, one small borderless Dear
 * ImGui window per toast. Each frame toast_step first moves newly posted messages into the
 * caller's list, then walks that list from its end upwards, drawing every toast above the one
 * before it and noting clicks. Clicked toasts are erased after the walk, and last the toolkit is
 * asked for the next frame the remaining ones need.
 */
#include "ui/toasts.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/state.hpp"
#include "app/toolkit.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {

namespace {

constexpr float inset = 14.0f;
constexpr float gap = 8.0f;
constexpr float wrap_width = 360.0f;
constexpr float text_left = 14.0f;
constexpr float vertical_margin = 8.0f;

// Scales the alpha byte alone and rounds to nearest: alpha 255 at opacity 0.5 gives 128. Opacity
// has to stay within 0 and 1, as a product above 255 would lose its high bits in the shift.
ImU32 with_opacity(ImU32 colour, float opacity) {
  const auto alpha = static_cast<ImU32>(static_cast<float>(colour >> IM_COL32_A_SHIFT) * opacity + 0.5f);
  return (colour & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

}  // namespace

void toast_step(kyr_core::RectF canvas, AppState& state, std::vector<Toast>& toasts, Toolkit& toolkit) {
  const double now = ImGui::GetTime();
  // Runs before the empty check, so a message posted while nothing is shown still appears this
  // frame.
  take_toasts(toasts, state, now);
  if (toasts.empty()) return;

  // The theme's body text; the close mark at its heading size.
  ImFont* font = text_font(TextStyle::Body);
  if (!font) font = ImGui::GetFont();
  const float text_size = font->FontSize;
  // Removal waits until the loop is over, because the index names the window and addresses the
  // list while drawing.
  std::vector<bool> dismissed(toasts.size(), false);
  // The lower edge of the next box. With canvas.bottom at 800 the first box ends at 786; if it is
  // 36 tall, the next one ends at 742.
  float bottom = canvas.bottom - inset;
  for (std::size_t i = toasts.size(); i-- > 0;) {
    Toast& toast = toasts[i];
    const bool error = toast.kind == ToastKind::Error;
    const float opacity = toast_opacity(toast, now);
    const ImVec2 text = font->CalcTextSizeA(text_size, FLT_MAX, wrap_width, toast.text.c_str());
    // Text 100 wide gives a box of 128, 14 on either side; an error gets 150, which leaves room
    // for the close mark right of the text.
    const ImVec2 box(text.x + (error ? 50.0f : 28.0f), text.y + 2.0f * vertical_margin);
    const ImVec2 corner(canvas.right - inset - box.x, bottom - box.y);

    ImGui::SetNextWindowPos(corner);
    ImGui::SetNextWindowSize(box);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(fmt::format("##toasts/toast/{}", i).c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
    // Begin has already taken both values, so the tooltip opened below gets the theme's padding
    // and border again.
    ImGui::PopStyleVar(2);
    // The whole box is the click target.
    const bool clicked = ImGui::InvisibleButton("box", box);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 far(corner.x + box.x, corner.y + box.y);
    painter->AddRectFilled(corner, far, with_opacity(palette::raised, 0.96f * opacity), 8.0f);
    painter->AddRect(corner, far, with_opacity(error ? palette::error_border : palette::border, opacity), 8.0f, 0,
                     1.0f);
    painter->AddText(font, text_size, ImVec2(corner.x + text_left, corner.y + (box.y - text.y) / 2.0f),
                     with_opacity(palette::primary_text, opacity), toast.text.c_str(), nullptr, wrap_width);
    if (error) {
      ImFont* mark_font = text_font(TextStyle::Heading) ? text_font(TextStyle::Heading) : font;
      const float mark_size = mark_font->FontSize;
      const ImVec2 mark = mark_font->CalcTextSizeA(mark_size, FLT_MAX, 0.0f, "\u00d7");
      painter->AddText(mark_font, mark_size, ImVec2(far.x - 14.0f - mark.x / 2.0f, corner.y + (box.y - mark.y) / 2.0f),
                       hovered ? palette::primary_text : palette::secondary_text, "\u00d7");
      if (hovered) ImGui::SetTooltip("Click to dismiss");
    }
    ImGui::End();

    // A hovered notice keeps its full opacity and its time.
    if (hovered && !error) toast.created_at = now;
    if (clicked) dismissed[i] = true;
    bottom = corner.y - gap;
  }
  // From the back, so an erase does not shift the indices still to be checked.
  for (std::size_t i = toasts.size(); i-- > 0;)
    if (dismissed[i]) toasts.erase(toasts.begin() + static_cast<std::ptrdiff_t>(i));

  // No value means no further frame is asked for here.
  if (const std::optional<double> delay = toast_repaint_delay(toasts, now)) {
    if (*delay <= 0.0)
      toolkit.request_repaint();
    else
      toolkit.request_repaint_after(*delay);
  }
}

}  // namespace brelva::ui
