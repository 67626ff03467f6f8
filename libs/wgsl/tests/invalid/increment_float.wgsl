// expect 4:5: `++` needs an i32 or u32, not f32
fn f() {
    var x = 1.0;
    x++;
}
