// expect 4:12: function `g` takes 1 arguments, not 2
fn g(x: f32) -> f32 { return x; }
fn f() -> f32 {
    return g(1.0, 2.0);
}
