// 4096 u32 are exactly the limit; one more is too much, reported at the last
// workgroup variable.
// expect: effect.wgsl:6:1: error: workgroup memory is 16388 bytes; the limit is 16384

var<workgroup> tile: array<u32, 4096>;
var<workgroup> total: u32;

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>, @builtin(local_invocation_index) i: u32) {
    tile[i] = u32(params.strength);
    workgroupBarrier();
    kyr_store_u8(kyr_pixel(id), vec4<u32>(tile[0], 0u, 0u, 255u));
}
