// expect 4:5: the result of `g` must be used
@must_use fn g() -> i32 { return 1; }
fn f() {
    g();
}
