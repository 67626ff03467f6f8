// expect 2:28: an array size must be positive, not 0
var<private> a: array<f32, 0>;
