// expect 3:12: cannot dereference i32, which is not a pointer
fn f(x: i32) -> i32 {
    return *x;
}
