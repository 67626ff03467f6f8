/*
 * Packs plugin parameter values into the bytes of a uniform buffer. The layout fixes the buffer
 * size and one offset per parameter. Each value is then read according to the parameter's declared
 * kind, limited to what that kind allows, and written as one or two 4-byte words. A value that is
 * absent or of an unusable type counts as zero.
 */
#include "kyr_plugins/params_uniform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <variant>

#include "kyr_plugins/codegen.hpp"

namespace kyr_plugins {
namespace {

using kyr_effects::ParamValue;

// Below the minimum gives the minimum, above the maximum the maximum, anything
// else (NaN included) passes.
double clamp_f64(double v, double min, double max) {
  if (v < min) return min;
  if (v > max) return max;
  return v;
}

// Copies bytes rather than storing through a cast pointer, so the offset needs no alignment.
// Nothing checks bounds: four bytes from offset must lie inside the buffer.
template <typename T>
void put(std::vector<std::byte>& bytes, std::uint32_t offset, T value) {
  static_assert(sizeof(T) == 4);
  std::memcpy(bytes.data() + offset, &value, sizeof(T));  // little-endian host
}

// Doubles lose their fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
std::int32_t int_value(const ParamValue* value) {
  if (value == nullptr) return 0;
  if (const auto* i = std::get_if<std::int32_t>(value)) return *i;
  if (const auto* d = std::get_if<double>(value)) {
    if (std::isnan(*d)) return 0;
    const double t = std::trunc(*d);
    // Saturate before the cast, because converting an out-of-range double to an integer is
    // undefined behaviour.
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
      return std::numeric_limits<std::int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
      return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
  }
  return 0;
}

double double_value(const ParamValue* value) {
  if (value == nullptr) return 0.0;
  if (const auto* d = std::get_if<double>(value)) return *d;
  if (const auto* i = std::get_if<std::int32_t>(value)) return *i;
  return 0.0;
}

}  // namespace

std::vector<std::byte> pack_params_uniform(std::span<const PluginParam> params, std::span<const ParamValue> values) {
  const ParamsLayout layout = params_layout(params);
  // Zero filling gives any padding between slots a fixed content.
  std::vector<std::byte> bytes(layout.buffer_size, std::byte{0});
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Values pair with parameters by position; a short list leaves the rest null, and surplus
    // values are ignored.
    const ParamValue* value = i < values.size() ? &values[i] : nullptr;
    const std::uint32_t offset = layout.slots[i].offset;
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, PluginParamKind::Int>) {
            // The zero fallback is clamped too: with a range of 5 to 10, a missing value is
            // written as 5.
            put(bytes, offset, std::clamp(int_value(value), kind.min, kind.max));
          } else if constexpr (std::is_same_v<K, PluginParamKind::Double> ||
                               std::is_same_v<K, PluginParamKind::Angle>) {
            put(bytes, offset, static_cast<float>(clamp_f64(double_value(value), kind.min, kind.max)));
          } else if constexpr (std::is_same_v<K, PluginParamKind::Bool>) {
            const auto* b = value != nullptr ? std::get_if<bool>(value) : nullptr;
            put(bytes, offset, static_cast<std::uint32_t>(b != nullptr && *b ? 1 : 0));
          } else if constexpr (std::is_same_v<K, PluginParamKind::Choice>) {
            const auto* c = value != nullptr ? std::get_if<kyr_effects::ChoiceValue>(value) : nullptr;
            // The empty check keeps size() - 1 from wrapping round. With three options last is 2,
            // so index 7 becomes 2.
            const std::uint64_t last = kind.options && !kind.options->empty() ? kind.options->size() - 1 : 0;
            put(bytes, offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(c != nullptr ? c->index : 0, last)));
          } else if constexpr (std::is_same_v<K, PluginParamKind::Pan>) {
            const auto* v = value != nullptr ? std::get_if<kyr_effects::VectorValue>(value) : nullptr;
            const double x = v != nullptr ? v->x : 0.0;
            const double y = v != nullptr ? v->y : 0.0;
            // Takes two words, x then y, so its slot needs eight bytes. Each axis is limited on
            // its own.
            put(bytes, offset, static_cast<float>(clamp_f64(x, -kind.range, kind.range)));
            put(bytes, offset + 4, static_cast<float>(clamp_f64(y, -kind.range, kind.range)));
          } else {
            // The remaining kinds accept an int32 only and have no range. The cast keeps the bit
            // pattern, so -1 is stored as 0xFFFFFFFF.
            const auto* s = value != nullptr ? std::get_if<std::int32_t>(value) : nullptr;
            put(bytes, offset, static_cast<std::uint32_t>(s != nullptr ? *s : 0));
          }
        },
        params[i].kind.value);
  }
  return bytes;
}

}  // namespace kyr_plugins
