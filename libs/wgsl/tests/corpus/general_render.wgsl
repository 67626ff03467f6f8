// A render pipeline with textures, samplers, bindings and overridable
// constants: everything a plugin may not use, but the parser must read.
enable f16;
enable clip_distances, dual_source_blending,;
requires readonly_and_readwrite_storage_textures, packed_4x8_integer_dot_product;
diagnostic(off, derivative_uniformity);
diagnostic(warning, chromium.unreachable_code,);

alias Color = vec4<f32>;
alias Matrix = mat4x4<f32>;

struct Camera {
    view_projection: Matrix,
    @align(16) eye: vec3<f32>,
    @size(16) exposure: f32,
}

struct VertexIn {
    @location(0) position: vec3<f32>,
    @location(1) @interpolate(flat) material: u32,
    @location(2) uv: vec2<f32>,
    @builtin(vertex_index) index: u32,
    @builtin(instance_index) instance: u32,
}

struct VertexOut {
    @builtin(position) @invariant position: vec4<f32>,
    @location(0) @interpolate(perspective, centroid) uv: vec2<f32>,
    @location(1) @interpolate(flat, either) material: u32,
    @builtin(clip_distances) clip: array<f32, 1>,
}

struct FragmentOut {
    @location(0) @blend_src(0) color: Color,
    @location(0) @blend_src(1) blend: Color,
}

@id(0) override gamma: f32 = 2.2;
@id(1) override use_fog: bool;
override fog_density = 0.5 * gamma;
override tint: f16 = 1.0h;

@group(0) @binding(0) var<uniform> camera: Camera;
@group(0) @binding(1) var albedo: texture_2d<f32>;
@group(0) @binding(2) var albedo_sampler: sampler;
@group(0) @binding(3) var shadow: texture_depth_2d;
@group(0) @binding(4) var shadow_sampler: sampler_comparison;
@group(1) @binding(0) var output: texture_storage_2d<rgba8unorm, write>;
@group(1) @binding(1) var scratch: texture_storage_2d_array<r32float, read_write>;
@group(1) @binding(2) var cube: texture_cube<f32>;
@group(1) @binding(3) var ms: texture_multisampled_2d<f32>;
@group(1) @binding(4) var ext: texture_external;
@group(2) @binding(0) var<storage, read> lights: array<vec4<f32>>;

const_assert 2 + 2 == 4;

@vertex
fn vs_main(input: VertexIn) -> VertexOut {
    var result: VertexOut;
    result.position = camera.view_projection * vec4<f32>(input.position, 1.0);
    result.uv = input.uv;
    result.material = input.material;
    result.clip[0] = dot(input.position, camera.eye);
    return result;
}

@fragment
fn fs_main(@location(0) uv: vec2<f32>, @builtin(front_facing) front: bool,
           @builtin(sample_mask) mask: u32) -> @location(0) vec4<f32> {
    let base = textureSample(albedo, albedo_sampler, uv);
    let lit = textureSampleCompare(shadow, shadow_sampler, uv, 0.5);
    if (base.a < 0.5) {
        discard;
    }
    var color = pow(base.rgb * lit, vec3(1.0 / gamma));
    if (use_fog && front) {
        color = mix(color, vec3<f32>(0.7), fog_density);
    }
    textureStore(output, vec2<i32>(uv * 64.0), vec4(color, 1.0));
    return vec4<f32>(color, base.a);
}

@fragment
fn fs_dual() -> FragmentOut {
    return FragmentOut(vec4(1.0), vec4(0.5));
}
