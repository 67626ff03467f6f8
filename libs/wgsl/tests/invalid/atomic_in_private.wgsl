// expect 2:1: atomic types are only allowed in workgroup variables and read_write storage buffers
var<private> counter: atomic<u32>;
