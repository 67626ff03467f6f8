// The program's own members of `kyr` and its buffers are out of reach; the
// public members are fine. Errors come in the order of the code, the unused
// parameter's warning after them.
// expect: effect.wgsl:12:16: error: this `kyr` field is private to Brelva
// expect: effect.wgsl:13:5: error: `kyr_dst` is private to Brelva; read with kyr_load* and write with kyr_store*
// expect: effect.wgsl:14:21: error: `kyr_status` is private to Brelva; read with kyr_load* and write with kyr_store*
// expect: effect.wgsl: warning: parameter `strength` is declared in effect.toml but the shader never reads `params.strength`

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let origin = kyr.tile_origin + kyr.rect_size + kyr.selection_origin;
    let size = kyr.kyr_src_size;
    kyr_dst[0] = 1u;
    _ = atomicLoad(&kyr_status[0]);
    kyr_store_u8(kyr_pixel(id) + origin + size, vec4<u32>(0u));
}
