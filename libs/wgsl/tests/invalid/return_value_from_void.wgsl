// expect 3:5: function `f` returns no value, but this returns i32
fn f() {
    return 1;
}
