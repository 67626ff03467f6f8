// expect 2:23: needs an element stride that is a multiple of 16
@group(0) @binding(0) var<uniform> u: array<f32, 4>;
