/* a /* nested */ comment */ // line
struct S { @align(16) a: f32, @size(8) b: u32, }
