// Translation of a compiled plugin's module into GLSL 450 for the plugin GPU.
// The shader is user code that may run on the host's CPU, so the translation
// keeps WGSL's run-time guarantees where GLSL leaves the result undefined:
// indices are clamped into their array, vector or matrix; integer division
// and remainder by zero (and of the minimum by -1) give WGSL's results;
// float-to-integer conversions saturate; shift counts are masked; every
// function, private and workgroup variable starts at zero. Loops also check
// that they ended through one of their own exits: the CPU device silently
// cuts an invocation's loops short after 65535 passes in all, and such a cut
// is reported in status word 3 rather than passing as a result.

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gpu_builtins.hpp"
#include "kyr_plugins/effect.hpp"
#include "kyr_plugins/tiles.hpp"

namespace kyr_plugins {
namespace {

namespace ir = wgsl::ir;

// Thrown from any depth of the translation and caught in plugin_glsl, which appends `what` to "the
// GPU translation does not support ". The text must therefore be a phrase that completes that
// sentence.
struct Unsupported {
  std::string what;
};

// Makes a GLSL identifier from a WGSL name. ASCII letters and digits stay, and every other byte
// except the underscore becomes x and two hex digits, so "é" in UTF-8 gives "xC3xA9". The prefix
// separates kinds of names and keeps them clear of GLSL keywords: "a__b" with prefix "g_" becomes
// "g_a_x_b".
std::string mangle(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  // Starts from the prefix's last character, so that the joint cannot form a double underscore
  // either: "g_" and "_a" give "g_x_a".
  char previous = prefix.empty() ? '\0' : prefix.back();
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == '_') {
      // GLSL reserves names with two underscores in a row.
      if (previous == '_') out += 'x';
      out += '_';
    } else {
      out += fmt::format("x{:02X}", c);
    }
    previous = out.back();
  }
  return out;
}

// Smaller overloads come before the larger ones built from them, since GLSL needs a declaration
// before its use. The signed remainder goes through the division because GLSL leaves % undefined
// for negative operands: -7 and 3 give -7 - (-2) * 3 = -1. kyr_frem truncates where GLSL's mod
// floors: -7.5 and 2 give -1.5, not 0.5. The upper bounds of the conversions are the largest
// floats below 2^31 and 2^32, because the limits themselves would not fit the integer. NaN
// converts to 0.
const char* helpers = R"(
int kyr_div(int a, int b) { return (b == 0 || (a == int(0x80000000u) && b == -1)) ? a : a / b; }
uint kyr_div(uint a, uint b) { return b == 0u ? a : a / b; }
int kyr_rem(int a, int b) { return (b == 0 || (a == int(0x80000000u) && b == -1)) ? 0 : a - (a / b) * b; }
uint kyr_rem(uint a, uint b) { return b == 0u ? 0u : a % b; }
ivec2 kyr_div(ivec2 a, ivec2 b) { return ivec2(kyr_div(a.x, b.x), kyr_div(a.y, b.y)); }
ivec3 kyr_div(ivec3 a, ivec3 b) { return ivec3(kyr_div(a.xy, b.xy), kyr_div(a.z, b.z)); }
ivec4 kyr_div(ivec4 a, ivec4 b) { return ivec4(kyr_div(a.xy, b.xy), kyr_div(a.zw, b.zw)); }
uvec2 kyr_div(uvec2 a, uvec2 b) { return uvec2(kyr_div(a.x, b.x), kyr_div(a.y, b.y)); }
uvec3 kyr_div(uvec3 a, uvec3 b) { return uvec3(kyr_div(a.xy, b.xy), kyr_div(a.z, b.z)); }
uvec4 kyr_div(uvec4 a, uvec4 b) { return uvec4(kyr_div(a.xy, b.xy), kyr_div(a.zw, b.zw)); }
ivec2 kyr_rem(ivec2 a, ivec2 b) { return ivec2(kyr_rem(a.x, b.x), kyr_rem(a.y, b.y)); }
ivec3 kyr_rem(ivec3 a, ivec3 b) { return ivec3(kyr_rem(a.xy, b.xy), kyr_rem(a.z, b.z)); }
ivec4 kyr_rem(ivec4 a, ivec4 b) { return ivec4(kyr_rem(a.xy, b.xy), kyr_rem(a.zw, b.zw)); }
uvec2 kyr_rem(uvec2 a, uvec2 b) { return uvec2(kyr_rem(a.x, b.x), kyr_rem(a.y, b.y)); }
uvec3 kyr_rem(uvec3 a, uvec3 b) { return uvec3(kyr_rem(a.xy, b.xy), kyr_rem(a.z, b.z)); }
uvec4 kyr_rem(uvec4 a, uvec4 b) { return uvec4(kyr_rem(a.xy, b.xy), kyr_rem(a.zw, b.zw)); }
float kyr_frem(float a, float b) { return a - b * trunc(a / b); }
vec2 kyr_frem(vec2 a, vec2 b) { return a - b * trunc(a / b); }
vec3 kyr_frem(vec3 a, vec3 b) { return a - b * trunc(a / b); }
vec4 kyr_frem(vec4 a, vec4 b) { return a - b * trunc(a / b); }
int kyr_f2i(float f) { return isnan(f) ? 0 : int(clamp(f, -2147483648.0, 2147483520.0)); }
uint kyr_f2u(float f) { return isnan(f) ? 0u : uint(clamp(f, 0.0, 4294967040.0)); }
ivec2 kyr_f2i(vec2 f) { return ivec2(kyr_f2i(f.x), kyr_f2i(f.y)); }
ivec3 kyr_f2i(vec3 f) { return ivec3(kyr_f2i(f.xy), kyr_f2i(f.z)); }
ivec4 kyr_f2i(vec4 f) { return ivec4(kyr_f2i(f.xy), kyr_f2i(f.zw)); }
uvec2 kyr_f2u(vec2 f) { return uvec2(kyr_f2u(f.x), kyr_f2u(f.y)); }
uvec3 kyr_f2u(vec3 f) { return uvec3(kyr_f2u(f.xy), kyr_f2u(f.z)); }
uvec4 kyr_f2u(vec4 f) { return uvec4(kyr_f2u(f.xy), kyr_f2u(f.zw)); }
)";

// Writes one module as GLSL and is meant for a single run(), which appends to out_ from top to
// bottom. Expressions come back as text, while statements append lines. Two type arenas are in
// play: declarations use the module's own (m_.types), and expression types use the validator's
// (types_). A TypeId means something only in its own arena, so each helper that takes an arena
// must get the one its id came from. The compiled plugin is held by reference and must outlive the
// translator.
class Translator {
 public:
  Translator(const CompiledPlugin& compiled) : c_(compiled), m_(compiled.module), types_(compiled.info.types) {}

  std::string run();

 private:
  // ---- types (of the validator's arena unless noted) ----
  const ir::TypeInner& inner(const ir::TypeArena& arena, ir::TypeId id) const { return arena.inner(id); }

  std::string scalar_name(ir::Scalar s) const {
    switch (s.kind) {
      case ir::ScalarKind::Bool:
        return "bool";
      case ir::ScalarKind::Sint:
        return "int";
      case ir::ScalarKind::Uint:
        return "uint";
      case ir::ScalarKind::Float:
        return "float";
      default:
        // Abstract numbers have no GLSL type, so a value must have a concrete type before it
        // reaches a declaration.
        throw Unsupported{"abstract numbers at run time"};
    }
  }
  std::string vector_prefix(ir::Scalar s) const {
    switch (s.kind) {
      case ir::ScalarKind::Bool:
        return "b";
      case ir::ScalarKind::Sint:
        return "i";
      case ir::ScalarKind::Uint:
        return "u";
      case ir::ScalarKind::Float:
        // Float vectors have no prefix in GLSL: vec3 stands beside ivec3, uvec3 and bvec3.
        return "";
      default:
        throw Unsupported{"abstract numbers at run time"};
    }
  }

  // base name and array suffix, e.g. ("float", "[3][4]").
  std::pair<std::string, std::string> type_parts(const ir::TypeArena& arena, ir::TypeId id) const {
    // An id outside the arena ends in a translation error instead of a read past its end.
    if (id.index >= arena.size()) throw Unsupported{"a malformed module"};
    const ir::TypeInner& t = arena.inner(id);
    if (const auto* s = std::get_if<ir::ScalarType>(&t)) return {scalar_name(s->scalar), ""};
    if (const auto* v = std::get_if<ir::VectorType>(&t))
      return {fmt::format("{}vec{}", vector_prefix(v->scalar), v->size), ""};
    if (const auto* mt = std::get_if<ir::MatrixType>(&t))
      return {
          // Both languages put the columns first, so mat2x3 keeps its meaning; square matrices use
          // the short name.
          mt->columns == mt->rows ? fmt::format("mat{}", mt->columns) : fmt::format("mat{}x{}", mt->columns, mt->rows),
          ""};
    // GLSL has no atomic type. Its atomic functions work on plain int and uint variables.
    if (const auto* a = std::get_if<ir::AtomicType>(&t)) return {scalar_name(a->scalar), ""};
    // A pointer is named by what it points to, because GLSL has none. Parameters add inout in
    // `function`.
    if (const auto* p = std::get_if<ir::PointerType>(&t)) return type_parts(arena, p->base);
    if (const auto* a = std::get_if<ir::ArrayType>(&t)) {
      auto [base, suffix] = type_parts(arena, a->base);
      // The outer count goes in front of the inner suffix: an array of 3 arrays of 4 floats is
      // "[3][4]", indexed in the same order as in WGSL. A count of 0 stands for a runtime-sized
      // array.
      return {base, (a->count == 0 ? std::string("[]") : fmt::format("[{}]", a->count)) + suffix};
    }
    if (const auto* st = std::get_if<ir::StructType>(&t)) return {struct_name(*st), ""};
    throw Unsupported{"textures and samplers"};
  }
  std::string type_name(const ir::TypeArena& arena, ir::TypeId id) const {
    auto [base, suffix] = type_parts(arena, id);
    return base + suffix;
  }
  // Puts the array suffix after the name, as in "float a[3][4]", while type_name joins it to the
  // type for constructors.
  std::string decl(const ir::TypeArena& arena, ir::TypeId id, const std::string& name) const {
    auto [base, suffix] = type_parts(arena, id);
    return base + " " + name + suffix;
  }
  std::string struct_name(const ir::StructType& s) const { return mangle("S_", s.name); }
  // Looks the member up in the module's arena, so it takes only structs from there. Checking the
  // last member is enough, as WGSL allows a runtime-sized array nowhere else in a struct.
  bool ends_in_runtime_array(const ir::StructType& s) const {
    if (s.members.empty()) return false;
    const auto* a = std::get_if<ir::ArrayType>(&m_.types.inner(s.members.back().type));
    return a != nullptr && a->count == 0;
  }

  // The zero value of a type of the module's arena.
  std::string zero(const ir::TypeArena& arena, ir::TypeId id) const {
    const ir::TypeInner& t = arena.inner(id);
    if (const auto* s = std::get_if<ir::ScalarType>(&t)) return scalar_zero(s->scalar);
    if (const auto* a = std::get_if<ir::AtomicType>(&t)) return scalar_zero(a->scalar);
    if (const auto* v = std::get_if<ir::VectorType>(&t))
      return type_name(arena, id) + "(" + scalar_zero(v->scalar) + ")";
    if (std::holds_alternative<ir::MatrixType>(t)) return type_name(arena, id) + "(0.0)";
    if (const auto* a = std::get_if<ir::ArrayType>(&t)) {
      if (a->count == 0) throw Unsupported{"a runtime-sized array outside a buffer"};
      std::string out = type_name(arena, id) + "(";
      // The element's text is made once and repeated, so an array of 3 i32 gives "int[3](0, 0,
      // 0)". The output grows with the array's length, and nested arrays multiply it.
      const std::string element = zero(arena, a->base);
      for (std::uint32_t i = 0; i < a->count; ++i) out += (i ? ", " : "") + element;
      return out + ")";
    }
    if (const auto* st = std::get_if<ir::StructType>(&t)) {
      std::string out = struct_name(*st) + "(";
      for (std::size_t i = 0; i < st->members.size(); ++i) out += (i ? ", " : "") + zero(arena, st->members[i].type);
      return out + ")";
    }
    throw Unsupported{"a value of this type"};
  }
  static std::string scalar_zero(ir::Scalar s) {
    switch (s.kind) {
      case ir::ScalarKind::Bool:
        return "false";
      case ir::ScalarKind::Uint:
        return "0u";
      case ir::ScalarKind::Float:
        return "0.0";
      default:
        return "0";
    }
  }

  // ---- constants ----
  std::string leaf_text(ir::Scalar s, const ir::Leaf& leaf) const {
    // Writes one scalar as a GLSL literal that reproduces its 32 bits.
    switch (s.kind) {
      case ir::ScalarKind::Bool:
        return leaf.i != 0 ? "true" : "false";
      case ir::ScalarKind::Sint:
      case ir::ScalarKind::AbstractInt:
        // The bit pattern covers negative numbers without a sign: -1 becomes int(0xFFFFFFFFu).
        return fmt::format("int(0x{:08X}u)", static_cast<std::uint32_t>(leaf.i));
      case ir::ScalarKind::Uint:
        return fmt::format("0x{:08X}u", static_cast<std::uint32_t>(leaf.i));
      default: {
        const float f = static_cast<float>(leaf.f);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // GLSL has no literal for infinity or NaN, so these are built from their bits; positive
        // infinity is uintBitsToFloat(0x7F800000u).
        if (!std::isfinite(f)) return fmt::format("uintBitsToFloat(0x{:08X}u)", bits);
        // Nine significant digits are enough for any 32-bit float to read back as the same value.
        std::string text = fmt::format("{:.9g}", f);
        // Without a point or an exponent GLSL would read an integer: "1" becomes "1.0", while
        // "1e+10" stays as it is.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        return text;
      }
    }
  }
  // Writes the value of type id from leaves starting at *next.
  std::string value_text(const ir::TypeArena& arena, ir::TypeId id, const std::vector<ir::Leaf>& leaves,
                         std::size_t& next) const {
    // Leaves are the scalars of a value laid out flat, in the order of its parts. The recursion
    // shares `next`, so each nested part continues where the previous one stopped.
    const ir::TypeInner& t = arena.inner(id);
    auto leaf = [&](ir::Scalar s) {
      // Too few leaves for the type is an error rather than a read past the end.
      if (next >= leaves.size()) throw Unsupported{"a malformed constant"};
      return leaf_text(s, leaves[next++]);
    };
    if (const auto* s = std::get_if<ir::ScalarType>(&t)) return leaf(s->scalar);
    std::string out = type_name(arena, id) + "(";
    if (const auto* v = std::get_if<ir::VectorType>(&t)) {
      for (int i = 0; i < v->size; ++i) out += (i ? ", " : "") + leaf(v->scalar);
    } else if (const auto* mt = std::get_if<ir::MatrixType>(&t)) {
      // A GLSL matrix constructor fills one column after another, so the leaves have to come in
      // column order.
      for (int i = 0; i < mt->columns * mt->rows; ++i) out += (i ? ", " : "") + leaf(mt->scalar);
    } else if (const auto* a = std::get_if<ir::ArrayType>(&t)) {
      for (std::uint32_t i = 0; i < a->count; ++i) out += (i ? ", " : "") + value_text(arena, a->base, leaves, next);
    } else if (const auto* st = std::get_if<ir::StructType>(&t)) {
      for (std::size_t i = 0; i < st->members.size(); ++i)
        out += (i ? ", " : "") + value_text(arena, st->members[i].type, leaves, next);
    } else {
      throw Unsupported{"a constant of this type"};
    }
    return out + ")";
  }
  std::string constant_text(const ir::Value& value) const {
    std::size_t next = 0;
    return value_text(m_.types, value.type, value.leaves, next);
  }

  // ---- functions ----
  struct FunctionState {
    const ir::Function* function = nullptr;
    const wgsl::FunctionInfo* info = nullptr;
    // The mangled names by argument index, as FunctionArgument expressions look them up.
    std::vector<std::string> arguments;
    std::map<std::uint32_t, std::string> pointer_lets;  // lets bound to pointers: their lvalue text
    std::vector<int> breakables;                        // loop ids, -1 for a switch
    // Numbers the loops within one function, so nested and neighbouring loops get flags of their
    // own.
    int next_loop = 0;
    bool is_tick = false;
  };

  // A handle outside the table throws std::out_of_range, which plugin_glsl turns into an error
  // about a malformed module. It reads fn_, so it works only while a function is being written.
  ir::TypeId expr_type(ir::ExprHandle h) const { return fn_.info->expression_types.at(h.index); }
  // The type behind a pointer type, or the type itself.
  ir::TypeId value_type(ir::TypeId id) const {
    // Expressions that denote memory have pointer types, so the type queries below go through this
    // first. It strips a single level.
    if (const auto* p = std::get_if<ir::PointerType>(&types_.inner(id))) return p->base;
    return id;
  }
  std::optional<ir::Scalar> scalar_of(ir::TypeId id) const {
    const ir::TypeInner& t = types_.inner(value_type(id));
    if (const auto* s = std::get_if<ir::ScalarType>(&t)) return s->scalar;
    if (const auto* v = std::get_if<ir::VectorType>(&t)) return v->scalar;
    if (const auto* a = std::get_if<ir::AtomicType>(&t)) return a->scalar;
    if (const auto* mt = std::get_if<ir::MatrixType>(&t)) return mt->scalar;
    // Structs and arrays have no single scalar; callers must handle the empty result.
    return std::nullopt;
  }
  // uint or uvecN of the expression's size.
  std::string unsigned_type(ir::ExprHandle h) const {
    const int n = vector_size(expr_type(h));
    return n ? fmt::format("uvec{}", n) : std::string("uint");
  }
  // Gives 0 for everything that is not a vector, so callers can use it as a test as well as a
  // size.
  int vector_size(ir::TypeId id) const {
    if (const auto* v = std::get_if<ir::VectorType>(&types_.inner(value_type(id)))) return v->size;
    return 0;
  }

  std::string expr(ir::ExprHandle h);
  std::string index_bound(ir::ExprHandle base);
  std::string binary(wgsl::BinaryOp op, ir::ExprHandle lhs, ir::ExprHandle rhs, ir::TypeId result);
  std::string builtin(const ir::Builtin& b, ir::ExprHandle self);
  std::string convert(const ir::Convert& c, ir::ExprHandle self);
  void block(const ir::Block& b, int indent);
  void statement(const ir::Statement& s, int indent);
  void function(const ir::Function& f, const wgsl::FunctionInfo& info, const std::string& name, bool entry);

  void line(int indent, const std::string& text) {
    out_.append(std::size_t(indent) * 2, ' ');
    out_ += text;
    out_ += '\n';
  }

  const CompiledPlugin& c_;
  const ir::Module& m_;
  const ir::TypeArena& types_;
  std::string out_;
  // Replaced at the start of each function. Global initialisers are written while no function is
  // set, so they go through constant_text and not expr.
  FunctionState fn_;
  std::string status_word_;  // the lvalue of kyr_status, when the module has it
  // The condition of every loop written; `run` replaces it with a test of the tile size when the
  // module has that uniform.
  std::string loop_condition_ = "true";
  std::vector<std::string> uniform_copies_;  // "g_x = g_x_ubo;" for each uniform buffer

  // The CPU device compiles a new copy of a shader for every new value of a
  // uniform that a loop or branch depends on, and never frees the copies: a
  // plugin would be compiled again for each parameter value and each tile
  // size. The shader reads the uniforms through private copies taken under a
  // condition the compiler cannot decide (the abort word is never all ones),
  // so no branch depends on a uniform alone.
  void launder_uniforms() {
    // Belongs at the start of main, because the private copies hold zero until then and anything
    // that read a uniform earlier would see zero.
    if (uniform_copies_.empty()) return;
    const int indent = status_word_.empty() ? 1 : 2;
    // Without a status buffer there is no word to test, and the copies are made unconditionally.
    if (!status_word_.empty()) line(1, fmt::format("if ({}[{}] != 0xFFFFFFFFu) {{", status_word_, status_abort));
    for (const std::string& copy : uniform_copies_) line(indent, copy);
    if (!status_word_.empty()) line(1, "}");
  }
};

// Returns the highest valid index as unsigned text: "3u" for a vec4, "7u" for an array of 8.
// Indexing a matrix selects a column, so its bound comes from the column count.
std::string Translator::index_bound(ir::ExprHandle base) {
  const ir::TypeId t = value_type(expr_type(base));
  const ir::TypeInner& inner_type = types_.inner(t);
  if (const auto* v = std::get_if<ir::VectorType>(&inner_type)) return fmt::format("{}u", v->size - 1);
  if (const auto* mt = std::get_if<ir::MatrixType>(&inner_type)) return fmt::format("{}u", mt->columns - 1);
  if (const auto* a = std::get_if<ir::ArrayType>(&inner_type)) {
    if (a->count > 0) return fmt::format("{}u", a->count - 1);
    // A runtime-sized array is a whole buffer; an empty one has no element to
    // clamp to and its reads and writes fall to the device's robust access.
    return fmt::format("(uint({}.length()) - 1u)", expr(base));
  }
  throw Unsupported{"indexing this type"};
}

// Returns the GLSL text for one expression, with its operands written in place. Memory is
// represented by its lvalue text, which serves for reading, assigning and passing to inout
// parameters alike. Operators come back in parentheses, so callers can combine results without
// thinking about precedence.
std::string Translator::expr(ir::ExprHandle h) {
  const ir::Expression& e = fn_.function->expr(h);
  return std::visit(
      [&](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ir::Constant>) {
          // Constants are written out as values at each use, not by name.
          return constant_text(k.value);
        } else if constexpr (std::is_same_v<K, ir::OverrideRef>) {
          throw Unsupported{"pipeline-overridable constants"};
        } else if constexpr (std::is_same_v<K, ir::FunctionArgument>) {
          return fn_.arguments.at(k.index);
        } else if constexpr (std::is_same_v<K, ir::GlobalVariableRef>) {
          return mangle("g_", m_.global(k.handle).name);
        } else if constexpr (std::is_same_v<K, ir::LocalVariableRef>) {
          // The index keeps shadowed variables apart: two locals named x become names such as v0_x
          // and v1_x.
          return mangle(fmt::format("v{}_", k.handle.index), fn_.function->locals[k.handle.index].name);
        } else if constexpr (std::is_same_v<K, ir::LetRef>) {
          // A let bound to a pointer has no GLSL variable; the text of the memory it points to
          // takes its place.
          if (auto found = fn_.pointer_lets.find(k.handle.index); found != fn_.pointer_lets.end()) return found->second;
          return mangle(fmt::format("t{}_", k.handle.index), fn_.function->lets[k.handle.index].name);
        } else if constexpr (std::is_same_v<K, ir::Load>) {
          // Loading needs no syntax of its own, since an lvalue used as a value is read.
          return expr(k.pointer);
        } else if constexpr (std::is_same_v<K, ir::AccessExpr>) {
          // The conversion to uint turns a negative index into a large one, so one min covers both
          // ends: index -1 on a vec4 becomes 4294967295 and then 3.
          return fmt::format("{}[min(uint({}), {})]", expr(k.base), expr(k.index), index_bound(k.base));
        } else if constexpr (std::is_same_v<K, ir::AccessIndex>) {
          const ir::TypeInner& base = types_.inner(value_type(expr_type(k.base)));
          // Member names are mangled the same way as in the struct declarations and buffer blocks,
          // so the two must change together.
          if (const auto* st = std::get_if<ir::StructType>(&base))
            return fmt::format("{}.{}", expr(k.base), mangle("m_", st->members.at(k.index).name));
          if (std::holds_alternative<ir::VectorType>(base)) return expr(k.base) + "." + "xyzw"[k.index];
          return fmt::format("{}[{}]", expr(k.base), k.index);
        } else if constexpr (std::is_same_v<K, ir::Swizzle>) {
          std::string s = expr(k.vector) + ".";
          // Each pattern entry picks a letter: 2, 1, 0 gives ".zyx".
          for (int i = 0; i < k.size; ++i) s += "xyzw"[k.pattern[i]];
          return s;
        } else if constexpr (std::is_same_v<K, ir::Splat>) {
          // A vector constructor with one scalar argument copies it into all components.
          return fmt::format("{}({})", type_name(types_, expr_type(h)), expr(k.value));
        } else if constexpr (std::is_same_v<K, ir::Compose>) {
          std::string s = type_name(m_.types, k.type) + "(";
          for (std::size_t i = 0; i < k.components.size(); ++i) s += (i ? ", " : "") + expr(k.components[i]);
          return s + ")";
        } else if constexpr (std::is_same_v<K, ir::Unary>) {
          switch (k.op) {
            case wgsl::UnaryOp::Negate:
              return "(-" + expr(k.operand) + ")";
            case wgsl::UnaryOp::Not:
              // The ! operator of GLSL takes only a scalar bool; vectors need the function not().
              return vector_size(expr_type(k.operand)) ? "not(" + expr(k.operand) + ")" : "(!" + expr(k.operand) + ")";
            case wgsl::UnaryOp::Complement:
              return "(~" + expr(k.operand) + ")";
            default:
              throw Unsupported{"this unary operator"};
          }
        } else if constexpr (std::is_same_v<K, ir::Binary>) {
          return binary(k.op, k.lhs, k.rhs, expr_type(h));
        } else if constexpr (std::is_same_v<K, ir::Convert>) {
          return convert(k, h);
        } else if constexpr (std::is_same_v<K, ir::Bitcast>) {
          const auto from = scalar_of(expr_type(k.value));
          const auto to = scalar_of(expr_type(h));
          const std::string value = expr(k.value);
          if (!from || !to) throw Unsupported{"this bitcast"};
          const std::string target = type_name(types_, expr_type(h));
          // With equal scalar kinds the bits already have the right type.
          if (from->kind == to->kind) return value;
          if (from->kind == ir::ScalarKind::Float)
            return (to->kind == ir::ScalarKind::Sint ? "floatBitsToInt(" : "floatBitsToUint(") + value + ")";
          if (to->kind == ir::ScalarKind::Float)
            return (from->kind == ir::ScalarKind::Sint ? "intBitsToFloat(" : "uintBitsToFloat(") + value + ")";
          // What remains is int to uint and back, where the constructor keeps the bit pattern:
          // int(0xFFFFFFFFu) is -1.
          return target + "(" + value + ")";
        } else if constexpr (std::is_same_v<K, ir::Builtin>) {
          return builtin(k, h);
        } else {
          // The remaining kind is a call to one of the module's functions. A pointer argument
          // arrives as lvalue text, which is what the inout parameter needs.
          std::string s = mangle("f_", m_.function(k.function).name) + "(";
          for (std::size_t i = 0; i < k.args.size(); ++i) s += (i ? ", " : "") + expr(k.args[i]);
          return s + ")";
        }
      },
      e.kind);
}

std::string Translator::convert(const ir::Convert& c, ir::ExprHandle self) {
  const auto from = scalar_of(expr_type(c.value));
  const std::string value = expr(c.value);
  const std::string target = type_name(types_, expr_type(self));
  // A plain GLSL constructor is undefined for floats outside the integer's range, so these go
  // through the saturating helpers: 1e10 to i32 gives 2147483520. Other conversions use the
  // constructor directly.
  if (from && from->kind == ir::ScalarKind::Float) {
    if (c.to.kind == ir::ScalarKind::Sint) return "kyr_f2i(" + value + ")";
    if (c.to.kind == ir::ScalarKind::Uint) return "kyr_f2u(" + value + ")";
  }
  return target + "(" + value + ")";
}

// Serves both binary expressions and compound assignments, so both get the same treatment of
// division and shifts. An operand may be a pointer expression, because the type queries look
// through pointers.
std::string Translator::binary(wgsl::BinaryOp op, ir::ExprHandle lhs, ir::ExprHandle rhs, ir::TypeId result) {
  const ir::TypeId lt = expr_type(lhs);
  const ir::TypeId rt = expr_type(rhs);
  std::string l = expr(lhs);
  std::string r = expr(rhs);
  const auto scalar = scalar_of(lt);
  // WGSL lets arithmetic mix a vector with a scalar, so either side may be the vector.
  const bool vector = vector_size(lt) > 0 || vector_size(rt) > 0;
  const bool is_matrix = std::holds_alternative<ir::MatrixType>(types_.inner(value_type(lt))) ||
                         std::holds_alternative<ir::MatrixType>(types_.inner(value_type(rt)));
  // Both operands as the result's vector type, for helpers that take equal types.
  auto widen = [&](std::string& text, ir::TypeId t) {
    // The integer helpers have no overload for a vector with a scalar: dividing an ivec3 by a
    // scalar s calls kyr_div with ivec3(s) as its second argument.
    if (vector && vector_size(t) == 0) text = type_name(types_, result) + "(" + text + ")";
  };
  auto compare = [&](const char* scalar_op, const char* vector_fn) {
    // On vectors GLSL's == gives a single bool and < is not allowed, while WGSL compares by
    // component; the named functions do that.
    if (vector) return fmt::format("{}({}, {})", vector_fn, l, r);
    return fmt::format("({} {} {})", l, scalar_op, r);
  };
  switch (op) {
    case wgsl::BinaryOp::LogicalOr:
      return fmt::format("({} || {})", l, r);
    case wgsl::BinaryOp::LogicalAnd:
      return fmt::format("({} && {})", l, r);
    case wgsl::BinaryOp::BitOr:
    case wgsl::BinaryOp::BitAnd:
    case wgsl::BinaryOp::BitXor: {
      const char* sym = op == wgsl::BinaryOp::BitOr ? "|" : op == wgsl::BinaryOp::BitAnd ? "&" : "^";
      if (scalar && scalar->kind == ir::ScalarKind::Bool) {
        // Both sides are evaluated, as WGSL's non-short-circuit operators do.
        if (!vector) return fmt::format("bool(uint({}) {} uint({}))", l, sym, r);
        // GLSL has no bitwise operators on bool, so vectors go through uvec and back. For true ^
        // true a component becomes 1 ^ 1 = 0 and compares as false.
        const int n = vector_size(lt);
        return fmt::format("notEqual(uvec{0}({1}) {2} uvec{0}({3}), uvec{0}(0u))", n, l, sym, r);
      }
      return fmt::format("({} {} {})", l, sym, r);
    }
    case wgsl::BinaryOp::Equal:
      return compare("==", "equal");
    case wgsl::BinaryOp::NotEqual:
      return compare("!=", "notEqual");
    case wgsl::BinaryOp::Less:
      return compare("<", "lessThan");
    case wgsl::BinaryOp::LessEqual:
      return compare("<=", "lessThanEqual");
    case wgsl::BinaryOp::Greater:
      return compare(">", "greaterThan");
    case wgsl::BinaryOp::GreaterEqual:
      return compare(">=", "greaterThanEqual");
    case wgsl::BinaryOp::ShiftLeft:
      // Masks the count to 0 to 31, since GLSL leaves larger shifts undefined; a count of 33
      // shifts by 1.
      return fmt::format("({} << ({} & 31u))", l, r);
    case wgsl::BinaryOp::ShiftRight:
      return fmt::format("({} >> ({} & 31u))", l, r);
    case wgsl::BinaryOp::Add:
      return fmt::format("({} + {})", l, r);
    case wgsl::BinaryOp::Subtract:
      return fmt::format("({} - {})", l, r);
    case wgsl::BinaryOp::Multiply:
      return fmt::format("({} * {})", l, r);
    case wgsl::BinaryOp::Divide:
    case wgsl::BinaryOp::Remainder: {
      const bool divide = op == wgsl::BinaryOp::Divide;
      // Neither the helpers nor WGSL divide matrices, and an operand without a scalar type has no
      // helper to choose.
      if (is_matrix || !scalar) throw Unsupported{"this division"};
      if (scalar->kind == ir::ScalarKind::Float) {
        if (divide) return fmt::format("({} / {})", l, r);
        // GLSL's / accepts a vector with a scalar, but kyr_frem needs two operands of the same
        // type.
        widen(l, lt);
        widen(r, rt);
        return fmt::format("kyr_frem({}, {})", l, r);
      }
      widen(l, lt);
      widen(r, rt);
      return fmt::format("{}({}, {})", divide ? "kyr_div" : "kyr_rem", l, r);
    }
  }
  throw Unsupported{"this binary operator"};
}

// Writes a call to a WGSL built-in function. Most have a GLSL function with the same arguments;
// the others are composed so that they give WGSL's result type and its result at the edges. A
// function added here must also leave the list in gpu_translates.
std::string Translator::builtin(const ir::Builtin& b, ir::ExprHandle self) {
  using F = ir::BuiltinFunction;
  // All arguments are translated before the function is chosen; for atomics and arrayLength the
  // first one is the lvalue text of the memory.
  std::vector<std::string> a;
  for (ir::ExprHandle arg : b.args) a.push_back(expr(arg));
  auto call = [&](std::string_view name) {
    std::string s = std::string(name) + "(";
    for (std::size_t i = 0; i < a.size(); ++i) s += (i ? ", " : "") + a[i];
    return s + ")";
  };
  // Only the functions that return a value have a result type to name.
  auto result_name = [&] { return type_name(types_, expr_type(self)); };
  switch (b.function) {
    case F::Abs:
      return call("abs");
    case F::Acos:
      return call("acos");
    case F::Acosh:
      return call("acosh");
    case F::Asin:
      return call("asin");
    case F::Asinh:
      return call("asinh");
    case F::Atan:
      return call("atan");
    case F::Atanh:
      return call("atanh");
    case F::Atan2:
      // GLSL's atan with two arguments takes y and x in the same order as atan2.
      return call("atan");
    case F::Ceil:
      return call("ceil");
    // WGSL defines clamp for low > high; GLSL does not.
    case F::Clamp:
      return fmt::format("min(max({}, {}), {})", a[0], a[1], a[2]);
    case F::Cos:
      return call("cos");
    case F::Cosh:
      return call("cosh");
    case F::CountOneBits:
      // bitCount returns a signed int even for unsigned input, so the result is converted back to
      // the type WGSL gives it.
      return result_name() + "(" + call("bitCount") + ")";
    case F::CountLeadingZeros:
      // Counts on the unsigned value, because findMSB looks for a zero bit in a negative int. For
      // 1 it finds bit 0 and gives 31; for 0 it returns -1, which gives 32.
      return fmt::format("{}(32 - (findMSB({}({})) + 1))", result_name(), unsigned_type(b.args[0]), a[0]);
    case F::CountTrailingZeros:
      // findLSB returns -1 for 0, which is the largest number as unsigned, and the min turns it
      // into 32.
      return fmt::format("{}(min({}(findLSB({})), 32u))", result_name(), unsigned_type(b.args[0]), a[0]);
    case F::Cross:
      return call("cross");
    case F::Degrees:
      return call("degrees");
    case F::Determinant:
      return call("determinant");
    case F::Distance:
      return call("distance");
    case F::Dot:
      return call("dot");
    case F::Exp:
      return call("exp");
    case F::Exp2:
      return call("exp2");
    case F::ExtractBits:
      // GLSL is undefined when offset and count together pass 32 bits, so the offset is limited
      // first and the count to what is left: offset 28 with count 8 extracts 4 bits.
      return fmt::format("bitfieldExtract({0}, int(min({1}, 32u)), int(min({2}, 32u - min({1}, 32u))))", a[0], a[1],
                         a[2]);
    case F::InsertBits:
      // Limits the offset and the count in the same way as ExtractBits, one argument further on.
      return fmt::format("bitfieldInsert({0}, {1}, int(min({2}, 32u)), int(min({3}, 32u - min({2}, 32u))))", a[0], a[1],
                         a[2], a[3]);
    case F::FaceForward:
      return call("faceforward");
    case F::FirstLeadingBit:
      // The -1 for "no such bit" becomes 0xFFFFFFFF in an unsigned result, which is WGSL's value
      // for that case too.
      return result_name() + "(" + call("findMSB") + ")";
    case F::FirstTrailingBit:
      return result_name() + "(" + call("findLSB") + ")";
    case F::Floor:
      return call("floor");
    case F::Fma:
      return call("fma");
    case F::Fract:
      return fmt::format("({0} - floor({0}))", a[0]);
    case F::InverseSqrt:
      return call("inversesqrt");
    case F::Ldexp:
      return call("ldexp");
    case F::Length:
      return call("length");
    case F::Log:
      return call("log");
    case F::Log2:
      return call("log2");
    case F::Max:
      return call("max");
    case F::Min:
      return call("min");
    case F::Mix:
      return call("mix");
    case F::Normalize:
      return call("normalize");
    case F::Pow:
      return call("pow");
    case F::QuantizeToF16:
      return fmt::format("unpackHalf2x16(packHalf2x16(vec2({}))).x", a[0]);
    case F::Radians:
      return call("radians");
    case F::Reflect:
      return call("reflect");
    case F::Refract:
      return call("refract");
    case F::ReverseBits:
      return call("bitfieldReverse");
    case F::Round:
      // WGSL rounds ties to the even neighbour, so 2.5 gives 2; GLSL's plain round leaves the
      // direction of a tie open.
      return call("roundEven");
    case F::Saturate:
      return fmt::format("clamp({}, 0.0, 1.0)", a[0]);
    case F::Sign:
      return call("sign");
    case F::Sin:
      return call("sin");
    case F::Sinh:
      return call("sinh");
    case F::Smoothstep:
      return call("smoothstep");
    case F::Sqrt:
      return call("sqrt");
    case F::Step:
      return call("step");
    case F::Tan:
      return call("tan");
    case F::Tanh:
      return call("tanh");
    case F::Transpose:
      return call("transpose");
    case F::Trunc:
      return call("trunc");
    case F::All:
      // WGSL accepts a single bool here and GLSL only vectors; for a scalar the argument is
      // already the answer.
      return vector_size(expr_type(b.args[0])) ? call("all") : a[0];
    case F::Any:
      return vector_size(expr_type(b.args[0])) ? call("any") : a[0];
    case F::Select:
      // WGSL passes the value for false first. mix with a bool vector takes its second argument
      // where the condition is true, so the order stays; the scalar form has to swap the two.
      if (vector_size(expr_type(b.args[2]))) return fmt::format("mix({}, {}, {})", a[0], a[1], a[2]);
      return fmt::format("({} ? {} : {})", a[2], a[1], a[0]);
    case F::ArrayLength:
      // length() returns a signed int in GLSL, while WGSL's result is u32.
      return fmt::format("uint({}.length())", a[0]);
    case F::Pack4x8Snorm:
      return call("packSnorm4x8");
    case F::Pack4x8Unorm:
      return call("packUnorm4x8");
    case F::Pack2x16Snorm:
      return call("packSnorm2x16");
    case F::Pack2x16Unorm:
      return call("packUnorm2x16");
    case F::Pack2x16Float:
      return call("packHalf2x16");
    case F::Unpack4x8Snorm:
      return call("unpackSnorm4x8");
    case F::Unpack4x8Unorm:
      return call("unpackUnorm4x8");
    case F::Unpack2x16Snorm:
      return call("unpackSnorm2x16");
    case F::Unpack2x16Unorm:
      return call("unpackUnorm2x16");
    case F::Unpack2x16Float:
      return call("unpackHalf2x16");
    case F::AtomicLoad:
      // There is no plain atomic load in GLSL 450; an atomic OR with zero returns the value and
      // leaves it unchanged.
      return fmt::format("atomicOr({}, {})", a[0], scalar_zero(*scalar_of(expr_type(b.args[0]))));
    case F::AtomicStore:
      // Stores through an exchange, whose returned old value the statement drops.
      return fmt::format("atomicExchange({}, {})", a[0], a[1]);
    case F::AtomicAdd:
      return call("atomicAdd");
    case F::AtomicSub:
      // Adds the negated value, which is the same modulo 2^32: subtracting 3u adds 0xFFFFFFFD.
      return fmt::format("atomicAdd({}, -({}))", a[0], a[1]);
    case F::AtomicMax:
      return call("atomicMax");
    case F::AtomicMin:
      return call("atomicMin");
    case F::AtomicAnd:
      return call("atomicAnd");
    case F::AtomicOr:
      return call("atomicOr");
    case F::AtomicXor:
      return call("atomicXor");
    case F::AtomicExchange:
      return call("atomicExchange");
    case F::StorageBarrier:
      // The comma makes one expression of the two calls, so the statement that uses it can end it
      // with a single semicolon.
      return "memoryBarrierBuffer(), barrier()";
    case F::WorkgroupBarrier:
      return "memoryBarrierShared(), barrier()";
    default:
      throw Unsupported{std::string("the built-in function ") + std::string(ir::builtin_function_name(b.function))};
  }
}

void Translator::block(const ir::Block& b, int indent) {
  for (const ir::Statement& s : b.statements) statement(s, indent);
}

// Appends the lines for one statement. Text from expr has no semicolon, so it is added here.
void Translator::statement(const ir::Statement& s, int indent) {
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ir::BlockStmt>) {
          line(indent, "{");
          block(k.block, indent + 1);
          line(indent, "}");
        } else if constexpr (std::is_same_v<K, ir::If>) {
          line(indent, "if (" + expr(k.condition) + ") {");
          block(k.accept, indent + 1);
          if (!k.reject.statements.empty()) {
            line(indent, "} else {");
            block(k.reject, indent + 1);
          }
          line(indent, "}");
        } else if constexpr (std::is_same_v<K, ir::Switch>) {
          const auto kind = scalar_of(expr_type(k.selector));
          line(indent, "switch (" + expr(k.selector) + ") {");
          // Marks the switch as the innermost thing to break out of. A break inside it then stays
          // a plain break and does not record an exit from the surrounding loop.
          fn_.breakables.push_back(-1);
          for (const ir::SwitchCase& c : k.cases) {
            // Several selectors become labels in a row in front of one body.
            for (const ir::CaseSelector& sel : c.selectors) {
              if (sel.is_default)
                line(indent + 1, "default:");
              else if (kind && kind->kind == ir::ScalarKind::Uint)
                line(indent + 1, fmt::format("case {}u:", static_cast<std::uint32_t>(sel.value)));
              else
                line(indent + 1, fmt::format("case {}:", static_cast<std::int32_t>(sel.value)));
            }
            line(indent + 1, "{");
            block(c.body, indent + 2);
            line(indent + 1, "}");
            // WGSL cases do not fall through, but GLSL's do without this break.
            line(indent + 1, "break;");
          }
          fn_.breakables.pop_back();
          line(indent, "}");
        } else if constexpr (std::is_same_v<K, ir::Loop>) {
          const int id = fn_.next_loop++;
          const std::string left = fmt::format("kyr_left{}", id);
          const std::string first = fmt::format("kyr_first{}", id);
          // Becomes true only on the loop's own exits, a break or the break-if; the check after
          // the loop reads it.
          line(indent, fmt::format("bool {} = false;", left));
          line(indent, fmt::format("bool {} = true;", first));
          // A condition the compiler cannot see through (a dispatched tile is
          // never empty) keeps an exit without a break possible in its eyes,
          // so the check after the loop survives optimisation.
          line(indent, "while (" + loop_condition_ + ") {");
          fn_.breakables.push_back(id);
          // The continuing block is written at the head of the loop and skipped on the first pass.
          // A GLSL continue then lands on it, so the order is body, continuing, body, as WGSL
          // requires.
          line(indent + 1, fmt::format("if (!{}) {{", first));
          block(k.continuing, indent + 2);
          // Stands inside the same braces as the continuing block, so it can use variables
          // declared there.
          if (k.break_if) line(indent + 2, fmt::format("if ({}) {{ {} = true; break; }}", expr(*k.break_if), left));
          line(indent + 1, "}");
          // Cleared before the body, because a continue in the body would jump over anything
          // written after it.
          line(indent + 1, first + " = false;");
          block(k.body, indent + 1);
          fn_.breakables.pop_back();
          line(indent, "}");
          // Ending with the flag still false means the loop was cut short, and bit 0 of status
          // word 3 records it. A return inside the loop leaves the function and never gets here.
          // status_word_ is known by now, since the globals are written before the functions.
          if (!status_word_.empty()) line(indent, fmt::format("if (!{}) atomicOr({}[3], 1u);", left, status_word_));
        } else if constexpr (std::is_same_v<K, ir::Break>) {
          // In a loop the flag and the break must happen together, hence the braces around both.
          if (!fn_.breakables.empty() && fn_.breakables.back() >= 0)
            line(indent, fmt::format("{{ kyr_left{} = true; break; }}", fn_.breakables.back()));
          else
            line(indent, "break;");
        } else if constexpr (std::is_same_v<K, ir::Continue>) {
          // Needs no flag, and inside a switch it still applies to the loop around it.
          line(indent, "continue;");
        } else if constexpr (std::is_same_v<K, ir::Return>) {
          line(indent, k.value ? "return " + expr(*k.value) + ";" : std::string("return;"));
        } else if constexpr (std::is_same_v<K, ir::Kill>) {
          throw Unsupported{"discard in a compute shader"};
        } else if constexpr (std::is_same_v<K, ir::Var>) {
          const ir::LocalVariable& local = fn_.function->locals[k.local.index];
          const std::string name = mangle(fmt::format("v{}_", k.local.index), local.name);
          // The initialiser is written even when WGSL has none, so a variable in a loop body
          // starts at zero on each pass.
          const std::string init = local.initializer ? expr(*local.initializer) : zero(m_.types, local.type);
          line(indent, decl(m_.types, local.type, name) + " = " + init + ";");
        } else if constexpr (std::is_same_v<K, ir::Let>) {
          const ir::TypeId t = expr_type(k.value);
          if (std::holds_alternative<ir::PointerType>(types_.inner(t))) {
            // Writes no line; later uses of the let insert this text instead.
            fn_.pointer_lets[k.let.index] = expr(k.value);
          } else {
            const std::string name = mangle(fmt::format("t{}_", k.let.index), fn_.function->lets[k.let.index].name);
            line(indent, decl(types_, t, name) + " = " + expr(k.value) + ";");
          }
        } else if constexpr (std::is_same_v<K, ir::Assign>) {
          // For a compound assignment the target appears on both sides: x /= y becomes x =
          // kyr_div(x, y), with the mangled names.
          const std::string target = expr(k.pointer);
          if (!k.op) {
            line(indent, target + " = " + expr(k.value) + ";");
          } else {
            // The compound form reads the target through the same safe operator.
            line(indent, target + " = " + binary(*k.op, k.pointer, k.value, value_type(expr_type(k.pointer))) + ";");
          }
        } else {
          // The remaining statement evaluates an expression for its effect, such as a call whose
          // result is dropped.
          line(indent, expr(k.value) + ";");
        }
      },
      s.kind);
}

// Writes one function with its body. GLSL's main takes no parameters, so the entry point's
// arguments become local variables filled from the gl_ inputs.
void Translator::function(const ir::Function& f, const wgsl::FunctionInfo& info, const std::string& name, bool entry) {
  // Clears the pointer lets, loop numbers and arguments of the previous function, whose indices
  // would otherwise be mistaken for this one's.
  fn_ = FunctionState{};
  fn_.function = &f;
  fn_.info = &info;
  std::string signature;
  if (entry) {
    signature = "void " + name + "(";
  } else {
    signature = (f.result ? type_name(m_.types, f.result->type) : std::string("void")) + " " + name + "(";
  }
  for (std::size_t i = 0; i < f.arguments.size(); ++i) {
    const ir::Argument& a = f.arguments[i];
    const std::string arg_name = mangle("a_", a.name);
    // Recorded for the entry point too, before it is skipped: the body looks arguments up by index
    // in either case.
    fn_.arguments.push_back(arg_name);
    if (entry) continue;
    // A pointer parameter becomes inout, which copies the value in at the call and back out on
    // return.
    const bool pointer = std::holds_alternative<ir::PointerType>(m_.types.inner(a.type));
    signature += (i ? ", " : "") + std::string(pointer ? "inout " : "") + decl(m_.types, a.type, arg_name);
  }
  line(0, signature + ") {");
  if (entry) {
    for (std::size_t i = 0; i < f.arguments.size(); ++i) {
      const ir::Argument& a = f.arguments[i];
      if (!a.binding || !a.binding->builtin) throw Unsupported{"entry point inputs other than built-in values"};
      const char* source = nullptr;
      switch (*a.binding->builtin) {
        case ir::BuiltinValue::GlobalInvocationId:
          source = "gl_GlobalInvocationID";
          break;
        case ir::BuiltinValue::LocalInvocationId:
          source = "gl_LocalInvocationID";
          break;
        case ir::BuiltinValue::LocalInvocationIndex:
          source = "gl_LocalInvocationIndex";
          break;
        case ir::BuiltinValue::WorkgroupId:
          source = "gl_WorkGroupID";
          break;
        case ir::BuiltinValue::NumWorkgroups:
          source = "gl_NumWorkGroups";
          break;
        default:
          throw Unsupported{"this built-in input"};
      }
      // Gives lines such as "uvec3 a_id = gl_GlobalInvocationID;".
      line(1, decl(m_.types, a.type, fn_.arguments[i]) + " = " + source + ";");
    }
    // Workgroup memory starts at zero, written by the first invocation.
    bool any_shared = false;
    for (const ir::GlobalVariable& g : m_.globals)
      if (g.space == ir::AddressSpace::Workgroup) {
        if (!any_shared) line(1, "if (gl_LocalInvocationIndex == 0u) {");
        any_shared = true;
        line(2, mangle("g_", g.name) + " = " + zero(m_.types, g.type) + ";");
      }
    if (any_shared) {
      line(1, "}");
      // Without the barriers the other invocations could read shared memory before the first one
      // has cleared it, or have their own writes overwritten by the zeros.
      line(1, "memoryBarrierShared();");
      line(1, "barrier();");
    }
    // Comes before the body, so everything the entry point runs or calls finds the uniforms filled
    // in.
    launder_uniforms();
  }
  block(f.body, 1);
  line(0, "}");
}

// Writes the program in the order GLSL needs, with each name declared before its use: helpers,
// structs, constants, globals, functions and finally main. Structs and functions keep the module's
// order, so the module must list a callee before its callers. The globals must come before the
// functions for another reason too: they set status_word_, loop_condition_ and uniform_copies_,
// which the function bodies use.
std::string Translator::run() {
  out_ = "#version 450\n";
  const std::optional<std::size_t> entry_index = [&]() -> std::optional<std::size_t> {
    // Both the name and the stage have to match.
    for (std::size_t i = 0; i < m_.entry_points.size(); ++i)
      if (m_.entry_points[i].name == c_.entry_point && m_.entry_points[i].stage == ir::ShaderStage::Compute) return i;
    return std::nullopt;
  }();
  if (!entry_index) throw Unsupported{"a module without its entry point"};
  const ir::EntryPoint& entry = m_.entry_points[*entry_index];
  out_ += fmt::format("layout(local_size_x = {}, local_size_y = {}, local_size_z = {}) in;\n", entry.workgroup_size[0],
                      entry.workgroup_size[1], entry.workgroup_size[2]);
  out_ += helpers;

  for (std::size_t i = 0; i < m_.types.size(); ++i) {
    const ir::TypeId id{static_cast<std::uint32_t>(i)};
    if (const auto* st = std::get_if<ir::StructType>(&m_.types.inner(id))) {
      if (ends_in_runtime_array(*st)) continue;  // only a buffer block can hold it
      line(0, "struct " + struct_name(*st) + " {");
      for (const ir::StructMember& member : st->members)
        line(1, decl(m_.types, member.type, mangle("m_", member.name)) + ";");
      line(0, "};");
    }
  }
  for (const ir::ModuleConstant& constant : m_.constants) {
    const ir::TypeInner& t = m_.types.inner(constant.value.type);
    // Abstract constants are also skipped because type_parts would throw on a type that GLSL
    // cannot name.
    bool abstract = false;
    if (const auto* sc = std::get_if<ir::ScalarType>(&t))
      abstract = sc->scalar.kind == ir::ScalarKind::AbstractInt || sc->scalar.kind == ir::ScalarKind::AbstractFloat;
    if (const auto* v = std::get_if<ir::VectorType>(&t))
      abstract = v->scalar.kind == ir::ScalarKind::AbstractInt || v->scalar.kind == ir::ScalarKind::AbstractFloat;
    if (abstract || !std::holds_alternative<ir::ScalarType>(t)) continue;  // used through Constant expressions
    line(0, "const " + decl(m_.types, constant.value.type, mangle("c_", constant.name)) + " = " +
                constant_text(constant.value) + ";");
  }
  for (const ir::GlobalVariable& g : m_.globals) {
    const std::string name = mangle("g_", g.name);
    switch (g.space) {
      case ir::AddressSpace::Uniform:
      case ir::AddressSpace::Storage: {
        if (!g.binding) throw Unsupported{"a buffer without a binding"};
        const bool uniform = g.space == ir::AddressSpace::Uniform;
        // Only storage buffers get the readonly qualifier, as a uniform block cannot be written
        // anyway.
        const bool read_only = !uniform && g.access == ir::Access::Read;
        // For a read-only storage buffer named src in group 0 at binding 1 this is "layout(std430,
        // set = 0, binding = 1) readonly buffer B_g_src".
        const std::string head =
            fmt::format("layout({}, set = {}, binding = {}) {}{} B_{}", uniform ? "std140" : "std430", g.binding->group,
                        g.binding->binding, read_only ? "readonly " : "", uniform ? "uniform" : "buffer", name);
        const auto* st = std::get_if<ir::StructType>(&m_.types.inner(g.type));
        if (st != nullptr && ends_in_runtime_array(*st)) {
          // The struct's members become the block's, with the variable as the block's instance.
          std::string members;
          for (const ir::StructMember& member : st->members)
            members += decl(m_.types, member.type, mangle("m_", member.name)) + "; ";
          // With the variable as instance name, "g_buf.m_data" reads the same for a block as for a
          // struct, so expr needs no special case.
          line(0, fmt::format("{} {{ {}}} {};", head, members, name));
        } else if (uniform) {
          // Read through a private copy: see `launder_uniforms`.
          line(0, fmt::format("{} {{ {}; }};", head, decl(m_.types, g.type, name + "_ubo")));
          // The copy gets the plain name and the block's member the _ubo suffix, so expressions
          // reach the copy without knowing about it.
          line(0, decl(m_.types, g.type, name) + " = " + zero(m_.types, g.type) + ";");
          uniform_copies_.push_back(name + " = " + name + "_ubo;");
        } else {
          // The block has no instance name, so its one member is visible globally under the
          // variable's own name.
          line(0, fmt::format("{} {{ {}; }};", head, decl(m_.types, g.type, name)));
        }
        // The status buffer is recognised by its WGSL name; a module without it gets no report
        // about loops that were cut short.
        if (g.name == "kyr_status") status_word_ = name;
        // The condition reads the private copy, which main fills before any loop runs.
        if (g.name == "kyr" && uniform && m_.find_struct("KyrHeader"))
          loop_condition_ = name + "." + mangle("m_", "tile_size") + ".x > 0";
        break;
      }
      case ir::AddressSpace::Workgroup:
        // GLSL does not allow an initialiser on shared variables, so main clears them instead.
        line(0, "shared " + decl(m_.types, g.type, name) + ";");
        break;
      case ir::AddressSpace::Private:
        line(0, decl(m_.types, g.type, name) + " = " +
                    (g.initializer ? constant_text(*g.initializer) : zero(m_.types, g.type)) + ";");
        break;
      default:
        throw Unsupported{"textures and samplers"};
    }
  }
  // The validator's function infos run parallel to the module's functions, and at() catches a list
  // that is too short.
  for (std::size_t i = 0; i < m_.functions.size(); ++i)
    function(m_.functions[i], c_.info.functions.at(i), mangle("f_", m_.functions[i].name), false);
  function(entry.function, c_.info.entry_points.at(*entry_index), "main", true);
  return out_;
}

}  // namespace

// Must agree with the switch in Translator::builtin: a function missing from this list would be
// reported as translatable and then fail in plugin_glsl.
bool gpu_translates(ir::BuiltinFunction function) {
  // The ones the translator's switch leaves to its default.
  using F = ir::BuiltinFunction;
  switch (function) {
    case F::Dot4U8Packed:
    case F::Dot4I8Packed:
    case F::Frexp:
    case F::Modf:
    case F::Pack4xI8:
    case F::Pack4xU8:
    case F::Pack4xI8Clamp:
    case F::Pack4xU8Clamp:
    case F::Unpack4xI8:
    case F::Unpack4xU8:
    case F::AtomicCompareExchangeWeak:
    case F::WorkgroupUniformLoad:
      return false;
    default:
      return true;
  }
}

// Translates the plugin's module and labels the source with the plugin's id. Both ways the
// translator gives up become error texts here, so callers see no exception for an unsupported
// feature.
std::expected<GpuShaderSource, std::string> plugin_glsl(const CompiledPlugin& compiled) {
  try {
    Translator translator(compiled);
    return GpuShaderSource{compiled.manifest.id, translator.run()};
  } catch (const Unsupported& unsupported) {
    return std::unexpected("the GPU translation does not support " + unsupported.what);
  } catch (const std::out_of_range&) {
    return std::unexpected(std::string("the GPU translation met a malformed module"));
  }
}

}  // namespace kyr_plugins
