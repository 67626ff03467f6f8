// expect 4:12: atomics can only be read with atomicLoad
var<workgroup> counter: atomic<u32>;
fn f() -> u32 {
    return counter;
}
