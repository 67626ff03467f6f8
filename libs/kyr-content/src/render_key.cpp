/*
 * Derives a 64-bit key from everything a render is made from: the text or shapes, the transform,
 * the target size and the embedded fonts. Both key functions hash their source first and then
 * share finish_key, so the order of the hashed fields is part of the key. parse_render_key reads a
 * key back from hexadecimal text.
 */
#include "kyr_content/render_key.hpp"

#include "kyr_content/content_hash.hpp"
#include "kyr_content/fonts.hpp"

namespace kyr_content {

namespace {

// Feeds the low byte first on any host: 0x01020304 goes in as 04 03 02 01.
void u32_le(Fnv1a& h, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) h.u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Everything after the source: transform, target size and fonts, then the
// final mix.
std::uint64_t finish_key(Fnv1a& h, const Affine& m, std::uint32_t width, std::uint32_t height) {
  // Adding +0.0 turns −0.0 into +0.0: the same transform written either way
  // keeps its key.
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) h.f64_bits(v + 0.0);
  u32_le(h, width);
  u32_le(h, height);
  h.u64_le(embedded_font_fingerprint());
  // The multiplier is odd, so this step is reversible modulo 2^64 and distinct hashes keep
  // distinct keys.
  return (h.value() ^ 1) * 0x9ffaac085635bc91;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint64_t embedded_font_fingerprint() {
  // Computed on the first call only; initialisation of a function-local static is thread-safe.
  static const std::uint64_t fingerprint = [] {
    Fnv1a h;
    for (const EmbeddedFont& font : embedded_fonts()) h.bytes(font.bytes);
    return h.value();
  }();
  return fingerprint;
}

std::uint64_t text_render_key(const TextSource& source, const Affine& transform, std::uint32_t width,
                              std::uint32_t height) {
  Fnv1a h;
  hash_text_source(source, h);
  return finish_key(h, transform, width, height);
}

std::uint64_t vector_render_key(std::span<const Shape> shapes, const Affine& transform, std::uint32_t width,
                                std::uint32_t height) {
  Fnv1a h;
  hash_shapes(shapes, h);
  return finish_key(h, transform, width, height);
}

std::optional<std::uint64_t> parse_render_key(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_digit(c);
    // If any of the top four bits is set, another digit would push them out. Leading zeros are
    // therefore free, while a 17th significant digit fails.
    if (digit < 0 || value >> 60 != 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace kyr_content
