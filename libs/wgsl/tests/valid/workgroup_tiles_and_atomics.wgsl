struct Params { filterDim : i32, blockDim : u32, }
@group(0) @binding(1) var<uniform> params : Params;
@group(1) @binding(1) var<storage, read> inputTex : array<vec4f>;
@group(1) @binding(2) var<storage, read_write> outputTex : array<vec4f>;
struct Flip { value : u32, }
@group(1) @binding(3) var<uniform> flip : Flip;
var<workgroup> tile : array<array<vec3f, 128>, 4>;
@group(1) @binding(4) var<storage, read_write> histogram: array<atomic<u32>, 256>;

fn luminance(c: vec3f) -> f32 { return dot(c, vec3f(0.2126, 0.7152, 0.0722)); }

@compute @workgroup_size(32, 1, 1)
fn main(@builtin(workgroup_id) WorkGroupID : vec3u, @builtin(local_invocation_id) LocalInvocationID : vec3u) {
  let filterOffset = (params.filterDim - 1) / 2;
  let dims = vec2i(256, 256);
  let baseIndex = vec2i(WorkGroupID.xy * vec2(params.blockDim, 4) + LocalInvocationID.xy * vec2(4, 1)) - vec2(filterOffset, 0);
  for (var r = 0; r < 4; r++) {
    for (var c = 0; c < 4; c++) {
      var loadIndex = baseIndex + vec2(c, r);
      if (flip.value != 0u) { loadIndex = loadIndex.yx; }
      let idx = clamp(loadIndex, vec2(0), dims - vec2(1));
      tile[r][4 * LocalInvocationID.x + u32(c)] = inputTex[idx.y * dims.x + idx.x].rgb;
    }
  }
  workgroupBarrier();
  for (var r = 0; r < 4; r++) {
    for (var c = 0; c < 4; c++) {
      var writeIndex = baseIndex + vec2(c, r);
      if (flip.value != 0) { writeIndex = writeIndex.yx; }
      let center = i32(4 * LocalInvocationID.x) + c;
      if (center >= filterOffset && center < 128 - filterOffset && all(writeIndex < dims)) {
        var acc = vec3(0.0, 0.0, 0.0);
        for (var f = 0; f < params.filterDim; f++) {
          let i = center + f - filterOffset;
          acc = acc + (1.0 / f32(params.filterDim)) * tile[r][i];
        }
        outputTex[writeIndex.y * dims.x + writeIndex.x] = vec4(acc, 1.0);
        let bin = u32(clamp(luminance(acc) * 255.0, 0.0, 255.0));
        atomicAdd(&histogram[bin], 1u);
      }
    }
  }
}

fn hash(v: u32) -> u32 {
  var x = v;
  x ^= x >> 16u;
  x *= 0x7feb352du;
  x ^= x >> 15u;
  x *= 0x846ca68bu;
  x ^= x >> 16u;
  return x;
}

fn rotate(p: vec2f, a: f32) -> vec2f {
  let m = mat2x2f(cos(a), sin(a), -sin(a), cos(a));
  return m * p;
}

const weights = array<f32, 5>(0.0625, 0.25, 0.375, 0.25, 0.0625);

@compute @workgroup_size(8, 8)
fn other(@builtin(global_invocation_id) gid: vec3u) {
  var sum = 0.0;
  for (var i = 0u; i < 5u; i++) { sum += weights[i]; }
  let h = f32(hash(gid.x ^ (gid.y << 16u))) / 4294967295.0;
  let p = rotate(vec2f(gid.xy), h * 6.2831853);
  let q = vec2u(p) % vec2u(256u);
  outputTex[q.y * 256u + q.x] = vec4f(sum, h, length(p), 1.0);
  let n = arrayLength(&outputTex);
  _ = n;
  let old = atomicLoad(&histogram[0]);
  atomicStore(&histogram[1], old);
  let mx = atomicMax(&histogram[2], 5u);
  _ = mx;
  var count = 0i;
  loop {
    count += 1;
    if count >= 10 { break; }
  }
  let s = smoothstep(0.0, 1.0, 0.5) + step(0.5, 0.7) + fract(-1.5) + inverseSqrt(4.0) + exp2(3.0) + log2(8.0);
  let i = firstLeadingBit(16u) + countTrailingZeros(8u) + reverseBits(1u) + insertBits(0u, 3u, 2u, 2u);
  let bools = any(vec3(true, false, false)) && !all(vec2(false));
  if bools { outputTex[0] = vec4(s, f32(i), 0.0, 0.0); }
}
