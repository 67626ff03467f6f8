// expect 2:1: uniform variable `u` needs @group and @binding
var<uniform> u: vec4<f32>;
