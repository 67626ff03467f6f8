// expect 3:12: no overload of `sqrt` takes (i32)
fn f(x: i32) -> f32 {
    return sqrt(x);
}
