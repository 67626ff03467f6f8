// Pipeline-overridable constants give one diagnostic, at the first; a
// workgroup size made from one is refused as well.
// expect: effect.wgsl:6:1: error: pipeline-overridable constants (`override`) are not supported
// expect: effect.wgsl:10:1: error: @workgroup_size must use constant values

override width: u32 = 8u;
override gain: f32 = 1.0;

@compute @workgroup_size(width, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    kyr_store(kyr_pixel(id), vec4<f32>(gain * params.strength));
}
