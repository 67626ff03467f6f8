// Every statement, declaration and literal form of the language.

struct Particle {
    position: vec2<f32>,
    velocity: vec2<f32>,
    age: atomic<u32>,
}

struct Sim {
    count: u32,
    particles: array<Particle>,
}

@group(0) @binding(0) var<storage, read_write> sim: Sim;
@group(0) @binding(1) var<storage> pairs: array<vec2<u32>>;
var<workgroup> tile: array<array<vec4<f32>, 16>, 16>;
var<workgroup> counter: atomic<u32>;
var<private> seed_state: u32 = 0x9E3779B9u;

const INTS = array(0, 0x1F, 9223372036854775807, 0x7fffffffffffffff);
const I32S = array(1i, 0XABCDEFi, 2147483647i);
const U32S = array(2u, 0xffffffffu, 4294967295u);
const FLOATS = array(0.0, 1., .5, 1e3, 1E-3, 2.5e+2, 001.5);
const F32S = array(0f, 3f, 1.5f, 1e-3f, 0x1P-2f, 3.4028234e38f);
const HEX_FLOATS = array(0x1.8p3, 0X.8p-1, 0x1p4, 0x1.p1, 0x.1p1);
const NESTED: array<vec2<i32>, 2> = array<vec2<i32>, 2>(vec2(1, 2), vec2(3, 4));
const SHIFTED = (1 << 4u) >> 2u;
const LOGIC = !(true && false) || (1 < 2) != (3 >= 4);
const BITS = (~0u & 0xFFu) | 0x100u;

/* A block comment /* with a nested one */ still inside. */
fn rand() -> u32 {
    seed_state ^= seed_state << 13u;
    seed_state ^= seed_state >> 17u;
    seed_state ^= seed_state << 5u;
    return seed_state;
}

@must_use
fn length_squared(v: vec2<f32>) -> f32 {
    return dot(v, v);
}

fn bump(p: ptr<function, i32>, q: ptr<private, u32>) {
    *p += 1;
    (*p)++;
    *q = *q + 1u;
}

fn shapes(m: mat2x3<f32>, a: array<f32, 4>) -> vec3<f32> {
    let column = m[1];
    var copy = a;
    var sum = 0.0;
    for (var i = 0u; i < 4u; i++) {
        sum += copy[i];
    }
    return column * sum;
}

@diagnostic(off, derivative_uniformity)
fn control(x: i32) -> i32 {
    var r = 0;
    var i = 0;
    loop {
        if i >= 4 { break; }
        r += i;
        continuing {
            i++;
            break if i > x;
        }
    }
    loop {
        i--;
        if (i <= 0) {
            break;
        } else if (i == 3) {
            continue;
        } else {
            r -= 1;
        }
        continuing {
            r *= 1;
        }
    }
    while (i < 10) {
        i += 2;
    }
    for (;;) {
        break;
    }
    for (i = 0; i < 3; i++) {}
    for (var j: i32 = 0; j < 2; j = j + 1) {
        r |= j;
    }
    @diagnostic(warning, derivative_uniformity) {
        r &= 0xFF;
    }
    switch x {
        case 0: {
            r = 1;
        }
        case 1, 2, {
            r = 2;
        }
        case 3, default: {
            r = 3;
        }
    }
    switch (x + 1) @diagnostic(off, derivative_uniformity) {
        default {}
    }
    r /= 1;
    r %= 7;
    r ^= 3;
    r <<= 1u;
    r >>= 1u;
    _ = rand();
    _ = length_squared(vec2(1.0));
    var local = r;
    let pointer = &local;
    bump(pointer, &seed_state);
    {
        let shadowed = local;
        r = shadowed;
    }
    ;
    const_assert 1 < 2;
    return r;
}

@compute @workgroup_size(16, 16)
fn simulate(@builtin(global_invocation_id) gid: vec3<u32>,
            @builtin(local_invocation_id) lid: vec3<u32>,
            @builtin(workgroup_id) wid: vec3<u32>) {
    let index = gid.x;
    var position = sim.particles[index].position;
    position += sim.particles[index].velocity * 0.016;
    sim.particles[index].position = position;
    atomicAdd(&sim.particles[index].age, 1u);
    tile[lid.y][lid.x] = vec4<f32>(position, f32(pairs[index].x), 1.0);
    workgroupBarrier();
    let total = atomicAdd(&counter, 1u);
    let flipped = bitcast<vec2<f32>>(vec2<u32>(total, rand()));
    let swizzled = tile[lid.x][lid.y].zyxw.xy + flipped.yx;
    let picked = select(swizzled, vec2<f32>(), total > 4u);
    sim.particles[index].velocity = picked * f32(wid.z + 1u);
}

@compute @workgroup_size(64, 1, 1,)
fn reduce(@builtin(num_workgroups) groups: vec3<u32>) {
    let a = array<vec4<f32>, 2>();
    let b = vec4<f32>(a[0].xy, a[1].zw);
    let c: vec2<bool> = vec2<bool>((b.x < b.y), b.z > b.w);
    let d = i32(all(c)) - -1;
    let e: vec2<i32>= vec2(d);
    _ = e;
}
