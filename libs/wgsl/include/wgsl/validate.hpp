#pragma once
// From syntax tree to checked intermediate form.
//
//   parse (parser.hpp)  text -> ast Module          syntax
//   lower               ast Module -> ir::Module    names, types, overloads,
//                                                   constant evaluation, layout
//   validate            ir::Module -> ModuleInfo    every rule of the language
//
// `lower` fails on what makes a module meaningless (an unknown name, an
// operator or call no overload accepts, a constant out of range); its errors
// list their labels in source order, the first being where the fault is.
// `validate` checks a lowered module, or one a pass edited since, and fails on
// the first broken rule; its labels run from the outermost context (the
// function) to the innermost (the statement or expression at fault), so the
// last label is the most precise. Extensions (`enable`) are refused, and so
// are textures and samplers in functions: the front end serves compute
// shaders that compute with numbers.

#include <expected>
#include <string_view>
#include <vector>

#include "wgsl/ast.hpp"
#include "wgsl/error.hpp"
#include "wgsl/ir.hpp"
#include "wgsl/parser.hpp"

namespace wgsl {

std::expected<ir::Module, Error> lower(const Module& module);

// parse then lower.
std::expected<ir::Module, Error> parse_module(std::string_view source, const ParseOptions& options = {});

// The "type" of a call of a function that returns nothing.
inline constexpr ir::TypeId kNoType{0xFFFFFFFFu};

// What validation learned about one function.
struct FunctionInfo {
  // The type of every expression of the function's arena, in
  // ModuleInfo::types (a pointer type for references).
  std::vector<ir::TypeId> expression_types;
};

struct ModuleInfo {
  // The module's types and any the expressions needed besides.
  ir::TypeArena types;
  std::vector<FunctionInfo> functions;     // parallel to Module::functions
  std::vector<FunctionInfo> entry_points;  // parallel to Module::entry_points
  // Bytes of all variables in the workgroup address space.
  std::uint64_t workgroup_memory = 0;
};

std::expected<ModuleInfo, Error> validate(const ir::Module& module);

struct CheckedModule {
  ir::Module module;
  ModuleInfo info;
};

// parse, lower and validate.
std::expected<CheckedModule, Error> check(std::string_view source, const ParseOptions& options = {});

}  // namespace wgsl
