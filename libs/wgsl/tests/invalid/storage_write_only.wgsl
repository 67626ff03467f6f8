// expect 2:36: storage variables cannot be write-only
@group(0) @binding(0) var<storage, write> buf: array<u32>;
