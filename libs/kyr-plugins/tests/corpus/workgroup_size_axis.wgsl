// z is at most 64, although the product of (1, 1, 65) is small.
// expect: effect.wgsl:5:1: error: @workgroup_size(1, 1, 65) is too large: each axis must be 1–256/256/64 and the product at most 256 (it is 65)

@compute @workgroup_size(1, 1, 65)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    kyr_store(kyr_pixel(id), vec4<f32>(params.strength));
}
