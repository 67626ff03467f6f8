// A shader without a compute entry point is refused without a position.
// expect: effect.wgsl: error: no @compute entry point; declare one, e.g. `@compute @workgroup_size(8, 8, 1) fn main(@builtin(global_invocation_id) gid: vec3<u32>)`

fn main(id: vec3<u32>) {
    kyr_store(kyr_pixel(id), vec4<f32>(params.strength));
}
