// Canvas Size: a new canvas size and where the present image sits in it; the
// document changes only on OK.

#include <fmt/format.h>
#include <imgui.h>

#include <array>

#include "app/sheets/image_sheets.hpp"
#include "app/state.hpp"
#include "ui/icons.hpp"
#include "ui/resize_fields.hpp"
#include "ui/sheets/image_size_check.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

// One cell of the anchor grid: the name goes into the tooltip and the glyph onto the button. A
// cell's index in the array is the anchor value itself.
struct AnchorCell {
  const char* name;
  char32_t glyph;
};
// In index order: row = index ÷ 3, column = index mod 3.
constexpr std::array<AnchorCell, 9> anchors{{
    {"Top left", 0xE04B},
    {"Top", 0xE04A},
    {"Top right", 0xE04D},
    {"Left", 0xE048},
    {"Center", 0xE44F},
    {"Right", 0xE049},
    {"Bottom left", 0xE043},
    {"Bottom", 0xE042},
    {"Bottom right", 0xE045},
}};

void anchor_grid(std::uint8_t& anchor) {
  ImGui::PushID("canvas_anchor");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, 2.0f));
  for (std::uint8_t i = 0; i < anchors.size(); ++i) {
    // Indices 0, 3 and 6 start a new row. Index 5 lands in row 1, column 2, which is "Right".
    if (i % 3 != 0) ImGui::SameLine();
    const ButtonResult button =
        icon_button(fmt::format("anchor_{}", i), anchors[i].glyph, IconStyle::Toggle, anchor == i, true, 30, 30, 16);
    command_tooltip(fmt::format("Anchor: {}", anchors[i].name), std::monostate{});
    if (button.clicked) anchor = i;
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// Holds the size and anchor being edited as its own copies, so cancelling leaves the document and
// the remembered choices untouched.
class CanvasSizeDialog final : public Sheet {
 public:
  explicit CanvasSizeDialog(const CanvasSizeSheet& request)
      : size_{request.width,      request.height,
              request.choices.percentage, request.new_width,
              request.new_height, request.choices.by_percentage,
              request.choices.keep_ratio},
        anchor_(request.choices.anchor) {}

  std::string title() const override { return "Canvas Size"; }

  // The refusal shown under the grid is worked out before the body runs, so it describes the size
  // as it stood before this frame's edits.
  SheetOutcome ui(SheetEnv& env) override {
    const auto [width, height] = resize_new_size(size_);
    const std::optional<std::string> refusal = size_refusal(env.app, width, height);
    const SheetDecision decision = show_sheet_frame(title(), 340.0f, "OK", [&] {
      resize_mode_and_summary(size_, "canvas_size");
      ImGui::Dummy(ImVec2(0.0f, 8.0f));
      ImGui::TextUnformatted("Anchor:");
      anchor_grid(anchor_);
      refusal_line(refusal);
      return SheetDecision::None;
    });
    if (decision == SheetDecision::None) return SheetKeep{};
    if (decision == SheetDecision::Cancel) return SheetClose{};
    // Stored before the size check, so an OK that is refused still updates the remembered mode,
    // percentage, ratio lock and anchor.
    env.canvas_size_memory = CanvasSizeMemory{size_.percentage, size_.by_percentage, size_.keep_ratio, anchor_};
    // Computed again because the body may have changed the size in the very frame that OK was
    // pressed; the earlier result could be stale.
    const auto [new_width, new_height] = resize_new_size(size_);
    if (std::optional<std::string> refused = size_refusal(env.app, new_width, new_height)) {
      env.app.error_notices.push_back(std::move(*refused));
      // A refused size keeps the sheet open with its values, so the user can correct them.
      return SheetKeep{};
    }
    apply_canvas_size(env.app, new_width, new_height, anchor_);
    return SheetClose{};
  }

 private:
  SizeChoice size_;
  std::uint8_t anchor_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(CanvasSizeSheet request) { return std::make_unique<CanvasSizeDialog>(request); }

}  // namespace brelva::ui
