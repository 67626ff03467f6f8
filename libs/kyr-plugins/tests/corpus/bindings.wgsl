// An author's own resources are refused with the bindings message, also when
// the name is reserved as well.
// expect: effect.wgsl:6:23: error: `kyr_extra`: plugins may not declare bindings, uniforms, storage buffers, textures or samplers; Brelva provides `params`, `kyr` and the kyr_ functions
// expect: effect.wgsl:7:1: error: `scratch`: plugins may not declare bindings, uniforms, storage buffers, textures or samplers; Brelva provides `params`, `kyr` and the kyr_ functions

@group(0) @binding(5) var<storage, read_write> kyr_extra: array<u32>;
var<storage, read_write> scratch: array<u32>;

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = kyr_pixel(id);
    kyr_store_u8(p, vec4<u32>(u32(params.strength), 0u, 0u, 255u));
}
