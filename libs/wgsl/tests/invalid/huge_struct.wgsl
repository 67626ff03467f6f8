// expect 2:8: struct `S` is too large
struct S { a: array<u32, 1000000000>, b: array<u32, 1000000000>, }
