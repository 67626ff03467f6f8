#pragma once
// Fingerprints of everything a text or vector rendering depends on: stored
// beside the rendered pixels, so that pixels are reused only while they are
// still what rendering the source would give.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kyr_content/content.hpp"

namespace kyr_content {

std::uint64_t text_render_key(const TextSource& source, const Affine& transform, std::uint32_t width,
                              std::uint32_t height);
std::uint64_t vector_render_key(std::span<const Shape> shapes, const Affine& transform, std::uint32_t width,
                                std::uint32_t height);

// The hash of the three embedded font files, computed once per process.
std::uint64_t embedded_font_fingerprint();

// A stored key's text: an optional "+", then hexadecimal digits within 64 bits;
// none for anything else.
std::optional<std::uint64_t> parse_render_key(std::string_view text);

}  // namespace kyr_content
