// Caret placement, hit testing and visual stepping over a finished layout.
#include <algorithm>
#include <cmath>

#include "kyr_content/text_layout.hpp"

namespace kyr_content {

namespace {

// The side where reading enters the cluster. A right-to-left cluster at x 10 with advance 8 has
// its leading edge at 18 and its trailing edge at 10.
float leading_edge(const LayoutCluster& c) { return c.rtl ? c.x + c.advance : c.x; }
float trailing_edge(const LayoutCluster& c) { return c.rtl ? c.x : c.x + c.advance; }

// The positions drawn at a cluster's left and right edges.
CaretPosition at_left_edge(const LayoutCluster& c) {
  // The left edge of a right-to-left cluster is where its text ends, hence the end offset with
  // upstream affinity.
  return c.rtl ? CaretPosition{c.end, Affinity::Upstream} : CaretPosition{c.start, Affinity::Downstream};
}
CaretPosition at_right_edge(const LayoutCluster& c) {
  return c.rtl ? CaretPosition{c.start, Affinity::Downstream} : CaretPosition{c.end, Affinity::Upstream};
}

}  // namespace

// Binary search over logical_, because clusters_ is in visual order, where the starts need not
// ascend.
const LayoutCluster* ParagraphLayout::cluster_at(std::uint32_t offset) const {
  const auto it = std::ranges::lower_bound(logical_, offset, {}, [&](std::uint32_t i) { return clusters_[i].start; });
  return it != logical_.end() && clusters_[*it].start == offset ? &clusters_[*it] : nullptr;
}

// Takes the last cluster that starts before the offset and checks its end. With clusters [0,1) and
// [1,3), offset 3 finds the second; offset 2 finds none.
const LayoutCluster* ParagraphLayout::cluster_ending_at(std::uint32_t offset) const {
  auto it = std::ranges::lower_bound(logical_, offset, {}, [&](std::uint32_t i) { return clusters_[i].start; });
  if (it == logical_.begin()) return nullptr;
  const LayoutCluster& c = clusters_[*--it];
  return c.end == offset ? &c : nullptr;
}

std::optional<Caret> ParagraphLayout::caret(std::uint32_t offset, Affinity affinity) const {
  if (offset > length_) return std::nullopt;
  // An offset inside a cluster stands for the cluster's start.
  auto it = std::ranges::upper_bound(logical_, offset, {}, [&](std::uint32_t i) { return clusters_[i].start; });
  // With a cluster [1,3), offset 2 becomes 1 and offset 3 stays. This must precede the lookups
  // below, and make reports the adjusted offset.
  if (it != logical_.begin() && offset < clusters_[*std::prev(it)].end) offset = clusters_[*std::prev(it)].start;

  const auto make = [&](const LayoutCluster& c, float x, Affinity a) {
    const LayoutLine& line = lines_[c.line];
    return Caret{{offset, a}, c.line, x, line.top, line.bottom()};
  };
  const LayoutCluster* before = cluster_ending_at(offset);
  // After a line break the caret is on the next line, whatever the affinity.
  if (before != nullptr && before->line_break) before = nullptr;
  // Upstream is honoured only if a cluster ends here; otherwise the cluster that starts here
  // decides, and at the text's end the one before it.
  if (affinity == Affinity::Upstream && before != nullptr) return make(*before, trailing_edge(*before), affinity);
  if (const LayoutCluster* after = cluster_at(offset)) return make(*after, leading_edge(*after), Affinity::Downstream);
  if (before != nullptr) return make(*before, trailing_edge(*before), Affinity::Upstream);
  // An empty text, or the empty line after a final line break.
  const auto last = static_cast<std::uint32_t>(lines_.size() - 1);
  // Relies on the layout having at least one line, even for an empty text.
  const LayoutLine& line = lines_[last];
  return Caret{{offset, Affinity::Downstream}, last, line.x, line.top, line.bottom()};
}

kyr_core::RectF ParagraphLayout::caret_rect(const Caret& caret, float width) {
  return {caret.x, caret.top, caret.x + width, caret.bottom};
}

// The caret stops of a line from left to right: n clusters give n + 1 edges, line breaks left out.
// The result is never empty, which stepping and hit testing rely on when they take its front or
// back.
std::vector<ParagraphLayout::Edge> ParagraphLayout::edges(std::uint32_t line_index) const {
  const LayoutLine& line = lines_[line_index];
  std::vector<const LayoutCluster*> visible;
  for (std::uint32_t i = line.cluster_begin; i < line.cluster_end; ++i)
    if (!clusters_[i].line_break) visible.push_back(&clusters_[i]);
  if (visible.empty()) {
    const CaretPosition start{line.start, Affinity::Downstream};
    return {{line.x, start, start}};
  }
  std::vector<Edge> edges;
  edges.reserve(visible.size() + 1);
  for (std::size_t k = 0; k <= visible.size(); ++k) {
    const LayoutCluster* left = k > 0 ? visible[k - 1] : nullptr;
    const LayoutCluster* right = k < visible.size() ? visible[k] : nullptr;
    const float x = right != nullptr ? right->x : left->x + left->advance;
    // At the line's outer edges one neighbour is missing, so both positions come from the other.
    // Inside, they can differ in offset: a left-to-right [0,1) beside a right-to-left [1,2) gives
    // 1 on the left and 2 on the right, both upstream.
    const CaretPosition l = left != nullptr ? at_right_edge(*left) : at_left_edge(*right);
    const CaretPosition r = right != nullptr ? at_left_edge(*right) : at_right_edge(*left);
    edges.push_back({x, l, r});
  }
  return edges;
}

// The edge a caret stands on: the one that holds its position, else the
// nearest by x (a caret before a line break sits at the line's visual end).
std::size_t ParagraphLayout::edge_index(std::span<const Edge> edges, const Caret& caret) {
  // Position goes before x because it identifies the edge exactly; either of the edge's two
  // positions will do.
  for (std::size_t k = 0; k < edges.size(); ++k)
    if (edges[k].left == caret.position || edges[k].right == caret.position) return k;
  std::size_t best = 0;
  for (std::size_t k = 1; k < edges.size(); ++k)
    if (std::abs(edges[k].x - caret.x) < std::abs(edges[best].x - caret.x)) best = k;
  return best;
}

// Returns the position that belongs to the cluster just crossed. Over left-to-right clusters [0,1)
// and [1,2), offset 0 goes to 1 upstream and then to 2 upstream.
CaretPosition ParagraphLayout::step_right(CaretPosition from) const {
  // Clamping to the length guarantees that caret() returns a value, so it is dereferenced
  // unchecked.
  const auto caret = this->caret(std::min(from.offset, length_), from.affinity);
  const auto e = edges(caret->line);
  const std::size_t k = edge_index(e, *caret);
  if (k + 1 < e.size()) return e[k + 1].left;
  // Movement is visual: past the right end it enters the next line at its left edge, whatever the
  // text's direction.
  if (caret->line + 1 < lines_.size()) return edges(caret->line + 1).front().right;
  return from;
}

CaretPosition ParagraphLayout::step_left(CaretPosition from) const {
  const auto caret = this->caret(std::min(from.offset, length_), from.affinity);
  const auto e = edges(caret->line);
  const std::size_t k = edge_index(e, *caret);
  // Mirrors step_right: the right-hand position of the previous edge is the left edge of the
  // cluster just crossed.
  if (k > 0) return e[k - 1].right;
  if (caret->line > 0) return edges(caret->line - 1).back().left;
  return from;
}

CaretPosition ParagraphLayout::hit_test(float x, float y) const {
  std::uint32_t line = 0;
  while (line + 1 < lines_.size() && !(y < lines_[line].bottom())) ++line;
  const auto e = edges(line);
  // Written as a negation so that a NaN x also lands on the line's left end.
  if (!(x > e.front().x)) return e.front().right;
  for (std::size_t k = 0; k + 1 < e.size(); ++k) {
    // The midpoint goes to the right edge: in a cluster from 0 to 10, x 4 gives the left edge and
    // x 5 the right.
    if (x < e[k + 1].x) return x < (e[k].x + e[k + 1].x) / 2 ? e[k].right : e[k + 1].left;
  }
  return e.back().left;
}

std::vector<kyr_core::RectF> ParagraphLayout::selection_rects(std::uint32_t start, std::uint32_t end) const {
  if (start > end) std::swap(start, end);
  std::vector<kyr_core::RectF> rects;
  for (const LayoutLine& line : lines_) {
    bool open = false;
    for (std::uint32_t i = line.cluster_begin; i < line.cluster_end; ++i) {
      const LayoutCluster& c = clusters_[i];
      if (c.line_break) continue;
      // Any overlap of the byte ranges selects the whole cluster; merely touching at an end does
      // not.
      const bool inside = c.start < end && c.end > start;
      if (inside && open) {
        // Neighbours on screen share a rectangle. In mixed-direction text one byte range can fall
        // into several pieces on a line, and an unselected cluster between them starts a new one.
        rects.back().right = c.x + c.advance;
      } else if (inside) {
        rects.push_back({c.x, line.top, c.x + c.advance, line.bottom()});
      }
      open = inside;
    }
  }
  return rects;
}

CaretPosition ParagraphLayout::line_start(std::uint32_t line) const {
  // Downstream, since at a wrapped line the same offset is also the end of the line above.
  return {lines_[line].start, Affinity::Downstream};
}

CaretPosition ParagraphLayout::line_end(std::uint32_t line) const {
  const LayoutLine& l = lines_[line];
  if (const LayoutCluster* last = cluster_ending_at(l.end); last != nullptr && last->line == line) {
    if (last->line_break) return {last->start, Affinity::Downstream};
    // Upstream keeps the caret on this line; downstream would put it at the start of the next one
    // after a wrap.
    return {l.end, Affinity::Upstream};
  }
  return {l.start, Affinity::Downstream};
}

}  // namespace kyr_content
