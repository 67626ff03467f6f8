// expect 2:9: unknown type `float`
fn f(x: float) {}
