// Gaussian Blur: a port of the built-in effect, an integer, alpha-weighted
// triangular kernel. The built-in runs a vertical and then a horizontal pass;
// a version-1 plugin has one pass, so each pixel sums its whole
// (2r + 1) × (2r + 1) neighbourhood: column sums first, which fit in 32 bits,
// then the weighted sum of the columns, which needs 64 bits and is held as
// (low, high) pairs of 32-bit words. The final divisions are exact.

// The full 64-bit product of two 32-bit values, from 16-bit halves.
fn mul_wide(a: u32, b: u32) -> vec2<u32> {
    let a0 = a & 0xFFFFu;
    let a1 = a >> 16u;
    let b0 = b & 0xFFFFu;
    let b1 = b >> 16u;
    let p00 = a0 * b0;
    let p01 = a0 * b1;
    let p10 = a1 * b0;
    let mid = (p00 >> 16u) + (p01 & 0xFFFFu) + (p10 & 0xFFFFu);
    let low = (p00 & 0xFFFFu) | (mid << 16u);
    let high = a1 * b1 + (p01 >> 16u) + (p10 >> 16u) + (mid >> 16u);
    return vec2<u32>(low, high);
}

fn add64(a: vec2<u32>, b: vec2<u32>) -> vec2<u32> {
    let low = a.x + b.x;
    var carry = 0u;
    if (low < a.x) {
        carry = 1u;
    }
    return vec2<u32>(low, a.y + b.y + carry);
}

fn le64(a: vec2<u32>, b: vec2<u32>) -> bool {
    return a.y < b.y || (a.y == b.y && a.x <= b.x);
}

fn is_zero64(a: vec2<u32>) -> bool {
    return a.x == 0u && a.y == 0u;
}

// d × q for q < 2^16.
fn mul_small(d: vec2<u32>, q: u32) -> vec2<u32> {
    return add64(mul_wide(d.x, q), vec2<u32>(0u, d.y * q));
}

fn to_f32(a: vec2<u32>) -> f32 {
    return f32(a.y) * 4294967296.0 + f32(a.x);
}

// min(floor(n / d), 255): a float estimate, corrected in exact arithmetic.
fn div_byte(n: vec2<u32>, d: vec2<u32>) -> u32 {
    if (le64(mul_small(d, 256u), n)) {
        return 255u;
    }
    var q = u32(clamp(to_f32(n) / to_f32(d), 0.0, 255.0));
    if (!le64(mul_small(d, q), n)) {
        q -= 1u;
    }
    if (!le64(mul_small(d, q), n)) {
        q -= 1u;
    }
    if (le64(mul_small(d, q + 1u), n)) {
        q += 1u;
    }
    if (le64(mul_small(d, q + 1u), n)) {
        q += 1u;
    }
    return q;
}

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = kyr_pixel(id);
    if (!kyr_in_tile(p)) {
        return;
    }
    let r = params.radius;
    if (r == 0) {
        kyr_store_u8(p, kyr_load_u8(p));
        return;
    }
    var s0 = vec2<u32>(0u);
    var s1 = vec2<u32>(0u);
    var s2 = vec2<u32>(0u);
    var s3 = vec2<u32>(0u);
    var s4 = vec2<u32>(0u);
    var s5 = vec2<u32>(0u);
    for (var dx = -r; dx <= r; dx++) {
        let x = p.x + dx;
        if (x < 0 || x >= kyr.image_size.x) {
            continue;
        }
        var c0 = 0u;
        var c1 = 0u;
        var c2 = 0u;
        var c3 = 0u;
        var c4 = 0u;
        var c5 = 0u;
        for (var dy = -r; dy <= r; dy++) {
            let y = p.y + dy;
            if (y < 0 || y >= kyr.image_size.y) {
                continue;
            }
            let c = kyr_load_u8(vec2<i32>(x, y));
            var wp = u32(16 * (r + 1 - abs(dy)));
            c0 += wp;
            wp = wp * (c.a + (c.a >> 7u));
            c1 += wp;
            wp = wp >> 8u;
            c2 += wp * c.a;
            c3 += wp * c.b;
            c4 += wp * c.g;
            c5 += wp * c.r;
        }
        let wx = u32(16 * (r + 1 - abs(dx)));
        s0 = add64(s0, mul_wide(wx, c0));
        s1 = add64(s1, mul_wide(wx, c1));
        s2 = add64(s2, mul_wide(wx, c2));
        s3 = add64(s3, mul_wide(wx, c3));
        s4 = add64(s4, mul_wide(wx, c4));
        s5 = add64(s5, mul_wide(wx, c5));
    }
    let wc = vec2<u32>((s1.x >> 8u) | (s1.y << 24u), s1.y >> 8u);
    if (is_zero64(s0) || is_zero64(wc)) {
        kyr_store_u8(p, vec4<u32>(0u));
        return;
    }
    kyr_store_u8(p, vec4<u32>(div_byte(s5, wc), div_byte(s4, wc), div_byte(s3, wc), div_byte(s2, s0)));
}
