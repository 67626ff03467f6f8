// expect 3:69: @builtin(workgroup_id) appears twice in the inputs
@compute @workgroup_size(8)
fn main(@builtin(workgroup_id) a: vec3<u32>, @builtin(workgroup_id) b: vec3<u32>) {}
