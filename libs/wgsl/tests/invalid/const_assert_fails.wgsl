// expect 2:1: const_assert failed
const_assert 1 > 2;
