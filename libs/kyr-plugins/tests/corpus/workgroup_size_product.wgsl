// (16, 16, 1) would pass; one more layer is 512 invocations.
// expect: effect.wgsl:6:1: error: @workgroup_size(16, 16, 2) is too large: each axis must be 1–256/256/64 and the product at most 256 (it is 512)

const SIDE = 16u;
@compute @workgroup_size(SIDE, SIDE, 2)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    kyr_store(kyr_pixel(id), vec4<f32>(params.strength));
}
