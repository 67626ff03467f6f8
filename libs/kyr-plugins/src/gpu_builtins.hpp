#pragma once

#include "wgsl/ir.hpp"

namespace kyr_plugins {

// Whether the GPU translation has a form for the built-in function; the checks
// refuse the others at their call instead of letting the first render fail.
bool gpu_translates(wgsl::ir::BuiltinFunction function);

}  // namespace kyr_plugins
