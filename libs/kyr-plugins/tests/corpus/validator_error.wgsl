// The validator's errors reach the author at the innermost span in effect.wgsl:
// here the name of the function, not its whole declaration.
// expect: effect.wgsl:5:4: error: function `shade` must return a value of type u32 on every path

fn shade(v: u32) -> u32 {
    if (v > 3u) {
        return v;
    }
}

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    kyr_store_u8(kyr_pixel(id), vec4<u32>(shade(u32(params.strength))));
}
