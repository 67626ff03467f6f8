#pragma once
// Hand-written GLSL compute shaders with the prelude's bindings, header struct
// and loop tick, shaped like the translated plugins that the runtime runs.

#include <algorithm>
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

// `Params(type(0), …)` for members written "type name; …".
inline std::string zero_params(const std::string& members) {
  std::string args;
  for (std::size_t at = 0; at < members.size();) {
    const std::size_t end = std::min(members.find(';', at), members.size());
    const std::size_t type = members.find_first_not_of(' ', at);
    if (type < end) args += (args.empty() ? "" : ", ") + members.substr(type, members.find(' ', type) - type) + "(0)";
    at = end + 1;
  }
  return "Params(" + args + ")";
}

// Like the translated plugins, the shader reads its uniforms through private
// copies taken under a condition the compiler cannot decide, so that the CPU
// device does not compile a copy of it for every uniform value.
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
layout(std140, set = 0, binding = 0) uniform KyrBlock {{ KyrHeader kyr_ubo; }};
layout(std140, set = 0, binding = 1) uniform ParamsBlock {{ Params params_ubo; }};
KyrHeader kyr = KyrHeader(vec4(0), vec4(0), ivec2(0), ivec2(0), ivec2(0), ivec2(0), ivec2(0), ivec2(0), ivec2(0),
                          ivec2(0), ivec2(0), 0u, 0u);
Params params = {};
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
bool kyr_in_image(ivec2 p) {{ return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, kyr.image_size)); }}
uvec4 kyr_unpack(uint v) {{ return uvec4((v >> 16u) & 255u, (v >> 8u) & 255u, v & 255u, v >> 24u); }}
uint kyr_pack(uvec4 c) {{
  uvec4 k = min(c, uvec4(255u));
  return k.b | (k.g << 8u) | (k.r << 16u) | (k.a << 24u);
}}
uvec4 kyr_load_u8(ivec2 p) {{ return kyr_in_image(p) ? kyr_unpack(kyr_fetch(p)) : uvec4(0u); }}
void kyr_store_word(ivec2 p, uint v) {{
  if (!kyr_in_tile(p)) return;
  ivec2 d = p - kyr.tile_origin;
  kyr_dst[uint(d.y * kyr.tile_size.x + d.x)] = v;
}}
void kyr_store_u8(ivec2 p, uvec4 c) {{ kyr_store_word(p, kyr_pack(c)); }}
#define main kyr_body_main
{}
#undef main
void main() {{
  if (kyr_status[2] != 0xFFFFFFFFu) {{
    kyr = kyr_ubo;
    params = params_ubo;
  }}
  kyr_body_main();
}}
)",
                     shader.wx, shader.wy, shader.loop_budget, shader.params, zero_params(shader.params), shader.body);
}

// Copies every pixel of the tile from the source.
inline const char* copy_body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  if (!kyr_in_tile(p)) return;
  kyr_store_word(p, kyr_fetch(p));
})";

// Loops until its budget (or the host) stops it. The CPU device ends every
// invocation's loops after 65535 passes in all, so the shader makes each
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

// Like runaway_body with 64 contended additions an iteration: one 16 × 16
// tile takes far longer than 5 seconds.
inline const char* stuck_body = R"(
#define ADD4 atomicAdd(kyr_dst[0], 1u); atomicAdd(kyr_dst[0], 1u); atomicAdd(kyr_dst[0], 1u); atomicAdd(kyr_dst[0], 1u);
#define ADD16 ADD4 ADD4 ADD4 ADD4
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  for (uint i = 0u; i < 60000u; i++) {
    if (kyr_tick()) break;
    ADD16 ADD16 ADD16 ADD16
  }
  kyr_store_word(p, 1u);
})";

// Straight code without a loop, so no abort word stops it: a switch of
// `cases` arms, which the CPU device compiles for seconds at its first
// dispatch (with its shader cache empty).
inline std::string switch_body(int cases) {
  std::string body = fmt::format(R"(
void main() {{
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  uint v = kyr_fetch(p);
  switch (v % {}u) {{
)",
                                 cases);
  for (int i = 0; i < cases; ++i)
    body += fmt::format("    case {}u: v = v * {}u + {}u; break;\n", i, 2 * i + 3, i * 7919 % 65521);
  return body + "  }\n  kyr_store_word(p, v);\n}\n";
}

// Never leaves its loop but through the budget.
inline const char* endless_body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  while (true) {
    if (kyr_tick()) break;
  }
  kyr_store_word(p, 1u);
})";

// The Gaussian Blur template plugin written out by hand in the translated
// form: one pass over the (2r + 1)² neighbourhood with 64-bit sums.
inline const char* gaussian_blur_params = "int radius;";
inline const char* gaussian_blur_body = R"(
uvec2 mul_wide(uint a, uint b) {
  uint a0 = a & 0xFFFFu, a1 = a >> 16u, b0 = b & 0xFFFFu, b1 = b >> 16u;
  uint p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0;
  uint mid = (p00 >> 16u) + (p01 & 0xFFFFu) + (p10 & 0xFFFFu);
  return uvec2((p00 & 0xFFFFu) | (mid << 16u), a1 * b1 + (p01 >> 16u) + (p10 >> 16u) + (mid >> 16u));
}
uvec2 add64(uvec2 a, uvec2 b) {
  uint low = a.x + b.x;
  return uvec2(low, a.y + b.y + (low < a.x ? 1u : 0u));
}
bool le64(uvec2 a, uvec2 b) { return a.y < b.y || (a.y == b.y && a.x <= b.x); }
bool is_zero64(uvec2 a) { return a.x == 0u && a.y == 0u; }
uvec2 mul_small(uvec2 d, uint q) { return add64(mul_wide(d.x, q), uvec2(0u, d.y * q)); }
float to_f32(uvec2 a) { return float(a.y) * 4294967296.0 + float(a.x); }
uint div_byte(uvec2 n, uvec2 d) {
  if (le64(mul_small(d, 256u), n)) return 255u;
  uint q = uint(clamp(to_f32(n) / to_f32(d), 0.0, 255.0));
  if (!le64(mul_small(d, q), n)) q -= 1u;
  if (!le64(mul_small(d, q), n)) q -= 1u;
  if (le64(mul_small(d, q + 1u), n)) q += 1u;
  if (le64(mul_small(d, q + 1u), n)) q += 1u;
  return q;
}
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  if (!kyr_in_tile(p)) return;
  int r = params.radius;
  if (r == 0) { kyr_store_u8(p, kyr_load_u8(p)); return; }
  uvec2 s0 = uvec2(0u), s1 = uvec2(0u), s2 = uvec2(0u), s3 = uvec2(0u), s4 = uvec2(0u), s5 = uvec2(0u);
  for (int dx = -r; dx <= r; dx++) {
    if (kyr_tick()) break;
    int x = p.x + dx;
    if (x < 0 || x >= kyr.image_size.x) continue;
    uint c0 = 0u, c1 = 0u, c2 = 0u, c3 = 0u, c4 = 0u, c5 = 0u;
    for (int dy = -r; dy <= r; dy++) {
      if (kyr_tick()) break;
      int y = p.y + dy;
      if (y < 0 || y >= kyr.image_size.y) continue;
      uvec4 c = kyr_load_u8(ivec2(x, y));
      uint wp = uint(16 * (r + 1 - abs(dy)));
      c0 += wp;
      wp = wp * (c.a + (c.a >> 7u));
      c1 += wp;
      wp = wp >> 8u;
      c2 += wp * c.a;
      c3 += wp * c.b;
      c4 += wp * c.g;
      c5 += wp * c.r;
    }
    uint wx = uint(16 * (r + 1 - abs(dx)));
    s0 = add64(s0, mul_wide(wx, c0));
    s1 = add64(s1, mul_wide(wx, c1));
    s2 = add64(s2, mul_wide(wx, c2));
    s3 = add64(s3, mul_wide(wx, c3));
    s4 = add64(s4, mul_wide(wx, c4));
    s5 = add64(s5, mul_wide(wx, c5));
  }
  uvec2 wc = uvec2((s1.x >> 8u) | (s1.y << 24u), s1.y >> 8u);
  if (is_zero64(s0) || is_zero64(wc)) { kyr_store_u8(p, uvec4(0u)); return; }
  kyr_store_u8(p, uvec4(div_byte(s5, wc), div_byte(s4, wc), div_byte(s3, wc), div_byte(s2, s0)));
})";

}  // namespace kyr_plugins::testing
