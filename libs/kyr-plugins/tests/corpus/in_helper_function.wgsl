// The analysis rules look at every function of the author's, not only at the
// entry point; reading the whole `params` marks every parameter read.
// expect: effect.wgsl:6:5: error: `kyr_loop_count` is private to Brelva; read with kyr_load* and write with kyr_store*

fn helper() {
    kyr_loop_count = 0u;
}

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let values = params;
    helper();
    kyr_store(kyr_pixel(id), vec4<f32>(values.strength));
}
