// expect 3:5: `continue` must be inside a loop
fn f() {
    continue;
}
