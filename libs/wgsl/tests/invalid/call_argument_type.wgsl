// expect 4:14: argument 1 of `g` must be f32, not u32
fn g(x: f32) -> f32 { return x; }
fn f() -> f32 {
    return g(1u);
}
