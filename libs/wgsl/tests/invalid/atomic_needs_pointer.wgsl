// expect 4:15: is a pointer: write `&` before it
var<workgroup> counter: atomic<u32>;
fn f() {
    atomicAdd(counter, 1u);
}
