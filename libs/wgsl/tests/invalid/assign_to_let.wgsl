// expect 4:5: cannot assign to `let` binding `x`
fn f() {
    let x = 1;
    x = 2;
}
