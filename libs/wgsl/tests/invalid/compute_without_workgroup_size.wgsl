// expect 3:4: a @compute entry point needs @workgroup_size
@compute
fn main() {}
