// expect 3:12: cannot construct vec3<f32> from (f32, f32)
fn f() -> vec3<f32> {
    return vec3<f32>(1.0, 2.0);
}
