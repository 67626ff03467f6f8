// expect 7:5: `storageBarrier` must only be called from uniform control flow
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x == 0u) {
        return;
    }
    storageBarrier();
}
