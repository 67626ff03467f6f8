// expect 3:22: compute shaders have no @location inputs or outputs
@compute @workgroup_size(8)
fn main(@location(0) v: vec4<f32>) {}
