// expect 3:4: a compute shader returns nothing
@compute @workgroup_size(8)
fn main() -> @location(0) vec4<f32> { return vec4<f32>(); }
