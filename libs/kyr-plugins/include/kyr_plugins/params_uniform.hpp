#pragma once
// The bytes of a plugin's `params` uniform from the effect's parameter values.

#include <cstddef>
#include <span>
#include <vector>

#include "kyr_effects/effect.hpp"
#include "kyr_plugins/manifest.hpp"

namespace kyr_plugins {

// Value i belongs to parameter i. Each value is converted to its parameter's
// shader type and clamped into the declared range; a missing value or one of
// another kind counts as zero (then clamped), false, option 0 or (0, 0). The
// result is params_layout's buffer size, zero outside the parameters' slots.
std::vector<std::byte> pack_params_uniform(std::span<const PluginParam> params,
                                           std::span<const kyr_effects::ParamValue> values);

}  // namespace kyr_plugins
