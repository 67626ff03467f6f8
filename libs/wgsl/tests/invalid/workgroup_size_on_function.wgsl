// expect 2:1: @workgroup_size belongs on a @compute entry point
@workgroup_size(8)
fn f() {}
