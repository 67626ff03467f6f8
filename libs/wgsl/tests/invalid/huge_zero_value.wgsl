// expect 3:12: is too large for a constant expression
fn f() -> u32 {
    return array<u32, 100000000>()[0];
}
