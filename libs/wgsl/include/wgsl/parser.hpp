#pragma once
// The parser: WGSL text in, a Module or the first syntax error out.

#include <cstdint>
#include <expected>
#include <string_view>

#include "wgsl/ast.hpp"
#include "wgsl/error.hpp"

namespace wgsl {

struct ParseOptions {
  // How deep the text and the tree may nest: parentheses, prefix operators,
  // blocks, template lists and call arguments take a level each, and so does
  // each operator of a chain (`a + b + c` is two levels), each postfix
  // (`a.b[1]`) and each `else if`. Deeper text fails with an error of its
  // own instead of exhausting the stack, and every pass that walks the tree
  // recursively is bounded by the same figure (statements and expressions
  // each nest at most this deep).
  std::uint32_t max_depth = 256;
};

// Parses a whole translation unit (directives, then declarations). Syntax is
// checked, names and types are not.
std::expected<Module, Error> parse(std::string_view source, const ParseOptions& options = {});

}  // namespace wgsl
