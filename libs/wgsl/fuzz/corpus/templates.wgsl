const a = array<vec2<f32>>(vec2(1.0));
fn f() { let x = a[0] < b && c > (d); let y = vec2<i32>(1)>=vec2(0); }
