#pragma once
// The parser: WGSL text in, a Module or the first syntax error out.

#include <cstdint>
#include <expected>
#include <string_view>

#include "wgsl/ast.hpp"
#include "wgsl/error.hpp"

namespace wgsl {

struct ParseOptions {
  // How deep expressions, statements and template lists may nest. Each
  // parenthesis, prefix operator, block and template list takes a level or
  // two; deeper text fails with an error of its own instead of exhausting
  // the stack.
  std::uint32_t max_depth = 256;
};

// Parses a whole translation unit (directives, then declarations). Syntax is
// checked, names and types are not.
std::expected<Module, Error> parse(std::string_view source, const ParseOptions& options = {});

}  // namespace wgsl
