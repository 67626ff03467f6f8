// expect 5:12: operator `+` cannot be applied to u32 and i32
fn f() -> u32 {
    let a = 1u;
    let b = 2i;
    return a + b;
}
