// expect 2:13: does not fit in i32
const BIG = 2147483647i + 1i;
