// expect 6:9: `workgroupBarrier` must only be called from uniform control flow
var<workgroup> data: array<u32, 64>;
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
    for (var k = 0u; k < i; k++) {
        workgroupBarrier();
    }
}
