// expect 3:12: the returned value must be i32, not AbstractFloat
fn f() -> i32 {
    return 1.5;
}
