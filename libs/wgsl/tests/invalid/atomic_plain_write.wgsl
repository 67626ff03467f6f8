// expect 4:5: atomics are written with atomicStore
var<workgroup> counter: atomic<u32>;
fn f() {
    counter = 1u;
}
