// expect 2:11: division by zero in a constant expression
const Q = 1 / 0;
