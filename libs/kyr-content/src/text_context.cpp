/*
 * Owns the HarfBuzz, FreeType, ICU and fontconfig objects that text layout uses, and finds a font
 * for a family and style or for a single character. Font data is split into faces, styled() picks
 * the best face of a family, and styled_of() turns it into a cached HarfBuzz font with variations
 * or synthetic styling. fallback() searches the system's fonts and loads files on demand. Callers
 * hold indices into faces_ and styled_, which here are only appended to. Each thread gets its own
 * context, so its caches need no locks.
 */
#include "text_context.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <hb-ot.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "kyr_core/check.hpp"
#include "sfnt.hpp"

// Every program that falls back to system fonts links this file.
#include "kyr_core/leak_suppressions.hpp"

namespace kyr_content {

namespace {

// The variation axes that a style can drive; other axes are left alone.
constexpr std::uint32_t wght_tag = HB_TAG('w', 'g', 'h', 't');
constexpr std::uint32_t ital_tag = HB_TAG('i', 't', 'a', 'l');
constexpr std::uint32_t slnt_tag = HB_TAG('s', 'l', 'n', 't');

// CSS-style weight matching: for a normal request, weights up to 500 above it
// first, then lighter ones, then heavier; for a bold request, heavier first.
std::pair<int, int> weight_score(int desired, int weight) {
  // Pairs compare by their first number, so the tier outweighs the distance, and lower is better.
  // For 400, faces of 300, 500 and 700 score {1,100}, {0,100} and {2,300}, so 500 wins. For 600, a
  // 900 at {0,300} beats a 500 at {1,100}.
  if (desired <= 500) {
    if (weight >= desired && weight <= 500) return {0, weight - desired};
    if (weight < desired) return {1, desired - weight};
    return {2, weight - desired};
  }
  if (weight >= desired) return {0, weight - desired};
  return {1, desired - weight};
}

int effective_weight(const RegisteredFace& face, int desired) {
  // A variable face counts as the nearest weight its axis reaches, so a request for 950 on an axis
  // from 100 to 900 is scored as 900.
  return face.wght.present ? std::clamp(desired, static_cast<int>(face.wght.min), static_cast<int>(face.wght.max))
                           : face.weight;
}

// Scaling to the units per em makes HarfBuzz report positions in font units. The caller owns the
// returned font.
hb_font_t* make_font(hb_face_t* face, const std::vector<FontVariation>& variations) {
  hb_font_t* font = hb_font_create(face);
  const int upem = static_cast<int>(hb_face_get_upem(face));
  hb_font_set_scale(font, upem, upem);
  if (!variations.empty()) {
    std::vector<hb_variation_t> vars;
    for (const FontVariation& v : variations) vars.push_back({v.tag, v.value});
    hb_font_set_variations(font, vars.data(), static_cast<unsigned>(vars.size()));
  }
  return font;
}

void init_fontconfig() {
  static std::once_flag once;
  // Contexts on different threads may get here together, and call_once makes the later ones wait.
  std::call_once(once, [] { FcInit(); });
}

// The file and face of one of fontconfig's fonts when it is an outline font
// that has `cp`: colour bitmap fonts have nothing to draw from.
std::optional<InstalledFontFace> outline_font_with(FcPattern* font, char32_t cp) {
  // The charset and strings returned below belong to the pattern, so the result copies the path
  // instead of keeping the pointer.
  FcCharSet* charset = nullptr;
  FcChar8* file = nullptr;
  FcChar8* format = nullptr;
  FcBool color = FcFalse;
  int index = 0;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !FcCharSetHasChar(charset, cp))
    return std::nullopt;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) return std::nullopt;
  // A font that states no format is accepted; one that does must be TrueType or CFF.
  if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch) {
    const std::string_view f(reinterpret_cast<const char*>(format));
    if (f != "TrueType" && f != "CFF") return std::nullopt;
  }
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  // fontconfig puts the face number in the low 16 bits and a named instance in the high ones:
  // 0x00020001 is face 1.
  return InstalledFontFace{reinterpret_cast<const char*>(file), static_cast<std::uint32_t>(index & 0xFFFF)};
}

// The system's fonts for `pattern`'s style in its order of preference.
FcFontSet* sorted_system_fonts(FcPattern* pattern) {
  // Takes over the pattern and destroys it; the returned set, which may be null, belongs to the
  // caller. Both substitutions have to run before FcFontSort, which expects a completed pattern.
  init_fontconfig();
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  // FcFalse turns trimming off, so fonts whose characters are already covered by earlier ones stay
  // in the list. outline_font_with may reject those earlier fonts.
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  return fonts;
}

}  // namespace

TextContext::TextContext() {
  buffer = hb_buffer_create();
  // ICU functions do nothing once the status holds a failure, so a single check after all the
  // calls is enough.
  UErrorCode status = U_ZERO_ERROR;
  graphemes = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  words = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
  bidi = ubidi_open();
  KYR_CHECK(U_SUCCESS(status) && graphemes != nullptr && words != nullptr && bidi != nullptr,
            "text segmentation unavailable");
}

TextContext::~TextContext() {
  // A failed sort is cached as null, hence the test. FreeType faces have to go before their
  // library, and their font data is still held by ft_faces_ at this point.
  for (auto& [key, fonts] : system_fonts_)
    if (fonts != nullptr) FcFontSetDestroy(fonts);
  for (auto& [key, ft] : ft_faces_) FT_Done_Face(ft.face);
  if (ft_ != nullptr) FT_Done_FreeType(ft_);
  for (auto& s : styled_) hb_font_destroy(s->font);
  for (auto& f : faces_) hb_face_destroy(f->hb_face);
  hb_buffer_destroy(buffer);
  ubrk_close(graphemes);
  ubrk_close(words);
  ubidi_close(bidi);
}

void TextContext::register_font(std::shared_ptr<const FontData> data, std::optional<std::string_view> family) {
  add_faces(std::move(data), family, true);
}

// Adds each face of the data and returns the new indices in faces_. With `listed`, faces are also
// entered under their family, and those without a name are skipped because no lookup could find
// them. A given family replaces the names in the file for all its faces.
std::vector<std::size_t> TextContext::add_faces(std::shared_ptr<const FontData> data,
                                                std::optional<std::string_view> family, bool listed) {
  std::vector<std::size_t> added;
  const auto bytes = data->bytes();
  // The blob refers to the bytes without copying them, so each RegisteredFace keeps a share of
  // `data` for as long as its HarfBuzz face may read them.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  const MemoryReader reader(bytes);
  const unsigned count = hb_face_count(blob);
  for (unsigned index = 0; index < count; ++index) {
    const auto info = read_sfnt_face(reader, index);
    const std::string name = family ? std::string(*family) : info ? info->family : std::string();
    if (listed && name.empty()) continue;
    auto face = std::make_unique<RegisteredFace>();
    face->data = data;
    face->index = index;
    face->hb_face = hb_face_create(blob, index);
    // A face whose tables cannot be read keeps the default weight and style.
    if (info) face->weight = info->weight, face->upright = info->upright;
    unsigned axis_count = hb_ot_var_get_axis_count(face->hb_face);
    std::vector<hb_ot_var_axis_info_t> axes(axis_count);
    hb_ot_var_get_axis_infos(face->hb_face, 0, &axis_count, axes.data());
    for (const auto& axis : axes) {
      Axis* slot = axis.tag == wght_tag   ? &face->wght
                   : axis.tag == ital_tag ? &face->ital
                   : axis.tag == slnt_tag ? &face->slnt
                                          : nullptr;
      if (slot != nullptr) *slot = {true, axis.min_value, axis.max_value};
    }
    // faces_.size() is the index the new face is about to get, so it has to be recorded before the
    // push_back.
    if (listed) families_[name].push_back(faces_.size());
    added.push_back(faces_.size());
    faces_.push_back(std::move(face));
  }
  // Drops only this function's reference; the HarfBuzz faces hold their own.
  hb_blob_destroy(blob);
  return added;
}

// The name is built from the file's hash, so the same file is registered once and keeps its name.
// All faces of the file share it, leaving styled() to choose among them by style.
std::string TextContext::installed_family(const InstalledFontData& font) {
  if (const auto it = installed_.find(font.file_hash); it != installed_.end()) return it->second;
  char name[48];
  // Prefix, 16 hex digits and terminator take 34 of the 48 bytes.
  std::snprintf(name, sizeof name, "Brelva installed %016llx", static_cast<unsigned long long>(font.file_hash));
  register_font(font.data, std::string_view(name));
  installed_.emplace(font.file_hash, name);
  return name;
}

// Each combination of face, weight and slope is built once. The result is an index into styled_,
// and the StyledFace itself stays in place when that list grows.
std::size_t TextContext::styled_of(std::size_t face_index, TextStyle style) {
  const auto key = std::tuple(face_index, style.weight, style.italic);
  if (const auto it = styled_index_.find(key); it != styled_index_.end()) return it->second;
  const RegisteredFace& face = *faces_[face_index];
  auto s = std::make_unique<StyledFace>();
  s->face = face_index;
  const int weight = effective_weight(face, style.weight);
  if (face.wght.present) s->variations.push_back({wght_tag, static_cast<float>(weight)});
  // Emboldens only when a bold request could not be met: 700 on an axis ending at 500 is clamped
  // to 500 and thickened, while a static 600 face is left as it is.
  s->synthetic_bold = style.weight >= 600 && weight < 600;
  // An upright face asked for italic uses its ital axis if it has one, then slnt, and is slanted
  // artificially only when both are missing.
  if (style.italic && face.upright) {
    if (face.ital.present && face.ital.max > 0) {
      s->variations.push_back({ital_tag, std::min(1.0f, face.ital.max)});
    } else if (face.slnt.present && face.slnt.min < 0) {
      // Negative slnt values lean to the right. Taking the larger of two negatives picks the
      // gentler slant, so the axis minimum is never exceeded.
      s->variations.push_back({slnt_tag, std::max(-synthetic_slant_degrees, face.slnt.min)});
    } else {
      s->synthetic_slant = true;
    }
  }
  s->upem = hb_face_get_upem(face.hb_face);
  s->font = make_font(face.hb_face, s->variations);
  styled_index_.emplace(key, styled_.size());
  styled_.push_back(std::move(s));
  return styled_.size() - 1;
}

std::optional<std::size_t> TextContext::styled(std::string_view family, TextStyle style) {
  const auto it = families_.find(family);
  if (it == families_.end() || it->second.empty()) return std::nullopt;
  const std::vector<std::size_t>& candidates = it->second;
  // upright != italic means that the face has the requested slope. If none does, all candidates
  // compete on weight and styled_of() supplies the slant.
  const bool any_style_match =
      std::ranges::any_of(candidates, [&](std::size_t i) { return faces_[i]->upright != style.italic; });
  std::optional<std::size_t> best;
  std::pair<int, int> best_score;
  for (std::size_t i : candidates) {
    const RegisteredFace& face = *faces_[i];
    if (any_style_match && face.upright == style.italic) continue;
    const auto score = weight_score(style.weight, effective_weight(face, style.weight));
    // On equal scores the face registered first stays.
    if (!best || score < best_score) best = i, best_score = score;
  }
  return styled_of(*best, style);
}

const FcFontSet* TextContext::system_fonts(TextStyle style) {
  // Weight and slope share one number: 700 italic is 700 · 2 + 1 = 1401. A null set is cached too,
  // so a failed sort is not repeated.
  const std::uint32_t key = std::uint32_t{style.weight} << 1 | style.italic;
  if (const auto it = system_fonts_.find(key); it != system_fonts_.end()) return it->second;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(style.weight));
  FcPatternAddInteger(pattern, FC_SLANT, style.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcFontSet* fonts = sorted_system_fonts(pattern);
  system_fonts_.emplace(key, fonts);
  return fonts;
}

// Remembers the outcome per character and style, including misses, so the search through the
// system's fonts runs once for each.
std::optional<std::size_t> TextContext::fallback(char32_t cp, TextStyle style) {
  const auto key = std::pair(cp, std::uint32_t{style.weight} << 1 | style.italic);
  if (const auto it = fallback_chars_.find(key); it != fallback_chars_.end()) return it->second;
  // The system's fonts in its order of preference for the style (sorted once);
  // the first that has the character wins.
  const FcFontSet* fonts = system_fonts(style);
  std::optional<std::size_t> found;
  for (int i = 0; fonts != nullptr && i < fonts->nfont && !found; ++i) {
    const std::optional<InstalledFontFace> outline = outline_font_with(fonts->fonts[i], cp);
    if (!outline) continue;
    const auto file_key = std::pair(outline->file.string(), static_cast<int>(outline->index));
    std::optional<std::size_t> face_index;
    // A file already loaded for another character or style is reused. Otherwise all its faces are
    // added, but only the one fontconfig named is recorded. An unreadable file leaves face_index
    // empty and the loop moves on.
    if (const auto it = fallback_files_.find(file_key); it != fallback_files_.end()) {
      face_index = it->second;
    } else if (auto bytes = read_file_bytes(file_key.first)) {
      // Kept out of the families: reachable only through this fallback.
      for (std::size_t k : add_faces(FontData::owning(std::move(*bytes)), std::string_view(), false))
        if (faces_[k]->index == static_cast<std::uint32_t>(file_key.second)) face_index = k;
      if (face_index) fallback_files_.emplace(file_key, *face_index);
    }
    if (face_index) {
      const std::size_t styled = styled_of(*face_index, style);
      // The loaded face is asked again, because fontconfig's record alone does not prove that the
      // styled font maps the character.
      if (styled_[styled]->covers(cp)) found = styled;
    }
  }
  fallback_chars_.emplace(key, found);
  return found;
}

// Returns a face owned by this context, or null when FreeType cannot start or rejects the data;
// failures are not cached. FreeType itself is started on first use.
FT_Face TextContext::ft_face(const std::shared_ptr<const FontData>& data, std::uint32_t index) {
  const auto key = std::pair(data->id(), index);
  if (const auto it = ft_faces_.find(key); it != ft_faces_.end()) return it->second.face;
  if (ft_ == nullptr && FT_Init_FreeType(&ft_) != 0) return nullptr;
  FT_Face face = nullptr;
  const auto bytes = data->bytes();
  if (FT_New_Memory_Face(ft_, bytes.data(), static_cast<FT_Long>(bytes.size()), index, &face) != 0) return nullptr;
  // One pixel per font unit: outlines come in font units × 64, unhinted.
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(face->units_per_EM) * 64, 72, 72);
  // FreeType reads from the caller's memory without copying it, so the entry keeps the font data
  // alive alongside the face.
  ft_faces_.emplace(key, FtFace{data, face});
  return face;
}

std::unique_ptr<TextContext> init_font_context() {
  auto context = std::make_unique<TextContext>();
  // The fonts are borrowed, not copied, so the embedded bytes have to outlive the context. Without
  // a family override each face is listed under its own name.
  for (const EmbeddedFont& font : embedded_fonts()) context->register_font(FontData::borrowing(font.bytes), {});
  return context;
}

TextContext& thread_text_context() {
  // Built on a thread's first call and destroyed when that thread ends, so the reference must not
  // be kept beyond it.
  thread_local std::unique_ptr<TextContext> context = init_font_context();
  return *context;
}

// Only locates a font and loads nothing. The list is sorted once without a style, shared by all
// threads and kept until the process ends; the lock covers both its creation and the search. If
// sorting returns null, the next call tries again.
std::optional<InstalledFontFace> installed_font_covering(char32_t cp) {
  static std::mutex mutex;
  static FcFontSet* fonts = nullptr;
  const std::lock_guard lock(mutex);
  if (fonts == nullptr) fonts = sorted_system_fonts(FcPatternCreate());
  for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i)
    if (std::optional<InstalledFontFace> found = outline_font_with(fonts->fonts[i], cp)) return found;
  return std::nullopt;
}

}  // namespace kyr_content
