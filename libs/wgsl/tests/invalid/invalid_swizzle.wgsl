// expect 3:14: invalid swizzle `xz`
fn f(v: vec2<f32>) -> vec2<f32> {
    return v.xz;
}
