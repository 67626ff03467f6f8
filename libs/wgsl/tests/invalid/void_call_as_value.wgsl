// expect 4:13: this call returns no value
fn g() {}
fn f() {
    let x = g();
}
