#pragma once
// The complete WGSL module built around a plugin's effect.wgsl: a generated
// header (the loop budget and the `Params` struct of the manifest's
// parameters), the fixed prelude (the `KyrHeader` uniform, the five bindings
// and the kyr_ functions), then the author's text. Also the byte layout of the
// two uniforms that a run fills.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kyr_plugins/diag.hpp"
#include "kyr_plugins/manifest.hpp"

namespace kyr_plugins {

// Loop iterations one invocation may start before its loops are cut short.
inline constexpr std::uint32_t kyr_loop_budget = 4194304;

// Byte offsets of the members of the `kyr` uniform (`KyrHeader`).
namespace kyr_header {
inline constexpr std::uint32_t primary = 0;
inline constexpr std::uint32_t secondary = 16;
inline constexpr std::uint32_t image_size = 32;
inline constexpr std::uint32_t rect_origin = 40;
inline constexpr std::uint32_t rect_size = 48;
inline constexpr std::uint32_t tile_origin = 56;
inline constexpr std::uint32_t tile_size = 64;
inline constexpr std::uint32_t selection_origin = 72;
inline constexpr std::uint32_t selection_size = 80;
inline constexpr std::uint32_t src_origin = 88;
inline constexpr std::uint32_t src_size = 96;
inline constexpr std::uint32_t primary_packed = 104;
inline constexpr std::uint32_t secondary_packed = 108;
inline constexpr std::uint32_t size = 112;
}  // namespace kyr_header

// The prelude's bindings, all in group 0.
inline constexpr std::uint32_t kyr_binding_header = 0;
inline constexpr std::uint32_t kyr_binding_params = 1;
inline constexpr std::uint32_t kyr_binding_src = 2;
inline constexpr std::uint32_t kyr_binding_dst = 3;
inline constexpr std::uint32_t kyr_binding_status = 4;

// Where one parameter's value goes in the `params` uniform.
struct ParamSlot {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;  // 4, or 8 for a pan
  friend bool operator==(const ParamSlot&, const ParamSlot&) = default;
};

struct ParamsLayout {
  std::vector<ParamSlot> slots;    // one per parameter, in manifest order
  std::uint32_t buffer_size = 16;  // a multiple of 16; bytes outside the slots are zero
};

// The uniform layout of the generated `Params` struct.
ParamsLayout params_layout(std::span<const PluginParam> params);

// The prelude text (api_version 1), ending with a line feed.
std::string_view plugin_prelude();

// Header, prelude and the author's text byte for byte; user_start is where the
// author's text begins. The ids must have passed the manifest rules.
AssembledShader assemble_plugin_shader(std::span<const PluginParam> params, std::string_view wgsl);

}  // namespace kyr_plugins
