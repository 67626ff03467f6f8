struct Light { dir: vec3<f32>, power: f32, }
struct Out { @builtin(position) pos: vec4<f32>, @location(0) color: vec4<f32>, }
const LIGHTS = array<Light, 2>(Light(vec3(0.0, 1.0, 0.0), 1.0), Light(vec3(1.0, 0.0, 0.0), 0.5));
const N = 4;
const M: mat2x2<f32> = mat2x2<f32>(1.0, 2.0, 3.0, 4.0);
override scale: f32 = 2.0;
@id(3) override count: u32;
alias Vec = vec3<f32>;
var<private> state: array<u32, N>;
var<workgroup> shared_sum: atomic<u32>;
var<workgroup> tile: array<f32, 64>;
@group(0) @binding(0) var<storage, read_write> data: array<vec4<f32>>;
@group(0) @binding(1) var<uniform> u: Light;

fn shade(n: Vec, i: i32) -> f32 {
  var acc = 0.0;
  for (var k = 0; k < 2; k++) {
    acc += max(dot(n, LIGHTS[k].dir), 0.0) * LIGHTS[k].power;
  }
  acc += LIGHTS[i].power;
  let m = M * vec2(1.0, 2.0);
  let t = transpose(M) * M;
  return acc + m.x + t[1][0] + determinant(M) * scale;
}

fn inc(p: ptr<function, i32>) { *p += 1; }

fn pick(x: u32) -> u32 {
  switch x {
    case 0u, 1u: { return 1u; }
    case 2u { return 2u; }
    default { return 3u; }
  }
}

fn loops() -> i32 {
  var i = 0;
  loop {
    if i > 10 { break; }
    continuing {
      i = i + 1;
      break if i >= 8;
    }
  }
  var j = 0;
  while j < 3 { inc(&j); }
  return i + j;
}

fn frac(v: vec2<f32>) -> vec2<f32> {
  let m = modf(v);
  let f = frexp(1.5);
  return m.fract + m.whole + f32(f.exp) + f.fract;
}

@compute @workgroup_size(8, 8)
fn main(@builtin(local_invocation_index) li: u32, @builtin(global_invocation_id) gid: vec3<u32>) {
  tile[li] = f32(li);
  workgroupBarrier();
  let s = workgroupUniformLoad(&tile[0]);
  if s > 1.0 { atomicAdd(&shared_sum, 1u); }
  for (var k = 0u; k < count; k++) { storageBarrier(); }
  let r = atomicCompareExchangeWeak(&shared_sum, 0u, 1u);
  if r.exchanged { data[gid.x] = vec4(shade(vec3(1.0), 0), f32(loops()), frac(vec2(0.5)).x, 0.0); }
  state[pick(gid.x)] = countOneBits(gid.y) + extractBits(gid.x, 1u, 2u);
  let packed = pack4x8unorm(vec4(0.5));
  let un = unpack4x8unorm(packed);
  let b = bitcast<f32>(1u) + un.x + ldexp(1.0, 2) + mix(1.0, 2.0, 0.5) + clamp(3.0, 0.0, 1.0);
  _ = b;
  let mat = mat3x3f();
  let v = mat * vec3f(1.0);
  data[0] = vec4(v, u.power);
  var arr = array(1, 2, 3);
  arr[gid.x] = 5;
  let idx = arr[gid.y % 3u];
  _ = idx;
  let neg = -i32(gid.x) ^ 3;
  _ = neg >> 1u;
  _ = select(1, 2, true);
  _ = vec2<bool>(true, false) & vec2(true, true);
  _ = ~5u;
}

@vertex fn vs(@builtin(vertex_index) vi: u32, @location(0) p: vec2<f32>) -> Out {
  var o: Out;
  o.pos = vec4(p, 0.0, 1.0);
  o.color = vec4(f32(vi));
  return o;
}

@fragment fn fs(@location(0) c: vec4<f32>, @builtin(front_facing) ff: bool) -> @location(0) vec4<f32> {
  if !ff { discard; }
  return c;
}
