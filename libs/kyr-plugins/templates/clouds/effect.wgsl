// Clouds: a port of the built-in effect (seeded fractal Perlin noise from the
// primary to the secondary colour, blended onto the image) and of the
// program's blend modes. Where the built-in computes 65536 + dx / div in double
// precision so that truncation acts as a floor, this shader floors directly:
// in 32-bit floats that addition would keep only about 7 bits of fraction.

// The permutation of the reference implementation of improved Perlin noise.
var<private> PERMUTATION: array<u32, 256> = array<u32, 256>(
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148,
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175,
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169,
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64,
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241,
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
);

fn permute(i: i32) -> i32 {
    return i32(PERMUTATION[i & 255]);
}

fn fade(t: f32) -> f32 {
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

fn grad(hash: i32, x: f32, y: f32) -> f32 {
    let h = hash & 15;
    var u = y;
    if (h < 8) {
        u = x;
    }
    var v = 0.0;
    if (h < 4) {
        v = y;
    } else if (h == 12 || h == 14) {
        v = x;
    }
    var r = u;
    if ((h & 1) != 0) {
        r = -u;
    }
    if ((h & 2) != 0) {
        r -= v;
    } else {
        r += v;
    }
    return r;
}

fn lerp1(a: f32, b: f32, t: f32) -> f32 {
    return a + t * (b - a);
}

fn noise_cell(ix: i32, iy: i32, x: f32, y: f32, s: i32) -> f32 {
    let u = fade(x);
    let v = fade(y);
    let a = permute(ix + s) + iy;
    let aa = permute(a);
    let ab = permute(a + 1);
    let b = permute(ix + 1 + s) + iy;
    let ba = permute(b);
    let bb = permute(b + 1);
    let e1 = lerp1(grad(permute(aa), x, y), grad(permute(ba), x - 1.0, y), u);
    let e2 = lerp1(grad(permute(ab), x, y - 1.0), grad(permute(bb), x - 1.0, y - 1.0), u);
    return lerp1(e1, e2, v);
}

fn lerp_color(c0: vec4<u32>, c1: vec4<u32>, f: f32) -> vec4<u32> {
    let a = vec4<f32>(c0);
    let b = vec4<f32>(c1);
    return vec4<u32>(clamp(a + (b - a) * f, vec4<f32>(0.0), vec4<f32>(255.0)));
}

// a × b / 255, rounded to the nearest integer.
fn int_scale(a: u32, b: u32) -> u32 {
    let t = a * b + 128u;
    return ((t >> 8u) + t) >> 8u;
}

// One channel of blend mode `mode`: a from the image, b from the clouds.
fn blend_op(mode: u32, a: u32, b: u32) -> u32 {
    switch mode {
        case 1u: { return int_scale(a, b); }
        case 2u: { return min(a + b, 255u); }
        case 3u: {
            if (b == 0u) { return 0u; }
            let q = (255u - a) * 255u / b;
            if (q > 255u) { return 0u; }
            return 255u - q;
        }
        case 4u: {
            if (b == 255u) { return 255u; }
            return min(a * 255u / (255u - b), 255u);
        }
        case 5u: {
            if (b == 255u) { return 255u; }
            return min(a * a / (255u - b), 255u);
        }
        case 6u: {
            if (a == 255u) { return 255u; }
            return min(b * b / (255u - a), 255u);
        }
        case 7u: {
            if (a < 128u) { return int_scale(2u * a, b); }
            return 255u - int_scale(2u * (255u - a), 255u - b);
        }
        case 8u: { return max(a, b) - min(a, b); }
        case 9u: { return 255u - u32(abs(255 - i32(a) - i32(b))); }
        case 10u: { return max(a, b); }
        case 11u: { return min(a, b); }
        case 12u: { return b + a - int_scale(b, a); }
        case 13u: { return a ^ b; }
        default: { return b; }
    }
}

// rhs drawn over lhs at full opacity with blend mode `mode`.
fn blend(mode: u32, lhs: vec4<u32>, rhs: vec4<u32>) -> vec4<u32> {
    let y = int_scale(lhs.a, 255u - rhs.a);
    let total = y + rhs.a;
    if (total == 0u) {
        return vec4<u32>(0u);
    }
    let x = int_scale(lhs.a, rhs.a);
    let z = rhs.a - x;
    let r = ((lhs.r * y + rhs.r * z + blend_op(mode, lhs.r, rhs.r) * x) / total) & 255u;
    let g = ((lhs.g * y + rhs.g * z + blend_op(mode, lhs.g, rhs.g) * x) / total) & 255u;
    let b = ((lhs.b * y + rhs.b * z + blend_op(mode, lhs.b, rhs.b) * x) / total) & 255u;
    return vec4<u32>(r, g, b, total);
}

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = kyr_pixel(id);
    if (!kyr_in_tile(p)) {
        return;
    }
    let seed = i32(params.seed & 255u);
    let d = vec2<f32>(2 * p - kyr.image_size);
    var val = 0.0;
    var mult = 1.0;
    var div = params.scale;
    for (var i = 0; i < 12 && mult > 0.03 && div > 0; i++) {
        let q = d / f32(div);
        let cell = floor(q);
        let c = vec2<i32>(cell) & vec2<i32>(255);
        let f = q - cell;
        val += noise_cell(c.x, c.y, f.x, f.y, seed ^ i) * mult;
        div = div / 2;
        mult = mult * params.roughness;
    }
    let first = kyr_primary_u8();
    let second = kyr_secondary_u8();
    let cloud = lerp_color(first, second, (val + 1.0) / 2.0);
    let mode = min(params.blend_mode, 13u);
    if (mode == 0u && first.a == 255u && second.a == 255u) {
        kyr_store_u8(p, cloud);
        return;
    }
    kyr_store_u8(p, blend(mode, kyr_load_u8(p), cloud));
}
