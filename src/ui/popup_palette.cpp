/*
 * Draws a round palette over the canvas and handles the pointer on it: a rotation ring outside,
 * brush slots and recent colours within, a colour selector in the middle, and a tag button, two
 * swatches and a view row around the disc. popup_palette_frame opens or closes it on request,
 * builds one Layout, runs the interface and then applies the closing rules. The rings, slots and
 * swatches are draw list shapes, not ImGui widgets, so each frame finds the one under the pointer
 * by distance and angle. The element a left press began on is kept in the window's storage, which
 * lets a drag go on outside it.
 */
#include "ui/popup_palette.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_queue.hpp"
#include "app/panels/color_text.hpp"
#include "app/panels/popup_model.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "ui/hue_ring.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

using kyr_core::PointF;
using kyr_tools::ToolKind;

constexpr float pi = std::numbers::pi_v<float>;
constexpr ImU32 panel_fill = palette::rgb(0x2B2B2E, 244);
constexpr ImU32 track = palette::rgb(0x38383C);
constexpr ImU32 slot_fill = palette::rgb(0x303033);
constexpr ImU32 slot_hover = palette::rgb(0x3A3A3D);

// What the pointer is on, the later-drawn element first.
enum class Element : int { None, Rotation, Preset, Recent, Selector, Tag, Swatches };

ImVec2 vec(PointF p) { return {p.x, p.y}; }
float distance(PointF a, PointF b) { return std::hypot(a.x - b.x, a.y - b.y); }
// Angle 0 points up and grows clockwise, as y runs down the screen: from {100, 100}, a quarter
// turn at distance 50 gives {150, 100}.
PointF at_angle(PointF c, float angle, float d) { return {c.x + d * std::sin(angle), c.y - d * std::cos(angle)}; }
ImU32 packed(kyr_core::ColorBgra c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Worked out once a frame in screen coordinates and read by hit tests, drawing and closing rules
// alike, so what is seen and what reacts stay in step. The presets are borrowed pointers, so a
// Layout must not be kept beyond its frame.
struct Layout {
  PopupGeometry g;
  PointF tag;
  PointF primary;
  PointF secondary;
  ImVec2 row_min, row_max;
  std::vector<const kyr_brush::BrushPreset*> presets;
  // Distance from the palette's centre to the centres of the slots.
  float preset_mid = 0.0f;
  float slot_radius = 0.0f;
  std::vector<kyr_core::ColorBgra> recent;
  bool has_document = false;
};

PointF preset_centre(const Layout& l, std::size_t i) {
  // The first slot is at the top and the rest follow clockwise; of 4 presets, index 1 is at the
  // right. The division needs a non-empty list, which holds for callers that loop over it.
  return at_angle(l.g.center, static_cast<float>(i) * 2.0f * pi / static_cast<float>(l.presets.size()), l.preset_mid);
}

bool on_recent_band(const Layout& l, PointF p) {
  const float d = distance(p, l.g.center);
  // Without recent colours there is no band to hit, which also keeps a count of 0 from reaching
  // recent_slot_at.
  return !l.recent.empty() && d >= l.g.recent_inner && d <= l.g.recent_outer;
}

std::optional<std::size_t> preset_at(const Layout& l, PointF p) {
  for (std::size_t i = 0; i < l.presets.size(); ++i) {
    const PointF c = preset_centre(l, i);
    // The hit area is the square around the disc, corners included; where two squares overlap, the
    // lower index wins.
    if (std::fabs(p.x - c.x) <= l.slot_radius && std::fabs(p.y - c.y) <= l.slot_radius) return i;
  }
  return std::nullopt;
}

// The first match wins, so the tests run in reverse of the order popup_palette_ui draws in; change
// both together. The index has a meaning for Recent and Preset and is 0 otherwise.
std::pair<Element, std::size_t> element_at(const Layout& l, PointF p) {
  const PointF c = l.g.center;
  const float d = distance(p, c);
  // One box spans both discs, from the primary's upper left to the secondary's lower right. With
  // centres 11.2 apart and radii of 14 it measures 39.2 a side.
  if (p.x >= l.primary.x - 14.0f && p.y >= l.primary.y - 14.0f && p.x <= l.secondary.x + 14.0f &&
      p.y <= l.secondary.y + 14.0f)
    return {Element::Swatches, 0};
  if (std::fabs(p.x - l.tag.x) <= 13.0f && std::fabs(p.y - l.tag.y) <= 13.0f) return {Element::Tag, 0};
  if (d <= l.g.selector_radius) return {Element::Selector, 0};
  if (on_recent_band(l, p)) return {Element::Recent, recent_slot_at(popup_pointer_angle(c, p), l.recent.size())};
  if (const auto slot = preset_at(l, p)) return {Element::Preset, *slot};
  // The ring reacts only with a document to turn and some thickness left between its two radii.
  if (l.has_document && l.g.rotation_inner < l.g.radius && d >= l.g.rotation_inner && d <= l.g.radius)
    return {Element::Rotation, 0};
  return {Element::None, 0};
}

void pick_preset(AppState& state, const kyr_brush::BrushPreset& picked) {
  // The caller's reference points at brush data held elsewhere; the copy stays valid whatever the
  // tool switch changes.
  const kyr_brush::BrushPreset preset = picked;
  if (!painting_slot(state.env, state.tool_kind)) {
    // Reset before the switch and again after it, so no pressed button carries over, whatever
    // switch_tool does with the field.
    state.pressed_button.reset();
    switch_tool(state, ToolKind::Paintbrush);
    state.pressed_button.reset();
  }
  // The tool kind is read after the possible switch, so the preset goes to the Paintbrush in that
  // case.
  apply_brush_preset(state.env, state.tool_kind, preset);
  state.popup_open = false;
}

void draw_rotation_ring(ImDrawList& painter, const Layout& l, float rotation, bool hot) {
  const PopupGeometry& g = l.g;
  const float mid = (g.radius + g.rotation_inner) / 2.0f;
  for (int i = 0; i < 24; ++i) {
    const float angle = static_cast<float>(i) * 15.0f * pi / 180.0f;
    // Ticks stand 15 degrees apart; those at 0, 90, 180 and 270 are 5 points long, the others 3.
    const float t = i % 6 == 0 ? 2.5f : 1.5f;
    painter.AddLine(vec(at_angle(g.center, angle, mid - t)), vec(at_angle(g.center, angle, mid + t)),
                    palette::secondary_text, 1.0f);
  }
  const PointF knob = at_angle(g.center, rotation * pi / 180.0f, mid);
  painter.AddCircleFilled(vec(knob), hot ? 7.0f : 6.0f, palette::accent);
  painter.AddCircle(vec(knob), hot ? 7.0f : 6.0f, palette::primary_text, 0, 1.5f);
}

void draw_presets(ImDrawList& painter, const Layout& l, AppState& state, std::optional<std::size_t> hovered) {
  const PopupGeometry& g = l.g;
  if (l.presets.empty()) {
    const std::string text = fmt::format("No brushes tagged \u201c{}\u201d", state.brush_tags.popup_tag);
    ImFont* font = text_font(TextStyle::Body);
    if (!font) font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, text.c_str());
    // Centred where the first slot would be, at the top of the ring.
    painter.AddText(font, 11.0f, ImVec2(g.center.x - size.x / 2.0f, g.center.y - l.preset_mid - size.y / 2.0f),
                    palette::secondary_text, text.c_str());
    return;
  }
  const std::string& current = current_brush(state.env, state.tool_kind).name;
  for (std::size_t i = 0; i < l.presets.size(); ++i) {
    const PointF c = preset_centre(l, i);
    const float r = l.slot_radius;
    // An empty optional never equals an index, so nothing is hot when no slot is hovered.
    const bool hot = hovered == i;
    painter.AddCircleFilled(vec(c), r, hot ? slot_hover : slot_fill);
    // The corners of this box lie about 0.86 r from the slot's centre, so the preview stays inside
    // the disc.
    const float half_w = 0.75f * r, half_h = 0.4125f * r;
    draw_brush_preview(painter, state, *l.presets[i], ImVec2(c.x - half_w, c.y - half_h),
                       ImVec2(c.x + half_w, c.y + half_h));
    if (l.presets[i]->name == current)
      painter.AddCircle(vec(c), r, palette::accent, 0, 2.0f);
    else
      painter.AddCircle(vec(c), r, hot ? palette::primary_text : palette::border, 0, 1.0f);
  }
}

void draw_recent(ImDrawList& painter, const Layout& l, std::optional<std::size_t> hovered) {
  const PopupGeometry& g = l.g;
  const std::size_t n = l.recent.size();
  // Needs at least one colour, which the caller checks before drawing the band.
  const float span = 2.0f * pi / static_cast<float>(n);
  // Slots are parted by a hairline; a single colour fills the whole ring. The
  // arc is cut at most 1/96 of a turn apart, as the ring's track is drawn,
  // so one slot is a ring, not a polygon.
  const float gap = n > 1 ? 0.01f : 0.0f;
  // One colour gets 96 pieces, ten get 10 each, and sixty still get the minimum of 2.
  const int pieces = std::max(2, static_cast<int>(std::ceil(96.0f / static_cast<float>(n))));
  // Sampling the font atlas's white pixel leaves just the vertex colour, so the fill needs no
  // texture of its own.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  for (std::size_t i = 0; i < n; ++i) {
    // Slot 0 starts at the bottom, half a turn from the top, and the rest follow clockwise;
    // recent_slot_at has to count the same way. The gap comes off both ends, so neighbours are
    // 0.02 radians apart.
    const float start = pi + static_cast<float>(i) * span + gap, width = span - 2.0f * gap;
    const ImU32 colour = packed(displayed_color(l.recent[i]));
    // The reserved counts must match the writes below exactly: 4 vertices and 6 indices for each
    // piece.
    painter.PrimReserve(pieces * 6, pieces * 4);
    for (int k = 0; k < pieces; ++k) {
      const float a0 = start + width * static_cast<float>(k) / static_cast<float>(pieces),
                  a1 = start + width * static_cast<float>(k + 1) / static_cast<float>(pieces);
      // Taken after the reserve, which may restart vertex numbering, and before the writes, which
      // advance it.
      const auto base = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
      painter.PrimWriteVtx(vec(at_angle(g.center, a0, g.recent_inner)), uv, colour);
      painter.PrimWriteVtx(vec(at_angle(g.center, a0, g.recent_outer)), uv, colour);
      painter.PrimWriteVtx(vec(at_angle(g.center, a1, g.recent_inner)), uv, colour);
      painter.PrimWriteVtx(vec(at_angle(g.center, a1, g.recent_outer)), uv, colour);
      // Two triangles sharing the edge from vertex 1 to vertex 2 cover the piece.
      for (const int j : {0, 1, 2, 1, 3, 2}) painter.PrimWriteIdx(static_cast<ImDrawIdx>(base + j));
    }
  }
  if (!hovered) return;
  // A whole ring is outlined as its two circles: a closed outline would turn
  // back on itself at the seam and draw a spike there.
  if (n == 1) {
    painter.AddCircle(vec(g.center), g.recent_outer, palette::primary_text, 96, 1.5f);
    painter.AddCircle(vec(g.center), g.recent_inner, palette::primary_text, 96, 1.5f);
    return;
  }
  // The outline takes the whole slot without its gap, so it runs along the middle of the
  // hairlines.
  const float first = pi + static_cast<float>(*hovered) * span;
  std::vector<ImVec2> outline;
  for (int k = 0; k <= pieces; ++k)
    outline.push_back(
        vec(at_angle(g.center, first + span * static_cast<float>(k) / static_cast<float>(pieces), g.recent_outer)));
  // Going back along the inner arc in reverse keeps the closed line from crossing itself.
  for (int k = pieces; k >= 0; --k)
    outline.push_back(
        vec(at_angle(g.center, first + span * static_cast<float>(k) / static_cast<float>(pieces), g.recent_inner)));
  painter.AddPolyline(outline.data(), static_cast<int>(outline.size()), palette::primary_text, ImDrawFlags_Closed,
                      1.5f);
}

void view_row(AppState& state, const Layout& l, bool& dragged) {
  DocumentWindow* window = state.active_window();
  if (!window) return;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(l.row_min, l.row_max, panel_fill, 8.0f);
  painter.AddRect(l.row_min, l.row_max, palette::border, 8.0f, 0, 1.0f);
  const float row_width = l.row_max.x - l.row_min.x - 12.0f;
  const float slider = std::max(row_width - 140.0f, 60.0f);
  // Slider, buttons and the spaces between them. A row_width of 300 gives a slider of 160 and a
  // content of 284, so the row is indented by a further 8 to centre it.
  const float content = slider + 8.0f + 44.0f + 8.0f + 28.0f + 8.0f + 28.0f;
  ImGui::SetCursorScreenPos(
      ImVec2(l.row_min.x + 6.0f + std::max((row_width - content) / 2.0f, 0.0f), l.row_min.y + 3.0f));
  float percent = window->view.zoom * 100.0f;
  ImGui::SetNextItemWidth(slider);
  // The view's zoom is written only when the slider reports a change, so a zoom beyond its range,
  // such as 400%, stays as it is until then. Ctrl+click allows typing past the ends, hence the
  // wider clamp: 5000 becomes a zoom of 32.
  if (ImGui::SliderFloat("##popup_zoom", &percent, 10.0f, 200.0f, "%.0f%%"))
    window->view.zoom = std::clamp(percent / 100.0f, 0.01f, 32.0f);
  if (ImGui::IsItemActive()) dragged = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Zoom: %.0f%%", static_cast<double>(window->view.zoom) * 100.0);
  ImGui::SameLine();
  if (small_button_with_command_tip("100%", "Actual size", Command{view_command::ActualSize{}}).clicked)
    queue_command(view_command::ActualSize{});
  ImGui::SameLine();
  const ButtonResult fit = icon_button("popup_fit", icon::maximize, IconStyle::Plain, false, true, 28.0f, 24.0f, 16.0f);
  command_tooltip("Zoom to window", Command{view_command::ZoomToWindow{}});
  if (fit.clicked) queue_command(view_command::ZoomToWindow{});
  ImGui::SameLine();
  const ButtonResult mirror = icon_button("popup_mirror", icon::flip_horizontal_2, IconStyle::Toggle,
                                          window->view.mirror, true, 28.0f, 24.0f, 16.0f);
  command_tooltip("Mirror view", Command{view_command::ToggleMirror{}});
  if (mirror.clicked) queue_command(view_command::ToggleMirror{});
}

// What the frame function needs after the window has ended: a drag sets the fade for the next
// frame, an open tag menu holds off closing, and a right-click on bare disc may close the palette.
struct PaletteOutcome {
  bool dragged = false;
  bool tag_menu_open = false;
  std::optional<PointF> background_secondary_click;
};

// Has to run between Begin and End of the palette's window, as the hover test, ids, storage and
// draw list are those of the current window.
PaletteOutcome popup_palette_ui(AppState& state, bool fade, const Layout& l) {
  PaletteOutcome out;
  if (fade) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const PopupGeometry& g = l.g;
  const ImGuiIO& io = ImGui::GetIO();
  const PointF pointer{io.MousePos.x, io.MousePos.y};
  // The flag keeps the window hovered while one of its items is held; without it a held slider
  // would turn hovering off.
  const bool hovered_window = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID active_key = ImGui::GetID("popup_active"), origin_x = ImGui::GetID("popup_origin_x"),
                origin_y = ImGui::GetID("popup_origin_y");

  const auto [element, index] = hovered_window ? element_at(l, pointer) : std::pair{Element::None, std::size_t{0}};
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    // A press outside the window stores None, so dragging in from elsewhere sets nothing off.
    storage->SetInt(active_key, hovered_window ? static_cast<int>(element) : 0);
    storage->SetFloat(origin_x, pointer.x);
    storage->SetFloat(origin_y, pointer.y);
  }
  // The element survives the frame of the release, so the last pointer position still counts, and
  // is cleared on the next.
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && !ImGui::IsMouseReleased(ImGuiMouseButton_Left))
    storage->SetInt(active_key, 0);
  const auto active = static_cast<Element>(storage->GetInt(active_key, 0));
  const bool pressed = hovered_window && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  const bool secondary = hovered_window && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Left);

  // The disc and its tracks.
  painter.AddCircleFilled(vec(g.center), g.radius - 0.5f, panel_fill, 96);
  painter.AddCircle(vec(g.center), g.radius - 0.5f, palette::border, 96, 1.0f);
  // One thick circle along the middle of the band fills it; the 6 taken off leave 3 points free on
  // either side.
  if (g.rotation_inner < g.radius)
    painter.AddCircle(vec(g.center), (g.radius + g.rotation_inner) / 2.0f, track, 96,
                      g.radius - g.rotation_inner - 6.0f);
  if (g.recent_inner < g.recent_outer)
    painter.AddCircle(vec(g.center), (g.recent_inner + g.recent_outer) / 2.0f, track, 96,
                      g.recent_outer - g.recent_inner);

  // Rotation ring.
  if (DocumentWindow* window = state.active_window(); window && g.rotation_inner < g.radius) {
    const bool on_ring = element == Element::Rotation;
    if (on_ring)
      ImGui::SetTooltip("View rotation: %.0f\u00b0. Drag to turn the view; double-click to reset.",
                        without_minus_zero(window->view.rotation, 0));
    if (on_ring && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      // The rest of this press leaves the reset alone.
      storage->SetInt(active_key, 0);
      window->view.rotation = 0.0f;
    } else if (active == Element::Rotation && held) {
      // The view takes the pointer's own angle, not the change since the press, so a plain press
      // turns it too. Only movement past ImGui's drag threshold counts as dragging.
      window->view.rotation = snapped_view_rotation(popup_pointer_angle(g.center, pointer) * 180.0f / pi);
      if (ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        out.dragged = true;
      }
    }
    draw_rotation_ring(painter, l, window->view.rotation, on_ring || active == Element::Rotation);
  }

  // Preset ring.
  const std::optional<std::size_t> hot_preset = element == Element::Preset ? std::optional(index) : std::nullopt;
  draw_presets(painter, l, state, hot_preset);
  // Only noted here and applied after all drawing, since pick_preset can change the tool and
  // closes the popup while the code below still reads the state.
  const kyr_brush::BrushPreset* picked = nullptr;
  if (hot_preset) {
    ImGui::SetTooltip("%s", l.presets[*hot_preset]->name.c_str());
    if (pressed) picked = l.presets[*hot_preset];
  }

  // Recent colours.
  if (!l.recent.empty() && g.recent_inner < g.recent_outer) {
    const std::optional<std::size_t> hot = element == Element::Recent ? std::optional(index) : std::nullopt;
    draw_recent(painter, l, hot);
    if (hot) {
      ImGui::SetTooltip("#%s \u2014 click for primary, right-click for secondary",
                        color_hex_text(l.recent[*hot]).c_str());
      // The stored colour is taken over as it is; displayed_color is applied for drawing only.
      if (pressed) state.env.primary = l.recent[*hot];
      if (secondary) state.env.secondary = l.recent[*hot];
    }
  }

  // Colour selector.
  std::optional<SelectorDrag> drag;
  // The selector gets the press point along with the present one. A drag begun on another element
  // leaves this empty, even when it passes over the selector.
  if (active == Element::Selector && held)
    drag = SelectorDrag{{storage->GetFloat(origin_x), storage->GetFloat(origin_y)}, pointer};
  hue_triangle_selector(painter, state, g.center, g.selector_radius, drag);

  // Tag button.
  const bool tag_hot = element == Element::Tag;
  painter.AddCircleFilled(vec(l.tag), 13.0f, tag_hot ? slot_hover : slot_fill);
  painter.AddCircle(vec(l.tag), 13.0f, palette::border, 0, 1.0f);
  if (ImFont* font = icon_font(13.0f) ? icon_font(13.0f) : ImGui::GetFont()) {
    const std::string glyph = icon_text(icon::tag);
    const ImVec2 size = font->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, glyph.c_str());
    painter.AddText(font, 13.0f, ImVec2(l.tag.x - size.x / 2.0f, l.tag.y - size.y / 2.0f), palette::primary_text,
                    glyph.c_str());
  }
  if (tag_hot) {
    ImGui::SetTooltip("Brushes tagged \u201c%s\u201d. Click to show another tag.", state.brush_tags.popup_tag.c_str());
    if (pressed) ImGui::OpenPopup("popup_tag_menu");
  }
  // A newly chosen tag reaches the slots on the next frame, as this frame's layout is already
  // built.
  if (ImGui::BeginPopup("popup_tag_menu")) {
    for (const std::string& name : kyr_settings::brush_tag_names(state.brush_tags))
      if (ImGui::Selectable(name.c_str(), name == state.brush_tags.popup_tag)) state.brush_tags.popup_tag = name;
    ImGui::EndPopup();
  }
  // The menu can reach beyond the disc, where its clicks would otherwise count as clicks outside
  // and close the palette.
  out.tag_menu_open = ImGui::IsPopupOpen("popup_tag_menu");

  // Swatches.
  painter.AddCircleFilled(vec(l.secondary), 14.0f, packed(displayed_color(state.env.secondary)));
  painter.AddCircle(vec(l.secondary), 14.0f, palette::border, 0, 1.5f);
  painter.AddCircleFilled(vec(l.primary), 14.0f, packed(displayed_color(state.env.primary)));
  painter.AddCircle(vec(l.primary), 14.0f, palette::border, 0, 1.5f);
  if (element == Element::Swatches) {
    ImGui::SetTooltip("Primary and secondary color. Click to swap; right-click for black and white.");
    if (pressed) std::swap(state.env.primary, state.env.secondary);
    if (secondary) {
      state.env.primary = {0, 0, 0, 255};
      state.env.secondary = {255, 255, 255, 255};
    }
  }

  view_row(state, l, out.dragged);

  // A right-click is reported only from bare disc, so those on recent colours and swatches keep
  // their own meaning.
  if (secondary && element == Element::None && distance(pointer, g.center) <= g.radius)
    out.background_secondary_click = pointer;
  if (picked) pick_preset(state, *picked);
  if (fade) ImGui::PopStyleVar();
  return out;
}

Layout palette_layout(const AppState& state, PointF centre) {
  Layout l;
  l.g = popup_geometry(centre, state.popup);
  const float r = l.g.radius;
  // Puts a point on the diagonal 2 points outside the rim: a radius of 150 gives 152 / √2, about
  // 107.5 along each axis.
  const float corner = (r + 2.0f) / std::numbers::sqrt2_v<float>;
  l.tag = {centre.x - corner, centre.y - corner};
  l.primary = {centre.x + corner, centre.y + corner};
  l.secondary = {l.primary.x + 11.2f, l.primary.y + 11.2f};
  // The row is 0.8 of the palette's size wide, starts 6 points under the disc and is 30 high.
  l.row_min = ImVec2(centre.x - 0.4f * state.popup.size, centre.y + r + 6.0f);
  l.row_max = ImVec2(centre.x + 0.4f * state.popup.size, centre.y + r + 36.0f);
  l.presets = popup_presets(state.brush_library, state.builtin_brushes, state.brush_tags, state.popup.max_presets);
  l.preset_mid = (l.g.recent_outer + l.g.rotation_inner) / 2.0f;
  if (!l.presets.empty()) {
    // Half the band between the recent and rotation rings, with 4 points kept free on each side.
    const float half = ((l.g.rotation_inner - 4.0f) - (l.g.recent_outer + 4.0f)) / 2.0f;
    // A lone slot has no neighbour to keep apart from (the sine of π is 0).
    const std::size_t n = l.presets.size();
    // Neighbouring centres lie 2 * preset_mid * sin(π / n) apart, so half of that would make the
    // slots touch; 0.92 leaves a gap. With a mid of 100 and 12 slots the limit is about 23.8, and
    // the smaller of this and half is used.
    const float spread = n == 1 ? half : 0.92f * l.preset_mid * std::sin(pi / static_cast<float>(n));
    l.slot_radius = std::max(std::min(half, spread), 4.0f);
  }
  l.recent = recent_ring_order(state.recent_colors, state.popup.recent_sort);
  l.has_document = state.active_window() != nullptr;
  return l;
}

}  // namespace

void popup_palette_frame(AppState& state, kyr_core::RectF canvas) {
  if (state.popup_requested) {
    state.popup_requested = false;
    // The request toggles, so asking again while the palette is open closes it.
    state.popup_open = !state.popup_open;
    // A point given with the request comes first, then the pointer if it is over the canvas, then
    // the canvas's middle.
    if (state.popup_request_point)
      state.popup_center = *state.popup_request_point;
    else if (state.canvas.pointer_over)
      state.popup_center = state.canvas.pointer;
    else
      state.popup_center = {(canvas.left + canvas.right) / 2.0f, (canvas.top + canvas.bottom) / 2.0f};
    state.popup_request_point.reset();
  }
  if (!state.popup_open) return;
  const float radius = state.popup.size / 2.0f;
  // Repeated on each open frame, so the palette moves along when the canvas shrinks.
  state.popup_center = clamp_popup_center(state.popup_center, canvas, radius);
  const Layout layout = palette_layout(state, state.popup_center);
  // Read and cleared here, then set again below while a drag goes on, so the fade trails by one
  // frame and ends by itself.
  const bool fade = state.popup_fade;
  state.popup_fade = false;

  const PointF c = state.popup_center;
  const float corner = (radius + 2.0f) / std::numbers::sqrt2_v<float>;
  // On a small palette the swatches reach past the disc: a radius of 60 puts the corner at about
  // 43.8, and 28 more make 71.8. The window has to cover them to receive their hover and clicks.
  const float right = std::max(c.x + radius, c.x + corner + 28.0f);
  ImGui::SetNextWindowPos(ImVec2(c.x - radius, c.y - radius));
  // The extra 36 points hold the view row: its gap of 6 and its height of 30.
  ImGui::SetNextWindowSize(ImVec2(right - (c.x - radius), 2.0f * radius + 36.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##popup_palette", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
  // Begin has already taken the zero padding; popping it now leaves the tag menu with the usual
  // one.
  ImGui::PopStyleVar();
  const PaletteOutcome outcome = popup_palette_ui(state, fade, layout);
  ImGui::End();
  if (outcome.dragged) state.popup_fade = true;

  // Closing rules.
  const PopupGeometry& g = layout.g;
  bool close = false;
  if (outcome.background_secondary_click && !on_recent_band(layout, *outcome.background_secondary_click)) close = true;
  const ImGuiIO& io = ImGui::GetIO();
  for (const ImGuiMouseButton button : {ImGuiMouseButton_Left, ImGuiMouseButton_Right, ImGuiMouseButton_Middle}) {
    if (!ImGui::IsMouseClicked(button) || outcome.tag_menu_open || !ImGui::IsMousePosValid()) continue;
    const PointF p{io.MouseClickedPos[button].x, io.MouseClickedPos[button].y};
    const bool in_row =
        p.x >= layout.row_min.x && p.x <= layout.row_max.x && p.y >= layout.row_min.y && p.y <= layout.row_max.y;
    // The view row, swatches and tag button stand partly or wholly outside the disc, so each is
    // excepted, or using it would close the palette.
    if (distance(p, g.center) > g.radius && !in_row && distance(p, layout.primary) > 14.0f &&
        distance(p, layout.secondary) > 14.0f && distance(p, layout.tag) > 13.0f)
      close = true;
  }
  // Key repeat is off, so holding Escape counts once.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && !outcome.tag_menu_open) close = true;
  if (close) state.popup_open = false;
}

}  // namespace brelva::ui
