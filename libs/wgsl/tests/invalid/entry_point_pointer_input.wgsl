// expect 3:9: an entry point cannot take a pointer
@compute @workgroup_size(1)
fn main(p: ptr<function, i32>) {}
