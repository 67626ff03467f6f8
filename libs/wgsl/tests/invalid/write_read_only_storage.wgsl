// expect 4:5: cannot write to `buf`: it is read-only storage
@group(0) @binding(0) var<storage, read> buf: array<u32>;
fn f() {
    buf[0] = 1u;
}
