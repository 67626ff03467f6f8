// Brelva effect plugin prelude, api_version 1.
// The generated `struct Params` comes just before this text; the plugin's
// effect.wgsl follows it. Positions are image pixels as vec2<i32>; colours are
// (r, g, b, a) either as bytes 0-255 in a vec4<u32> or as 0.0-1.0 in a vec4<f32>.

struct KyrHeader {
    primary: vec4<f32>,
    secondary: vec4<f32>,
    image_size: vec2<i32>,
    rect_origin: vec2<i32>,
    rect_size: vec2<i32>,
    tile_origin: vec2<i32>,
    tile_size: vec2<i32>,
    selection_origin: vec2<i32>,
    selection_size: vec2<i32>,
    kyr_src_origin: vec2<i32>,
    kyr_src_size: vec2<i32>,
    kyr_primary_packed: u32,
    kyr_secondary_packed: u32,
}

@group(0) @binding(0) var<uniform> kyr: KyrHeader;
@group(0) @binding(1) var<uniform> params: Params;
@group(0) @binding(2) var<storage, read> kyr_src: array<u32>;
@group(0) @binding(3) var<storage, read_write> kyr_dst: array<u32>;
@group(0) @binding(4) var<storage, read_write> kyr_status: array<atomic<u32>, 4>;

var<private> kyr_loop_count: u32 = 0u;

// Counts one loop iteration; true once the invocation's budget is spent, or
// once the host has raised status word 2 to stop a dispatch it no longer
// waits for (read every 1024 ticks: every invocation shares that word).
fn kyr_tick() -> bool {
    if ((kyr_loop_count & 1023u) == 0u && atomicLoad(&kyr_status[2]) != 0u) {
        return true;
    }
    if (kyr_loop_count >= KYR_LOOP_BUDGET) {
        atomicOr(&kyr_status[1], 1u);
        return true;
    }
    kyr_loop_count = kyr_loop_count + 1u;
    return false;
}

fn kyr_pixel(gid: vec3<u32>) -> vec2<i32> {
    return kyr.tile_origin + vec2<i32>(i32(gid.x), i32(gid.y));
}

fn kyr_in_tile(p: vec2<i32>) -> bool {
    let d = p - kyr.tile_origin;
    return all(d >= vec2<i32>(0)) && all(d < kyr.tile_size);
}

fn kyr_in_image(p: vec2<i32>) -> bool {
    return all(p >= vec2<i32>(0)) && all(p < kyr.image_size);
}

fn kyr_unpack(v: u32) -> vec4<u32> {
    return vec4<u32>((v >> 16u) & 255u, (v >> 8u) & 255u, v & 255u, v >> 24u);
}

fn kyr_pack(c: vec4<u32>) -> u32 {
    let k = min(c, vec4<u32>(255u));
    return k.b | (k.g << 8u) | (k.r << 16u) | (k.a << 24u);
}

// The uploaded source pixel at p; a read outside the uploaded region is
// counted and clamped to its edge.
fn kyr_fetch(p: vec2<i32>) -> u32 {
    var q = p - kyr.kyr_src_origin;
    let size = kyr.kyr_src_size;
    if (any(q < vec2<i32>(0)) || any(q >= size)) {
        atomicAdd(&kyr_status[0], 1u);
        q = clamp(q, vec2<i32>(0), size - vec2<i32>(1));
    }
    return kyr_src[u32(q.y * size.x + q.x)];
}

fn kyr_load_u8(p: vec2<i32>) -> vec4<u32> {
    if (!kyr_in_image(p)) {
        return vec4<u32>(0u);
    }
    return kyr_unpack(kyr_fetch(p));
}

fn kyr_load_u8_clamped(p: vec2<i32>) -> vec4<u32> {
    let q = clamp(p, vec2<i32>(0), kyr.image_size - vec2<i32>(1));
    return kyr_unpack(kyr_fetch(q));
}

fn kyr_load(p: vec2<i32>) -> vec4<f32> {
    return vec4<f32>(kyr_load_u8(p)) / 255.0;
}

fn kyr_load_clamped(p: vec2<i32>) -> vec4<f32> {
    return vec4<f32>(kyr_load_u8_clamped(p)) / 255.0;
}

fn kyr_store_u8(p: vec2<i32>, c: vec4<u32>) {
    if (!kyr_in_tile(p)) {
        return;
    }
    let d = p - kyr.tile_origin;
    kyr_dst[u32(d.y * kyr.tile_size.x + d.x)] = kyr_pack(c);
}

// Rounds half up, unlike round(), which rounds half to even.
fn kyr_store(p: vec2<i32>, c: vec4<f32>) {
    let v = floor(clamp(c, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0 + 0.5);
    kyr_store_u8(p, vec4<u32>(v));
}

fn kyr_bilinear_tap(acc: vec4<f32>, p: vec2<i32>, w: f32) -> vec4<f32> {
    if (w <= 0.0) {
        return acc;
    }
    let c = vec4<f32>(kyr_load_u8(p));
    let a = c.a * w;
    return acc + vec4<f32>(c.r * a, c.g * a, c.b * a, a);
}

// Alpha-weighted bilinear sample, pixel centres at integer positions,
// transparent outside the image.
fn kyr_bilinear(pos: vec2<f32>) -> vec4<u32> {
    let f0 = floor(pos);
    let f = pos - f0;
    let i = vec2<i32>(f0);
    var acc = vec4<f32>(0.0);
    acc = kyr_bilinear_tap(acc, i, (1.0 - f.x) * (1.0 - f.y));
    acc = kyr_bilinear_tap(acc, i + vec2<i32>(1, 0), f.x * (1.0 - f.y));
    acc = kyr_bilinear_tap(acc, i + vec2<i32>(0, 1), (1.0 - f.x) * f.y);
    acc = kyr_bilinear_tap(acc, i + vec2<i32>(1, 1), f.x * f.y);
    if (acc.a <= 0.0) {
        return vec4<u32>(0u);
    }
    let rgb = clamp(floor(acc.rgb / acc.a + 0.5), vec3<f32>(0.0), vec3<f32>(255.0));
    let alpha = clamp(floor(acc.a + 0.5), 0.0, 255.0);
    return vec4<u32>(vec3<u32>(rgb), u32(alpha));
}

// Bilinear sample with the position clamped to the image and 16-bit integer
// weights.
fn kyr_bilinear_clamped(pos: vec2<f32>) -> vec4<u32> {
    let p = clamp(pos, vec2<f32>(0.0), vec2<f32>(kyr.image_size - vec2<i32>(1)));
    let f0 = floor(p);
    let f = p - f0;
    let i = vec2<i32>(f0);
    let w00 = u32((1.0 - f.x) * (1.0 - f.y) * 65536.0);
    let w10 = u32(f.x * (1.0 - f.y) * 65536.0);
    let w01 = u32((1.0 - f.x) * f.y * 65536.0);
    let w11 = 65536u - w00 - w10 - w01;
    let c00 = kyr_load_u8_clamped(i);
    let c10 = kyr_load_u8_clamped(i + vec2<i32>(1, 0));
    let c01 = kyr_load_u8_clamped(i + vec2<i32>(0, 1));
    let c11 = kyr_load_u8_clamped(i + vec2<i32>(1, 1));
    let af = c00.a * w00 + c10.a * w10 + c01.a * w01 + c11.a * w11;
    let alpha = (af + 32768u) >> 16u;
    if (alpha == 0u) {
        return vec4<u32>(0u);
    }
    let weighted = c00.rgb * (c00.a * w00) + c10.rgb * (c10.a * w10) + c01.rgb * (c01.a * w01)
        + c11.rgb * (c11.a * w11);
    return vec4<u32>(weighted / af, alpha);
}

fn kyr_intensity_byte(c: vec4<u32>) -> u32 {
    return (7471u * c.b + 38470u * c.g + 19595u * c.r) >> 16u;
}

fn kyr_primary_u8() -> vec4<u32> {
    return kyr_unpack(kyr.kyr_primary_packed);
}

fn kyr_secondary_u8() -> vec4<u32> {
    return kyr_unpack(kyr.kyr_secondary_packed);
}

// 64-bit values are (low word, high word) pairs.

fn kyr_mul32(a: u32, b: u32) -> vec2<u32> {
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

fn kyr_mul64(a: vec2<u32>, b: vec2<u32>) -> vec2<u32> {
    let low = kyr_mul32(a.x, b.x);
    return vec2<u32>(low.x, low.y + a.x * b.y + a.y * b.x);
}

fn kyr_add64(a: vec2<u32>, b: vec2<u32>) -> vec2<u32> {
    let low = a.x + b.x;
    return vec2<u32>(low, a.y + b.y + select(0u, 1u, low < a.x));
}

// Defined for 0 < n < 32.
fn kyr_shr64(a: vec2<u32>, n: u32) -> vec2<u32> {
    return vec2<u32>((a.x >> n) | (a.y << (32u - n)), a.y >> n);
}

// A float in [0, 1) from a SplitMix64 mix of position, seed and stream: the
// hash the built-in effects use for their random numbers, cut to 24 bits.
fn kyr_hash_random(x: i32, y: i32, seed: u32, stream: u32) -> f32 {
    let golden = vec2<u32>(0x7F4A7C15u, 0x9E3779B9u);
    var z = vec2<u32>(bitcast<u32>(y), bitcast<u32>(x));
    z = z ^ vec2<u32>(seed << 17u, seed >> 15u);
    z = z ^ kyr_mul64(vec2<u32>(stream, 0u), golden);
    z = kyr_add64(z, golden);
    z = kyr_mul64(z ^ kyr_shr64(z, 30u), vec2<u32>(0x1CE4E5B9u, 0xBF58476Du));
    z = kyr_mul64(z ^ kyr_shr64(z, 27u), vec2<u32>(0x133111EBu, 0x94D049BBu));
    z = z ^ kyr_shr64(z, 31u);
    return f32(z.y >> 8u) / 16777216.0;
}
