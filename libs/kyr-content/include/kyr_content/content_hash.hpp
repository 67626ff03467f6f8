#pragma once
// 64-bit FNV-1a and the byte sequences that text and shape sources feed into
// it. Render keys are built from these, and stored renderings are reused only
// when their key matches, so the sequences must never change.

#include <cstdint>
#include <span>
#include <string_view>

#include "kyr_content/content.hpp"

namespace kyr_content {

inline constexpr std::uint64_t fnv1a_offset_basis = 0xCBF29CE484222325;
inline constexpr std::uint64_t fnv1a_prime = 0x100000001B3;

// A running FNV-1a state; the caller chooses where it starts.
class Fnv1a {
 public:
  constexpr explicit Fnv1a(std::uint64_t state = fnv1a_offset_basis) : state_(state) {}

  void bytes(std::span<const std::uint8_t> data);
  void bytes(std::string_view data);
  void u8(std::uint8_t v) { state_ = (state_ ^ v) * fnv1a_prime; }
  void u64_le(std::uint64_t v);
  // The IEEE-754 bit pattern, little-endian, exactly as stored.
  void f32_bits(float v);
  void f64_bits(double v);

  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_;
};

// FNV-1a of a whole byte string from the offset basis: the hash of a font file.
std::uint64_t fnv1a(std::span<const std::uint8_t> data);

void hash_text_source(const TextSource& source, Fnv1a& state);
void hash_shapes(std::span<const Shape> shapes, Fnv1a& state);

}  // namespace kyr_content
