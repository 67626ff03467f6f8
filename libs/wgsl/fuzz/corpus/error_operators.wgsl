const a = 1 & 2 | 3;
const b = 1 < 2 < 3;
