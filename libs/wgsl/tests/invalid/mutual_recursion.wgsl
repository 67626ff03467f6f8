// expect 3:10: recursion is not allowed: `b` calls `a`, which leads back to `b`
fn a() { b(); }
fn b() { a(); }
