// Globals, functions, constants and structs of the author may not take the
// names reserved for the program; locals, parameters and members may.
// expect: effect.wgsl:11:1: error: `_scratch`: names starting with `kyr` or `_` are reserved
// expect: effect.wgsl:13:1: error: function `kyr_blur`: names starting with `kyr` or `_` are reserved
// expect: effect.wgsl:17:1: error: function `_blur2`: names starting with `kyr` or `_` are reserved
// expect: effect.wgsl:25:1: error: function `kyrie`: names starting with `kyr` or `_` are reserved
// expect: effect.wgsl:12:1: error: constant `kyr_scale`: names starting with `kyr` or `_` are reserved
// expect: effect.wgsl:21:8: error: struct `_Pixel`: names starting with `kyr` or `_` are reserved
// (kyrie: any name that begins with the three letters.)

var<private> _scratch: u32;
const kyr_scale = 2;
fn kyr_blur(_value: u32) -> u32 {
    return _value;
}

fn _blur2() -> u32 {
    return 1u;
}

struct _Pixel {
    _v: u32,
}

fn kyrie() {}

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    var _tmp = _Pixel(kyr_blur(_blur2()));
    let p = kyr_pixel(id);
    kyr_store_u8(p, vec4<u32>(_tmp._v, u32(kyr_scale), u32(params.strength), 255u));
}
