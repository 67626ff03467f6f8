// expect 2:1: an override must be a scalar, not vec2<f32>
override v: vec2<f32>;
