// expect 3:16: f16 needs `enable f16;`
fn f() -> f32 {
    return f32(1h);
}
