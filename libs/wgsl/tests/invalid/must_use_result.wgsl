// expect 3:5: the result of `abs` must be used
fn f(x: f32) {
    abs(x);
}
