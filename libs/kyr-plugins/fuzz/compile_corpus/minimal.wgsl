@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = kyr_pixel(id);
    for (var i = 0; i < params.radius; i++) {
        kyr_store(p, kyr_load(p) * params.strength);
    }
}
