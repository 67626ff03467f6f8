// expect 2:6: pointers to the uniform address space cannot be passed
fn f(p: ptr<uniform, vec4<f32>>) {}
