// Gaussian Blur: a port of the built-in effect, an integer, alpha-weighted
// triangular kernel. The built-in runs a vertical and then a horizontal pass;
// a version-1 plugin has one pass, so each pixel sums its whole
// (2r + 1) × (2r + 1) neighbourhood: column sums first, which fit in 32 bits,
// then the weighted sum of the columns, which needs 64 bits and is held as
// (low, high) pairs of 32-bit words with the prelude's 64-bit helpers. The
// final divisions are exact.

fn le64(a: vec2<u32>, b: vec2<u32>) -> bool {
    return a.y < b.y || (a.y == b.y && a.x <= b.x);
}

fn is_zero64(a: vec2<u32>) -> bool {
    return a.x == 0u && a.y == 0u;
}

// d × q for q < 2^16.
fn mul_small(d: vec2<u32>, q: u32) -> vec2<u32> {
    return kyr_add64(kyr_mul32(d.x, q), vec2<u32>(0u, d.y * q));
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
        s0 = kyr_add64(s0, kyr_mul32(wx, c0));
        s1 = kyr_add64(s1, kyr_mul32(wx, c1));
        s2 = kyr_add64(s2, kyr_mul32(wx, c2));
        s3 = kyr_add64(s3, kyr_mul32(wx, c3));
        s4 = kyr_add64(s4, kyr_mul32(wx, c4));
        s5 = kyr_add64(s5, kyr_mul32(wx, c5));
    }
    let wc = kyr_shr64(s1, 8u);
    if (is_zero64(s0) || is_zero64(wc)) {
        kyr_store_u8(p, vec4<u32>(0u));
        return;
    }
    kyr_store_u8(p, vec4<u32>(div_byte(s5, wc), div_byte(s4, wc), div_byte(s3, wc), div_byte(s2, s0)));
}
