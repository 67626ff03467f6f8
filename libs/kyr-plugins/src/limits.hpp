#pragma once
// Bounds on what a plugin shader may ask of the front end, of the translation
// and of the GPU driver. Each is checked before the step it protects, so a
// hostile or merely huge shader is refused quickly instead of stalling or
// exhausting the process later.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_plugins/diag.hpp"
#include "wgsl/ir.hpp"
#include "wgsl/validate.hpp"

namespace kyr_plugins {

// effect.wgsl longer than max_shader_bytes, placed at the first byte past the limit.
std::optional<Diagnostic> check_shader_size(std::string_view wgsl);

// How deep the entry point's calls nest and how many statements and
// expressions the driver sees once every call is expanded: the driver inlines
// calls, so its work grows with both.
std::vector<Diagnostic> check_call_limits(const wgsl::ir::Module& module, std::size_t entry_index,
                                          const AssembledShader& shader, std::string_view wgsl);

// Private variables plus the function-local memory (variables, arguments and
// let values) of the heaviest chain of calls from the entry point. Needs the
// expression types of a validated module.
std::optional<Diagnostic> check_invocation_memory(const wgsl::ir::Module& module, const wgsl::ModuleInfo& info,
                                                  std::size_t entry_index, const AssembledShader& shader,
                                                  std::string_view wgsl);

}  // namespace kyr_plugins
