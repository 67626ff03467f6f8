// expect 3:28: an array size must be a constant expression
override n: u32 = 4u;
var<private> a: array<f32, n>;
