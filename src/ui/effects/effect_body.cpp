/*
 * Draws the controls of an effect dialog and writes the user's changes straight into the values it
 * is handed. The effect's id decides between the curves editor, the levels editor and a general
 * grid with one row per parameter; an error text and the compare row follow below. The controls
 * are submitted anew each frame, so what must outlast one is kept elsewhere: the ticked channels
 * and the dragged curve point in the ImGui window's state storage, the histogram in a static
 * cache. The compare row comes last, so that it already sees the edits of the same frame.
 */
#include "ui/effects/effect_body.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/core/overloaded.hpp"
#include "app/effects/effect_controls.hpp"
#include "kyr_core/spline.hpp"
#include "kyr_effects/histogram.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

using kyr_effects::ParamSpec;
using kyr_effects::ParamValue;

constexpr char32_t reset_glyph = 0xE148;
constexpr std::uint32_t graph_fill = palette::rgb(0x121214);

// Three flags kept in the toolkit's memory for the rest of the run.
std::array<bool, 3> remembered_flags(ImGuiID id) {
  // An id with nothing stored yet reads as all three flags set. Bit i holds flag i, so a stored 5
  // means the first and third are set. The storage belongs to the current window, so reading and
  // writing must happen in the same one.
  const int bits = ImGui::GetStateStorage()->GetInt(id, 0b111);
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}
void remember_flags(ImGuiID id, const std::array<bool, 3>& flags) {
  ImGui::GetStateStorage()->SetInt(id, (flags[0] ? 1 : 0) | (flags[1] ? 2 : 0) | (flags[2] ? 4 : 0));
}

// A round dial and a number field for one angle in degrees. Both write the same value; the dial is
// drawn before the field runs, so it shows a typed angle one frame later.
void angle_param_row(double& value, double min, double max) {
  ImGui::InvisibleButton("angle_dial", ImVec2(36.0f, 36.0f));
  const ImVec2 lo = ImGui::GetItemRectMin();
  const ImVec2 centre(lo.x + 18.0f, lo.y + 18.0f);
  // The item stays active while the button is held, so a drag may leave the dial and still turn
  // it.
  if (ImGui::IsItemActive() || ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    value = dial_angle(p.x - centre.x, p.y - centre.y, min, max);
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(centre, 16.0f, graph_fill);
  draw->AddCircle(centre, 16.0f, palette::border);
  // Screen y grows downwards, so the sine is subtracted below to make angles run anticlockwise: 90
  // degrees puts the end of the hand 14 straight above the centre.
  const double radians = value * 3.14159265358979323846 / 180.0;
  draw->AddLine(centre,
                ImVec2(centre.x + static_cast<float>(std::cos(radians)) * 14.0f,
                       centre.y - static_cast<float>(std::sin(radians)) * 14.0f),
                palette::accent, 2.0f);
  draw->AddCircleFilled(centre, 2.5f, palette::accent);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(80.0f);
  drag_number("##angle", value, 1.0f, {min, max}, "%.0f\u00b0");
}

// A box for setting both coordinates at once, with a number field for each below it. The middle of
// the box is zero and its edges are minus and plus range.
void pan_box(kyr_effects::VectorValue& value, double range) {
  ImGui::InvisibleButton("pan_box", ImVec2(140.0f, 90.0f));
  const ImVec2 lo = ImGui::GetItemRectMin();
  const ImVec2 hi = ImGui::GetItemRectMax();
  if (ImGui::IsItemActive() || ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    value = pan_value(p.x, p.y, lo.x, lo.y, hi.x - lo.x, hi.y - lo.y, range);
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(lo, hi, graph_fill, 4.0f);
  draw->AddRect(lo, hi, palette::border, 4.0f);
  const float mx = (lo.x + hi.x) / 2.0f, my = (lo.y + hi.y) / 2.0f;
  draw->AddLine(ImVec2(mx, lo.y), ImVec2(mx, hi.y), palette::border);
  draw->AddLine(ImVec2(lo.x, my), ImVec2(hi.x, my), palette::border);
  // A range of zero would divide by zero when the ring is placed.
  const double r = range > 0.0 ? range : 1.0;
  // Maps a coordinate from minus r to r onto the width or height of the box. With a range of 1, an
  // x of 0.5 gives 0.75, which is 105 of the 140 across. A y of -1 lies on the top edge, as y is
  // not flipped here.
  const ImVec2 ring(lo.x + (hi.x - lo.x) * static_cast<float>((value.x / r + 1.0) / 2.0),
                    lo.y + (hi.y - lo.y) * static_cast<float>((value.y / r + 1.0) / 2.0));
  draw->AddCircle(ring, 5.0f, palette::accent, 0, 2.0f);
  ImGui::SetNextItemWidth(68.0f);
  drag_number("##pan_x", value.x, 0.01f, {-range, range}, "x %.2f");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(68.0f);
  drag_number("##pan_y", value.y, 0.01f, {-range, range}, "y %.2f");
}

// A slider whose value is written in the half of the track away from its
// handle, so a handle near the middle never sits on the number. While the
// slider is being typed into, the field shows the value as usual.
template <typename Value>
void param_slider(const char* id, Value& value, Value min, Value max, const char* format) {
  // Asked before the slider is submitted, because the colour that hides its own centred number has
  // to be pushed first. The push and the pop must depend on this same answer to stay paired.
  const bool typing = ImGui::TempInputIsActive(ImGui::GetID(id));
  if (!typing) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  slide_number(id, value, {static_cast<double>(min), static_cast<double>(max)}, format);
  if (typing) return;
  ImGui::PopStyleColor();
  // Typing may have begun during this very call; the number is then left out so that it does not
  // lie over the field.
  if (ImGui::TempInputIsActive(ImGui::GetItemID())) return;
  const ImVec2 frame_min = ImGui::GetItemRectMin(), frame_max = ImGui::GetItemRectMax();
  char text[64];
  // Rounding can leave a bare minus sign, as when -0.001 prints as -0.00 at two decimals, so the
  // value is adjusted for the decimals of this format.
  const double shown = without_minus_zero(static_cast<double>(value), read_number_format(format).decimals);
  ImGui::DataTypeFormatString(text, IM_ARRAYSIZE(text), ImGuiDataType_Double, &shown, format);
  const ImVec2 size = ImGui::CalcTextSize(text);
  const double span = static_cast<double>(max) - static_cast<double>(min);
  // The handle's place along the track, from 0 to 1. In a range of 0 to 100, a value of 30 puts
  // the number at the right end and 70 at the left; exactly half counts as left. An empty range
  // gives 0 instead of a division by zero.
  const double t = span > 0.0 ? (static_cast<double>(value) - static_cast<double>(min)) / span : 0.0;
  const float pad = ImGui::GetStyle().FramePadding.x;
  const float x = t < 0.5 ? frame_max.x - pad - size.x : frame_min.x + pad;
  ImGui::GetWindowDrawList()->AddText(ImVec2(x, (frame_min.y + frame_max.y - size.y) / 2.0f),
                                      ImGui::GetColorU32(ImGuiCol_Text), text);
}

void choice_param(std::size_t index, const kyr_effects::ChoiceParam& choice, kyr_effects::ChoiceValue& value) {
  // An index past the options shows an empty label, and stays as it is until an option is picked.
  const std::string shown =
      value.index < choice.options.size() ? std::string(choice.options[value.index]) : std::string();
  ImGui::PushID(static_cast<int>(index));
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::BeginCombo("##effect_choice", shown.c_str())) {
    for (std::uint32_t i = 0; i < choice.options.size(); ++i) {
      const std::string label(choice.options[i]);
      // The index in the ID keeps two options with the same label apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(label.c_str(), i == value.index) && i != value.index) value.index = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

// The control cell of one parameter; an empty cell for a value of the wrong kind.
void param_control(std::size_t index, const ParamSpec& spec, ParamValue& value, std::uint32_t& reseed_count) {
  // The std::get calls below throw if the variant holds another kind than the one asked for, so
  // this check must come before them.
  if (!value_suits_control(value, spec)) {
    ImGui::TextUnformatted("");
    return;
  }
  ImGui::SetNextItemWidth(-1.0f);
  std::visit(
      Overloaded{
          [&](const kyr_effects::IntParam& p) {
            param_slider("##int", std::get<std::int32_t>(value), p.min, p.max, "%.0f");
          },
          [&](const kyr_effects::DoubleParam& p) {
            param_slider("##double", std::get<double>(value), p.min, p.max, "%.2f");
          },
          [&](const kyr_effects::AngleParam& p) { angle_param_row(std::get<double>(value), p.min, p.max); },
          [&](const kyr_effects::BoolParam&) { ImGui::Checkbox("##bool", &std::get<bool>(value)); },
          [&](const kyr_effects::ChoiceParam& p) { choice_param(index, p, std::get<kyr_effects::ChoiceValue>(value)); },
          [&](const kyr_effects::PanParam& p) { pan_box(std::get<kyr_effects::VectorValue>(value), p.range); },
          [&](const kyr_effects::SeedParam&) {
            // Assigns the whole variant, where the other kinds edit the value it holds in place.
            if (secondary_button("Reseed")) value = next_reseed(reseed_count);
          }},
      spec.kind);
}

// An open ring, standing still: nothing asks for frames to turn it, and one
// that moved with the clock made every settling frame differ from the last,
// so each was drawn while the render needed the processor.
void draw_spinner(ImVec2 centre, float radius) {
  // Angles are in radians and run clockwise on screen. The arc starts almost at the top and covers
  // 4.2 of the full 6.28, about two thirds of the ring.
  constexpr float start = -1.6f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 4.2f, 16);
  draw->PathStroke(palette::secondary_text, 0, 2.0f);
}

// Returns true in each frame in which Compare is held down, not once per click.
bool compare_row(bool rendering) {
  secondary_button("Compare");
  // Has to be asked before another item is submitted. The mouse test leaves out an activation from
  // the keyboard.
  const bool held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Hold to see the original");
  ImGui::SameLine(0.0f, 6.0f);
  // Laid out also while idle, so the row keeps its height and the button stays.
  ImGui::BeginGroup();
  const float height = ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Reserves the spinner's place whether or not it is drawn; a radius of 6 around the middle
  // leaves 1 free on either side of the 14.
  ImGui::Dummy(ImVec2(14.0f, height));
  if (rendering) draw_spinner(ImVec2(at.x + 7.0f, at.y + height / 2.0f), 6.0f);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  if (rendering)
    ImGui::TextUnformatted("Rendering preview\u2026");
  else
    ImGui::Dummy(ImVec2(ImGui::CalcTextSize("Rendering preview\u2026").x, height));
  ImGui::EndGroup();
  return held;
}

// Samples the spline through the points at every third input and joins the samples with straight
// lines. The 86 samples run from 0 to 85 * 3 = 255, so both ends of the graph are reached.
void draw_curve(ImDrawList* draw, const CurveGraph& graph, const std::vector<kyr_effects::CurvePoint>& points,
                ImU32 colour) {
  std::vector<kyr_core::PointD> knots;
  knots.reserve(points.size());
  for (const kyr_effects::CurvePoint p : points)
    knots.push_back({static_cast<double>(p.input), static_cast<double>(p.output)});
  const kyr_core::Spline spline(knots);
  std::array<ImVec2, 86> line;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const double x = static_cast<double>(i * 3);
    // Keeps the line inside the graph where the spline leaves the range between its knots.
    const double y = std::clamp(spline.eval(x), 0.0, 255.0);
    // Stretches 0 to 255 over the 256 of the graph: an input of 51 lands 51.2 from the left. The
    // output is taken upwards from the bottom edge.
    line[i] = ImVec2(graph.left + static_cast<float>(x) / 255.0f * 256.0f,
                     graph.bottom - static_cast<float>(y) / 255.0f * 256.0f);
  }
  draw->AddPolyline(line.data(), static_cast<int>(line.size()), colour, 0, 1.5f);
}

}  // namespace

// Changes the mode alone and leaves the curve points as they are.
void transfer_map_row(kyr_effects::CurveMode& mode) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Transfer map:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120.0f);
  const bool rgb = mode == kyr_effects::CurveMode::Rgb;
  if (ImGui::BeginCombo("##transfer_map", rgb ? "RGB" : "Luminosity")) {
    if (ImGui::Selectable("Luminosity", !rgb) && rgb) mode = kyr_effects::CurveMode::Luminosity;
    if (ImGui::Selectable("RGB", rgb) && !rgb) mode = kyr_effects::CurveMode::Rgb;
    ImGui::EndCombo();
  }
}

// Takes input first and draws afterwards, so the graph shows an edit in the frame it was made. The
// mode row and the tick boxes come before the graph because they decide which channels a click on
// it edits.
void curves_editor(kyr_effects::CurvesConfig& curves) {
  const ImGuiID choice_id = ImGui::GetID("curves_channels");
  const ImGuiID drag_channel_id = ImGui::GetID("curves_drag_channel");
  const ImGuiID drag_index_id = ImGui::GetID("curves_drag_index");
  std::array<bool, 3> ticked = remembered_flags(choice_id);
  transfer_map_row(curves.mode);
  if (curves.mode == kyr_effects::CurveMode::Rgb) {
    // Flag 0 is red here, whereas the levels editor keeps red in flag 2.
    ImGui::Checkbox("Red", &ticked[0]);
    ImGui::SameLine();
    ImGui::Checkbox("Green", &ticked[1]);
    ImGui::SameLine();
    ImGui::Checkbox("Blue", &ticked[2]);
  }

  // By default an invisible button answers to the left mouse button only; the right one is needed
  // for removing points.
  ImGui::InvisibleButton("curves_graph", ImVec2(256.0f, 256.0f),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const ImVec2 lo = ImGui::GetItemRectMin();
  const CurveGraph graph{lo.x, lo.y + 256.0f};
  ImGuiStorage* storage = ImGui::GetStateStorage();
  std::optional<CurveGrab> grab;
  // The drag is kept as two integers, channel and point index; a channel of -1, also the default,
  // means that nothing is held.
  if (const int channel = storage->GetInt(drag_channel_id, -1); channel >= 0)
    grab = CurveGrab{static_cast<std::size_t>(channel), static_cast<std::size_t>(storage->GetInt(drag_index_id, 0))};
  const std::vector<std::size_t> channels = curves_edited_channels(curves, ticked);
  const ImVec2 p = ImGui::GetIO().MousePos;
  // Without a valid mouse position none of the edits below may run, as they would place points
  // from meaningless coordinates.
  if (ImGui::IsMousePosValid(&p)) {
    // A right press activates the item too, so the left button is tested as well; otherwise
    // removing a point could first add one.
    if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left))
      grab = curves_grab_or_add(curves, channels, graph, p.x, p.y);
    // Removing a point can shift the ones after it, so a held index may no longer name the same
    // point and is given up.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right) &&
        curves_remove_near(curves, channels, graph, p.x, p.y))
      grab.reset();
    // ImGui reports a drag only once the mouse has passed its threshold, so a plain click on a
    // point does not nudge it.
    if (grab && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left))
      curves_drag(curves, *grab, graph, p.x, p.y);
  }
  // Letting go of the button ends the drag; the -1 stored next tells the following frame.
  if (!ImGui::IsItemActive()) grab.reset();
  storage->SetInt(drag_channel_id, grab ? static_cast<int>(grab->channel) : -1);
  storage->SetInt(drag_index_id, grab ? static_cast<int>(grab->index) : 0);
  remember_flags(choice_id, ticked);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 hi(lo.x + 256.0f, lo.y + 256.0f);
  draw->AddRectFilled(lo, hi, graph_fill);
  draw->AddRect(lo, hi, palette::border);
  for (const float step : {64.0f, 128.0f, 192.0f}) {
    draw->AddLine(ImVec2(lo.x + step, lo.y), ImVec2(lo.x + step, hi.y), palette::raised);
    draw->AddLine(ImVec2(lo.x, lo.y + step), ImVec2(hi.x, lo.y + step), palette::raised);
  }
  // The diagonal is the curve that leaves every value unchanged.
  draw->AddLine(ImVec2(lo.x, hi.y), ImVec2(hi.x, lo.y), palette::border);
  const bool luminosity = curves.mode == kyr_effects::CurveMode::Luminosity;
  constexpr std::array<std::uint32_t, 3> colours{palette::rgb(0xFF5050), palette::rgb(0x50DC50),
                                                 palette::rgb(0x5A8CFF)};
  // Luminosity has a single curve, kept in the first slot; RGB mode draws all three.
  for (std::size_t c = 0; c < (luminosity ? 1u : 3u); ++c) {
    const ImU32 colour = luminosity ? palette::rgb(0xE6E6E6) : colours[c];
    draw_curve(draw, graph, curves.points[c], colour);
    // A channel that is not being edited shows its line without handles.
    if (std::ranges::find(channels, c) == channels.end()) continue;
    for (const kyr_effects::CurvePoint point : curves.points[c]) {
      const auto [x, y] = curve_screen(graph, point);
      draw->AddCircleFilled(ImVec2(x, y), 4.0f, colour);
      draw->AddCircle(ImVec2(x, y), 4.0f, IM_COL32(0, 0, 0, 255));
    }
  }
  ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
  ImGui::TextWrapped("Click to add a point, drag to move, right-click to remove.");
  ImGui::PopStyleColor();
  // Puts back the default points but keeps the mode and the ticks. The graph is already drawn by
  // now, so it follows in the next frame.
  if (secondary_button("Reset")) curves.points = kyr_effects::CurvesConfig{}.points;
}

// Shows a histogram and number fields for the ticked channels. The fields work on a copy of one
// channel's values, which is then written back to the ticked ones. The source must not be null, as
// its pixels are read for the histogram.
void levels_editor(kyr_effects::LevelsConfig& levels, const std::shared_ptr<const kyr_core::Surface>& source,
                   kyr_core::RectI rect) {
  // Computed once per dialog: each dialog has its own source copy.
  struct HistogramCache {
    // A weak pointer, so the cache does not keep the pixels of a closed dialog in memory. Once
    // they are gone it locks to null, which differs from any live source and leads to a new count.
    std::weak_ptr<const kyr_core::Surface> source;
    kyr_core::RectI rect;
    std::shared_ptr<const kyr_effects::ChannelHistogram> histogram;
  };
  static HistogramCache cache;
  // Surfaces are compared by pointer and not by content, so pixels changed in place would not
  // bring about a new count.
  if (cache.source.lock() != source || cache.rect != rect || !cache.histogram)
    cache = {source, rect,
             std::make_shared<const kyr_effects::ChannelHistogram>(kyr_effects::channel_histogram(*source, rect))};
  const ImGuiID choice_id = ImGui::GetID("levels_channels");
  std::array<bool, 3> ticked = remembered_flags(choice_id);

  ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
  ImGui::TextUnformatted("Input");
  ImGui::PopStyleColor();
  // The markers under the graph reach half their width past its ends: the
  // item holds them whole, so nothing clips them.
  constexpr float marker_half = 6.0f, marker_height = 9.0f;
  // Reserves 268 by 89: the graph of 256 by 80, 6 on either side and 9 below for the markers. The
  // graph itself therefore starts 6 in from the item's left edge.
  ImGui::Dummy(ImVec2(256.0f + 2.0f * marker_half, 80.0f + marker_height));
  const ImVec2 lo(ImGui::GetItemRectMin().x + marker_half, ImGui::GetItemRectMin().y);
  const ImVec2 hi(lo.x + 256.0f, lo.y + 80.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(lo, hi, graph_fill, 2.0f);
  const auto& counts = cache.histogram->counts;
  std::array<double, 256> sums{};
  // Starting at 1 keeps the division below valid for a histogram without any counts.
  double most = 1.0;
  for (std::size_t i = 0; i < 256; ++i) {
    sums[i] = static_cast<double>(counts[0][i] + counts[1][i] + counts[2][i]);
    most = std::max(most, sums[i]);
  }
  for (std::size_t i = 0; i < 256; ++i) {
    const float x = lo.x + static_cast<float>(i);
    // The square root lifts the small counts: a level with a quarter of the highest count gets
    // half the height, 40 of 80.
    draw->AddLine(ImVec2(x, hi.y), ImVec2(x, hi.y - 80.0f * static_cast<float>(std::sqrt(sums[i] / most))),
                  IM_COL32(0xAA, 0xAA, 0xAA, 255));
  }
  // The markers show the first ticked channel. The search stops at index 2 at the latest, so the
  // test after it stays in bounds; with nothing ticked it falls back to channel 0. This runs
  // before the tick boxes, so a changed tick moves the markers a frame later.
  std::size_t marked = 0;
  while (marked < 2 && !ticked[marked]) ++marked;
  if (!ticked[marked]) marked = 0;
  // A light edge sets the black-point marker off the dark sheet.
  const auto marker = [&](std::uint8_t at, ImU32 fill) {
    // The half puts the tip over the middle of the level's column, so 255 lands at 255.5 of 256.
    const float x = lo.x + static_cast<float>(at) + 0.5f;
    const ImVec2 tip(x, hi.y + 0.5f), left(x - marker_half + 1.0f, hi.y + marker_height - 0.5f),
        right(x + marker_half - 1.0f, hi.y + marker_height - 0.5f);
    draw->AddTriangleFilled(tip, left, right, fill);
    draw->AddTriangle(tip, left, right, palette::secondary_text, 1.0f);
  };
  marker(levels.in_low[marked], IM_COL32(0, 0, 0, 255));
  marker(levels.in_high[marked], IM_COL32(255, 255, 255, 255));

  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  // Shown red, green, blue; stored blue, green, red.
  ImGui::Checkbox("Red", &ticked[2]);
  ImGui::SameLine();
  ImGui::Checkbox("Green", &ticked[1]);
  ImGui::SameLine();
  ImGui::Checkbox("Blue", &ticked[0]);

  // Without a value to show, the fields, Auto and Reset are all left out, and levels stays
  // untouched.
  if (std::optional<LevelValues> values = levels_first_ticked(levels, ticked)) {
    // The low ends stop at 254 and the high ends start at 1, so the one cannot reach the top of
    // the scale nor the other the bottom.
    constexpr NumberRange low_end{0.0, 254.0}, high_end{1.0, 255.0};
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 6.0f));
    if (ImGui::BeginTable("levels_grid", 4)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Input");
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(-1.0f);
      drag_number("##in_low", values->in_low, 0.25f, low_end, "%.0f");
      ImGui::TableNextColumn();
      // The second call skips the third column, so the high input stands above the high output
      // while gamma takes the place between the two outputs.
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(-1.0f);
      drag_number("##in_high", values->in_high, 0.25f, high_end, "%.0f");
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Output");
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(-1.0f);
      drag_number("##out_low", values->out_low, 0.25f, low_end, "%.0f");
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(-1.0f);
      drag_number("##gamma", values->gamma, 0.01f, {0.1, 10.0}, "\u03b3 %.2f");
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(-1.0f);
      drag_number("##out_high", values->out_high, 0.25f, high_end, "%.0f");
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    // Written back before the buttons below, which replace levels as a whole, ticked or not; after
    // them, the older field values would overwrite the ticked channels.
    levels_write_ticked(levels, ticked, *values);
    if (secondary_button("Auto")) levels = kyr_effects::auto_levels(*source, rect);
    ImGui::SameLine();
    if (secondary_button("Reset")) levels = kyr_effects::LevelsConfig::identity();
  }
  remember_flags(choice_id, ticked);
}

// One row per parameter: label, control and reset button. Specs, values and defaults are matched
// by index, so their order must agree.
void effect_param_grid(std::span<const ParamSpec> specs, std::vector<ParamValue>& values, std::uint32_t& reseed_count) {
  const std::vector<ParamValue> defaults = kyr_effects::default_param_values(specs);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 10.0f));
  if (ImGui::BeginTable("effect_params", 3, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("reset", ImGuiTableColumnFlags_WidthFixed, 20.0f);
    // Stops at the shorter of the two lists. The index goes into the ID because the controls bear
    // the same names in each row.
    for (std::size_t i = 0; i < specs.size() && i < values.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(specs[i].label.c_str());
      // A click on the label flips a boolean, as a click on its checkbox does; for other kinds
      // get_if gives null and nothing happens. It must be asked while the label is still the last
      // item.
      if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
        if (bool* flag = std::get_if<bool>(&values[i])) *flag = !*flag;
      ImGui::TableNextColumn();
      param_control(i, specs[i], values[i], reseed_count);
      ImGui::TableNextColumn();
      // Compared after the control has run, so an edit counts in the same frame. Variants holding
      // different kinds are unequal, so a value of the wrong kind counts as changed too.
      const bool changed = !(values[i] == defaults[i]);
      if (icon_button("reset", reset_glyph, IconStyle::Plain, false, changed, 20.0f, 20.0f, 12.0f).clicked)
        values[i] = defaults[i];
      command_tooltip("Reset to default", ShortcutSource{});
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// Returns whether Compare is being held. Curves and levels keep their whole configuration in the
// first value; if that is absent or of another type, no editor is drawn, but the compare row still
// is.
bool effect_dialog_body(const EffectBodyInput& input) {
  const auto* adjustment = std::get_if<kyr_effects::AdjustmentKind>(&input.effect_id);
  if (adjustment && *adjustment == kyr_effects::AdjustmentKind::Curves) {
    if (!input.values.empty())
      if (auto* curves = std::get_if<kyr_effects::CurvesConfig>(&input.values[0])) curves_editor(*curves);
  } else if (adjustment && *adjustment == kyr_effects::AdjustmentKind::Levels) {
    if (!input.values.empty())
      if (auto* levels = std::get_if<kyr_effects::LevelsConfig>(&input.values[0]))
        levels_editor(*levels, input.source, input.rect);
  } else {
    effect_param_grid(input.specs, input.values, input.reseed_count);
  }
  if (input.error) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, palette::error_border);
    // The message is passed as an argument, so a percent sign in it is not read as a format.
    ImGui::TextWrapped("%s", kyr_effects::to_string(*input.error).c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  // Counts as rendering also while no preview exists or the last one was made from other values,
  // so moving a slider shows the text at once. The check for a missing preview must come before
  // its values are read.
  return compare_row(input.rendering || !input.previewed || *input.previewed != input.values);
}

}  // namespace brelva::ui
