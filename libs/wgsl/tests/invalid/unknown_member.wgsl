// expect 4:14: struct `S` has no member `b`
struct S { a: f32, }
fn f(s: S) -> f32 {
    return s.b;
}
