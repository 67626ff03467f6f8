// expect 3:13: cannot take the address of a value
fn f() {
    let p = &1;
}
