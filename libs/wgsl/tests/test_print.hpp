#pragma once
// How gtest shows the front end's small value types in failure messages.

#include <ostream>

#include "wgsl/source.hpp"

namespace wgsl {

inline void PrintTo(Span span, std::ostream* os) { *os << "Span{" << span.start << ", " << span.end << "}"; }
inline void PrintTo(Location at, std::ostream* os) { *os << at.line << ":" << at.column; }

}  // namespace wgsl
