// expect 3:20: @location values of integer type must be @interpolate(flat)
@fragment
fn fs(@location(0) i: i32) -> @location(0) vec4<f32> { return vec4<f32>(f32(i)); }
