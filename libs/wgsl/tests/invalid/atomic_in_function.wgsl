// expect 3:5: atomic types are only allowed
fn f() {
    var a: atomic<u32>;
}
