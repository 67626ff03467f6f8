// expect 2:20: duplicate member `a` in struct `S`
struct S { a: f32, a: u32, }
