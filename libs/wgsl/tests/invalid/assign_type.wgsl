// expect 4:9: the assigned value must be i32, not f32
fn f() {
    var x: i32;
    x = 1.5f;
}
