#pragma once
// A compact text form of the syntax tree, one declaration per line, for
// tests and debugging. Expressions print as s-expressions: `a + b * c` is
// (+ a (* b c)), a call (call f x y), an index (index a i), a member (. a x).

#include <string>

#include "wgsl/ast.hpp"

namespace wgsl {

std::string dump(const Module& module);
std::string dump(const Module& module, ExprId expr);
std::string dump(const Module& module, StmtId stmt);
std::string dump(const Module& module, DeclId decl);

}  // namespace wgsl
