// expect 5:9: `workgroupBarrier` must only be called from uniform control flow
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
    if (i < 32u) {
        workgroupBarrier();
    }
}
