// expect 4:12: `textureLoad` is not supported
@group(0) @binding(0) var t: texture_2d<f32>;
fn f() -> vec4<f32> {
    return textureLoad(t, vec2<i32>(0), 0);
}
