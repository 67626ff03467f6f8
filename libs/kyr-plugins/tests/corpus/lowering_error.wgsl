// An error found while the front end reads the module is placed at its first
// span in effect.wgsl.
// expect: effect.wgsl:8:5: error: cannot assign to `let` binding `level`: it is not a variable or a reference

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let level = params.strength;
    level = 2.0;
    kyr_store(kyr_pixel(id), vec4<f32>(level));
}
