// The WGSL to GLSL translation is not built yet: until it is, a compiled
// plugin has no shader the GPU can run, and its renders fail with this text.
#include "kyr_plugins/effect.hpp"

namespace kyr_plugins {

std::expected<GpuShaderSource, std::string> plugin_glsl(const CompiledPlugin&) {
  return std::unexpected(std::string("this build cannot translate plugin shaders for the GPU yet"));
}

}  // namespace kyr_plugins
