#pragma once
// A small interpreter of the WGSL front end's intermediate form, for tests
// that run a compiled plugin's code on the CPU: scalars, vectors, arrays and
// structs of i32, u32, f32 and bool, variables in every address space,
// function calls, all statements, and the built-in functions the prelude and
// the templates call. Floats are computed in single precision; integers wrap
// as WGSL's do. One invocation at a time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "wgsl/ir.hpp"
#include "wgsl/validate.hpp"

namespace kyr_plugins::testing_support {

// One component: integers and booleans in i, floats in f.
struct Scalar {
  std::int64_t i = 0;
  double f = 0;
};
using Value = std::vector<Scalar>;

class Interpreter {
 public:
  Interpreter(const wgsl::ir::Module& module, const wgsl::ModuleInfo& info);

  // Runs the entry point once with these arguments (one value each).
  void run_entry_point(std::size_t index, const std::vector<Value>& args);
  // Calls the module's function name with arguments and returns its result.
  Value call(std::string_view name, const std::vector<Value>& args);

  // A global's components; a runtime-sized array has as many as resize gave it.
  Value& global(std::string_view name);
  void resize(std::string_view name, std::size_t elements);
  // The components of one member of a struct-typed global.
  void set_member(std::string_view global_name, std::string_view member, const Value& value);

 private:
  struct Frame;
  enum class Flow { Next, Break, Continue, Return };
  struct Place {
    Value* memory = nullptr;
    std::size_t offset = 0;
    wgsl::ir::TypeId type;   // of what is there, or of the vector whose
    bool component = false;  // one component is there
  };
  std::size_t leaves(const Place& place) const { return place.component ? 1 : leaves(place.type); }

  std::size_t leaves(wgsl::ir::TypeId type) const;
  wgsl::ir::Scalar leaf_scalar(wgsl::ir::TypeId type) const;
  wgsl::ir::TypeId type_of(const Frame& frame, wgsl::ir::ExprHandle handle) const;
  Value call(const wgsl::ir::Function& function, const wgsl::FunctionInfo& info, std::vector<Value> args);
  Place place(Frame& frame, wgsl::ir::ExprHandle handle);
  Value eval(Frame& frame, wgsl::ir::ExprHandle handle);
  Value builtin(Frame& frame, const wgsl::ir::Builtin& b, wgsl::ir::TypeId result);
  Flow exec(Frame& frame, const wgsl::ir::Block& block);
  Flow exec(Frame& frame, const wgsl::ir::Statement& statement);

  const wgsl::ir::Module& module_;
  const wgsl::ModuleInfo& info_;
  std::vector<Value> globals_;
  int depth_ = 0;
};

}  // namespace kyr_plugins::testing_support
