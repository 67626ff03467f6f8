// expect 3:5: cannot assign to parameter `p`
fn f(p: i32) {
    p = 2;
}
