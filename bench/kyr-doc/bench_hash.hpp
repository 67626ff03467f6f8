#pragma once

#include <cstdint>

namespace kyr_doc_bench {

// An integer hash whose low bits are well mixed: grain and noise for the
// benchmarks' pictures, the same on every run.
inline std::uint32_t bench_hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

}  // namespace kyr_doc_bench
