#pragma once
// Hand-written GLSL compute shaders with the prelude's bindings, header struct
// and loop tick, shaped like the translated plugins that the runtime runs.

#include <cstdint>
#include <string>

#include "fmt/format.h"

namespace kyr_plugins::testing {

struct GlslShader {
  std::string params = "uint kyr_unused;";  // members of struct Params
  std::string body;                         // functions after the prelude, with void main()
  std::uint32_t wx = 8;
  std::uint32_t wy = 8;
  std::uint32_t loop_budget = 4194304;
};

inline std::string glsl_source(const GlslShader& shader) {
  return fmt::format(R"(#version 450
layout(local_size_x = {}, local_size_y = {}, local_size_z = 1) in;
const uint KYR_LOOP_BUDGET = {}u;
struct Params {{ {} }};
struct KyrHeader {{
  vec4 primary; vec4 secondary; ivec2 image_size; ivec2 rect_origin; ivec2 rect_size; ivec2 tile_origin;
  ivec2 tile_size; ivec2 selection_origin; ivec2 selection_size; ivec2 kyr_src_origin; ivec2 kyr_src_size;
  uint kyr_primary_packed; uint kyr_secondary_packed;
}};
layout(std140, set = 0, binding = 0) uniform KyrBlock {{ KyrHeader kyr; }};
layout(std140, set = 0, binding = 1) uniform ParamsBlock {{ Params params; }};
layout(std430, set = 0, binding = 2) readonly buffer KyrSrc {{ uint kyr_src[]; }};
layout(std430, set = 0, binding = 3) buffer KyrDst {{ uint kyr_dst[]; }};
layout(std430, set = 0, binding = 4) buffer KyrStatus {{ uint kyr_status[4]; }};
uint kyr_loop_count = 0u;
bool kyr_tick() {{
  if (kyr_loop_count >= KYR_LOOP_BUDGET) {{ atomicOr(kyr_status[1], 1u); return true; }}
  // The host raises the abort word to stop a dispatch it no longer waits for;
  // an atomic read cannot be hoisted out of the loop.
  if ((kyr_loop_count & 1023u) == 0u && atomicOr(kyr_status[2], 0u) != 0u) return true;
  kyr_loop_count += 1u;
  return false;
}}
ivec2 kyr_pixel(uvec3 gid) {{ return kyr.tile_origin + ivec2(gid.xy); }}
bool kyr_in_tile(ivec2 p) {{
  ivec2 d = p - kyr.tile_origin;
  return all(greaterThanEqual(d, ivec2(0))) && all(lessThan(d, kyr.tile_size));
}}
uint kyr_fetch(ivec2 p) {{
  ivec2 q = p - kyr.kyr_src_origin;
  ivec2 size = kyr.kyr_src_size;
  if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) {{
    atomicAdd(kyr_status[0], 1u);
    q = clamp(q, ivec2(0), size - ivec2(1));
  }}
  return kyr_src[uint(q.y * size.x + q.x)];
}}
void kyr_store_word(ivec2 p, uint v) {{
  if (!kyr_in_tile(p)) return;
  ivec2 d = p - kyr.tile_origin;
  kyr_dst[uint(d.y * kyr.tile_size.x + d.x)] = v;
}}
{}
)",
                     shader.wx, shader.wy, shader.loop_budget, shader.params, shader.body);
}

// Copies every pixel of the tile from the source.
inline const char* copy_body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  if (!kyr_in_tile(p)) return;
  kyr_store_word(p, kyr_fetch(p));
})";

// Loops until its budget (or the host) stops it. The CPU device ends every
// invocation's loops after 65535 iterations in all, so the shader makes each
// iteration slow instead: every invocation adds to one contended word.
inline const char* runaway_body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  for (uint i = 0u; i < 60000u; i++) {
    if (kyr_tick()) break;
    atomicAdd(kyr_dst[0], 1u);
  }
  kyr_store_word(p, 1u);
})";

// Never leaves its loop but through the budget.
inline const char* endless_body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  while (true) {
    if (kyr_tick()) break;
  }
  kyr_store_word(p, 1u);
})";

}  // namespace kyr_plugins::testing
