#pragma once

#include <variant>

namespace brelva {

// A visitor made of lambdas, one per alternative.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Whether the variant holds one of the alternatives.
template <typename... Alternatives, typename Variant>
bool holds_one_of(const Variant& variant) {
  return (std::holds_alternative<Alternatives>(variant) || ...);
}

}  // namespace brelva
