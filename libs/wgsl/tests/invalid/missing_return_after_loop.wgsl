// expect 2:4: must return a value of type i32 on every path
fn f(x: i32) -> i32 {
    loop {
        if (x > 0) { break; }
        return 1;
    }
}
