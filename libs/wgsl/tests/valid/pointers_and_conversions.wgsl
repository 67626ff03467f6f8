var<private> state: array<u32, 4>;
fn fill(p: ptr<private, array<u32, 4>>, v: u32) { p[1] = v; (*p)[2] = v; }
fn g(x: u32) -> u32 {
  var arr = array<i32, 3>(1, 2, 3);
  let p = &arr;
  p[0] = 5;
  (*p)[1]++;
  fill(&state, x);
  let k = 1 << x;
  let m = x << 2;
  let c = clamp(x, 0, 255);
  let sel = select(1.0, 2.0, x > 3u);
  var v = vec3<f32>(1);
  v.x += 1.0;
  v *= 2.0;
  let w = vec4<f32>(v.xy, 0.0, 1.0);
  let mat = mat2x2<f32>(w.xy, w.zw);
  return u32(k) + m + c + u32(sel + mat[0].x) + u32(arr[0] + p[1]) + state[1];
}
@compute @workgroup_size(1) fn main() { _ = g(1u); }
