// About Brelva: the icon, the name and version, and the open-source notices
// folded away, each unfolding on its own; OK, Enter or Escape close it.

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/canvas/canvas_tiles.hpp"
#include "app/state.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/open.hpp"
#include "ui/about.hpp"
#include "ui/canvas/gl_textures.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"
#include "ui/widgets.hpp"

extern const std::uint8_t brelva_icon_png_begin[], brelva_icon_png_end[];

namespace brelva::ui {

namespace {

// Decoded and uploaded once per run; none without a drawing context or when
// the picture does not decode, in which case the next frame tries again.
std::optional<void*> about_icon() {
  // Kept for the whole run and never destroyed: at exit the drawing context
  // that could free it is already gone.
  static TileTexture* texture = nullptr;
  if (!texture) {
    TileTextureMaker* maker = canvas::gl_tile_textures();
    if (!maker) return std::nullopt;
    const std::span<const std::uint8_t> bytes(brelva_icon_png_begin, brelva_icon_png_end);
    auto document = kyr_io::decode_by_format(bytes, kyr_io::ImageFormat::Png);
    if (!document) return std::nullopt;
    const kyr_core::Surface flat =
        kyr_doc::flatten_document(*document, kyr_core::RectI{0, 0, document->width, document->height});
    std::vector<std::uint8_t> rgba(flat.pixels().size() * 4);
    premultiply_to_rgba(flat.pixels(), rgba.data());
    texture = maker->create("about_icon", flat.width(), flat.height(), rgba).release();
  }
  return reinterpret_cast<void*>(texture->handle());
}

class AboutDialog final : public Sheet {
 public:
  std::string title() const override { return "About Brelva"; }

  SheetOutcome ui(SheetEnv& env) override {
    const std::optional<void*> icon = about_icon();
    if (!begin_sheet_window(title(), 380.0f)) return SheetKeep{};
    about_header(icon);
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    bool& licenses_open = kyr_settings::flag_or_default(env.app.window_memory, "about.licenses", false);
    ImGui::SetNextItemOpen(licenses_open, ImGuiCond_Always);
    licenses_open = ImGui::CollapsingHeader("Open-source licenses");
    if (licenses_open) about_licenses_list(notices_);
    ImGui::Dummy(ImVec2(0.0f, 16.0f));
    const float width = std::max(72.0f, ImGui::CalcTextSize("OK").x + 24.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
    const bool close = accent_button("OK") || sheet_escape_pressed() || sheet_enter_pressed();
    if (close) ImGui::CloseCurrentPopup();
    end_sheet_window();
    return close ? SheetOutcome{SheetClose{}} : SheetKeep{};
  }

 private:
  NoticeListState notices_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(AboutSheet) { return std::make_unique<AboutDialog>(); }

}  // namespace brelva::ui
