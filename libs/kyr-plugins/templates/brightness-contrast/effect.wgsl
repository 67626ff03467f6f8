// Brightness / Contrast: a port of the built-in adjustment. The built-in keeps
// a 65,536-entry lookup table; this shader computes the same entry for each
// pixel, in integer arithmetic, so its result is exactly the built-in's.

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = kyr_pixel(id);
    if (!kyr_in_tile(p)) {
        return;
    }
    let c = vec4<i32>(kyr_load_u8(p));
    let brightness = params.brightness;
    let contrast = params.contrast;
    var multiply = 1;
    var divide = 1;
    if (contrast < 0) {
        multiply = contrast + 100;
        divide = 100;
    } else if (contrast > 0) {
        multiply = 100;
        divide = 100 - contrast;
    }
    let intensity = i32(kyr_intensity_byte(vec4<u32>(c)));
    if (divide == 0) {
        var v = 255u;
        if (intensity + brightness < 128) {
            v = 0u;
        }
        kyr_store_u8(p, vec4<u32>(v, v, v, u32(c.a)));
        return;
    }
    var shift: i32;
    if (divide == 100) {
        shift = (intensity - 127) * multiply / divide + 127 - intensity + brightness;
    } else {
        shift = (intensity - 127 + brightness) * multiply / divide + 127 - intensity;
    }
    let rgb = clamp(c.rgb + vec3<i32>(shift), vec3<i32>(0), vec3<i32>(255));
    kyr_store_u8(p, vec4<u32>(vec3<u32>(rgb), u32(c.a)));
}
