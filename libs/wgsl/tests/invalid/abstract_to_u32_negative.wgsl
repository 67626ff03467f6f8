// expect 3:12: value -1 does not fit in u32
fn f() -> u32 {
    return -1;
}
