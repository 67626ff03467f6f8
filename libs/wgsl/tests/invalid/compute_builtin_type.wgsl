// expect 3:40: @builtin(global_invocation_id) must have type vec3<u32>, not vec2<u32>
@compute @workgroup_size(8)
fn main(@builtin(global_invocation_id) id: vec2<u32>) {}
