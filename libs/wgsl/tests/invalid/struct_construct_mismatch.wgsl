// expect 4:12: cannot construct S from (f32, AbstractFloat)
struct S { a: f32, b: u32, }
fn f() -> S {
    return S(1.0, 2.0);
}
