// expect 6:9: `sync`, which calls a barrier, must only be called from uniform control flow
fn sync() { workgroupBarrier(); }
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
    if (i == 0u) {
        sync();
    }
}
