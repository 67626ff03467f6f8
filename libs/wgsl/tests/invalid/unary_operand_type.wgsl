// expect 3:12: operator `-` cannot be applied to u32
fn f(x: u32) -> u32 {
    return -x;
}
