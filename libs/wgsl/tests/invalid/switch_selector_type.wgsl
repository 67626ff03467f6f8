// expect 3:13: a switch selector must be i32 or u32, not f32
fn f(x: f32) {
    switch (x) {
        default {}
    }
}
