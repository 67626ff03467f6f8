// expect 2:23: holds atomics and must be read_write
@group(0) @binding(0) var<storage, read> counts: array<atomic<u32>>;
