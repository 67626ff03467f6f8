#pragma once
// Compiling a plugin's shader: assembly, the WGSL front end, the plugin rules
// the front end does not know, and the loop budget. Touches no GPU.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_plugins/diag.hpp"
#include "kyr_plugins/manifest.hpp"
#include "wgsl/error.hpp"
#include "wgsl/ir.hpp"
#include "wgsl/validate.hpp"

namespace kyr_plugins {

inline constexpr std::uint32_t max_workgroup_size_x = 256;
inline constexpr std::uint32_t max_workgroup_size_y = 256;
inline constexpr std::uint32_t max_workgroup_size_z = 64;
inline constexpr std::uint32_t max_workgroup_invocations = 256;
inline constexpr std::uint64_t max_workgroup_memory = 16384;
// What one shader may ask of the front end, the translation and the GPU
// driver, whose compile time grows with the inlined size of the entry point
// and the depth of its calls. The templates stay far below each.
inline constexpr std::size_t max_shader_bytes = 262144;
inline constexpr std::uint64_t max_shader_operations = 50000;  // statements and expressions, calls expanded
inline constexpr std::uint64_t max_call_depth = 64;
inline constexpr std::uint64_t max_invocation_memory = 16384;  // private and function-local bytes

// A shader that compiled; immutable once built and shared by every holder.
struct CompiledPlugin {
  PluginManifest manifest;
  wgsl::ir::Module module;              // validated, with the loop budget in place
  wgsl::ModuleInfo info;                // of the last validation of module
  std::string entry_point;              // the one @compute entry point
  std::vector<Diagnostic> diagnostics;  // warnings only
  std::array<std::uint32_t, 3> workgroup_size{1, 1, 1};
};

// The compiled plugin, or a non-empty list of diagnostics with at least one
// error. Any thread; no shared state.
std::expected<std::shared_ptr<const CompiledPlugin>, std::vector<Diagnostic>> compile_plugin_shader(
    PluginManifest manifest, std::string_view wgsl);

// The message, then ": " and each cause's message from the direct cause
// inwards, leaving out a cause whose message the text already holds.
std::string error_chain_text(std::string_view message, std::span<const std::string> causes);
std::string error_chain_text(const wgsl::Error& error);

// A validator message with debug notations of types ("Vector { size: Bi, …")
// and handles ("[3]") turned into WGSL notation.
std::string tidy_validator_message(std::string_view message);

}  // namespace kyr_plugins
