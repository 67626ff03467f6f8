#pragma once
// Byte streams written out by hand in tests, field by field and apart from the
// code under test, so that a reordered or resized field shows.

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_core/color.hpp"

namespace kyr_content {

struct HandBytes {
  std::vector<std::uint8_t> v;
  void u8(std::uint8_t b) { v.push_back(b); }
  void le(std::uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  void f32(float f) { le(std::bit_cast<std::uint32_t>(f), 4); }
  void f64(double d) { le(std::bit_cast<std::uint64_t>(d), 8); }
  void str(std::string_view s) { v.insert(v.end(), s.begin(), s.end()); }
  void bgra(kyr_core::ColorBgra c) { v.insert(v.end(), {c.b, c.g, c.r, c.a}); }
  // FNV-1a of the bytes, without a final step.
  std::uint64_t fnv() const {
    std::uint64_t h = 0xCBF29CE484222325;
    for (std::uint8_t b : v) h = (h ^ b) * 0x100000001B3;
    return h;
  }
};

}  // namespace kyr_content
