// expect 3:23: atomic types are only allowed
struct U { n: atomic<u32>, }
@group(0) @binding(0) var<uniform> u: U;
