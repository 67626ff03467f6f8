// expect 3:12: function `f` calls itself: recursion is not allowed
fn f(x: i32) -> i32 {
    return f(x - 1);
}
