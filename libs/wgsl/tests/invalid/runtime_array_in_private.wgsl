// expect 2:1: cannot hold a runtime-sized array outside storage
var<private> a: array<u32>;
