// Only compute entry points; the other is named with its stage, at its fn.
// expect: effect.wgsl:5:1: error: entry point `vs` is a Vertex shader; plugins have exactly one @compute entry point

@vertex
fn vs() -> @builtin(position) vec4<f32> {
    return vec4<f32>(0.0);
}

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    kyr_store(kyr_pixel(id), vec4<f32>(params.strength));
}
