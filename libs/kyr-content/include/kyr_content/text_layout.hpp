#pragma once
// A text source laid out into lines, glyph runs, glyphs and clusters, with the
// caret queries that editing needs. Coordinates are pixels, y down, relative
// to the source's origin; byte offsets index the source's text.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_core/geometry.hpp"

namespace kyr_content {

class FontData;

// Which side of an offset a caret belongs to where one offset has two places
// (the two sides of a direction change): downstream is the cluster that
// starts at the offset, upstream the one that ends there.
enum class Affinity : std::uint8_t { Downstream, Upstream };

struct CaretPosition {
  std::uint32_t offset = 0;
  Affinity affinity = Affinity::Downstream;
  friend constexpr bool operator==(CaretPosition, CaretPosition) = default;
};

struct FontVariation {
  std::uint32_t tag = 0;  // OpenType axis tag, e.g. 'wght'
  float value = 0;        // design coordinate
  friend constexpr bool operator==(FontVariation, FontVariation) = default;
};

struct LayoutGlyph {
  std::uint32_t id = 0;
  float x = 0;  // glyph origin in the layout
  float y = 0;  // from the line's baseline, y down
};

// One extended grapheme cluster. A ligature over several clusters draws its
// glyphs with the first of them and shares its advance among all.
struct LayoutCluster {
  std::uint32_t start = 0;  // byte range in the text
  std::uint32_t end = 0;
  float x = 0;  // left edge
  float advance = 0;
  std::uint32_t line = 0;
  std::uint32_t run = 0;
  bool rtl = false;
  bool word_start = false;  // a word boundary of the text's word segmentation
  bool line_break = false;  // a line-break character (or CR LF); zero advance, no glyphs
  friend bool operator==(const LayoutCluster&, const LayoutCluster&) = default;
};

// Glyphs shaped with one face, size, direction and script.
struct LayoutRun {
  std::shared_ptr<const FontData> font;
  std::uint32_t face_index = 0;  // within the font file
  std::vector<FontVariation> variations;
  float font_size = 0;  // pixels per em
  // The face lacks the requested weight or style: thicken the glyphs, or
  // slant them by slant_degrees.
  bool synthetic_bold = false;
  bool synthetic_slant = false;
  float slant_degrees = 0;
  bool underline = false;
  float underline_offset = 0;  // the font's underline position, positive upwards
  float underline_size = 0;
  std::uint8_t bidi_level = 0;
  float x = 0;  // left edge
  float advance = 0;
  std::uint32_t glyph_begin = 0, glyph_end = 0;      // into glyphs(), left to right
  std::uint32_t cluster_begin = 0, cluster_end = 0;  // into clusters(), left to right
  std::uint32_t text_start = 0, text_end = 0;
  bool rtl() const { return (bidi_level & 1) != 0; }
};

struct LayoutLine {
  std::uint32_t start = 0;  // byte range, its line break included
  std::uint32_t end = 0;
  float x = 0;  // alignment offset
  float width = 0;
  float top = 0;
  float height = 0;
  float baseline = 0;
  std::uint32_t run_begin = 0, run_end = 0;          // left to right
  std::uint32_t cluster_begin = 0, cluster_end = 0;  // left to right
  float bottom() const { return top + height; }
};

// Where a caret is drawn: the line and the vertical extent of that line.
struct Caret {
  CaretPosition position;
  std::uint32_t line = 0;
  float x = 0;
  float top = 0;
  float bottom = 0;
};

class ParagraphLayout {
 public:
  float width() const { return width_; }
  float height() const { return height_; }
  std::uint32_t text_length() const { return length_; }

  std::span<const LayoutLine> lines() const { return lines_; }
  std::span<const LayoutRun> runs() const { return runs_; }
  std::span<const LayoutGlyph> glyphs() const { return glyphs_; }
  // Line by line, each line left to right.
  std::span<const LayoutCluster> clusters() const { return clusters_; }
  // The cluster that starts at offset, if any.
  const LayoutCluster* cluster_at(std::uint32_t offset) const;
  // The characters that neither the text's font nor any installed font has,
  // each once, in text order: they are drawn as the font's box.
  std::span<const char32_t> missing_characters() const { return missing_; }

  // The caret for an offset, its affinity settled: downstream when no cluster
  // ends at the offset or one ends there with a line break, upstream when no
  // cluster starts there. None past the text's end; an offset inside a
  // cluster counts as that cluster's start.
  std::optional<Caret> caret(std::uint32_t offset, Affinity affinity) const;
  // The caret as a rectangle `width` wide from its x, over its line's height.
  static kyr_core::RectF caret_rect(const Caret& caret, float width);
  // The cluster edge nearest the point.
  CaretPosition hit_test(float x, float y) const;
  // One rectangle per line piece of the byte range, left to right, top down.
  std::vector<kyr_core::RectF> selection_rects(std::uint32_t start, std::uint32_t end) const;
  // One cluster to the left or right in visual order; past a line's end the
  // caret moves to the neighbouring line. Unchanged at the ends of the text.
  CaretPosition step_left(CaretPosition from) const;
  CaretPosition step_right(CaretPosition from) const;
  // The start of a line and its end (before its line break, if it has one).
  CaretPosition line_start(std::uint32_t line) const;
  CaretPosition line_end(std::uint32_t line) const;

 private:
  friend class LayoutBuilder;

  struct Edge {
    float x;
    CaretPosition left;   // the position at the right edge of the cluster before it
    CaretPosition right;  // the position at the left edge of the cluster after it
  };
  std::vector<Edge> edges(std::uint32_t line) const;
  static std::size_t edge_index(std::span<const Edge> edges, const Caret& caret);
  const LayoutCluster* cluster_ending_at(std::uint32_t offset) const;

  std::vector<LayoutLine> lines_;
  std::vector<LayoutRun> runs_;
  std::vector<LayoutGlyph> glyphs_;
  std::vector<LayoutCluster> clusters_;
  std::vector<std::uint32_t> logical_;  // cluster indices in text order
  std::vector<char32_t> missing_;
  float width_ = 0;
  float height_ = 0;
  std::uint32_t length_ = 0;
};

struct TextLayout {
  ParagraphLayout layout;
  Point origin;       // the source's origin, unchanged
  float line_px = 0;  // size_px × line_height
};

// Never fails: a missing or changed installed font falls back to the embedded
// "Noto Sans". Uses the calling thread's font context; a thread runs one
// layout at a time.
TextLayout layout_text(const TextSource& source);

// Receives a glyph outline in pixels, y up, from the glyph's origin.
class GlyphOutlineSink {
 public:
  virtual ~GlyphOutlineSink() = default;
  virtual void move_to(double x, double y) = 0;
  virtual void line_to(double x, double y) = 0;
  virtual void quad_to(double cx, double cy, double x, double y) = 0;
  virtual void cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y) = 0;
  virtual void close() = 0;
};

// The unhinted outline of a glyph of the run's face at the run's size and
// variations; false when the glyph has no outline (colour tables are not used).
bool glyph_outline(const LayoutRun& run, std::uint32_t glyph, GlyphOutlineSink& sink);

}  // namespace kyr_content
