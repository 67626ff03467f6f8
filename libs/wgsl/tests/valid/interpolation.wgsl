@vertex fn vs(@location(0) @interpolate(flat) i: i32) -> @builtin(position) vec4<f32> { return vec4<f32>(f32(i)); }
struct O { @builtin(position) p: vec4<f32>, @location(1) @interpolate(flat) k: u32, }
@vertex fn v2() -> O { return O(vec4<f32>(), 1u); }
@fragment fn fs(@location(1) @interpolate(flat, either) k: u32) -> @location(0) vec4<f32> { return vec4<f32>(f32(k)); }
