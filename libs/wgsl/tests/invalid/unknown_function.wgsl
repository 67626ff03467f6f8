// expect 3:13: unknown type `frobnicate`
fn f() {
    let x = frobnicate(1);
}
