// expect 5:13: `break` is not allowed in a continuing block
fn f() {
    loop {
        continuing {
            break;
        }
    }
}
