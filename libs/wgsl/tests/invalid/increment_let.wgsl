// expect 4:5: cannot increment `let` binding `i`
fn f() {
    let i = 0;
    i++;
}
