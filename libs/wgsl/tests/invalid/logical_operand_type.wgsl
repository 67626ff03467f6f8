// expect 3:12: operator `&&` cannot be applied to i32 and bool
fn f(x: i32) -> bool {
    return x && true;
}
