/*
 * Saves a built Dear ImGui font atlas as one flat byte record and rebuilds an equal atlas from it
 * without rasterising. Encoding appends a start mark, the maker key, sizes, packed rectangles,
 * per-font glyphs, pixels and a closing checksum; parsing takes them back in that same order, so
 * the two must change together. Restoring runs in phases: the record is checked whole, then Dear
 * ImGui's build steps are replayed on the caller's atlas with the stored results put in. Parsed
 * glyphs and pixels are views into the input bytes, which must stay alive until they are copied.
 */
#include "ui/font_atlas_cache.hpp"

#include <elf.h>
#include <link.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "kyr_core/byte_record.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_settings/store.hpp"

namespace brelva::ui {

namespace {

constexpr std::array<char, 8> magic = {'B', 'R', 'V', 'F', 'A', 'T', 'L', '1'};
// The interface's atlas is a few megabytes; a larger file is none of ours.
constexpr std::uint64_t largest_file = 64u << 20;
// Bounds both sides before they are multiplied or cast to int.
constexpr int largest_side = 16384;

// Any change of a byte changes it; not a defence against a crafted file,
// which the bounds below keep from doing harm anyway.
std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
  // For a given h each round maps different words to different results (xor, rotation and an odd
  // multiplier can all be undone), so inputs of equal length that differ in a single word never
  // share a checksum.
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    h = std::rotl(h ^ word, 29) * 0x9e3779b97f4a7c15ull;
  }
  // The bytes left after the last full word go in one at a time: 19 bytes make two words and three
  // single steps.
  for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h;
}

// Goes into the file as raw bytes, 8 per rectangle with no padding, so a change of its fields
// changes the file's layout.
struct KeptRect {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
};

// The glyphs and pixels stay in the file's bytes until they are copied
// into the atlas: a copy between is megabytes of fresh pages.
struct KeptFont {
  float ascent = 0.0f, descent = 0.0f;
  std::int32_t surface = 0;
  std::span<const std::uint8_t> glyphs;
};

struct KeptAtlas {
  std::uint32_t width = 0, height = 0;
  std::vector<KeptRect> rects;
  std::vector<KeptFont> fonts;
  std::span<const std::uint8_t> pixels;
};

// Gives nothing unless the whole record holds together. Each count is compared with the bytes left
// before memory is sized by it, so a wrong count cannot cause a huge allocation.
std::optional<KeptAtlas> parse(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> key) {
  // Without this the subtraction below would wrap around for an input shorter than the checksum.
  if (bytes.size() < sizeof(std::uint64_t)) return std::nullopt;
  const std::span<const std::uint8_t> body = bytes.first(bytes.size() - sizeof(std::uint64_t));
  std::uint64_t stored = 0;
  std::memcpy(&stored, bytes.data() + body.size(), sizeof stored);
  if (stored != checksum(body)) return std::nullopt;

  kyr_core::RecordReader in(body);
  std::array<char, 8> start{};
  std::uint32_t key_size = 0;
  // The stored key size must equal the caller's before the key is read, which also bounds the
  // buffer made for it.
  if (!in.get(start) || start != magic || !in.get(key_size) || key_size != key.size() || key_size > in.left())
    return std::nullopt;
  std::vector<std::uint8_t> written(key_size);
  if (!in.copy(written.data(), key_size) || !std::ranges::equal(written, key)) return std::nullopt;

  KeptAtlas atlas;
  std::uint32_t rect_count = 0, font_count = 0;
  if (!in.get(atlas.width) || !in.get(atlas.height) || atlas.width == 0 || atlas.height == 0 ||
      atlas.width > largest_side || atlas.height > largest_side || !in.get(rect_count) ||
      rect_count > in.left() / sizeof(KeptRect))
    return std::nullopt;
  atlas.rects.resize(rect_count);
  // The 16-bit fields are added as int, so 65535 + 65535 gives 131070 and fails the bound instead
  // of wrapping to a small number.
  for (KeptRect& rect : atlas.rects)
    if (!in.get(rect) || rect.x + rect.width > atlas.width || rect.y + rect.height > atlas.height) return std::nullopt;
  // A font takes at least 16 bytes: ascent, descent, surface and glyph count, 4 each. With 40
  // bytes left, a count of 3 is refused.
  if (!in.get(font_count) || font_count > in.left() / 16) return std::nullopt;
  atlas.fonts.resize(font_count);
  for (KeptFont& font : atlas.fonts) {
    std::uint32_t glyph_count = 0;
    if (!in.get(font.ascent) || !in.get(font.descent) || !in.get(font.surface) || !in.get(glyph_count) ||
        glyph_count > in.left() / sizeof(ImFontGlyph))
      return std::nullopt;
    if (!in.take(glyph_count * sizeof(ImFontGlyph), font.glyphs)) return std::nullopt;
    // A font's lookup table is as long as its largest code point.
    for (std::size_t at = 0; at < font.glyphs.size(); at += sizeof(ImFontGlyph)) {
      // Copied out rather than read in place: the key before it can have any length, so a glyph
      // may lie at an address not aligned for its type.
      ImFontGlyph glyph;
      std::memcpy(&glyph, font.glyphs.data() + at, sizeof glyph);
      if (glyph.Codepoint > IM_UNICODE_CODEPOINT_MAX) return std::nullopt;
    }
  }
  // One byte per pixel, multiplied as size_t. The pixels must fill the rest exactly; a missing or
  // an extra byte refuses the file.
  const std::size_t pixel_count = static_cast<std::size_t>(atlas.width) * atlas.height;
  if (in.left() != pixel_count) return std::nullopt;
  in.take(pixel_count, atlas.pixels);
  return atlas;
}

// The build identifier note of the program's own image.
int find_build_id(dl_phdr_info* info, std::size_t, void* out) {
  auto& id = *static_cast<std::vector<std::uint8_t>*>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr);
    const std::uint8_t* end = at + header.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note{};
      std::memcpy(&note, at, sizeof note);
      const std::uint8_t* name = at + sizeof note;
      // Name and descriptor are each padded to a multiple of 4: a size of 5 takes up 8 bytes, a
      // size of 20 stays 20.
      const std::uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
      const std::uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
      // A note running past its segment ends only this segment's walk; later note segments are
      // still searched.
      if (next > end) break;
      // The name size of 4 counts the closing zero of "GNU", which the comparison covers too.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        id.assign(desc, desc + note.n_descsz);
        // A value other than zero stops dl_iterate_phdr, so shared libraries are not looked at.
        return 1;
      }
      at = next;
    }
  }
  // The first object listed is the program itself.
  return 1;
}

}  // namespace

std::optional<std::filesystem::path> font_atlas_cache_file() {
  std::optional<std::filesystem::path> folder = kyr_settings::cache_folder();
  if (!folder) return std::nullopt;
  return *folder / "font-atlas";
}

std::vector<std::uint8_t> font_atlas_maker_key() {
  std::vector<std::uint8_t> key;
  dl_iterate_phdr(find_build_id, &key);
  // The FreeType version alone would match across different builds of the program, so no
  // identifier means no key at all.
  if (key.empty()) return key;
  FT_Library library = nullptr;
  // FT_Library_Version needs a library instance; this one lives only for the question.
  if (FT_Init_FreeType(&library) != 0) return {};
  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(library, &major, &minor, &patch);
  FT_Done_FreeType(library);
  for (const FT_Int part : {major, minor, patch}) key.push_back(static_cast<std::uint8_t>(part));
  return key;
}

// The counts written ahead of rectangles, fonts and glyphs are what lets parse bound its reads. An
// atlas without its 8-bit pixels is refused.
std::expected<std::vector<std::uint8_t>, std::string> encode_font_atlas(const ImFontAtlas& atlas,
                                                                        std::span<const std::uint8_t> key) {
  if (!atlas.TexPixelsAlpha8 || atlas.TexWidth <= 0 || atlas.TexHeight <= 0)
    return std::unexpected(std::string("the font atlas is not built"));
  kyr_core::RecordWriter out;
  out.put(magic);
  out.put(static_cast<std::uint32_t>(key.size()));
  out.append(key.data(), key.size());
  out.put(static_cast<std::uint32_t>(atlas.TexWidth));
  out.put(static_cast<std::uint32_t>(atlas.TexHeight));
  out.put(static_cast<std::uint32_t>(atlas.CustomRects.Size));
  for (const ImFontAtlasCustomRect& rect : atlas.CustomRects)
    out.put(KeptRect{rect.X, rect.Y, rect.Width, rect.Height});
  out.put(static_cast<std::uint32_t>(atlas.Fonts.Size));
  for (const ImFont* font : atlas.Fonts) {
    out.put(font->Ascent);
    out.put(font->Descent);
    out.put(static_cast<std::int32_t>(font->MetricsTotalSurface));
    out.put(static_cast<std::uint32_t>(font->Glyphs.Size));
    // Glyphs are stored as they lie in memory; the build identifier in the key is what ties that
    // layout to the reader's.
    out.append(font->Glyphs.Data, static_cast<std::size_t>(font->Glyphs.Size) * sizeof(ImFontGlyph));
  }
  out.append(atlas.TexPixelsAlpha8, static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight);
  // Covers all bytes written so far, the start mark and key included, and has to stay the last
  // field.
  out.put(checksum(out.out));
  // A member of a local is not moved on return by itself; without the move the megabytes would be
  // copied.
  return std::move(out.out);
}

std::expected<void, std::string> write_font_atlas_file(std::span<const std::uint8_t> encoded,
                                                       const std::filesystem::path& file) {
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(file.parent_path().string() + ": " + error.message());
  if (auto written = kyr_io::write_file_atomically(encoded, file); !written)
    return std::unexpected(written.error().message());
  return {};
}


bool restore_font_atlas(ImFontAtlas& atlas, const std::filesystem::path& file, std::span<const std::uint8_t> key) {
  if (key.empty()) return false;
  const auto opened = kyr_core::RegularFile::open(file);
  if (!opened) return false;
  // Read into memory left as it comes: a vector would first zero the
  // megabytes the read then fills, each of their fresh pages touched twice.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
  // Hands out room for n bytes, growing only when asked for more than it has. Growing carries over
  // the whole old buffer, since the callback is not told how much of it is filled.
  const auto filled = opened->read_to_end(0, largest_file, [&](std::size_t n) {
    if (n > capacity) {
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      if (capacity > 0) std::memcpy(larger.get(), buffer.get(), capacity);
      buffer = std::move(larger);
      capacity = n;
    }
    return buffer.get();
  });
  if (!filled) return false;
  // The buffer outlives this call, as the views parse makes into it require.
  return restore_font_atlas(atlas, std::span<const std::uint8_t>(buffer.get(), *filled), key);
}

// A record that does not parse or has another number of fonts is turned down before the atlas is
// touched.
bool restore_font_atlas(ImFontAtlas& atlas, std::span<const std::uint8_t> encoded, std::span<const std::uint8_t> key) {
  std::optional<KeptAtlas> kept = parse(encoded, key);
  if (!kept || kept->fonts.size() != static_cast<std::size_t>(atlas.Fonts.Size)) return false;
  const auto font_index = [&](const ImFont* font) -> std::optional<std::size_t> {
    for (int i = 0; i < atlas.Fonts.Size; ++i)
      if (atlas.Fonts[i] == font) return static_cast<std::size_t>(i);
    return std::nullopt;
  };
  // Checked up front so that the lookup in the set-up loop below, which is dereferenced unchecked,
  // always finds its font.
  for (const ImFontConfig& config : atlas.ConfigData)
    if (!font_index(config.DstFont)) return false;

  // From here on as the FreeType builder does it, with its results read
  // instead of rasterised.
  atlas.TexID = nullptr;
  atlas.ClearTexData();
  // The rectangles the build packs: those added, then Dear ImGui's own (the
  // mouse cursors with the white pixel, the line textures), added here as the
  // build adds them first.
  ImFontAtlasBuildInit(&atlas);
  // Compared only now because the stored list also holds the rectangles the call above adds.
  if (kept->rects.size() != static_cast<std::size_t>(atlas.CustomRects.Size)) return false;
  // All sizes are compared before the next loop writes a position, so a mismatch at the last
  // rectangle leaves no positions half replaced.
  for (std::size_t i = 0; i < kept->rects.size(); ++i) {
    ImFontAtlasCustomRect& rect = atlas.CustomRects[static_cast<int>(i)];
    if (rect.Width != kept->rects[i].width || rect.Height != kept->rects[i].height) return false;
  }
  for (std::size_t i = 0; i < kept->rects.size(); ++i) {
    atlas.CustomRects[static_cast<int>(i)].X = kept->rects[i].x;
    atlas.CustomRects[static_cast<int>(i)].Y = kept->rects[i].y;
  }
  atlas.TexWidth = static_cast<int>(kept->width);
  atlas.TexHeight = static_cast<int>(kept->height);
  // Must be set before the finishing step, which uses it to turn pixel positions into texture
  // coordinates: in a texture 512 wide, x = 256 becomes 0.5.
  atlas.TexUvScale = ImVec2(1.0f / static_cast<float>(atlas.TexWidth), 1.0f / static_cast<float>(atlas.TexHeight));
  atlas.TexUvWhitePixel = ImVec2(0.0f, 0.0f);
  // Taken from Dear ImGui's allocator because the atlas later frees it with the matching call.
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(kept->pixels.size()));
  std::memcpy(atlas.TexPixelsAlpha8, kept->pixels.data(), kept->pixels.size());
  // Goes by configuration, not by font: several merged configurations can share one font, so the
  // stored metrics are found through DstFont.
  for (ImFontConfig& config : atlas.ConfigData) {
    const KeptFont& font = kept->fonts[*font_index(config.DstFont)];
    ImFontAtlasBuildSetupFont(&atlas, config.DstFont, &config, font.ascent, font.descent);
  }
  // Has to follow the set-up loop, which clears a font's glyphs and surface count.
  for (std::size_t i = 0; i < kept->fonts.size(); ++i) {
    ImFont& font = *atlas.Fonts[static_cast<int>(i)];
    const std::span<const std::uint8_t> glyphs = kept->fonts[i].glyphs;
    font.Glyphs.resize(static_cast<int>(glyphs.size() / sizeof(ImFontGlyph)));
    if (!glyphs.empty()) std::memcpy(font.Glyphs.Data, glyphs.data(), glyphs.size());
    font.MetricsTotalSurface = kept->fonts[i].surface;
    // Copying the glyphs in bulk bypasses AddGlyph, which would set this mark; the finishing step
    // builds lookup tables only for marked fonts.
    font.DirtyLookupTables = true;
  }
  // Comes last, as it needs the rectangle positions, the scale, the pixels and the glyphs in
  // place.
  ImFontAtlasBuildFinish(&atlas);
  atlas.TexReady = true;
  return true;
}

}  // namespace brelva::ui
