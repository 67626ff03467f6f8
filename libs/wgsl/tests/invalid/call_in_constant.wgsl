// expect 2:11: function `f` cannot be called in a constant expression
const C = f();
fn f() -> i32 { return 1; }
