// expect 3:5: function `f` must return a value of type i32
fn f() -> i32 {
    return;
}
