@group(0) @binding(1) var<storage, read_write> b: array<u32>;
@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) { b[id.x] = 1u; }
