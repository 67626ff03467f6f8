// expect 3:12: index 4 is out of bounds for array<f32, 4>
fn f(a: array<f32, 4>) -> f32 {
    return a[4];
}
