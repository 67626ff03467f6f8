// expect 5:5: cannot write to `u`: variables in the uniform address space are read-only
struct U { scale: f32, }
@group(0) @binding(0) var<uniform> u: U;
fn f() {
    u.scale = 2.0;
}
