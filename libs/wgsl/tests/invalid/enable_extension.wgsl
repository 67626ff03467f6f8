// expect 2:1: extensions are not supported: `enable f16`
enable f16;
fn f() {}
