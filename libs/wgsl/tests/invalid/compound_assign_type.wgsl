// expect 4:5: operator `+` cannot be applied to u32 and f32
fn f() {
    var x = 1u;
    x += 1.5f;
}
