// expect 2:1: module-scope variable `x` needs an address space
var x: i32;
