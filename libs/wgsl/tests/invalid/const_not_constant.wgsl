// expect 3:15: the initializer of a `const` must be a constant expression
fn f(x: i32) {
    const c = x;
}
