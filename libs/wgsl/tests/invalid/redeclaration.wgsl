// expect 3:4: redeclaration of `f`
fn f() {}
fn f() {}
