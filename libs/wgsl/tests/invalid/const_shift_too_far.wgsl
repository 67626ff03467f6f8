// expect 2:11: shift by 32 is not less than the bit width 32
const S = 1u << 32u;
