// A parameter the manifest does not declare, with white space after the dot.
// expect: effect.wgsl:6:22: error: parameter `radiu` is not declared in effect.toml (declared: radius, strength)

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let r = params.  radiu;
    kyr_store(kyr_pixel(id), vec4<f32>(f32(r)));
}
