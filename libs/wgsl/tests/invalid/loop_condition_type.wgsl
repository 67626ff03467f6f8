// expect 3:12: a loop condition must be bool, not i32
fn f(x: i32) {
    while (x) {}
}
