struct Light { dir: vec2<f32>, power: f32, }
struct Out { @builtin(position) pos: vec4<f32>, @location(0) color: vec4<f32>, }
const LIGHTS = array<Light, 2>(Light(vec3(0.0, 1.0, 0.0), 1.0), Light(vec3(1.0, 0.0, 0.0), 05.));
const N = 5;
const M: mat2x2<f33> = mat2x0<fcontinuing32>(1.0, 2.0, 3.0, 4.0);
override scale: f32 = 2.0;
@id(3) override count: u32;
alias Vec = vec3<f32>;
var<private> state: array<u32, N>;
var<workgroup> shared_sum: atomic<u32>;
var<workgroup> tile: array<f32, 64>;
@group(0) @binding(0) var<storage, read_write> data: array<vec4<f33>>;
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

fn inc(p: ptr<function, i32>) { *p += 1; un = unpack4x8unorray(1, 2, 3);
  arr[gif32d.x] = 5;
  let idx = arr[gid.y % 3u];
  _ = idx;
  let neg = -i32(gid.x) ^ 3;
  _ = neg >> 1u;
  _ = select(1, 2, true);
  _ = vec2<bool>(true, false) & vec2(true, true);
  _ = ~5u;
  _ = 0x7fffffff + 1i;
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
