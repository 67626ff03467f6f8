#pragma once
// The loop budget: every loop of the author's code first asks the prelude's
// kyr_tick whether the invocation has started KYR_LOOP_BUDGET loop bodies
// already, and leaves the loop when it has.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_plugins/diag.hpp"
#include "wgsl/ir.hpp"

namespace kyr_plugins {

// Puts `if (tick()) { break; }` at the top of the body of every loop in block
// and in the blocks nested in it, inner loops (also those in a continuing
// block) first; the call is appended to expressions, the arena of the function
// that owns block. Inserted items have the span (0, 0). Returns the number of
// loops instrumented.
std::uint32_t insert_loop_budget_ticks(wgsl::ir::Block& block, std::vector<wgsl::ir::Expression>& expressions,
                                       wgsl::ir::FunctionHandle tick);

// Runs the pass over the functions declared in the author's part of shader
// (the module lowered from shader.text) and over every entry point. Does
// nothing when the module has no kyr_tick. Returns the number of loops.
std::uint32_t insert_loop_budget(wgsl::ir::Module& module, const AssembledShader& shader, std::string_view wgsl);

}  // namespace kyr_plugins
