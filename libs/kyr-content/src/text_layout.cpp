#include "kyr_content/text_layout.hpp"

#include <hb-ot.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>

#include "kyr_content/fonts.hpp"
#include "kyr_core/check.hpp"
#include "segmentation.hpp"
#include "text_context.hpp"
#include "utf8.hpp"

namespace kyr_content {

namespace {

// True when "a" followed by c is one extended grapheme cluster: c combines
// with whatever comes before it.
bool combines(UBreakIterator* graphemes, char32_t c) {
  UChar units[3] = {u'a'};
  std::int32_t length = 1;
  U16_APPEND_UNSAFE(units, length, c);
  UErrorCode status = U_ZERO_ERROR;
  ubrk_setText(graphemes, units, length, &status);
  return U_SUCCESS(status) && ubrk_following(graphemes, 0) == length;
}

// A character that combines with what precedes it cannot start a line on its
// own: it would attach to the line break. It is replaced, in a copy, by a
// stand-in of the same UTF-8 length so every byte offset stays the source's.
// Returns nullptr when nothing needed replacing.
const std::string* mark_line_starts(const std::string& text, UBreakIterator* graphemes, std::string& copy) {
  bool after_break = false;
  bool copied = false;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    const bool is_break = is_line_break(c.cp);
    if (after_break && !is_break && c.length > 1 && combines(graphemes, c.cp)) {
      if (!copied) copy = text, copied = true;
      std::string stand_in;
      append_utf8(stand_in, c.length == 2 ? char32_t{0x00A0} : c.length == 3 ? char32_t{0x25CC} : char32_t{0x1D11E});
      copy.replace(i, c.length, stand_in);
    }
    after_break = is_break;
    i += c.length;
  }
  return copied ? &copy : nullptr;
}

float sanitized(float v) { return std::isfinite(v) && v > 0 ? v : 0; }

struct LineMetrics {
  float above = 0;  // baseline to the line's top
  float below = 0;  // baseline to the line's bottom
};

// The face's ascent and descent with the line height's leading shared equally
// above and below.
LineMetrics metrics_of(const StyledFace& face, float size, float line_height) {
  hb_font_extents_t extents{};
  hb_font_get_h_extents(face.font, &extents);
  const float scale = size / static_cast<float>(face.upem);
  const float ascent = static_cast<float>(extents.ascender) * scale;
  const float descent = -static_cast<float>(extents.descender) * scale;
  const float half_leading = (line_height - (ascent + descent)) / 2;
  return {ascent + half_leading, descent + half_leading};
}

}  // namespace

// Builds a ParagraphLayout over the thread's font context.
class LayoutBuilder {
 public:
  LayoutBuilder(TextContext& ctx, std::string_view text, const TextSource& source, std::vector<std::size_t> families)
      : ctx_(ctx),
        source_(source),
        families_(std::move(families)),
        style_{static_cast<std::uint16_t>(source.bold ? 700 : 400), source.italic},
        size_(sanitized(source.size_px)),
        line_height_(std::isfinite(size_ * sanitized(source.line_height)) ? size_ * sanitized(source.line_height) : 0),
        d_(decode_text(text)) {}

  ParagraphLayout build();

 private:
  struct PendingRun {
    std::uint32_t first = 0, end = 0;  // logical clusters
    std::uint8_t level = 0;
    std::size_t face = 0;
    UScriptCode script = USCRIPT_COMMON;
    std::vector<LayoutGlyph> glyphs;  // x from the run's left edge
  };

  bool is_break(std::uint32_t cluster) const { return is_line_break(d_.cps[starts_[cluster]]); }
  std::uint32_t byte_of_cluster(std::uint32_t cluster) const { return d_.byte_of[starts_[cluster]]; }
  void lay_out_line(std::uint32_t first, std::uint32_t end);
  // `previous` is the face of the cluster before, `text_face` that of the
  // last one that is neither an emoji nor white space.
  std::size_t choose_face(std::uint32_t cluster, std::optional<std::size_t> previous,
                          std::optional<std::size_t> text_face);
  bool is_emoji(std::uint32_t cluster) const;
  void shape(PendingRun& run);
  void add_line(LineMetrics metrics, std::uint32_t start, std::uint32_t end);
  void align();

  TextContext& ctx_;
  const TextSource& source_;
  std::vector<std::size_t> families_;  // styled faces, the primary first
  TextStyle style_;
  float size_;
  float line_height_;
  DecodedText d_;
  std::vector<std::uint32_t> starts_;  // code point index of each cluster's start
  std::vector<std::uint32_t> cluster_of_char_;
  std::vector<bool> word_boundary_;  // per code point
  std::vector<float> advance_;       // per logical cluster
  std::vector<std::uint32_t> glyph_count_;
  float top_ = 0;
  ParagraphLayout out_;
};

std::size_t LayoutBuilder::choose_face(std::uint32_t cluster, std::optional<std::size_t> previous,
                                       std::optional<std::size_t> text_face) {
  const std::uint32_t begin = starts_[cluster], end = starts_[cluster + 1];
  const char32_t base = d_.cps[begin];
  // Line breaks and controls draw nothing: they stay with their neighbours.
  if (is_line_break(base) || u_charType(base) == U_CONTROL_CHAR) return previous.value_or(families_.front());
  // White space keeps the font of the text it separates, so that a space
  // between two Arabic words does not split their run. After an emoji that
  // is the font of the words before it: the emoji font's space is as wide as
  // an emoji.
  if (text_face && u_isUWhiteSpace(base) && ctx_.styled_face(*text_face).covers(base)) return *text_face;
  const auto covers_all = [&](std::size_t face) {
    const StyledFace& f = ctx_.styled_face(face);
    for (std::uint32_t i = begin; i < end; ++i) {
      const char32_t cp = d_.cps[i];
      if (!f.covers(cp) && !u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return false;
    }
    return true;
  };
  for (std::size_t face : families_)
    if (covers_all(face)) return face;
  for (std::size_t face : families_)
    if (ctx_.styled_face(face).covers(base)) return face;
  if (const auto face = ctx_.fallback(base, style_)) return *face;
  // Drawn as the primary font's box: the editor says so rather than showing boxes without a word.
  if (!u_hasBinaryProperty(base, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && !u_isUWhiteSpace(base) &&
      std::ranges::find(out_.missing_, base) == out_.missing_.end())
    out_.missing_.push_back(base);
  return families_.front();
}

// Pictographs, flags, and sequences an emoji presentation selector or a
// keycap mark turns into emoji.
bool LayoutBuilder::is_emoji(std::uint32_t cluster) const {
  for (std::uint32_t i = starts_[cluster]; i < starts_[cluster + 1]; ++i) {
    const char32_t cp = d_.cps[i];
    if (cp == 0xFE0F || cp == 0x20E3 || u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC) ||
        u_hasBinaryProperty(cp, UCHAR_EMOJI_PRESENTATION))
      return true;
  }
  return false;
}

void LayoutBuilder::shape(PendingRun& run) {
  std::uint32_t shaped_end = run.end;
  if (shaped_end > run.first && is_break(shaped_end - 1)) --shaped_end;
  if (shaped_end == run.first) return;
  const StyledFace& face = ctx_.styled_face(run.face);
  hb_buffer_t* buffer = ctx_.buffer;
  hb_buffer_clear_contents(buffer);
  hb_buffer_set_direction(buffer, run.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, hb_script_from_string(uscript_getShortName(run.script), -1));
  hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
  // The whole text goes in as context, so joining continues across runs.
  hb_buffer_add_utf32(buffer, d_.cps.data(), static_cast<int>(d_.size()), starts_[run.first],
                      static_cast<int>(starts_[shaped_end] - starts_[run.first]));
  hb_shape(face.font, buffer, nullptr, 0);

  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  const double scale = double{size_} / face.upem;
  double pen = 0;
  run.glyphs.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const double advance = positions[i].x_advance * scale;
    run.glyphs.push_back({infos[i].codepoint, static_cast<float>(pen + positions[i].x_offset * scale),
                          static_cast<float>(-positions[i].y_offset * scale)});
    pen += advance;
    const std::uint32_t cluster = cluster_of_char_[infos[i].cluster];
    advance_[cluster] += static_cast<float>(advance);
    ++glyph_count_[cluster];
  }
  // A ligature over several clusters leaves the later ones without glyphs:
  // they share the first one's advance.
  for (std::uint32_t c = run.first; c < shaped_end;) {
    std::uint32_t next = c + 1;
    while (next < shaped_end && glyph_count_[next] == 0) ++next;
    if (next - c > 1 && glyph_count_[c] > 0) {
      const float share = advance_[c] / static_cast<float>(next - c);
      for (std::uint32_t k = c; k < next; ++k) advance_[k] = share;
    }
    c = next;
  }
}

void LayoutBuilder::add_line(LineMetrics metrics, std::uint32_t start, std::uint32_t end) {
  LayoutLine& line = out_.lines_.back();
  line.start = start;
  line.end = end;
  line.top = top_;
  line.baseline = top_ + metrics.above;
  line.height = std::max(0.0f, metrics.above + metrics.below);
  top_ += line.height;
}

void LayoutBuilder::lay_out_line(std::uint32_t first, std::uint32_t end) {
  const auto line_index = static_cast<std::uint32_t>(out_.lines_.size());
  out_.lines_.emplace_back();
  out_.lines_.back().run_begin = out_.lines_.back().run_end = static_cast<std::uint32_t>(out_.runs_.size());
  out_.lines_.back().cluster_begin = out_.lines_.back().cluster_end = static_cast<std::uint32_t>(out_.clusters_.size());
  if (first == end) {
    const std::uint32_t at = d_.byte_of[starts_[first]];
    add_line(metrics_of(ctx_.styled_face(families_.front()), size_, line_height_), at, at);
    return;
  }

  // Bidi levels of the line as its own paragraph, trailing white space reset.
  const std::uint32_t u16_begin = d_.u16_of[starts_[first]], u16_end = d_.u16_of[starts_[end]];
  UErrorCode status = U_ZERO_ERROR;
  ubidi_setPara(ctx_.bidi, d_.u16.data() + u16_begin, static_cast<std::int32_t>(u16_end - u16_begin), UBIDI_DEFAULT_LTR,
                nullptr, &status);
  const UBiDiLevel* levels = U_SUCCESS(status) ? ubidi_getLevels(ctx_.bidi, &status) : nullptr;
  if (U_FAILURE(status)) levels = nullptr;

  // Scripts, with common and inherited characters taking their neighbours'.
  std::vector<UScriptCode> scripts(end - first);
  for (std::uint32_t c = first; c < end; ++c) {
    UErrorCode e = U_ZERO_ERROR;
    scripts[c - first] = uscript_getScript(static_cast<UChar32>(d_.cps[starts_[c]]), &e);
  }
  const auto is_real = [](UScriptCode s) { return s != USCRIPT_COMMON && s != USCRIPT_INHERITED && s > 0; };
  const auto first_real = std::ranges::find_if(scripts, is_real);
  UScriptCode current = first_real == scripts.end() ? USCRIPT_COMMON : *first_real;
  for (UScriptCode& s : scripts) {
    if (is_real(s)) current = s;
    s = current;
  }

  // Logical runs of one level, face and script.
  std::vector<PendingRun> runs;
  std::optional<std::size_t> previous_face, text_face;
  for (std::uint32_t c = first; c < end; ++c) {
    const std::uint8_t level = levels ? levels[d_.u16_of[starts_[c]] - u16_begin] : 0;
    const std::size_t face = choose_face(c, previous_face, text_face);
    previous_face = face;
    if (!is_emoji(c) && !u_isUWhiteSpace(d_.cps[starts_[c]])) text_face = face;
    const UScriptCode script = scripts[c - first];
    if (runs.empty() || runs.back().level != level || runs.back().face != face || runs.back().script != script)
      runs.push_back({c, c, level, face, script, {}});
    runs.back().end = c + 1;
  }
  for (PendingRun& run : runs) shape(run);

  std::vector<UBiDiLevel> run_levels;
  for (const PendingRun& run : runs) run_levels.push_back(run.level);
  std::vector<std::int32_t> visual(runs.size());
  ubidi_reorderVisual(run_levels.data(), static_cast<std::int32_t>(runs.size()), visual.data());

  LineMetrics metrics{-INFINITY, -INFINITY};
  float pen = 0;
  for (std::int32_t logical : visual) {
    const PendingRun& pending = runs[static_cast<std::size_t>(logical)];
    const StyledFace& face = ctx_.styled_face(pending.face);
    const RegisteredFace& registered = ctx_.face(face.face);
    const LineMetrics m = metrics_of(face, size_, line_height_);
    metrics.above = std::max(metrics.above, m.above);
    metrics.below = std::max(metrics.below, m.below);

    LayoutRun run;
    run.font = registered.data;
    run.face_index = registered.index;
    run.variations = face.variations;
    run.font_size = size_;
    run.synthetic_bold = face.synthetic_bold;
    run.synthetic_slant = face.synthetic_slant;
    run.slant_degrees = face.synthetic_slant ? synthetic_slant_degrees : 0;
    run.underline = source_.underline;
    const float scale = size_ / static_cast<float>(face.upem);
    hb_position_t position = 0;
    hb_ot_metrics_get_position_with_fallback(face.font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &position);
    // Some fonts (the embedded emoji font among them) put the underline above
    // the baseline, through the glyphs: those take a tenth of the em below it.
    if (position > 0) position = -static_cast<hb_position_t>(face.upem / 10);
    run.underline_offset = static_cast<float>(position) * scale;
    hb_ot_metrics_get_position_with_fallback(face.font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &position);
    run.underline_size = static_cast<float>(position) * scale;
    run.bidi_level = pending.level;
    run.x = pen;
    run.text_start = byte_of_cluster(pending.first);
    run.text_end = d_.byte_of[starts_[pending.end]];

    run.glyph_begin = static_cast<std::uint32_t>(out_.glyphs_.size());
    for (LayoutGlyph g : pending.glyphs) {
      g.x += pen;
      out_.glyphs_.push_back(g);
    }
    run.glyph_end = static_cast<std::uint32_t>(out_.glyphs_.size());

    const auto run_index = static_cast<std::uint32_t>(out_.runs_.size());
    run.cluster_begin = static_cast<std::uint32_t>(out_.clusters_.size());
    const bool rtl = run.rtl();
    for (std::uint32_t k = 0; k < pending.end - pending.first; ++k) {
      const std::uint32_t c = rtl ? pending.end - 1 - k : pending.first + k;
      LayoutCluster cluster;
      cluster.start = byte_of_cluster(c);
      cluster.end = d_.byte_of[starts_[c + 1]];
      cluster.x = pen;
      cluster.advance = advance_[c];
      cluster.line = line_index;
      cluster.run = run_index;
      cluster.rtl = rtl;
      cluster.word_start = word_boundary_[starts_[c]];
      cluster.line_break = is_break(c);
      out_.logical_[c] = static_cast<std::uint32_t>(out_.clusters_.size());
      out_.clusters_.push_back(cluster);
      pen += cluster.advance;
    }
    run.cluster_end = static_cast<std::uint32_t>(out_.clusters_.size());
    run.advance = pen - run.x;
    out_.runs_.push_back(std::move(run));
  }

  LayoutLine& line = out_.lines_.back();
  line.run_end = static_cast<std::uint32_t>(out_.runs_.size());
  line.cluster_end = static_cast<std::uint32_t>(out_.clusters_.size());
  line.width = pen;
  add_line(metrics, byte_of_cluster(first), d_.byte_of[starts_[end]]);
}

void LayoutBuilder::align() {
  float width = 0;
  for (const LayoutLine& line : out_.lines_) width = std::max(width, line.width);
  out_.width_ = width;
  out_.height_ = top_;
  for (LayoutLine& line : out_.lines_) {
    const float free = width - line.width;
    if (!(free > 0)) continue;
    const float dx = source_.alignment == TextAlignment::Left     ? 0
                     : source_.alignment == TextAlignment::Center ? free / 2
                                                                  : free;
    if (dx == 0) continue;
    line.x = dx;
    for (std::uint32_t r = line.run_begin; r < line.run_end; ++r) {
      LayoutRun& run = out_.runs_[r];
      run.x += dx;
      for (std::uint32_t g = run.glyph_begin; g < run.glyph_end; ++g) out_.glyphs_[g].x += dx;
    }
    for (std::uint32_t c = line.cluster_begin; c < line.cluster_end; ++c) out_.clusters_[c].x += dx;
  }
}

ParagraphLayout LayoutBuilder::build() {
  out_.length_ = static_cast<std::uint32_t>(d_.byte_of.back());
  starts_ = segment_starts(ctx_.graphemes, d_);
  const auto cluster_count = static_cast<std::uint32_t>(starts_.size() - 1);
  cluster_of_char_.resize(d_.size());
  for (std::uint32_t c = 0; c < cluster_count; ++c)
    std::fill(cluster_of_char_.begin() + starts_[c], cluster_of_char_.begin() + starts_[c + 1], c);
  word_boundary_.assign(d_.size() + 1, false);
  for (std::uint32_t b : segment_starts(ctx_.words, d_)) word_boundary_[b] = true;
  advance_.assign(cluster_count, 0);
  glyph_count_.assign(cluster_count, 0);
  out_.clusters_.reserve(cluster_count);
  out_.logical_.resize(cluster_count);
  out_.glyphs_.reserve(d_.size());

  // Lines end only after line breaks; a text ending with one has an empty last line.
  std::uint32_t line_first = 0;
  for (std::uint32_t c = 0; c < cluster_count; ++c) {
    if (!is_break(c)) continue;
    lay_out_line(line_first, c + 1);
    line_first = c + 1;
  }
  lay_out_line(line_first, cluster_count);
  align();

  return std::move(out_);
}

TextLayout layout_text(const TextSource& source) {
  TextContext& ctx = thread_text_context();
  KYR_CHECK(!ctx.busy, "text layout already running on this thread");
  ctx.busy = true;
  struct Release {
    TextContext& ctx;
    ~Release() { ctx.busy = false; }
  } release{ctx};

  std::string copy;
  const std::string* marked = mark_line_starts(source.text, ctx.graphemes, copy);
  const std::string& text = marked != nullptr ? *marked : source.text;

  std::string primary = "Noto Sans";
  if (source.installed) {
    const auto font = installed_font_data(source.installed->family);
    if (font && font->file_hash == source.installed->file_hash) primary = ctx.installed_family(*font);
  }
  const TextStyle style{static_cast<std::uint16_t>(source.bold ? 700 : 400), source.italic};
  auto primary_face = ctx.styled(primary, style);
  if (!primary_face) primary_face = ctx.styled("Noto Sans", style);
  KYR_CHECK(primary_face.has_value(), "embedded fonts missing");
  std::vector<std::size_t> families{*primary_face};
  for (std::string_view family : {"Noto Sans Arabic", "Noto Emoji"})
    if (const auto face = ctx.styled(family, style)) families.push_back(*face);

  TextLayout result;
  result.layout = LayoutBuilder(ctx, text, source, std::move(families)).build();
  result.origin = source.origin;
  result.line_px = source.size_px * source.line_height;
  return result;
}

}  // namespace kyr_content
