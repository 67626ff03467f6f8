// expect 3:12: operator `<<` cannot be applied to u32 and i32
fn f(x: u32, n: i32) -> u32 {
    return x << n;
}
