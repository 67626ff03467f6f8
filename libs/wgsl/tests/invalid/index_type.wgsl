// expect 3:14: an index must be i32 or u32, not f32
fn f(a: array<f32, 4>) -> f32 {
    return a[1.5f];
}
