// expect 5:13: `return` is not allowed in a continuing block
fn f() {
    loop {
        continuing {
            return;
        }
    }
}
