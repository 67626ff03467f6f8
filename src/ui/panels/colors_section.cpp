/*
 * Draws the color editor and writes its result into the primary or secondary slot of the tools'
 * environment. Each frame the swatches first settle which slot is edited, then the wheel, the bars
 * and the number fields change a working HSV value or its packed ARGB form, and the two are
 * reconciled before the slot is written. The HSV value is remembered between frames because ARGB
 * cannot hold the hue of a grey or the saturation of black. Palette and recent swatches come last
 * and write the environment directly, so their choice reaches the editor in the next frame.
 */
#include "ui/panels/colors_section.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "app/commands/command_queue.hpp"
#include "app/core/shell_utils.hpp"
#include "app/panels/color_text.hpp"
#include "app/panels/hue_ring.hpp"
#include "app/state.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/panels/panel_text.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

using kyr_core::ColorBgra;

constexpr std::uint32_t checker_grey = palette::rgb(0xBFBFBF);

constexpr std::array<std::uint32_t, 16> palette_row1 = {
    0xFF000000, 0xFF404040, 0xFFFF0000, 0xFFFF6A00, 0xFFFFD800, 0xFFB6FF00, 0xFF4CFF00, 0xFF00FF21,
    0xFF00FF90, 0xFF00FFFF, 0xFF0094FF, 0xFF0026FF, 0xFF4800FF, 0xFFB200FF, 0xFFFF00DC, 0xFFFF006E};
constexpr std::array<std::uint32_t, 16> palette_row2 = {
    0xFFFFFFFF, 0xFF808080, 0xFF7F0000, 0xFF7F3300, 0xFF7F6A00, 0xFF5B7F00, 0xFF267F00, 0xFF007F0E,
    0xFF007F46, 0xFF007F7F, 0xFF004A7F, 0xFF00137F, 0xFF21007F, 0xFF57007F, 0xFF7F006E, 0xFF7F0037};
constexpr std::array<std::uint32_t, 16> palette_row3 = {
    0xFFA0A0A0, 0xFF303030, 0xFFFF7F7F, 0xFFFFB27F, 0xFFFFE97F, 0xFFDAFF7F, 0xFFA5FF7F, 0xFF7FFF8E,
    0xFF7FFFC5, 0xFF7FFFFF, 0xFF7FC9FF, 0xFF7F92FF, 0xFFA17FFF, 0xFFD67FFF, 0xFFFF7FED, 0xFFFF7FB6};
constexpr std::array<std::uint32_t, 16> palette_row4 = {
    0xFFC0C0C0, 0xFF606060, 0xFF7F3F3F, 0xFF7F593F, 0xFF7F743F, 0xFF6D7F3F, 0xFF527F3F, 0xFF3F7F47,
    0xFF3F7F62, 0xFF3F7F7F, 0xFF3F647F, 0xFF3F497F, 0xFF503F7F, 0xFF6B3F7F, 0xFF7F3F76, 0xFF7F3F5B};

// Keeps the red, green and blue of each entry and sets alpha to 0x80, about half: 0xFFFF0000
// becomes 0x80FF0000.
constexpr std::array<std::uint32_t, 16> translucent(const std::array<std::uint32_t, 16>& row) {
  std::array<std::uint32_t, 16> out{};
  for (std::size_t i = 0; i < row.size(); ++i) out[i] = (row[i] & 0x00FFFFFF) | 0x80000000;
  return out;
}

constexpr std::array<std::array<std::uint32_t, 16>, 6> default_palette = {
    palette_row1, palette_row2, palette_row3, palette_row4, translucent(palette_row1), translucent(palette_row2)};

// 0xAARRGGBB as an interface colour (ImGui packs A, B, G, R).
std::uint32_t interface_colour(std::uint32_t argb) {
  // For example, 0x80FF6A00 gives red 0xFF, green 0x6A, blue 0x00 and alpha 0x80. Colors in this
  // file stay in ARGB order until they are handed to the draw list.
  return IM_COL32(argb >> 16 & 0xFF, argb >> 8 & 0xFF, argb & 0xFF, argb >> 24);
}

// Exact float comparison is intended: it tells whether a widget touched the working value, and an
// untouched copy compares equal.
bool same_hsv(const Hsva& a, const Hsva& b) {
  return a.hue == b.hue && a.saturation == b.saturation && a.value == b.value && a.alpha == b.alpha;
}

// The editor's working value for each slot and the hex field's typed text,
// for as long as the interface runs.
std::map<ImGuiID, Hsva>& editor_memory() {
  static std::map<ImGuiID, Hsva> memory;
  return memory;
}
std::map<ImGuiID, std::string>& typed_hex() {
  static std::map<ImGuiID, std::string> memory;
  return memory;
}

void small_label(const char* text) {
  // The font can be null; push and pop test the same pointer, so the font stack stays balanced.
  ImFont* small = text_font(TextStyle::Small);
  if (small) ImGui::PushFont(small);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette::secondary_text), "%s", text);
  if (small) ImGui::PopFont();
}

// Paints a white square and then two grey quarters on one diagonal, which gives a two-by-two
// checker.
void checker_square(ImDrawList* painter, ImVec2 min, float side) {
  painter->AddRectFilled(min, ImVec2(min.x + side, min.y + side), IM_COL32_WHITE, 4.0f);
  const float half = side / 2;
  painter->AddRectFilled(min, ImVec2(min.x + half, min.y + half), checker_grey);
  painter->AddRectFilled(ImVec2(min.x + half, min.y + half), ImVec2(min.x + side, min.y + side), checker_grey);
}

// `picked` is set on a click and never cleared here, so the caller must start it as false. The
// checker is painted first and shows through the fill when alpha is below 255. The border is moved
// out by half its width, so the thicker one of the edited slot does not cover the color.
void big_swatch(const char* label, ColorBgra colour, bool edited, bool secondary, ImVec2 min, bool& picked) {
  ImGui::SetCursorScreenPos(min);
  ImGui::PushID(secondary ? 1 : 0);
  if (ImGui::InvisibleButton("swatch", ImVec2(30, 30))) picked = true;
  ImGui::PopID();
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s #%s. Click to edit it below.", label, color_hex_text(colour).c_str());
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (colour.a < 255) checker_square(painter, min, 30);
  const ImVec2 max(min.x + 30, min.y + 30);
  painter->AddRectFilled(min, max, interface_colour(colour.to_u32()), 4.0f);
  const float width = edited ? 2.0f : 1.0f;
  painter->AddRect(ImVec2(min.x - width / 2, min.y - width / 2), ImVec2(max.x + width / 2, max.y + width / 2),
                   edited ? palette::accent : palette::border, 4.0f, 0, width);
}

void primary_secondary_swatches(kyr_tools::Environment& env, bool& editing_secondary) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  bool pick_secondary = false, pick_primary = false;
  // The secondary swatch is drawn first, so the primary one covers its upper left corner.
  big_swatch("Secondary color", env.secondary, editing_secondary, true, ImVec2(origin.x + 22, origin.y + 14),
             pick_secondary);
  big_swatch("Primary color", env.primary, !editing_secondary, false, origin, pick_primary);
  if (pick_primary) editing_secondary = false;
  else if (pick_secondary) editing_secondary = true;
  // The swatches were placed by absolute position, so the cursor goes back and a dummy reserves
  // their space for the layout. They span 22 + 30 = 52 by 14 + 30 = 44 points, and the dummy adds
  // 4 points of width as a gap.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(56, 44));
  ImGui::SameLine();
  ImGui::BeginGroup();
  if (icon_button("swap_colors", 0xE24A, IconStyle::Plain, false, true, 21, 21, 13).clicked)
    queue_command(tool_command::SwapColors{});
  command_tooltip("Swap colors", Command{tool_command::SwapColors{}});
  if (small_button_with_command_tip("B/W", "Reset to black and white", Command{tool_command::ResetColors{}}).clicked)
    queue_command(tool_command::ResetColors{});
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  small_label(editing_secondary ? "Secondary" : "Primary");
  ImFont* mono = text_font(TextStyle::Monospace);
  if (mono) ImGui::PushFont(mono);
  ImGui::TextUnformatted(fmt::format("#{}", color_hex_text(editing_secondary ? env.secondary : env.primary)).c_str());
  if (mono) ImGui::PopFont();
  ImGui::EndGroup();
}

// A vertical gradient bar of 17 rows of vertices, row i coloured by `colour(i)`.
template <typename Colour>
void bar_mesh(ImDrawList* painter, ImVec2 min, ImVec2 max, Colour colour) {
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // The reservation must equal what is written below: 16 quads of 6 indices and 17 rows of 2
  // vertices.
  painter->PrimReserve(16 * 6, 17 * 2);
  // Read after the reservation, which may restart the numbering, and before the vertices, as each
  // one written advances it.
  const auto base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
  for (int i = 0; i < 16; ++i) {
    const auto at = static_cast<ImDrawIdx>(base + i * 2);
    // Two triangles per quad. Vertices run left, right, row by row, so 0 and 1 are this row and 2
    // and 3 the next one.
    for (const int k : {0, 1, 2, 1, 3, 2}) painter->PrimWriteIdx(static_cast<ImDrawIdx>(at + k));
  }
  for (int i = 0; i <= 16; ++i) {
    // Row 0 lies at the bottom and row 16 at the top, the same direction in which `bar_input`
    // counts.
    const float y = max.y - static_cast<float>(i) / 16.0f * (max.y - min.y);
    painter->PrimWriteVtx(ImVec2(min.x, y), uv, colour(i));
    painter->PrimWriteVtx(ImVec2(max.x, y), uv, colour(i));
  }
}

void bar_marker(ImDrawList* painter, ImVec2 min, ImVec2 max, float fraction) {
  const float y = max.y - fraction * (max.y - min.y);
  // The wider white line goes under the black one, so the marker stands out on dark and light
  // colors alike.
  painter->AddLine(ImVec2(min.x - 3, y), ImVec2(max.x + 3, y), IM_COL32_WHITE, 2.0f);
  painter->AddLine(ImVec2(min.x - 3, y), ImVec2(max.x + 3, y), IM_COL32_BLACK, 1.0f);
}

// Where the pointer is in a bar being pressed or dragged, 0 at the bottom.
std::optional<float> bar_input(const char* id, ImVec2 size, const char* tip) {
  ImGui::InvisibleButton(id, size);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
  // No value means the bar is not held, and callers then keep what they have. A drag may leave the
  // bar, hence the clamp: on a bar 100 high, 25 below the top gives 0.75, and anything above the
  // top gives 1.
  if (!ImGui::IsItemActive()) return std::nullopt;
  const ImVec2 min = ImGui::GetItemRectMin();
  return std::clamp(1.0f - (ImGui::GetIO().MousePos.y - min.y) / size.y, 0.0f, 1.0f);
}

// A vertex of the colour wheel's mesh: where it lies as a direction and a
// fraction of the radius, and its colour, which depend on nothing else.
struct WheelVertex {
  float cos = 0.0f, sin = 0.0f, fraction = 0.0f;
  ImU32 colour = 0;
};

// The wheel's rings of sectors, four vertices a quad: worked out once, not
// at each frame the inspector is drawn.
const std::vector<WheelVertex>& wheel_mesh() {
  // Built on the first call and kept: 8 rings × 72 sectors × 4 corners make 2304 vertices.
  // Position and radius are left out, so the same mesh serves a wheel of any size.
  static const std::vector<WheelVertex> mesh = [] {
    constexpr int rings = 8, sectors = 72;
    std::vector<WheelVertex> made;
    made.reserve(rings * sectors * 4);
    for (int k = 0; k < rings; ++k)
      for (int j = 0; j < sectors; ++j)
        for (const int outer : {0, 1})
          for (const int end : {0, 1}) {
            // Each sector covers 5 degrees. The loops emit a quad's corners as inner start, inner
            // end, outer start, outer end, and the index pattern in `color_wheel_editor` relies on
            // that order.
            const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(j + end) / sectors;
            const float fraction = static_cast<float>(k + outer) / rings;
            const std::uint32_t argb = hsva_to_argb({angle * 180.0f / std::numbers::pi_v<float>, fraction, 1.0f, 255});
            made.push_back({std::cos(angle), std::sin(angle), fraction, interface_colour(argb)});
          }
    return made;
  }();
  return mesh;
}

void color_wheel_editor(Hsva& state) {
  // Takes 64 points off for the two bars and their gaps, which need 2 × (4 + 16) = 40, and keeps
  // the diameter between 96 and 150.
  const float d = std::clamp(ImGui::GetContentRegionAvail().x - 64.0f, 96.0f, 150.0f);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  ImGui::InvisibleButton("wheel", ImVec2(d, d));
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 c(min.x + d / 2, min.y + d / 2);
  const float r = d / 2 - 2;
  if (ImGui::IsItemActive()) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    // `atan2` gives −180 to 180 degrees, and negative angles are moved up a turn, so −90 becomes
    // 270. Screen y grows downwards, so hue runs clockwise, as in the mesh.
    float hue = std::atan2(p.y - c.y, p.x - c.x) * 180.0f / std::numbers::pi_v<float>;
    if (hue < 0.0f) hue += 360.0f;
    // A tiny negative angle plus 360 can round to exactly 360 in a float; folding it to 0 keeps
    // hue below 360.
    state.hue = hue >= 360.0f ? 0.0f : hue;
    // Dragging beyond the rim holds saturation at 1 while the hue still follows the pointer.
    state.saturation = std::clamp(std::hypot(p.x - c.x, p.y - c.y) / r, 0.0f, 1.0f);
  }
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const std::vector<WheelVertex>& mesh = wheel_mesh();
  painter->PrimReserve(static_cast<int>(mesh.size() / 4 * 6), static_cast<int>(mesh.size()));
  for (std::size_t quad = 0; quad < mesh.size(); quad += 4) {
    // Read again for each quad, because the four vertices written below advance it.
    const auto base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
    for (const int i : {0, 1, 2, 1, 3, 2}) painter->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    for (std::size_t i = quad; i < quad + 4; ++i) {
      const WheelVertex& v = mesh[i];
      painter->PrimWriteVtx(ImVec2(c.x + v.cos * r * v.fraction, c.y + v.sin * r * v.fraction), uv, v.colour);
    }
  }
  painter->AddCircle(c, r, palette::border, 64, 1.0f);
  const float h = state.hue * std::numbers::pi_v<float> / 180.0f;
  const ImVec2 marker(c.x + std::cos(h) * r * state.saturation, c.y + std::sin(h) * r * state.saturation);
  painter->AddCircle(marker, 5.0f, IM_COL32_WHITE, 16, 2.0f);
  painter->AddCircle(marker, 6.5f, IM_COL32_BLACK, 16, 1.0f);

  ImGui::SameLine(0.0f, 4.0f);
  // The new value is stored before the bar and marker are drawn, so they follow the pointer
  // without a frame's delay. The rectangle read next is still that of this bar's button.
  if (const std::optional<float> v = bar_input("value_bar", ImVec2(16, d), "Value")) state.value = *v;
  const ImVec2 vmin = ImGui::GetItemRectMin(), vmax = ImGui::GetItemRectMax();
  bar_mesh(painter, vmin, vmax, [&](int i) {
    return interface_colour(hsva_to_argb({state.hue, state.saturation, static_cast<float>(i) / 16.0f, 255}));
  });
  painter->AddRect(ImVec2(vmin.x - 0.5f, vmin.y - 0.5f), ImVec2(vmax.x + 0.5f, vmax.y + 0.5f), palette::border);
  bar_marker(painter, vmin, vmax, state.value);

  ImGui::SameLine(0.0f, 4.0f);
  const std::optional<float> a = bar_input("alpha_bar", ImVec2(16, d), "Alpha");
  const ImVec2 amin = ImGui::GetItemRectMin(), amax = ImGui::GetItemRectMax();
  // The checker's rows may overshoot the bar: at d = 150 there are 38 rows of 4, or 152 points,
  // and the clip cuts off the last 2.
  painter->PushClipRect(amin, amax, true);
  for (int row = 0; row < static_cast<int>(std::ceil(d / 4.0f)); ++row)
    for (int column = 0; column < 4; ++column) {
      const ImVec2 cell(amin.x + column * 4.0f, amin.y + row * 4.0f);
      painter->AddRectFilled(cell, ImVec2(cell.x + 4, cell.y + 4), (row + column) % 2 == 0 ? checker_grey : IM_COL32_WHITE);
    }
  painter->PopClipRect();
  // Alpha is masked out here so that each row of the mesh can put in its own: row 8 gets 255 × 8 /
  // 16 = 127.
  const std::uint32_t rgb = hsva_to_argb({state.hue, state.saturation, state.value, 255}) & 0x00FFFFFF;
  bar_mesh(painter, amin, amax,
           [&](int i) { return interface_colour(rgb | static_cast<std::uint32_t>(255 * i / 16) << 24); });
  painter->AddRect(ImVec2(amin.x - 0.5f, amin.y - 0.5f), ImVec2(amax.x + 0.5f, amax.y + 0.5f), palette::border);
  // During a drag the marker uses the pointer's exact fraction; otherwise it uses the stored
  // alpha, which has 256 steps.
  bar_marker(painter, amin, amax, a ? *a : static_cast<float>(state.alpha) / 255.0f);
  if (a) state.alpha = static_cast<std::uint8_t>(std::min(std::lround(*a * 255.0f), 255L));
}

// Edits the packed color and sets `changed` when either field alters it. The alpha field reads the
// color after the hex field, so it shows a newly typed value at once.
void hex_alpha_row(std::uint32_t& colour, bool& changed) {
  small_label("Hex");
  ImGui::SameLine();
  const ImGuiID key = ImGui::GetID("hex_typed");
  const auto typed = typed_hex().find(key);
  std::array<char, 32> buffer{};
  // While the field is being edited it shows the typed text. Formatting the color instead would
  // overwrite a half-typed entry.
  const std::string shown =
      typed != typed_hex().end() ? typed->second : color_hex_text(ColorBgra::from_u32(colour));
  // Copies at most 31 characters into the zeroed buffer, so a terminating zero remains.
  std::copy_n(shown.begin(), std::min(shown.size(), buffer.size() - 1), buffer.begin());
  ImGui::SetNextItemWidth(80.0f);
  const bool edited = ImGui::InputText("##hex", buffer.data(), buffer.size());
  // Must directly follow the input field, as it asks about the last item. Once the field loses
  // focus the typed text is dropped, and the field shows the color again.
  if (ImGui::IsItemActive()) typed_hex()[key] = buffer.data();
  else typed_hex().erase(key);
  if (edited)
    if (const std::optional<std::uint32_t> parsed = parse_hex_color(buffer.data())) {
      colour = *parsed;
      changed = true;
    }
  ImGui::SameLine();
  small_label("Alpha");
  ImGui::SameLine();
  int alpha = static_cast<int>(colour >> 24);
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 30.0f));
  if (drag_number("##alpha", alpha, 1.0f, {0.0, 255.0}, "%.0f")) {
    colour = (colour & 0x00FFFFFF) | static_cast<std::uint32_t>(alpha) << 24;
    changed = true;
  }
}

// The two halves report differently: R, G and B change `colour` and set `changed`, while H, S and
// V write into `state` and leave the flag alone. The caller finds the latter by comparing `state`
// with its earlier copy.
void rgb_hsv_grid(std::uint32_t& colour, bool& changed, Hsva& state) {
  const float field = std::max((ImGui::GetContentRegionAvail().x - 3 * 20.0f) / 3.0f, 30.0f);
  constexpr std::array<const char*, 3> rgb_labels = {"R", "G", "B"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine();
    small_label(rgb_labels[static_cast<std::size_t>(i)]);
    ImGui::SameLine();
    // Gives 16, 8 and 0 for R, G and B. The channel is cleared with the shifted mask and the new
    // value put in its place, so alpha and the other two survive.
    const int shift = 16 - 8 * i;
    int channel = static_cast<int>(colour >> shift & 0xFF);
    ImGui::SetNextItemWidth(field);
    ImGui::PushID(i);
    if (drag_number("##rgb", channel, 1.0f, {0.0, 255.0}, "%.0f")) {
      colour = (colour & ~(0xFFu << shift)) | static_cast<std::uint32_t>(channel) << shift;
      changed = true;
    }
    ImGui::PopID();
  }
  small_label("H");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(field);
  float hue = state.hue;
  // The field allows 360, which is the same hue as 0 and is stored as 0.
  if (drag_number("##h", hue, 1.0f, {0.0, 360.0}, "%.0f"))
    state.hue = hue >= 360.0f ? 0.0f : hue;
  for (const auto& [label, member] : {std::pair{"S", &Hsva::saturation}, std::pair{"V", &Hsva::value}}) {
    ImGui::SameLine();
    small_label(label);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(field);
    float percent = state.*member * 100.0f;
    if (drag_number(fmt::format("##{}", label).c_str(), percent, 1.0f, {0.0, 100.0}, "%.0f"))
      state.*member = percent / 100.0f;
  }
}

// Swatches are numbered from 0 in each row, so the caller must push an ID of its own around each
// call.
void swatch_row(std::span<const std::uint32_t> colours, float side, kyr_tools::Environment& env,
                bool& editing_secondary) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < colours.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("##swatch", ImVec2(side, side),
                                                ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    ImGui::PopID();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    painter->AddRectFilled(min, max, interface_colour(colours[i]), 2.0f);
    const ColorBgra colour = ColorBgra::from_u32(colours[i]);
    if (ImGui::IsItemHovered()) {
      painter->AddRect(ImVec2(min.x - 0.5f, min.y - 0.5f), ImVec2(max.x + 0.5f, max.y + 0.5f), palette::primary_text,
                       2.0f);
      ImGui::SetTooltip("#%s \u2014 click for primary, right-click for secondary", color_hex_text(colour).c_str());
    }
    // The button answers to both mouse buttons and fires on release, so the button released in
    // this frame tells which one was used. Either choice also makes that slot the edited one.
    if (clicked && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
      env.secondary = colour;
      editing_secondary = true;
    } else if (clicked) {
      env.primary = colour;
      editing_secondary = false;
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace

void colors_section(AppState& state) {
  kyr_tools::Environment& env = state.env;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID slot_key = ImGui::GetID("editing_secondary");
  // The choice of slot is kept in the window's storage between frames: read here, and written back
  // at the very end, after the swatches had their chance to change it.
  bool editing_secondary = storage->GetBool(slot_key, false);

  ImGui::Dummy(ImVec2(0, 2));
  primary_secondary_swatches(env, editing_secondary);
  ImGui::Dummy(ImVec2(0, 4));

  // Bound after the swatches, so a click on one of them directs this frame's edits to the slot
  // just picked.
  ColorBgra& slot = editing_secondary ? env.secondary : env.primary;
  const ColorBgra start_colour = slot;
  ImGui::PushID("color_editor");
  const ImGuiID editor_key = ImGui::GetID(editing_secondary ? "secondary" : "primary");
  const auto stored = editor_memory().find(editor_key);
  // The remembered HSV is used if it still converts to the slot's color. If something else changed
  // the slot, such as a swap or a palette click, it no longer matches and is derived afresh. For
  // black, the remembered hue and saturation survive this way.
  Hsva working = stored != editor_memory().end() && hsva_to_argb(stored->second) == start_colour.to_u32()
                         ? stored->second
                         : argb_to_hsva(start_colour.to_u32());
  const Hsva start = working;
  // Separate IDs per slot keep a drag or typed hex text from carrying over to the other slot.
  ImGui::PushID(editing_secondary ? 1 : 0);
  color_wheel_editor(working);
  // Converted after the wheel and bars, so the fields below already show what those changed.
  std::uint32_t colour = hsva_to_argb(working);
  bool changed = false;
  hex_alpha_row(colour, changed);
  rgb_hsv_grid(colour, changed, working);
  ImGui::PopID();
  ImGui::PopID();
  // An edit in the packed form wins over HSV edits of the same frame. A grey such as 0xFF808080
  // has no hue of its own, so the earlier one is put back and the wheel's marker keeps its
  // direction.
  if (changed) {
    const float hue = working.hue;
    working = argb_to_hsva(colour);
    if (working.saturation == 0.0f) working.hue = hue;
  }
  editor_memory()[editor_key] = working;
  // HSV can move without the color changing, for instance the hue at value 0. The memory above
  // keeps that move, and the slot is written only when its packed color differs.
  if (!same_hsv(working, start) || changed) {
    const ColorBgra next = ColorBgra::from_u32(changed ? colour : hsva_to_argb(working));
    if (next != start_colour) slot = next;
  }

  ImGui::Dummy(ImVec2(0, 4));
  // Sixteen swatches with 15 gaps of 2 points fill the width: 318 points give (318 − 30) / 16 =
  // 18. Rounding down keeps the row from overflowing.
  float side = std::floor((ImGui::GetContentRegionAvail().x - 30.0f) / 16.0f);
  for (std::size_t row = 0; row < default_palette.size(); ++row) {
    ImGui::PushID(static_cast<int>(row) + 100);
    swatch_row(default_palette[row], side, env, editing_secondary);
    // The row's own 2-point spacing stands it 2 points above the next.
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (!state.recent_colors.empty()) {
    small_label("Recent");
    side = std::floor((ImGui::GetContentRegionAvail().x - 30.0f) / 16.0f);
    std::vector<std::uint32_t> recent;
    for (const ColorBgra c : state.recent_colors) recent.push_back(c.to_u32());
    ImGui::PushID("recent");
    swatch_row(recent, side, env, editing_secondary);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 4));
  }
  storage->SetBool(slot_key, editing_secondary);
}

}  // namespace brelva::ui
