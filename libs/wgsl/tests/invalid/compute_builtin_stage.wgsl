// expect 3:32: @builtin(vertex_index) is not an input of a Compute shader
@compute @workgroup_size(8)
fn main(@builtin(vertex_index) v: u32) {}
