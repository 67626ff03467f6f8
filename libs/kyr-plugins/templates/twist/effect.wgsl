// Twist: a port of the built-in effect, with rotated-grid supersampling. Its
// samples land anywhere in the image, so the plugin declares sample_radius
// "global".

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = kyr_pixel(id);
    if (!kyr_in_tile(p)) {
        return;
    }
    let amount = -params.amount;
    let size = 1.0 / params.size;
    let twist = amount * amount * sign(amount);
    let w = f32(kyr.image_size.x);
    let h = f32(kyr.image_size.y);
    let offset = params.offset;
    let hw = w / 2.0 + (w / 2.0) * offset.x;
    let hh = h / 2.0 + (h / 2.0) * offset.y;
    let invmaxrad = 1.0 / min(w / 2.0, h / 2.0);
    let i = f32(p.x) - hw;
    let j = f32(p.y) - hh;
    let quality = max(params.quality, 1);
    let count = quality * quality;
    var n = 0u;
    var sa = 0u;
    var sr = 0u;
    var sg = 0u;
    var sb = 0u;
    for (var k = 0; k < count; k++) {
        var o = vec2<f32>(0.0, 0.0);
        if (count > 1) {
            let yk = f32(k + 1) / f32(count + 1);
            let xk = fract(yk * f32(quality));
            o = vec2<f32>(xk - 0.5, yk - 0.5);
        }
        let u = i + o.x;
        let v = j + o.y;
        let rad = sqrt(u * u + v * v);
        var theta = atan2(v, u);
        var t = 1.0 - rad * size * invmaxrad;
        if (t >= 0.0) {
            t = t * t * t;
        } else {
            t = 0.0;
        }
        theta = theta + t * twist / 100.0;
        let c = kyr_bilinear_clamped(vec2<f32>(hw + rad * cos(theta), hh + rad * sin(theta)));
        n += 1u;
        sa += c.a;
        sb += c.a * c.b;
        sg += c.a * c.g;
        sr += c.a * c.r;
    }
    let a = sa / n;
    if (sa == 0u) {
        kyr_store_u8(p, vec4<u32>(0u, 0u, 0u, a));
        return;
    }
    kyr_store_u8(p, vec4<u32>(sr / sa, sg / sa, sb / sa, a));
}
