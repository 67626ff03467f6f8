#include "platform/frame_damage.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace brelva::platform {

namespace {

// Past this many writes between two frames, counting them costs more than
// drawing the window whole.
constexpr std::size_t most_writes = 4096;

struct Writes {
  std::mutex mutex;
  std::vector<TextureWrite> pending;
  bool overflowed = false;
};

Writes& writes() {
  static Writes kept;
  return kept;
}

DamageRect united(const DamageRect& a, const DamageRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

DamageRect intersected(const DamageRect& a, const DamageRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

float area_of(const DamageRect& r) { return r.empty() ? 0.0f : (r.right - r.left) * (r.bottom - r.top); }

// What joining two parts adds to the pixels drawn.
float join_cost(const DamageRect& a, const DamageRect& b) {
  return area_of(united(a, b)) - area_of(a) - area_of(b) + area_of(intersected(a, b));
}

// Each present of a part costs a request to the X server and a pass over
// the draw lists: parts that join for less than this many pixels join.
constexpr float cheap_join = 64.0f * 64.0f;

DamageRect clip_of(const ImDrawCmd& command) {
  return {command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w};
}

const ImDrawVert& vertex(const ImDrawList& list, const ImDrawCmd& command, unsigned int k) {
  return list.VtxBuffer[static_cast<int>(command.VtxOffset + list.IdxBuffer[static_cast<int>(command.IdxOffset + k)])];
}

// Where a command's elements first to end draw: their vertices' bounds
// within its clip rectangle.
DamageRect drawn_area(const ImDrawList& list, const ImDrawCmd& command, unsigned int first, unsigned int end) {
  if (command.UserCallback || first >= end) return {};
  DamageRect bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (unsigned int k = first; k < end; ++k) {
    const ImVec2 p = vertex(list, command, k).pos;
    bounds = {std::min(bounds.left, p.x), std::min(bounds.top, p.y), std::max(bounds.right, p.x),
              std::max(bounds.bottom, p.y)};
  }
  return intersected(bounds, clip_of(command));
}

// Where a command draws.
DamageRect drawn_area(const ImDrawList& list, const ImDrawCmd& command) {
  return drawn_area(list, command, 0, command.ElemCount);
}

bool same_vertices(const ImDrawList& a, const ImDrawCmd& c, const ImDrawList& b, const ImDrawCmd& d) {
  for (unsigned int k = 0; k < c.ElemCount; ++k)
    if (std::memcmp(&vertex(a, c, k), &vertex(b, d, k), sizeof(ImDrawVert)) != 0) return false;
  return true;
}

// The same clipping, texture and callback: the two draw their triangles alike.
bool same_state(const ImDrawCmd& c, const ImDrawCmd& d) {
  return c.ClipRect.x == d.ClipRect.x && c.ClipRect.y == d.ClipRect.y && c.ClipRect.z == d.ClipRect.z &&
         c.ClipRect.w == d.ClipRect.w && c.TextureId == d.TextureId && c.UserCallback == d.UserCallback &&
         c.UserCallbackData == d.UserCallbackData;
}

// The same state and element count; where the vertices lie is not compared.
bool same_setup(const ImDrawCmd& c, const ImDrawCmd& d) { return same_state(c, d) && c.ElemCount == d.ElemCount; }

bool same_command(const ImDrawList& a, const ImDrawCmd& c, const ImDrawList& b, const ImDrawCmd& d) {
  return same_setup(c, d) && same_vertices(a, c, b, d);
}

// Where a command's triangles first to end draw, as runs of neighbours: a
// run takes the next triangle while that joins cheaply. The selection's
// moving dashes change most of the overlay's triangles every frame, and one
// rectangle about them all would be the whole picture for a selection of it
// whole; runs make that a thin strip along each side.
void add_triangle_runs(const ImDrawList& list, const ImDrawCmd& command, unsigned int first, unsigned int end,
                       Damage& damage) {
  DamageRect run;
  for (unsigned int k = first; k + 3 <= end; k += 3) {
    const DamageRect triangle = drawn_area(list, command, k, k + 3);
    if (triangle.empty()) continue;
    if (run.empty() || join_cost(run, triangle) <= cheap_join) {
      run = united(run, triangle);
    } else {
      damage.add(run);
      run = triangle;
    }
  }
  damage.add(run);
}

// What drawing `d` in place of `c`, which draws alike, changes: the triangles
// the two share at their start and at their end are matched, the rest changed
// where either draws. The canvas draws the flat fill of every tile still to
// come in one command, which loses one tile's rectangle as the tile comes:
// that rectangle changes, not the whole canvas. Outside these parts each
// pixel takes the same triangles in the same order.
void add_changed_triangles(const ImDrawList& a, const ImDrawCmd& c, const ImDrawList& b, const ImDrawCmd& d,
                           Damage& damage) {
  if (c.ElemCount % 3 != 0 || d.ElemCount % 3 != 0) {
    damage.add(drawn_area(a, c));
    damage.add(drawn_area(b, d));
    return;
  }
  const unsigned int count_c = c.ElemCount / 3, count_d = d.ElemCount / 3;
  const auto same_triangle = [&](unsigned int i, unsigned int j) {
    for (unsigned int k = 0; k < 3; ++k)
      if (std::memcmp(&vertex(a, c, 3 * i + k), &vertex(b, d, 3 * j + k), sizeof(ImDrawVert)) != 0) return false;
    return true;
  };
  const unsigned int common = std::min(count_c, count_d);
  unsigned int head = 0, tail = 0;
  while (head < common && same_triangle(head, head)) ++head;
  while (tail < common - head && same_triangle(count_c - 1 - tail, count_d - 1 - tail)) ++tail;
  add_triangle_runs(a, c, 3 * head, 3 * (count_c - tail), damage);
  add_triangle_runs(b, d, 3 * head, 3 * (count_d - tail), damage);
}

// The callbacks change the renderer's state for the commands after them, in
// later lists too: lists whose callbacks differ may change pixels anywhere.
bool same_callbacks(const ImDrawList& a, const ImDrawList& b) {
  std::vector<std::pair<ImDrawCallback, void*>> first, second;
  for (const ImDrawCmd& c : a.CmdBuffer)
    if (c.UserCallback) first.emplace_back(c.UserCallback, c.UserCallbackData);
  for (const ImDrawCmd& c : b.CmdBuffer)
    if (c.UserCallback) second.emplace_back(c.UserCallback, c.UserCallbackData);
  return first == second;
}

}  // namespace

bool same_draw_list(const ImDrawList& a, const ImDrawList& b) {
  const auto same_bytes = [](const auto& p, const auto& q) {
    return p.Size == q.Size &&
           (p.Size == 0 || std::memcmp(p.Data, q.Data, static_cast<std::size_t>(p.size_in_bytes())) == 0);
  };
  if (a.CmdBuffer.Size != b.CmdBuffer.Size || !same_bytes(a.VtxBuffer, b.VtxBuffer) ||
      !same_bytes(a.IdxBuffer, b.IdxBuffer))
    return false;
  for (int i = 0; i < a.CmdBuffer.Size; ++i) {
    const ImDrawCmd& c = a.CmdBuffer[i];
    const ImDrawCmd& d = b.CmdBuffer[i];
    if (!same_setup(c, d) || c.VtxOffset != d.VtxOffset || c.IdxOffset != d.IdxOffset) return false;
  }
  return true;
}

namespace {

// Where a triangle shows the texels `part` (in texture coordinates): the
// part's corners carried to the window by the triangle's own affine map from
// texture coordinates to positions. A triangle whose coordinates span no
// area counts whole.
DamageRect triangle_shows(const std::array<const ImDrawVert*, 3>& t, const DamageRect& part) {
  DamageRect bounds{INFINITY, INFINITY, -INFINITY, -INFINITY}, texels = bounds;
  for (const ImDrawVert* v : t) {
    bounds = {std::min(bounds.left, v->pos.x), std::min(bounds.top, v->pos.y), std::max(bounds.right, v->pos.x),
              std::max(bounds.bottom, v->pos.y)};
    texels = {std::min(texels.left, v->uv.x), std::min(texels.top, v->uv.y), std::max(texels.right, v->uv.x),
              std::max(texels.bottom, v->uv.y)};
  }
  const DamageRect shown = intersected(texels, part);
  if (shown.right < shown.left || shown.bottom < shown.top) return {};
  const ImVec2 u1(t[1]->uv.x - t[0]->uv.x, t[1]->uv.y - t[0]->uv.y);
  const ImVec2 u2(t[2]->uv.x - t[0]->uv.x, t[2]->uv.y - t[0]->uv.y);
  const float det = u1.x * u2.y - u2.x * u1.y;
  if (std::abs(det) < 1e-12f) return bounds;
  const ImVec2 p1(t[1]->pos.x - t[0]->pos.x, t[1]->pos.y - t[0]->pos.y);
  const ImVec2 p2(t[2]->pos.x - t[0]->pos.x, t[2]->pos.y - t[0]->pos.y);
  DamageRect mapped{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const ImVec2 corner : {ImVec2(shown.left, shown.top), ImVec2(shown.right, shown.top),
                              ImVec2(shown.left, shown.bottom), ImVec2(shown.right, shown.bottom)}) {
    // The corner in the triangle's own frame (a along its first edge, b along its second).
    const float du = corner.x - t[0]->uv.x, dv = corner.y - t[0]->uv.y;
    const float a = (du * u2.y - dv * u2.x) / det, b = (dv * u1.x - du * u1.y) / det;
    const float x = t[0]->pos.x + a * p1.x + b * p2.x, y = t[0]->pos.y + a * p1.y + b * p2.y;
    mapped = {std::min(mapped.left, x), std::min(mapped.top, y), std::max(mapped.right, x), std::max(mapped.bottom, y)};
  }
  return intersected(mapped, bounds);
}

// Where the command shows each written part of its texture.
void add_written(const ImDrawList& list, const ImDrawCmd& command, const std::vector<DamageRect>& parts,
                 Damage& damage) {
  for (const DamageRect& part : parts) {
    DamageRect area;
    for (unsigned int k = 0; k + 2 < command.ElemCount; k += 3)
      area = united(
          area, triangle_shows(
                    {&vertex(list, command, k), &vertex(list, command, k + 1), &vertex(list, command, k + 2)}, part));
    // A texel reaches the pixels about it through filtering and the smaller
    // levels' averages: a margin of two pixels holds them.
    if (!area.empty())
      damage.add(
          intersected({area.left - 2.0f, area.top - 2.0f, area.right + 2.0f, area.bottom + 2.0f}, clip_of(command)));
  }
}

}  // namespace

namespace {

bool overlapping(const DamageRect& a, const DamageRect& b) { return !intersected(a, b).empty(); }

// What of `a` lies outside `b`, in at most four rectangles apart.
void add_outside(const DamageRect& a, const DamageRect& b, std::vector<DamageRect>& out) {
  if (!overlapping(a, b)) {
    out.push_back(a);
    return;
  }
  const float top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
  for (const DamageRect& piece :
       {DamageRect{a.left, a.top, a.right, top}, DamageRect{a.left, bottom, a.right, a.bottom},
        DamageRect{a.left, top, b.left, bottom}, DamageRect{b.right, top, a.right, bottom}})
    if (!piece.empty()) out.push_back(piece);
}

}  // namespace

void Damage::add(const DamageRect& part) {
  if (part.empty()) return;
  // Only what no part holds yet comes in: two strips that meet at a corner
  // (a selection's sides) stay two strips, not the rectangle over both.
  std::vector<DamageRect> pieces{part};
  for (const DamageRect& held : parts_) {
    std::vector<DamageRect> outside;
    for (const DamageRect& piece : pieces) add_outside(piece, held, outside);
    pieces = std::move(outside);
  }
  parts_.insert(parts_.end(), pieces.begin(), pieces.end());
  // Parts never overlap: a pixel in two would be blended twice. Two join
  // where that costs little and their join overlaps no other; past the most
  // parts the two that join at least cost join, and then any that overlap.
  const auto join = [&](std::size_t i, std::size_t j) {
    parts_[i] = united(parts_[i], parts_[j]);
    parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(j));
  };
  for (bool joined = true; joined;) {
    joined = false;
    std::size_t best_i = 0, best_j = 0;
    float best = INFINITY;
    for (std::size_t i = 0; i < parts_.size(); ++i)
      for (std::size_t j = i + 1; j < parts_.size(); ++j) {
        const float cost = join_cost(parts_[i], parts_[j]);
        if (cost >= best || cost > cheap_join) continue;
        const DamageRect both = united(parts_[i], parts_[j]);
        bool clear = true;
        for (std::size_t k = 0; k < parts_.size() && clear; ++k)
          clear = k == i || k == j || !overlapping(both, parts_[k]);
        if (!clear) continue;
        best = cost;
        best_i = i;
        best_j = j;
      }
    if (best < INFINITY) {
      join(best_i, best_j);
      joined = true;
      continue;
    }
    if (parts_.size() <= most_parts) break;
    for (std::size_t i = 0; i < parts_.size(); ++i)
      for (std::size_t j = i + 1; j < parts_.size(); ++j)
        if (const float cost = join_cost(parts_[i], parts_[j]); cost < best) {
          best = cost;
          best_i = i;
          best_j = j;
        }
    join(best_i, best_j);
    for (bool overlaps = true; overlaps;) {
      overlaps = false;
      for (std::size_t i = 0; i < parts_.size() && !overlaps; ++i)
        for (std::size_t j = i + 1; j < parts_.size() && !overlaps; ++j)
          if (overlapping(parts_[i], parts_[j])) {
            join(i, j);
            overlaps = true;
          }
    }
    joined = true;
  }
}

void Damage::to_pixels(const DamageRect& window) {
  Damage whole;
  for (const DamageRect& part : parts_)
    whole.add(intersected({std::floor(part.left), std::floor(part.top), std::ceil(part.right), std::ceil(part.bottom)},
                          window));
  *this = std::move(whole);
}

std::vector<PixelRect> framebuffer_parts(const Damage& damage, const ImDrawData& data, int framebuffer_height) {
  std::vector<PixelRect> parts;
  const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
  for (const DamageRect& part : damage.parts()) {
    const auto left = static_cast<int>(std::floor((part.left - origin.x) * scale.x));
    const auto right = static_cast<int>(std::ceil((part.right - origin.x) * scale.x));
    const auto top = static_cast<int>(std::floor((part.top - origin.y) * scale.y));
    const auto bottom = static_cast<int>(std::ceil((part.bottom - origin.y) * scale.y));
    if (right > left && bottom > top) parts.push_back({left, framebuffer_height - bottom, right - left, bottom - top});
  }
  return parts;
}

void texture_written(const TextureWrite& write) {
  Writes& kept = writes();
  const std::lock_guard lock(kept.mutex);
  if (kept.overflowed) return;
  if (kept.pending.size() >= most_writes) {
    kept.overflowed = true;
    kept.pending.clear();
    return;
  }
  kept.pending.push_back(write);
}

std::optional<std::vector<TextureWrite>> take_texture_writes() {
  Writes& kept = writes();
  const std::lock_guard lock(kept.mutex);
  std::vector<TextureWrite> taken = std::exchange(kept.pending, {});
  if (std::exchange(kept.overflowed, false)) return std::nullopt;
  return taken;
}

std::optional<Damage> frame_damage(const ImDrawData& shown, const ImDrawData& now,
                                   const std::optional<std::vector<TextureWrite>>& writes) {
  if (!writes || shown.CmdListsCount != now.CmdListsCount || shown.DisplayPos.x != now.DisplayPos.x ||
      shown.DisplayPos.y != now.DisplayPos.y || shown.DisplaySize.x != now.DisplaySize.x ||
      shown.DisplaySize.y != now.DisplaySize.y || shown.FramebufferScale.x != now.FramebufferScale.x ||
      shown.FramebufferScale.y != now.FramebufferScale.y)
    return std::nullopt;
  Damage damage;
  for (int n = 0; n < now.CmdListsCount; ++n) {
    const ImDrawList& before = *shown.CmdLists[n];
    const ImDrawList& after = *now.CmdLists[n];
    if (same_draw_list(before, after)) continue;
    if (!same_callbacks(before, after)) return std::nullopt;
    // Commands come and go in the middle of a list (a tile that arrives adds
    // its draw to the canvas's): those the two lists share at their start
    // and at their end are matched, the rest changed where either draws.
    const int common = std::min(before.CmdBuffer.Size, after.CmdBuffer.Size);
    int head = 0, tail = 0;
    while (head < common && same_command(before, before.CmdBuffer[head], after, after.CmdBuffer[head])) ++head;
    while (tail < common - head && same_command(before, before.CmdBuffer[before.CmdBuffer.Size - 1 - tail], after,
                                                after.CmdBuffer[after.CmdBuffer.Size - 1 - tail]))
      ++tail;
    const auto changed = [&](const ImDrawCmd& c, const ImDrawCmd& d) {
      if (same_state(c, d)) {
        add_changed_triangles(before, c, after, d, damage);
      } else {
        damage.add(drawn_area(before, c));
        damage.add(drawn_area(after, d));
      }
    };
    if (before.CmdBuffer.Size == after.CmdBuffer.Size) {
      // Of the same count, each command against its own: a change of one leaves the others' areas be.
      for (int i = head; i < after.CmdBuffer.Size - tail; ++i)
        if (!same_command(before, before.CmdBuffer[i], after, after.CmdBuffer[i]))
          changed(before.CmdBuffer[i], after.CmdBuffer[i]);
      continue;
    }
    // Between them, those that draw alike are paired from either end.
    int b0 = head, b1 = before.CmdBuffer.Size - tail, a0 = head, a1 = after.CmdBuffer.Size - tail;
    for (; b0 < b1 && a0 < a1 && same_state(before.CmdBuffer[b0], after.CmdBuffer[a0]); ++b0, ++a0)
      changed(before.CmdBuffer[b0], after.CmdBuffer[a0]);
    for (; b0 < b1 && a0 < a1 && same_state(before.CmdBuffer[b1 - 1], after.CmdBuffer[a1 - 1]); --b1, --a1)
      changed(before.CmdBuffer[b1 - 1], after.CmdBuffer[a1 - 1]);
    for (int i = b0; i < b1; ++i) damage.add(drawn_area(before, before.CmdBuffer[i]));
    for (int i = a0; i < a1; ++i) damage.add(drawn_area(after, after.CmdBuffer[i]));
  }
  if (!writes->empty()) {
    // Each written texture's parts in its texture coordinates, a texel wider
    // on every side for the filtering.
    std::vector<std::pair<std::uintptr_t, std::vector<DamageRect>>> parts;
    for (const TextureWrite& write : *writes) {
      if (write.texture_width == 0 || write.texture_height == 0) continue;
      const auto w = static_cast<float>(write.texture_width), h = static_cast<float>(write.texture_height);
      const DamageRect part{(static_cast<float>(write.x) - 1.0f) / w, (static_cast<float>(write.y) - 1.0f) / h,
                            (static_cast<float>(write.x + write.width) + 1.0f) / w,
                            (static_cast<float>(write.y + write.height) + 1.0f) / h};
      auto entry = std::ranges::find_if(parts, [&](const auto& p) { return p.first == write.texture; });
      if (entry == parts.end()) entry = parts.insert(parts.end(), {write.texture, {}});
      entry->second.push_back(part);
    }
    for (int n = 0; n < now.CmdListsCount; ++n) {
      const ImDrawList& list = *now.CmdLists[n];
      for (const ImDrawCmd& command : list.CmdBuffer) {
        if (command.UserCallback) continue;
        const auto id = reinterpret_cast<std::uintptr_t>(command.GetTexID());
        const auto entry = std::ranges::find_if(parts, [&](const auto& p) { return p.first == id; });
        if (entry != parts.end()) add_written(list, command, entry->second, damage);
      }
    }
  }
  damage.to_pixels(
      {now.DisplayPos.x, now.DisplayPos.y, now.DisplayPos.x + now.DisplaySize.x, now.DisplayPos.y + now.DisplaySize.y});
  return damage;
}

}  // namespace brelva::platform
