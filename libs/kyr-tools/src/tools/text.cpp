// The Text tool: makes text layers and edits them in place. The layer is
// re-rendered after every change, so the canvas shows the text as it will be;
// the whole edit becomes one history entry when it is committed.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_content/text_layout.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/limits.hpp"
#include "kyr_doc/history_icon.hpp"
#include "kyr_doc/ops.hpp"
#include "kyr_doc/stored.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/floating.hpp"
#include "kyr_tools/move_pixels.hpp"
#include "kyr_tools/text_edit.hpp"
#include "kyr_tools/transform_frame.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

using kyr_content::Affine;
using kyr_content::Point;
using kyr_content::TextSource;
using kyr_core::PointF;
using kyr_core::RectI;

// The tool settings copied into a text's style; the string, font choice, line
// height and origin stay.
void apply_font_settings(TextSource& source, const Environment& env, bool secondary) {
  const FontInfo& font = env.font;
  // Cleared first, so that Noto Sans, or any family while installed fonts are turned off, leaves
  // the text without an installed font.
  source.installed.reset();
  if (font.family != "Noto Sans" && env.installed_fonts)
    source.installed = kyr_content::InstalledFont::resolve(font.family);
  // NaN needs its own test: std::max with NaN as its first argument returns the NaN, since the
  // comparison is false. The outline width below has the same guard.
  source.size_px = std::isnan(font.size) ? 1.0f : std::max(font.size, 1.0f);
  source.bold = font.bold;
  source.italic = font.italic;
  source.underline = font.underline;
  source.alignment = font.alignment;
  source.fill = secondary ? env.secondary : env.primary;
  source.antialias = env.antialiasing;
  source.outline.reset();
  if (font.outline) {
    kyr_content::StrokeStyle outline;
    outline.color = font.outline_color;
    outline.width = std::isnan(font.outline_width) ? 0.5 : std::max(double(font.outline_width), 0.5);
    outline.join = font.outline_join;
    outline.cap = kyr_content::StrokeCap::Round;
    outline.miter_limit = 4.0;
    source.outline = std::move(outline);
  }
}

void text_font_settings(const TextSource& source, FontInfo& font) {
  font.family = source.installed ? source.installed->family : std::string("Noto Sans");
  font.size = source.size_px;
  font.bold = source.bold;
  font.italic = source.italic;
  font.underline = source.underline;
  font.alignment = source.alignment;
  font.outline = source.outline.has_value();
  // For a text without an outline the caller's colour, width and join stay as passed in, so an
  // outline turned on later starts from them.
  if (source.outline) {
    font.outline_color = source.outline->color;
    font.outline_width = static_cast<float>(source.outline->width);
    font.outline_join = source.outline->join;
  }
}

namespace {

using Polygon = std::array<PointF, 4>;

// The settings a text edit has taken in, beside the text's own font: a change
// of one of them since applies to the text.
struct SettingsSeen {
  // text_font_settings doesn't report these four, so a change in them can't be found by comparing
  // fonts. They are compared with the values last seen instead.
  kyr_core::ColorBgra primary;
  kyr_core::ColorBgra secondary;
  bool antialiasing = true;
  bool installed_fonts = false;

  explicit SettingsSeen(const Environment& env)
      : primary(env.primary),
        secondary(env.secondary),
        antialiasing(env.antialiasing),
        installed_fonts(env.installed_fonts) {}
};

// Only what the user changed in the settings reaches the text being edited:
// a new size leaves its family, colour and the rest as they are.
void apply_changed_settings(TextSource& source, const Environment& env, const SettingsSeen& seen, bool secondary) {
  // Starts as a copy of the settings, so outline details a text without an outline can't supply
  // compare as unchanged.
  FontInfo own = env.font;
  text_font_settings(source, own);
  const FontInfo& font = env.font;
  // What the text would be with all settings applied; the lines below copy from it the parts whose
  // setting differs.
  TextSource fresh = source;
  apply_font_settings(fresh, env, secondary);
  // Switching installed fonts on or off counts as well, because it decides whether the same family
  // name is looked up at all.
  if (font.family != own.family || env.installed_fonts != seen.installed_fonts) source.installed = fresh.installed;
  if (font.size != own.size) source.size_px = fresh.size_px;
  if (font.bold != own.bold) source.bold = font.bold;
  if (font.italic != own.italic) source.italic = font.italic;
  if (font.underline != own.underline) source.underline = font.underline;
  if (font.alignment != own.alignment) source.alignment = font.alignment;
  // Colour, width and join count while the settings have the outline on. The outline is replaced
  // as a whole, which also removes it when it was turned off.
  if (font.outline != own.outline ||
      (font.outline && (font.outline_width != own.outline_width || font.outline_color != own.outline_color ||
                        font.outline_join != own.outline_join)))
    source.outline = fresh.outline;
  // Compared with the colour last seen and not with the text's own fill, so resizing a red text
  // while the primary colour is black leaves it red. The colour watched is the one of the button
  // that opened the edit.
  if (secondary ? env.secondary != seen.secondary : env.primary != seen.primary) source.fill = fresh.fill;
  if (env.antialiasing != seen.antialiasing) source.antialias = fresh.antialias;
}

// A zero determinant means the box is flattened to a line or a point, which has no inverse. The
// tool checks this before it calls inverse_map.
bool affine_invertible(const Affine& t) {
  const double det = t.a * t.d - t.b * t.c;
  return std::isfinite(det) && det != 0;
}

// Needs an invertible t, as it divides by the determinant. With a scale of 2 and an offset e of
// 10, image x 30 goes back to layout x 10.
Point inverse_map(const Affine& t, PointF p) {
  const double det = t.a * t.d - t.b * t.c;
  const double x = double(p.x) - t.e, y = double(p.y) - t.f;
  return {(t.d * x - t.c * y) / det, (-t.b * x + t.a * y) / det};
}

PointF layout_to_image(const Affine& t, Point p) {
  const Point q = t.map(p);
  return {float(q.x), float(q.y)};
}

// The height of one line before the affine: size 20 at line height 1.5 gives 30.
float pitch(const TextSource& s) { return s.size_px * s.line_height; }

// The box is at least a quarter of a pitch wide and one pitch high, so an empty text still has
// something to see and to click: with a pitch of 30, 7.5 by 30. The corners run in order round the
// box, which contains and the frame rely on.
Polygon box_polygon(const kyr_content::TextLayout& layout, const TextSource& source, const Affine& affine) {
  const double p = pitch(source);
  const double w = std::max(double(layout.layout.width()), p / 4);
  const double h = std::max(double(layout.layout.height()), p);
  const Point o = source.origin;
  return {layout_to_image(affine, o), layout_to_image(affine, {o.x + w, o.y}),
          layout_to_image(affine, {o.x + w, o.y + h}), layout_to_image(affine, {o.x, o.y + h})};
}

// Every edge sees the point on the same side (edges through it aside).
bool contains(const Polygon& poly, PointF p) {
  // Stays 0 until the first edge decides the side. Either winding is therefore accepted, and a
  // mirrored box works like an upright one.
  int sign = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const PointF a = poly[i], b = poly[(i + 1) % poly.size()];
    const double cross = double(b.x - a.x) * double(p.y - a.y) - double(b.y - a.y) * double(p.x - a.x);
    if (cross == 0) continue;
    const int s = cross > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return true;
}

// The box grown by how far glyphs may reach outside it.
RectI covered_area(const Polygon& poly, const TextSource& source) {
  const double outline = source.outline ? source.outline->width : 0;
  const double pad = std::max(std::max(double(source.size_px), 1.0) + outline, 1.0);
  double x0 = poly[0].x, x1 = poly[0].x, y0 = poly[0].y, y1 = poly[0].y;
  for (const PointF& q : poly) {
    x0 = std::min(x0, double(q.x));
    x1 = std::max(x1, double(q.x));
    y0 = std::min(y0, double(q.y));
    y1 = std::max(y1, double(q.y));
  }
  const double left = std::floor(x0 - pad), top = std::floor(y0 - pad);
  // Clamped before the casts, because converting a double outside the integer's range is
  // undefined. 1e9 fits the signed type and 2e9 the unsigned one.
  const auto at = [](double v) { return std::int32_t(std::clamp(v, -1e9, 1e9)); };
  const auto size = [](double v) { return std::uint32_t(std::clamp(v, 0.0, 2e9)); };
  // Measured from the floored left to the ceiled right, so partly covered pixels are included: x
  // from 10.5 to 50.5 with a pad of 26 gives -16 to 77, a width of 93.
  return {at(left), at(top), size(std::ceil(x1 + pad) - left), size(std::ceil(y1 + pad) - top)};
}

// The frame around the box: its polygon as the quad, its whole-pixel bounds
// (never empty) as the rectangle.
std::pair<RectI, Quad> frame_of(const Polygon& box) {
  float x0 = box[0].x, x1 = box[0].x, y0 = box[0].y, y1 = box[0].y;
  for (const PointF& q : box) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  const auto left = std::int32_t(std::floor(x0)), top = std::int32_t(std::floor(y0));
  const auto extent = [](float far, std::int32_t near) {
    // The subtraction is done in 64 bits, and the result is raised to at least 1: 10.2 to 10.9
    // gives 11 - 10 = 1, and a box from 10 to 10 would give 0 and becomes 1.
    return std::uint32_t(std::max<std::int64_t>(std::int64_t(std::ceil(far)) - near, 1));
  };
  return {RectI{left, top, extent(x1, left), extent(y1, top)}, box};
}

// The matrix is written row by row while Affine keeps its columns together, hence a, c, e before
// b, d, f.
kyr_core::Homography as_homography(const Affine& t) { return {{t.a, t.c, t.e, t.b, t.d, t.f, 0, 0, 1}}; }

RectI united(RectI a, RectI b) {
  // An empty rectangle is left out, so its position can't stretch the union.
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  return RectI::united(a, b);
}

// What the status bar says of a text some of whose characters no installed
// font has, rather than letting them show as boxes without a word. They are
// named by code point: the interface's fonts lack them too.
std::string missing_characters_status(std::span<const char32_t> missing) {
  if (missing.empty()) return "";
  constexpr std::size_t named_at_most = 3;
  std::string named;
  for (std::size_t i = 0; i < std::min(missing.size(), named_at_most); ++i)
    named += fmt::format("{}U+{:04X}", i == 0 ? "" : ", ", static_cast<std::uint32_t>(missing[i]));
  // With five characters missing, three are named and the text goes on with "and 2 more
  // characters".
  if (missing.size() > named_at_most) named += fmt::format(" and {} more characters", missing.size() - named_at_most);
  return fmt::format("No installed font has {} of this text: {} as {}", named,
                     missing.size() == 1 ? "it shows" : "they show", missing.size() == 1 ? "a box" : "boxes");
}

// One text edit from opening to commit or cancel. The initial source and affine, saved_layer and
// mask_before hold what is needed to go back; editor, affine and m hold the present state. The
// layer itself already shows the edited text during the edit.
struct TextEdit {
  TextEdit(std::size_t index, bool created, bool secondary_fill, const TextSource& source, const Affine& at,
           std::optional<kyr_doc::StoredLayer> saved, const Environment& env)
      : layer(index),
        is_new(created),
        secondary(secondary_fill),
        initial(source),
        initial_affine(at),
        saved_layer(std::move(saved)),
        editor(source),
        affine(at),
        seen(env) {}

  std::size_t layer = 0;
  // This edit inserted the layer, so cancelling removes it and undoing the commit does too.
  bool is_new = false;
  // Which button opened the edit; it picks the colour that options_changed watches and applies.
  bool secondary = false;
  TextSource initial;
  Affine initial_affine;
  // Set when the layer's font was missing and the text was given another on opening. The old
  // pixels can't be rendered again from the source, so undo needs the stored layer.
  std::optional<kyr_doc::StoredLayer> saved_layer;
  TextEditor editor;
  Affine affine;
  SettingsSeen seen;
  // Set by the first box transform: the affine is then m ∘ base, m the
  // accumulated transform.
  std::optional<Affine> base;
  Affine m;
  // The linked mask as it was before the first box transform, and the
  // entries that put it back.
  std::optional<MaskTransform> mask;
  std::vector<kyr_doc::HistoryEntry> mask_before;
  // Present while the frame is dragged. m_at_drag is the transform at the press, and the samples
  // are applied to it and not to each other's results.
  std::optional<FrameDrag> drag;
  Affine m_at_drag;
  // The layout of what the layer shows once this edit has rendered it; the
  // next change redraws only the lines that differ from it.
  std::optional<kyr_content::TextLayout> shown;
  // The area marked for the text as last rendered, kept so that the next refresh also clears the
  // place it leaves.
  RectI bounds{};
  // What the status bar last said of characters no font has.
  std::string missing_status;

  // The layout the layer shows: with the composition when there is one.
  const kyr_content::TextLayout& shown_layout() const { return shown ? *shown : editor.layout(); }

  std::pair<RectI, Quad> frame() const { return frame_of(box_polygon(shown_layout(), editor.source(), affine)); }
};

// Holds at most one text edit. A press on its frame or box starts a box drag or moves the caret; a
// press elsewhere commits it, then opens the text layer under the pointer or inserts a new one.
// Typing, settings and transforms change the edit's state first, and refresh then writes the
// result into the layer. The document is therefore up to date at all times, and commit_edit mainly
// records how to go back.
class TextTool final : public Tool {
 public:
  void press(ToolContext& ctx, const ToolInput& input) override {
    const PointF p = input.position;
    // With a composition open the frame and caret are skipped, and the press goes on to commit the
    // edit.
    if (edit_ && edit_->editor.composition().empty()) {
      const auto [rect, quad] = edit_->frame();
      const FrameHit hit = frame_hit_test(rect, quad, p, input.handle_radius);
      const bool inside = contains(quad, p);
      // The frame's handles and rotation zone come first. Inside the box a plain primary press is
      // for the caret, so moving the box there takes the secondary button or command.
      if (hit.handle || hit.rotate_zone || (inside && (input.secondary || input.command))) {
        begin_transform(ctx);
        edit_->drag = press_frame(rect, quad, input);
        edit_->m_at_drag = edit_->m;
        return;
      }
      if (inside && !input.secondary && affine_invertible(edit_->affine)) {
        place_caret(ctx, p, input.shift);
        return;
      }
    }
    // Must come before the search below: committing a new text that stayed empty erases its layer,
    // which shifts the indices above it.
    commit_edit(ctx);
    hover_outline_.reset();
    if (const auto hit = text_layer_at(ctx.document, p)) {
      edit_ = begin_edit(ctx, hit->first, false, input.secondary, p);
      return;
    }
    if (!ctx.document.can_add_layers()) {
      ctx.status = std::string(kyr_doc::layer_limit_message);
      return;
    }
    TextSource source;
    source.origin = {std::round(double(p.x)), std::round(double(p.y))};
    apply_font_settings(source, ctx.env, input.secondary);
    // Just above the active layer, limited to the end of the list: with three layers and layer 2
    // active, the index is 3.
    const std::size_t index = std::min(ctx.layer + 1, ctx.document.layers.size());
    const std::uint32_t w = ctx.document.width, h = ctx.document.height;
    kyr_doc::Layer layer{
        kyr_doc::LayerProperties{kyr_doc::text_layer_name("")}, std::nullopt,
        kyr_doc::Layer::Text{source, kyr_content::rasterize_text(source, Affine::identity(), w, h), Affine::identity(),
                             kyr_content::text_render_key(source, Affine::identity(), w, h), false}};
    // The layer has to be in the document before begin_edit, which finds it by index and makes it
    // the active one.
    ctx.document.insert_layer(index, std::move(layer));
    ctx.full_refresh = true;
    edit_ = begin_edit(ctx, index, true, input.secondary, p);
  }

  void drag(ToolContext& ctx, const ToolInput& input) override {
    if (!edit_) return;
    if (edit_->drag) {
      drag_frame_quad(*edit_->drag, input.position, input.shift);
      // Only an affine image of the box reaches the layer: a bent quad leaves it as it was.
      const std::optional<Affine> t = affine_between_quads(edit_->drag->start, edit_->drag->current);
      // The start quad dates from the press, so the result is composed with the transform of that
      // moment. Samples at 10 px and then 15 px move the box by 15, not 25.
      if (t) transform_to(ctx, kyr_content::compose(*t, edit_->m_at_drag));
      return;
    }
    // The caret is hit-tested in the layout without the composition, and the point has to be
    // mapped back through the affine, so both must be possible.
    if (!edit_->editor.composition().empty() || !affine_invertible(edit_->affine)) return;
    place_caret(ctx, input.position, true);
  }

  void release(ToolContext& ctx, const ToolInput& input) override {
    if (!edit_ || !edit_->drag) return;
    drag(ctx, input);
    edit_->drag.reset();
    // The whole drag becomes one local undo step, and a drag that ends where it began leaves none.
    if (edit_->m != edit_->m_at_drag) edit_->editor.record_transform(edit_->m_at_drag, edit_->m);
  }

  void hover(const kyr_doc::Document& document, const ToolInput& input) override {
    if (edit_) {
      hover_outline_.reset();
      const auto [rect, quad] = edit_->frame();
      // Stored because cursor_hint is asked without a pointer position.
      hover_code_ = std::uint8_t(frame_cursor_hint(std::nullopt, frame_hover(rect, quad, input)));
      return;
    }
    hover_code_ = 255;
    const auto hit = text_layer_at(document, input.position);
    hover_outline_ = hit ? std::optional<Polygon>(hit->second) : std::nullopt;
  }

  void commit(ToolContext& ctx) override { commit_edit(ctx); }
  void cancel(ToolContext& ctx) override { cancel_edit(ctx); }

  void options_changed(ToolContext& ctx) override {
    if (!edit_) return;
    TextSource restyled = edit_->editor.source();
    apply_changed_settings(restyled, ctx.env, edit_->seen, edit_->secondary);
    // Updated even if the text turns out unchanged, so the next change is measured from the
    // present settings.
    edit_->seen = SettingsSeen(ctx.env);
    if (restyled == edit_->editor.source()) return;
    edit_->editor.restyle(std::move(restyled));
    refresh(ctx);
  }

  bool edited_font(FontInfo& font) const override {
    if (!edit_) return false;
    text_font_settings(edit_->editor.source(), font);
    return true;
  }

  void reset() override {
    edit_.reset();
    hover_outline_.reset();
    hover_code_ = 255;
  }

  bool insert_text(ToolContext& ctx, std::string_view text) override {
    // True whenever an edit is open, whether or not the text changed, because changed reports the
    // input as handled either way.
    return edit_ && changed(ctx, edit_->editor.insert_text(text));
  }
  bool set_preedit(ToolContext& ctx, std::string_view text,
                   std::optional<std::pair<std::size_t, std::size_t>> range) override {
    return edit_ && changed(ctx, edit_->editor.set_preedit(text, range));
  }
  bool delete_chars(ToolContext& ctx, std::size_t before, std::size_t after) override {
    return edit_ && changed(ctx, edit_->editor.delete_chars(before, after));
  }
  std::optional<std::string> selected_text() const override {
    return edit_ ? edit_->editor.selected_text() : std::nullopt;
  }
  bool delete_selection(ToolContext& ctx) override {
    // Unlike the other input calls, this reports false when nothing was selected.
    if (!edit_ || !edit_->editor.delete_selection()) return false;
    refresh(ctx);
    return true;
  }
  bool select_all(ToolContext& ctx) override {
    if (!edit_) return false;
    edit_->editor.select_all();
    // The highlight changes but the text doesn't, so the area is marked without rendering the
    // layer again.
    ctx.add_dirty(edit_->bounds);
    return true;
  }
  bool undo_local(ToolContext& ctx, bool redo) override {
    if (!edit_) return false;
    edit_->editor.undo_local(redo);
    // The undone step may have been a box change and not a text change. transform_to then moves
    // the linked mask as well and does the refresh itself.
    if (edit_->editor.box() != edit_->m)
      transform_to(ctx, edit_->editor.box());
    else
      refresh(ctx);
    return true;
  }

  bool transform_command(ToolContext& ctx, const TransformCommand& command) override {
    if (!edit_ || edit_->drag) return false;
    const Quad quad = edit_->frame().second;
    // The new quad and its affine are worked out first, so a command that can't be applied returns
    // before begin_transform captures anything.
    const std::optional<Quad> moved = apply_transform_command(quad, command);
    if (!moved) return false;
    const std::optional<Affine> t = affine_between_quads(quad, *moved);
    if (!t) return false;
    begin_transform(ctx);
    const Affine before = edit_->m;
    transform_to(ctx, kyr_content::compose(*t, before));
    edit_->editor.record_transform(before, edit_->m);
    return true;
  }

  std::optional<float> rotation_degrees(const kyr_doc::Document& /*document*/) const override {
    if (!edit_) return std::nullopt;
    return frame_rotation_degrees(edit_->frame().second);
  }

  std::optional<CaretLine> caret_line() const override {
    if (!edit_) return std::nullopt;
    const TextEditor& e = edit_->editor;
    const kyr_content::TextLayout& layout = edit_->shown_layout();
    // The composition sits at the selection's focus, and the caret moves along inside it. With
    // focus 5 and a composition 4 long, a composition cursor of 2 gives offset 7, and no cursor
    // gives 9, its end.
    const std::uint32_t extra =
        e.composition().empty() ? 0 : e.composition_cursor().value_or(std::uint32_t(e.composition().size()));
    const std::uint32_t offset = e.selection().focus.offset + extra;
    // At offset 0 nothing precedes the caret, so it takes the side of the character that follows.
    const auto affinity = offset == 0 ? kyr_content::Affinity::Downstream : e.selection().focus.affinity;
    auto caret = layout.layout.caret(offset, affinity);
    // If the layout has no caret for the offset, the end of the text is tried.
    if (!caret) caret = layout.layout.caret(layout.layout.text_length(), kyr_content::Affinity::Upstream);
    if (!caret) return std::nullopt;
    const Point o = e.source().origin;
    // A caret without height gets one line's pitch, so it can still be seen.
    const double bottom = caret->bottom > caret->top ? caret->bottom : caret->top + pitch(e.source());
    return CaretLine{layout_to_image(edit_->affine, {caret->x + o.x, caret->top + o.y}),
                     layout_to_image(edit_->affine, {caret->x + o.x, bottom + o.y})};
  }

  bool key(ToolContext& ctx, ToolKey key) override { return key_with_modifiers(ctx, key, {}); }
  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers modifiers) override {
    if (!edit_) return false;
    // While a composition is open Escape goes to the editor below and doesn't cancel the whole
    // edit.
    if (key == ToolKey::Escape && edit_->editor.composition().empty()) {
      cancel_edit(ctx);
      return true;
    }
    // When the text is unchanged the key may still have moved the caret or the selection, so the
    // area is marked without rendering. Any key counts as handled while an edit is open.
    if (edit_->editor.key(key, modifiers))
      refresh(ctx);
    else
      ctx.add_dirty(edit_->bounds);
    return true;
  }

  std::vector<OverlayShape> overlay(const kyr_doc::Document& /*document*/) const override {
    std::vector<OverlayShape> out;
    if (!edit_) {
      if (hover_outline_)
        out.emplace_back(OverlayShape::Polyline{{hover_outline_->begin(), hover_outline_->end()}, true});
      return out;
    }
    const TextEditor& e = edit_->editor;
    const kyr_content::TextLayout& shown = edit_->shown_layout();
    const Polygon box = box_polygon(shown, e.source(), edit_->affine);
    out.emplace_back(OverlayShape::Polyline{{box.begin(), box.end()}, true});
    const auto [rect, quad] = frame_of(box);
    for (OverlayShape& handle : frame_handle_shapes(rect, quad)) out.push_back(std::move(handle));
    const Point o = e.source().origin;
    // Layout coordinates start at the text's origin, so the origin is added before the affine is
    // applied.
    const auto at = [&](double x, double y) { return layout_to_image(edit_->affine, {x + o.x, y + o.y}); };
    if (!e.selection().is_collapsed()) {
      const auto [lo, hi] = std::minmax(e.selection().anchor.offset, e.selection().focus.offset);
      for (const kyr_core::RectF& r : e.layout().layout.selection_rects(lo, hi))
        out.emplace_back(
            OverlayShape::Fill{{at(r.left, r.top), at(r.right, r.top), at(r.right, r.bottom), at(r.left, r.bottom)}});
    }
    // The underline is measured in the shown layout, as the editor's own layout doesn't contain
    // the composition. The selection above uses the editor's layout because its offsets refer to
    // that text.
    if (!e.composition().empty()) {
      const std::uint32_t start = e.selection().focus.offset;
      for (const kyr_core::RectF& r :
           shown.layout.selection_rects(start, start + std::uint32_t(e.composition().size())))
        out.emplace_back(OverlayShape::Line{at(r.left, r.bottom), at(r.right, r.bottom)});
    }
    return out;
  }

  CursorHint cursor_hint() const override {
    if (edit_ && edit_->drag) return frame_cursor_hint(edit_->drag, 0);
    // Without an edit, or before a hover over one has set a code, the cursor is the text beam.
    if (!edit_ || hover_code_ == 255) return CursorHint::TextBeam;
    return CursorHint(hover_code_);
  }
  bool is_busy() const override { return edit_.has_value(); }

 private:
  // The topmost visible text layer whose box holds the point, with that box.
  static std::optional<std::pair<std::size_t, Polygon>> text_layer_at(const kyr_doc::Document& document, PointF p) {
    // Runs from the last layer, the topmost, down to 0. The test comes before the decrement, so
    // the unsigned index can't wrap inside the loop.
    for (std::size_t i = document.layers.size(); i-- > 0;) {
      const kyr_doc::Layer& layer = document.layers[i];
      const auto* text = std::get_if<kyr_doc::Layer::Text>(&layer.content);
      if (!layer.properties.visible || !text) continue;
      const Polygon box = box_polygon(kyr_content::layout_text(text->source), text->source, text->transform);
      if (contains(box, p)) return std::pair{i, box};
    }
    return std::nullopt;
  }

  std::optional<TextEdit> begin_edit(ToolContext& ctx, std::size_t index, bool is_new, bool secondary, PointF p) {
    if (index >= ctx.document.layers.size()) return std::nullopt;
    kyr_doc::Layer& layer = ctx.document.layers[index];
    const auto* text = std::get_if<kyr_doc::Layer::Text>(&layer.content);
    if (!text) return std::nullopt;
    // Copied, because set_text_source below may replace the content that text points into.
    TextSource source = text->source;
    const Affine affine = text->transform;
    std::optional<kyr_doc::StoredLayer> saved;
    if (text->font_missing) {
      // The layer shows stored pixels: it can only be edited in a font this
      // machine has, so it takes the selected one.
      const std::string& family = ctx.env.font.family;
      const bool usable =
          family == "Noto Sans" || (ctx.env.installed_fonts && kyr_content::InstalledFont::resolve(family));
      if (!usable) {
        ctx.status = "\u201C" + layer.properties.name +
                     "\u201D uses a font that isn't installed: pick an available font, or rasterize the layer";
        return std::nullopt;
      }
      // Has to happen before set_text_source, which replaces the stored pixels that undo must
      // bring back.
      saved = kyr_doc::store_layer(ctx.history.blobs, layer);
      // The text takes all the tool's font settings here, such as size and fill, not just the
      // family.
      apply_font_settings(source, ctx.env, secondary);
      layer.set_text_source(source, affine);
    }
    TextEdit edit(index, is_new, secondary, source, affine, std::move(saved), ctx.env);
    // With a flattened affine the click can't be mapped into the layout, and the caret stays where
    // the editor put it.
    if (affine_invertible(affine)) {
      const Point q = inverse_map(affine, p);
      edit.editor.place_caret(
          edit.editor.layout().layout.hit_test(float(q.x - source.origin.x), float(q.y - source.origin.y)), false);
    }
    // Known from the start, so the first refresh can also mark the area the text covered on
    // opening.
    edit.bounds = covered_area(box_polygon(edit.editor.layout(), source, affine), source);
    tell_missing_characters(ctx, edit, edit.editor.layout());
    ctx.layer = index;
    ctx.editing_mask = false;
    return edit;
  }

  void place_caret(ToolContext& ctx, PointF p, bool extend) {
    const Point q = inverse_map(edit_->affine, p);
    const Point o = edit_->editor.source().origin;
    edit_->editor.place_caret(edit_->editor.layout().layout.hit_test(float(q.x - o.x), float(q.y - o.y)), extend);
    ctx.add_dirty(edit_->bounds);
  }

  // The first box transform of an edit fixes the base affine and keeps what
  // puts a linked mask back.
  void begin_transform(ToolContext& ctx) {
    TextEdit& e = *edit_;
    // Later transforms of the same edit must not capture again: base and mask_before have to
    // describe the state before the first one.
    if (e.base) return;
    if (e.layer < ctx.document.layers.size()) {
      e.mask = begin_mask_transform(ctx.document.layers[e.layer]);
      if (e.mask) {
        const bool shapes = std::holds_alternative<MaskTransform::VectorShapes>(e.mask->content);
        e.mask_before = capture_transform_before(ctx.history.blobs, ctx.document, e.layer, !shapes, shapes);
      }
    }
    e.base = e.affine;
    // With m as identity, m ∘ base is still the current affine, so starting a transform moves
    // nothing.
    e.m = Affine::identity();
  }

  // The box under a new accumulated transform, the linked mask following it.
  void transform_to(ToolContext& ctx, const Affine& m) {
    TextEdit& e = *edit_;
    e.m = m;
    // Needs begin_transform to have set base. The base is applied first: if it moves by 10 and m
    // scales by 2, layout x 5 lands at 30.
    e.affine = kyr_content::compose(m, *e.base);
    // The mask follows m and not the full affine, since it already lay in place in the image when
    // the edit took it in.
    if (e.mask) render_mask_transform(ctx, e.layer, as_homography(m), *e.mask, ctx.env.resampling);
    refresh(ctx);
  }

  static void discard(ToolContext& ctx, std::vector<kyr_doc::HistoryEntry>& entries) {
    // For entries that won't go into the history: what they hold in the blob store is given up
    // here.
    for (kyr_doc::HistoryEntry& entry : entries) std::move(entry).discard(ctx.history.blobs);
    entries.clear();
  }

  bool changed(ToolContext& ctx, bool text_changed) {
    if (text_changed) refresh(ctx);
    return true;
  }

  // Re-renders the layer with the text as shown and marks the area it covered
  // before and covers now. The text is laid out once per change; when only
  // the text changed since the last refresh, only the rows of the lines that
  // differ are drawn again and marked.
  void refresh(ToolContext& ctx) {
    TextEdit& e = *edit_;
    // Includes the composition, which the editor's own source leaves out.
    const TextSource shown = e.editor.display_source();
    kyr_content::TextLayout layout =
        e.editor.composition().empty() ? e.editor.layout() : kyr_content::layout_text(shown);
    std::optional<RectI> redrawn;
    if (e.layer < ctx.document.layers.size()) {
      kyr_doc::Layer& layer = ctx.document.layers[e.layer];
      const auto* text = std::get_if<kyr_doc::Layer::Text>(&layer.content);
      // Redrawing by line needs a layout this edit has already rendered and an unchanged
      // transform. Without them, or if edit_text returns nothing, the whole text is rendered
      // below.
      if (e.shown && text && text->transform == e.affine) redrawn = layer.edit_text(shown, *e.shown, layout);
      if (!redrawn) layer.set_text_source(shown, e.affine);
    }
    const RectI bounds = covered_area(box_polygon(layout, shown, e.affine), shown);
    // The old area is included so that a text that shrank or moved leaves nothing behind on the
    // canvas.
    const RectI changed = bounds.is_empty() ? e.bounds : united(bounds, e.bounds);
    if (!redrawn) {
      ctx.add_dirty(changed);
    } else {
      // The redrawn rows span the layer; the text lies within its covered areas.
      const std::int64_t top = std::max<std::int64_t>(redrawn->y, changed.y);
      const std::int64_t bottom = std::min(redrawn->bottom(), changed.bottom());
      // The rows are cut to the text's area: redrawn rows 60 to 80 with an area from 40 to 100
      // mark 20 rows, at the area's width.
      if (bottom > top) ctx.add_dirty({changed.x, std::int32_t(top), changed.width, std::uint32_t(bottom - top)});
    }
    e.bounds = bounds;
    tell_missing_characters(ctx, e, layout);
    // Replaced last, because edit_text above compares the new layout with the one shown before.
    e.shown = std::move(layout);
  }

  // Told when the characters no font has change, and cleared once there are none.
  static void tell_missing_characters(ToolContext& ctx, TextEdit& e, const kyr_content::TextLayout& layout) {
    std::string status = missing_characters_status(layout.layout.missing_characters());
    // An unchanged message isn't set again, so it doesn't overwrite what else the status may say
    // by now.
    if (status == e.missing_status) return;
    e.missing_status = status;
    ctx.status = std::move(status);
  }

  static void remove_layer(ToolContext& ctx, std::size_t index) {
    ctx.document.layers.erase(ctx.document.layers.begin() + std::ptrdiff_t(index));
    // The layer below becomes active: removing 3 selects 2, and removing 0 keeps 0.
    ctx.layer = index == 0 ? 0 : index - 1;
    ctx.full_refresh = true;
  }

  void commit_edit(ToolContext& ctx) {
    if (!edit_) return;
    TextEdit e = std::move(*edit_);
    // Closed before anything is recorded, so the tool holds no edit on any of the return paths
    // below.
    edit_.reset();
    hover_code_ = 255;
    const bool valid = e.layer < ctx.document.layers.size();
    // An unfinished composition is dropped, not accepted. The layer was showing it, so it is
    // rendered again from the committed text.
    if (!e.editor.composition().empty()) {
      e.editor.set_preedit("", std::nullopt);
      if (valid) ctx.document.layers[e.layer].set_text_source(e.editor.source(), e.affine);
      ctx.add_dirty(e.bounds);
    }
    // The layer no longer exists, so there is nothing to record; the captured mask entries still
    // have to be given up.
    if (!valid) {
      discard(ctx, e.mask_before);
      return;
    }
    const TextSource& source = e.editor.source();
    if (e.is_new) {
      discard(ctx, e.mask_before);
      // A new layer that was left without text is removed, and no history step is made.
      if (source.text.empty()) {
        ctx.add_dirty(e.bounds);
        remove_layer(ctx, e.layer);
        return;
      }
      ctx.document.layers[e.layer].properties.name = kyr_doc::text_layer_name(source.text);
      // For a new layer undo is just its removal, which takes the mask with it.
      kyr_doc::history_push(ctx.history, "Text", kyr_doc::HistoryIcon::Text,
                            kyr_doc::HistoryEntry{kyr_doc::HistoryEntry::RemoveLayer{e.layer}});
      ctx.full_refresh = true;
      return;
    }
    if (e.saved_layer) {
      // The saved layer holds the mask as it was.
      discard(ctx, e.mask_before);
      std::vector<kyr_doc::HistoryEntry> steps;
      // Both steps name the same index: the re-fonted layer goes first, and the stored one then
      // takes its place.
      steps.emplace_back(kyr_doc::HistoryEntry::RemoveLayer{e.layer});
      steps.emplace_back(kyr_doc::HistoryEntry::InsertLayer{std::move(*e.saved_layer), e.layer});
      kyr_doc::history_push(ctx.history, "Text", kyr_doc::HistoryIcon::Text,
                            kyr_doc::HistoryEntry{kyr_doc::HistoryEntry::Group{std::move(steps)}});
      return;
    }
    // When the box moved along with a linked mask, the old source and the old mask go into one
    // group, so a single undo brings back both.
    if (!e.mask_before.empty() && e.m != Affine::identity()) {
      std::vector<kyr_doc::HistoryEntry> steps;
      steps.emplace_back(kyr_doc::HistoryEntry::ReplaceSource{
          std::make_unique<kyr_doc::LayerSource>(std::move(e.initial)), e.layer, e.initial_affine});
      for (kyr_doc::HistoryEntry& entry : e.mask_before) steps.push_back(std::move(entry));
      kyr_doc::history_push(ctx.history, "Text", kyr_doc::HistoryIcon::Text,
                            kyr_doc::HistoryEntry{kyr_doc::HistoryEntry::Group{std::move(steps)}});
      return;
    }
    // No mask entries are needed here: either none were captured or the box ended where it
    // started.
    discard(ctx, e.mask_before);
    ctx.document.record_source_edit(ctx.history, e.layer, std::move(e.initial), e.initial_affine, "Text",
                                    kyr_doc::HistoryIcon::Text);
  }

  void cancel_edit(ToolContext& ctx) {
    if (!edit_) return;
    // A re-fonted layer can only be taken back through the history.
    if (edit_->saved_layer) {
      commit_edit(ctx);
      return;
    }
    TextEdit e = std::move(*edit_);
    edit_.reset();
    hover_code_ = 255;
    if (e.layer < ctx.document.layers.size()) {
      if (e.is_new) {
        remove_layer(ctx, e.layer);
      } else {
        ctx.document.layers[e.layer].set_text_source(std::move(e.initial), e.initial_affine);
        // Puts the mask back through the entries captured for undo. Their inverses are given up,
        // because a cancelled edit leaves no step to redo.
        for (kyr_doc::HistoryEntry& entry : e.mask_before) {
          kyr_doc::AppliedEntry applied =
              kyr_doc::apply_history_entry(std::move(entry), ctx.document, ctx.history.blobs);
          std::move(applied.inverse).discard(ctx.history.blobs);
        }
        // The entries were moved from above, so the list is emptied to keep the discard below from
        // handling them again.
        e.mask_before.clear();
      }
    }
    discard(ctx, e.mask_before);
    // The text and its linked mask may both have moved, so the whole canvas is marked.
    if (ctx.document.width > 0 && ctx.document.height > 0)
      ctx.add_dirty({0, 0, ctx.document.width, ctx.document.height});
  }

  std::optional<TextEdit> edit_;
  // The box of the text layer under the pointer, drawn while no edit is open.
  std::optional<Polygon> hover_outline_;
  // A CursorHint as a byte, or 255 when no hover over an edit's frame has set one.
  std::uint8_t hover_code_ = 255;
};

}  // namespace

std::unique_ptr<Tool> make_text_tool() { return std::make_unique<TextTool>(); }

}  // namespace kyr_tools
