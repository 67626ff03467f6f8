#pragma once
// Standard base64 (A–Z, a–z, 0–9, "+", "/", "=" padding): the text form of
// tip bitmaps in stored presets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyr_brush {

// Padded to a multiple of four characters, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Lenient: ASCII whitespace anywhere is skipped, up to two trailing "=" are
// dropped, missing padding is accepted and leftover low bits are ignored.
// Nothing on any other character outside the alphabet.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kyr_brush
