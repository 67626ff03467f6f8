// Emboss: a port of the built-in effect, a directional 3 × 3 kernel on
// intensity, centred on grey. Taps outside the image are skipped, as the
// built-in skips them.

const PI: f32 = 3.14159265358979;

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = kyr_pixel(id);
    if (!kyr_in_tile(p)) {
        return;
    }
    let r = params.angle * 2.0 * PI / 360.0;
    let d = PI / 4.0;
    var weights = array<f32, 9>(
        cos(r + d), cos(r + 2.0 * d), cos(r + 3.0 * d),
        cos(r), 0.0, cos(r + 4.0 * d),
        cos(r - d), cos(r - 2.0 * d), cos(r - 3.0 * d));
    var sum = 0.0;
    for (var k = 0; k < 9; k++) {
        let q = p + vec2<i32>(k % 3 - 1, k / 3 - 1);
        if (kyr_in_image(q)) {
            sum += weights[k] * f32(kyr_intensity_byte(kyr_load_u8(q)));
        }
    }
    let v = u32(clamp(i32(sum) + 128, 0, 255));
    kyr_store_u8(p, vec4<u32>(v, v, v, 255u));
}
