// expect 4:9: redeclaration of `a` in the same scope
fn f() {
    let a = 1;
    let a = 2;
}
