// expect 3:23: @group(0) @binding(0) is used by both `a` and `b`
@group(0) @binding(0) var<uniform> a: vec4<f32>;
@group(0) @binding(0) var<uniform> b: vec4<f32>;
