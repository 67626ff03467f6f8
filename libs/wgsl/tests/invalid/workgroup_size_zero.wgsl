// expect 2:29: @workgroup_size values must be positive, not 0
@compute @workgroup_size(8, 0)
fn main() {}
