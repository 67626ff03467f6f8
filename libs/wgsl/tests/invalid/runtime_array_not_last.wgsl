// expect 2:12: only the last member of a struct may be a runtime-sized array
struct S { a: array<u32>, b: u32, }
