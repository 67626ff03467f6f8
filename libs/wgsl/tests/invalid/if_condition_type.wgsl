// expect 3:9: an if condition must be bool, not i32
fn f(x: i32) {
    if (x) {}
}
