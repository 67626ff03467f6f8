#pragma once

namespace brelva {

// A visitor made of lambdas, one per alternative.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace brelva
