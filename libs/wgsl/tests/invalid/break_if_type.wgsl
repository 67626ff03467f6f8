// expect 5:22: a `break if` condition must be bool, not i32
fn f(x: i32) {
    loop {
        continuing {
            break if x;
        }
    }
}
