// expect 2:4: function `f` must return a value of type i32 on every path
fn f(x: i32) -> i32 {
    if (x > 0) {
        return 1;
    }
}
