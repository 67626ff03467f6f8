// expect 4:9: this call returns no value
fn g() {}
fn f() {
    _ = g();
}
