// expect 3:12: unknown identifier `missing`
fn f() -> i32 {
    return missing;
}
