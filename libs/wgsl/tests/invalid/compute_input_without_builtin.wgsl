// expect 3:9: the inputs of an entry point needs @builtin or @location
@compute @workgroup_size(8)
fn main(x: u32) {}
