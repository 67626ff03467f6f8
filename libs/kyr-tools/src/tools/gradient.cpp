// Fills the layer (or the selection's box) with a gradient between the two
// colours, or fades its alpha. Both end points stay editable until the
// gradient is finished; every change renders again from the pixels as they
// were before it, kept in a snapshot, so nothing accumulates and cancelling
// is a restore.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "kyr_core/parallel.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/snapshot.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/stroke_edit.hpp"
#include "clip.hpp"
#include "tools/factories.hpp"
#include "tools/paint_target.hpp"

namespace kyr_tools {

using kyr_core::ColorBgra;
using kyr_core::PointF;
using kyr_core::RectI;

namespace {

// Colour mixing precomputed per gradient index, shared read-only by the row workers.
struct GradientTables {
  // One entry per step from the first colour at 0 to the second at 255; entries whose alpha is 0
  // keep the default colour.
  std::array<ColorBgra, 256> colors{};
  std::array<std::uint8_t, 256> alphas{};
  bool alpha_only = false;
  // The inputs of the tables, kept so that render can tell whether they still fit the current
  // colours.
  ColorBgra first;
  ColorBgra second;
};

// Divides by 255 to the nearest integer using shifts. For 255 * 128 = 32640, x is 32768, and
// (32768 + 128) >> 8 gives 128.
std::uint32_t round_div255(std::uint32_t product) {
  const std::uint32_t x = product + 128;
  return (x + (x >> 8)) >> 8;
}

std::shared_ptr<const GradientTables> build_tables(bool alpha_only, ColorBgra first, ColorBgra second) {
  auto t = std::make_shared<GradientTables>();
  t->alpha_only = alpha_only;
  t->first = first;
  t->second = second;
  // Signed, because the difference below can be negative: two opaque colours give 255 - 255 - 255
  // = -255, so index 51 yields 255 - 51 = 204.
  const std::int32_t a1 = first.a;
  const std::int32_t a2 = second.a;
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Each colour is weighted by its own alpha, so a transparent one fades the result without
    // tinting it. With an opaque first and a fully transparent second colour, index 128 gives e =
    // 127 and g = 0: the first colour at alpha 127.
    const std::uint32_t e = round_div255((255 - i) * first.a);
    const std::uint32_t g = round_div255(i * second.a);
    const std::uint32_t alpha = e + g;
    if (alpha != 0) {
      const auto channel = [&](std::uint8_t c1, std::uint8_t c2) {
        return static_cast<std::uint8_t>((e * c1 + g * c2) / alpha);
      };
      t->colors[i] = {channel(first.b, second.b), channel(first.g, second.g), channel(first.r, second.r),
                      static_cast<std::uint8_t>(alpha)};
    }
    // The second colour's alpha counts inverted: two opaque colours fade out.
    t->alphas[i] = static_cast<std::uint8_t>(a1 + (static_cast<std::int32_t>(i) * ((255 - a2) - a1)) / 255);
  }
  return t;
}

// Takes s parts of n and 255 - s parts of d, so 255 returns n and 0 returns d exactly. For n =
// 200, d = 100 and s = 51 the result is 120.
std::uint8_t mix(std::uint8_t n, std::uint8_t d, std::uint32_t s) {
  return static_cast<std::uint8_t>((n * s + d * (255 - s) + 127) / 255);
}

float point_distance(PointF a, PointF b) { return std::hypot(a.x - b.x, a.y - b.y); }

class GradientTool final : public Tool {
 public:
  // Grabs an end point of the open gradient if one is in reach, the start first when both are.
  // Anywhere else the open gradient is committed and a new one begins.
  void press(ToolContext& ctx, const ToolInput& input) override {
    const PointF p = input.position;
    if (snapshot_) {
      if (point_distance(p, start_) <= input.handle_radius) {
        dragging_ = Handle::Start;
        return;
      }
      if (point_distance(p, end_) <= input.handle_radius) {
        dragging_ = Handle::End;
        return;
      }
    }
    // Must come before the new snapshot is created, which would replace the pixels the open
    // gradient needs for its history entry.
    commit(ctx);
    const kyr_core::Surface* target = paint_target_or_status(ctx);
    if (!target) return;
    snapshot_.emplace(ctx.layer, ctx.editing_mask, target->width(), target->height());
    // Kept for the life of the gradient, so later changes of options still render with the colours
    // in the order of the button that started it.
    swapped_ = input.secondary;
    // While both points coincide there is no direction, so nothing is rendered or overlaid until
    // one of them moves.
    start_ = end_ = p;
    painted_ = {};
    dragging_ = Handle::End;
  }

  void drag(ToolContext& ctx, const ToolInput& input) override { move_handle(ctx, input); }

  void release(ToolContext& ctx, const ToolInput& input) override {
    move_handle(ctx, input);
    dragging_.reset();
  }

  void commit(ToolContext& ctx) override {
    if (!snapshot_) return;
    // Dragging one end back onto the other leaves the last rendering in place, because render
    // skips a gradient without length. Cancelling puts the earlier pixels back.
    if (start_ == end_) {
      cancel(ctx);
      return;
    }
    // Has to run before close, which discards the snapshot and empties painted_.
    kyr_doc::PixelPatch patch = snapshot_->store_tiles(ctx.history.blobs, painted_);
    close();
    if (!patch.tiles.empty())
      kyr_doc::history_push(ctx.history, "Gradient", kyr_doc::HistoryIcon::ToolEdit,
                            kyr_doc::HistoryEntry{std::move(patch)});
  }

  void cancel(ToolContext& ctx) override {
    if (snapshot_) {
      if (kyr_core::Surface* target = current_target(ctx)) {
        snapshot_->restore(*target, painted_);
        ctx.add_dirty(painted_);
      }
    }
    close();
  }

  void options_changed(ToolContext& ctx) override { render(ctx); }

  void reset() override { close(); }

  bool key(ToolContext& ctx, ToolKey key) override {
    return commit_or_cancel_on_key(*this, ctx, key, snapshot_.has_value());
  }

  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) override {
    return this->key(ctx, key);
  }

  std::vector<OverlayShape> overlay(const kyr_doc::Document& /*document*/) const override {
    if (!snapshot_ || start_ == end_) return {};
    return {OverlayShape::Line{start_, end_}, OverlayShape::Handle{start_}, OverlayShape::Handle{end_}};
  }

  CursorHint cursor_hint() const override {
    return snapshot_ && dragging_ ? CursorHint::Move : CursorHint::Crosshair;
  }

  bool is_busy() const override { return snapshot_.has_value() || dragging_.has_value(); }

 private:
  enum class Handle : std::uint8_t { Start, End };

  void close() {
    snapshot_.reset();
    dragging_.reset();
    painted_ = {};
  }

  // The snapshot's surface while it still has the snapshot's size.
  kyr_core::Surface* current_target(ToolContext& ctx) const {
    // Looked up by the layer and mask flag held in the snapshot, so the gradient stays on its own
    // surface when another layer becomes active.
    kyr_core::Surface* target = ctx.document.pixel_target(snapshot_->layer(), snapshot_->on_mask());
    if (!target || target->width() != snapshot_->width() || target->height() != snapshot_->height()) return nullptr;
    return target;
  }

  void move_handle(ToolContext& ctx, const ToolInput& input) {
    if (!dragging_ || !snapshot_) return;
    PointF p = input.position;
    PointF& moved = *dragging_ == Handle::Start ? start_ : end_;
    const PointF q = *dragging_ == Handle::Start ? end_ : start_;
    // Shift turns the line to the nearest multiple of 15 degrees around the other end and keeps
    // its length: 50 degrees becomes 45.
    if (input.shift) {
      constexpr float step = std::numbers::pi_v<float> / 12;
      const float a = std::round(std::atan2(p.y - q.y, p.x - q.x) / step) * step;
      const float r = point_distance(p, q);
      p = {q.x + r * std::cos(a), q.y + r * std::sin(a)};
    }
    moved = p;
    render(ctx);
  }

  // Computes each pixel of the area from its snapshot value and the current options. Callers may
  // invoke it at any time; without an open gradient of some length it does nothing.
  void render(ToolContext& ctx) {
    if (!snapshot_ || start_ == end_) return;
    kyr_core::Surface* target = current_target(ctx);
    if (!target) return;
    ColorBgra first = ctx.env.primary;
    ColorBgra second = ctx.env.secondary;
    if (swapped_) std::swap(first, second);
    const bool alpha_only = ctx.env.gradient_alpha_only;
    if (!tables_ || tables_->alpha_only != alpha_only || tables_->first != first || tables_->second != second)
      tables_ = build_tables(alpha_only, first, second);
    const GradientTables& tables = *tables_;

    const float dxl = end_.x - start_.x;
    const float dyl = end_.y - start_.y;
    const float l2 = dxl * dxl + dyl * dyl;
    // Dividing the direction by the squared length makes dx * a + dy * b run from 0 at the start
    // to 1 at the end. From (0, 0) to (10, 0), a is 0.1, so dx = 5 gives 0.5 and index 127.
    const float a = dxl / l2;
    const float b = dyl / l2;
    const float inv_l = 1.0f / std::sqrt(l2);
    const float offset =
        -std::atan2(std::trunc(end_.y) - start_.y, std::trunc(end_.x) - start_.x) / std::numbers::pi_v<float>;

    const kyr_core::Mask* selection = ctx.document.selection ? &*ctx.document.selection : nullptr;
    RectI area = selection ? ctx.document.selection_bounds() : RectI{0, 0, ctx.document.width, ctx.document.height};
    area = clip_rect(area, target->width(), target->height());
    if (area.is_empty()) return;
    // Must precede the row loop, which reads the old pixels from the snapshot while overwriting
    // the target.
    snapshot_->preserve(*target, area);

    const GradientType type = ctx.env.gradient;
    const bool blending = ctx.env.alpha_blending;
    const PointF s = start_;
    const auto index_at = [=](float dx, float dy) -> std::uint8_t {
      float t = 0;
      switch (type) {
        case GradientType::Linear: t = std::max(dx * a + dy * b, 0.0f); break;
        case GradientType::LinearReflected: t = std::abs(dx * a + dy * b); break;
        // The second term is the distance across the line, measured in gradient lengths like the
        // first.
        case GradientType::LinearDiamond: t = std::abs(dx * a + dy * b) + std::abs(dx * b - dy * a); break;
        case GradientType::Radial: t = std::hypot(dx, dy) * inv_l; break;
        case GradientType::Conical: {
          // Angles count in half turns, so the sum can leave -1 to 1 and is wrapped by 2: 1.5
          // becomes -0.5. The absolute value makes both sides of the line alike, from 0 along it
          // to 1 opposite.
          float m = std::atan2(dy, dx) / std::numbers::pi_v<float> + offset;
          if (m > 1)
            m -= 2;
          else if (m < -1)
            m += 2;
          t = std::abs(m);
          break;
        }
      }
      // The limit keeps pixels beyond the end at index 255; without it the cast would overflow.
      return static_cast<std::uint8_t>(std::min(t, 1.0f) * 255);
    };

    // Workers share only read-only data and write separate rows; each call has its own buffer,
    // reused from row to row.
    kyr_core::parallel_rows(area.height, 16, [&](std::uint32_t begin, std::uint32_t end) {
      std::vector<ColorBgra> before;
      before.reserve(area.width);
      for (std::uint32_t row = begin; row < end; ++row) {
        const std::uint32_t y = static_cast<std::uint32_t>(area.y) + row;
        before.clear();
        // The snapshot delivers a row in slices, joined here so that before[i] is the old pixel at
        // area.x + i.
        snapshot_->row_segments(y, static_cast<std::uint32_t>(area.x), static_cast<std::uint32_t>(area.right()),
                                [&](std::span<const ColorBgra> slice) {
                                  before.insert(before.end(), slice.begin(), slice.end());
                                });
        std::span<ColorBgra> out = target->row_mut(y).subspan(static_cast<std::size_t>(area.x), area.width);
        const float dy = static_cast<float>(y) - s.y;
        for (std::uint32_t i = 0; i < area.width; ++i) {
          const std::uint32_t x = static_cast<std::uint32_t>(area.x) + i;
          const ColorBgra d = before[i];
          const std::uint8_t index = index_at(static_cast<float>(x) - s.x, dy);
          ColorBgra n;
          // Only alpha changes here and the colour channels stay. With blending, an old alpha of
          // 128 and a table value of 128 give 64.
          if (alpha_only) {
            const std::uint8_t alpha = tables.alphas[index];
            n = {d.b, d.g, d.r, blending ? static_cast<std::uint8_t>((d.a * alpha + 127) / 255) : alpha};
          } else {
            n = blending ? source_over(d, tables.colors[index], 255) : tables.colors[index];
          }
          if (selection) {
            // Pixels outside the selection mask count as unselected, and 0 makes mix return the
            // old pixel. Partly selected pixels get a proportional share of the new one.
            const std::uint32_t v = x < selection->width() && y < selection->height() ? selection->at(x, y) : 0;
            if (v != 255) n = {mix(n.b, d.b, v), mix(n.g, d.g, v), mix(n.r, d.r, v), mix(n.a, d.a, v)};
          }
          out[i] = n;
        }
      }
    });
    painted_ = area;
    ctx.add_dirty(area);
  }

  // Holds a value exactly while a gradient is open; the other members that describe the gradient
  // matter only then.
  std::optional<kyr_doc::Snapshot> snapshot_;
  std::optional<Handle> dragging_;
  PointF start_;
  PointF end_;
  // The area last rendered, which commit stores and cancel restores.
  RectI painted_;
  bool swapped_ = false;
  // Survives close, so the next gradient with the same colours and mode reuses the tables.
  std::shared_ptr<const GradientTables> tables_;
};

}  // namespace

std::unique_ptr<Tool> make_gradient_tool() { return std::make_unique<GradientTool>(); }

}  // namespace kyr_tools
