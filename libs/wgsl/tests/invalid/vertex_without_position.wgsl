// expect 3:4: a vertex shader must return @builtin(position)
@vertex
fn vs() -> @location(0) vec4<f32> { return vec4<f32>(); }
