// expect 3:12: cannot bitcast vec2<u32> to f32
fn f(x: vec2<u32>) -> f32 {
    return bitcast<f32>(x);
}
