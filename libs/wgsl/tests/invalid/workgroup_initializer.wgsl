// expect 2:1: workgroup variable `w` cannot have an initializer
var<workgroup> w: u32 = 1u;
