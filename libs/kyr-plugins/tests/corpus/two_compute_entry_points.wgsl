// Two compute entry points: one diagnostic naming both, at the second. The
// mention in this comment, fn b (, is found first.
// expect: effect.wgsl:2:29: error: more than one @compute entry point (`a` and `b`); plugins have exactly one

@compute @workgroup_size(8, 8, 1)
fn a(@builtin(global_invocation_id) id: vec3<u32>) {
    kyr_store(kyr_pixel(id), vec4<f32>(params.strength));
}

@compute @workgroup_size(8, 8, 1)
fn b(@builtin(global_invocation_id) id: vec3<u32>) {
    kyr_store(kyr_pixel(id), vec4<f32>(0.0));
}
