// expect 2:7: cyclic dependency: `A` refers to itself
const A = B;
const B = A;
