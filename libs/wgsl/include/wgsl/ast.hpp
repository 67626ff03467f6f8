#pragma once
// The syntax tree of a WGSL module.
//
// Nodes live in three arenas of the Module (expressions, statements and
// declarations) and refer to each other by index (ExprId, StmtId, DeclId), so
// a later pass can attach information to a node in a side table indexed the
// same way, and can edit the tree by appending nodes and changing the lists
// that refer to them. Every node carries the span of the text it came from;
// a node that no text produced has the span (0, 0).
//
// Types are written as expressions: `array<vec4<f32>, 4>` is an identifier
// expression with two template arguments, the first an identifier expression
// itself. Whether an identifier names a type, a value, a function or an
// enumerant (an address space, an access mode, a texel format, a built-in
// value) is left to name resolution. Parentheses leave no node.
//
// Identifiers are interned in the module's NameTable: equal names have equal
// Symbols.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "wgsl/source.hpp"

namespace wgsl {

struct ExprId {
  std::uint32_t index = 0;
  friend bool operator==(ExprId, ExprId) = default;
};
struct StmtId {
  std::uint32_t index = 0;
  friend bool operator==(StmtId, StmtId) = default;
};
struct DeclId {
  std::uint32_t index = 0;
  friend bool operator==(DeclId, DeclId) = default;
};

// An interned name.
struct Symbol {
  std::uint32_t index = 0;
  friend bool operator==(Symbol, Symbol) = default;
};

class NameTable {
 public:
  // The symbol of text, added when new.
  Symbol intern(std::string_view text);
  // The symbol of text if some identifier of the module has it.
  std::optional<Symbol> find(std::string_view text) const;
  std::string_view text(Symbol symbol) const { return texts_[symbol.index]; }
  std::size_t size() const { return texts_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> index_;
};

// A name as written, with the span of the word.
struct Ident {
  Symbol name;
  Span span;
};

// ---- Expressions ----

enum class UnaryOp : std::uint8_t {
  Negate,      // -e
  Not,         // !e
  Complement,  // ~e
  Deref,       // *e
  AddressOf,   // &e
};

enum class BinaryOp : std::uint8_t {
  LogicalOr,     // ||
  LogicalAnd,    // &&
  BitOr,         // |
  BitAnd,        // &
  BitXor,        // ^
  Equal,         // ==
  NotEqual,      // !=
  Less,          // <
  LessEqual,     // <=
  Greater,       // >
  GreaterEqual,  // >=
  ShiftLeft,     // <<
  ShiftRight,    // >>
  Add,           // +
  Subtract,      // -
  Multiply,      // *
  Divide,        // /
  Remainder,     // %
};

// The operator as written ("+", "<<", "&&").
std::string_view op_text(UnaryOp op);
std::string_view op_text(BinaryOp op);

enum class IntSuffix : std::uint8_t { None, I, U };
enum class FloatSuffix : std::uint8_t { None, F, H };

// An integer literal: an AbstractInt without suffix (it fits in i64), an i32
// with `i`, a u32 with `u`. Negative numbers are negations of literals.
struct IntLiteral {
  std::int64_t value = 0;
  IntSuffix suffix = IntSuffix::None;
};

// A float literal: an AbstractFloat without suffix, an f32 with `f`, an f16
// with `h`. The value is the double nearest to the written number; it is
// finite and, with a suffix, within the range of the suffix's type.
struct FloatLiteral {
  double value = 0;
  FloatSuffix suffix = FloatSuffix::None;
};

struct BoolLiteral {
  bool value = false;
};

// A name, with its template arguments when it has a template list:
// `x`, `f32`, `vec3<f32>`, `array<u32, 4>`, `read_write`.
struct IdentExpr {
  Ident name;
  std::vector<ExprId> template_args;
};

// A call of a function, a built-in function or a type constructor. The
// callee is always an IdentExpr (with its template arguments, as in
// `vec3<f32>(1.0)` or `bitcast<u32>(x)`).
struct CallExpr {
  ExprId callee;
  std::vector<ExprId> args;
};

struct UnaryExpr {
  UnaryOp op{};
  ExprId operand;
};

struct BinaryExpr {
  BinaryOp op{};
  ExprId lhs;
  ExprId rhs;
};

// base[index]
struct IndexExpr {
  ExprId base;
  ExprId index;
};

// base.member: a struct member or a swizzle; resolution tells which.
struct MemberExpr {
  ExprId base;
  Ident member;
};

using ExprKind = std::variant<IntLiteral, FloatLiteral, BoolLiteral, IdentExpr, CallExpr, UnaryExpr, BinaryExpr,
                              IndexExpr, MemberExpr>;

struct Expr {
  Span span;
  ExprKind kind;
};

// ---- Attributes and directives ----

enum class AttributeKind : std::uint8_t {
  Align,
  Binding,
  BlendSrc,
  Builtin,
  Compute,
  Const,
  Diagnostic,
  Fragment,
  Group,
  Id,
  Interpolate,
  Invariant,
  Location,
  MustUse,
  Size,
  Vertex,
  WorkgroupSize,
};

// The attribute's name without the @ ("workgroup_size").
std::string_view attribute_name(AttributeKind kind);

// `(severity, rule)` of a diagnostic directive or attribute; a rule name may
// have two parts (`a.b`), the second in `subrule`.
struct DiagnosticControl {
  Ident severity;
  Ident rule;
  std::optional<Ident> subrule;
};

// `@name(args)`. Arguments are expressions (identifiers for `@builtin` and
// `@interpolate`); a diagnostic attribute has its control instead.
struct Attribute {
  AttributeKind kind{};
  Span span;  // from @ to the closing parenthesis or the name
  std::vector<ExprId> args;
  std::optional<DiagnosticControl> diagnostic;
};

enum class DirectiveKind : std::uint8_t { Enable, Requires, Diagnostic };

// `enable a, b;`, `requires a;` or `diagnostic(off, rule);`.
struct Directive {
  DirectiveKind kind{};
  Span span;
  std::vector<Ident> names;                     // enable and requires
  std::optional<DiagnosticControl> diagnostic;  // diagnostic
};

// ---- Statements ----

// `{ ... }`: a compound statement, or the body of a function, branch, case
// or loop. Attributes are those written just before the brace.
struct Block {
  Span span;
  std::vector<Attribute> attributes;
  std::vector<StmtId> statements;
};

struct CompoundStmt {
  Block block;
};

struct ReturnStmt {
  std::optional<ExprId> value;
};

// if condition accept else reject: reject is an IfStmt (`else if`) or a
// CompoundStmt (`else`).
struct IfStmt {
  std::vector<Attribute> attributes;
  ExprId condition;
  Block accept;
  std::optional<StmtId> reject;
};

// One selector of a case: an expression, or `default` when empty.
struct CaseSelector {
  Span span;
  std::optional<ExprId> value;
};

// `case a, b { ... }`, `default { ... }` or `case a, default: { ... }`.
struct SwitchClause {
  Span span;
  std::vector<CaseSelector> selectors;
  Block body;
};

struct SwitchStmt {
  std::vector<Attribute> attributes;
  ExprId selector;
  std::vector<Attribute> body_attributes;  // before the `{` of the clauses
  std::vector<SwitchClause> clauses;
};

// `continuing { ... break if e; }` at the end of a loop body.
struct Continuing {
  Span span;
  Block body;
  std::optional<ExprId> break_if;
};

// `loop { body continuing { ... } }`: body holds the statements before the
// continuing block, its span the whole braced body, its attributes those
// after the `loop` keyword.
struct LoopStmt {
  std::vector<Attribute> attributes;
  Block body;
  std::optional<Continuing> continuing;
};

// `for (init; condition; update) body`: init is a DeclStmt, AssignStmt,
// IncDecStmt or CallStmt; update an AssignStmt, IncDecStmt or CallStmt.
struct ForStmt {
  std::vector<Attribute> attributes;
  std::optional<StmtId> init;
  std::optional<ExprId> condition;
  std::optional<StmtId> update;
  Block body;
};

struct WhileStmt {
  std::vector<Attribute> attributes;
  ExprId condition;
  Block body;
};

struct BreakStmt {};
struct ContinueStmt {};
struct DiscardStmt {};

// A call used as a statement; call is a CallExpr.
struct CallStmt {
  ExprId call;
};

// A local `var`, `let`, `const` or `const_assert`.
struct DeclStmt {
  DeclId decl;
};

// target = value, or target op= value. The phony assignment `_ = value` has
// no target.
struct AssignStmt {
  std::optional<ExprId> target;
  std::optional<BinaryOp> op;
  ExprId value;
};

// target++ or target--.
struct IncDecStmt {
  ExprId target;
  bool increment = true;
};

using StmtKind = std::variant<CompoundStmt, ReturnStmt, IfStmt, SwitchStmt, LoopStmt, ForStmt, WhileStmt, BreakStmt,
                              ContinueStmt, DiscardStmt, CallStmt, DeclStmt, AssignStmt, IncDecStmt>;

struct Stmt {
  Span span;  // from the first token (attributes included) to the `;` or `}`
  StmtKind kind;
};

// ---- Declarations ----

// `var<address_space, access_mode> name: type = initializer`, at module
// scope or in a function.
struct VarDecl {
  std::vector<Attribute> attributes;
  Ident name;
  std::optional<ExprId> address_space;
  std::optional<ExprId> access_mode;
  std::optional<ExprId> type;
  std::optional<ExprId> initializer;
};

struct LetDecl {
  Ident name;
  std::optional<ExprId> type;
  ExprId initializer;
};

struct ConstDecl {
  Ident name;
  std::optional<ExprId> type;
  ExprId initializer;
};

struct OverrideDecl {
  std::vector<Attribute> attributes;
  Ident name;
  std::optional<ExprId> type;
  std::optional<ExprId> initializer;
};

// A parameter of a function.
struct ParamDecl {
  std::vector<Attribute> attributes;
  Ident name;
  ExprId type;
};

struct FnDecl {
  std::vector<Attribute> attributes;
  Ident name;
  std::vector<DeclId> params;  // ParamDecls
  std::vector<Attribute> return_attributes;
  std::optional<ExprId> return_type;
  Block body;
};

struct StructMember {
  Span span;
  std::vector<Attribute> attributes;
  Ident name;
  ExprId type;
};

struct StructDecl {
  Ident name;
  std::vector<StructMember> members;
};

struct AliasDecl {
  Ident name;
  ExprId type;
};

struct ConstAssertDecl {
  ExprId condition;
};

using DeclKind =
    std::variant<VarDecl, LetDecl, ConstDecl, OverrideDecl, ParamDecl, FnDecl, StructDecl, AliasDecl, ConstAssertDecl>;

struct Decl {
  // From the keyword (after any attributes, which have spans of their own)
  // to the end of the declaration, without a final `;`; a parameter's from
  // its name.
  Span span;
  DeclKind kind;
};

// The declared name, if the declaration has one (all but const_assert).
std::optional<Ident> decl_name(const Decl& decl);

// ---- Module ----

struct Module {
  std::vector<Directive> directives;
  std::vector<DeclId> globals;  // module-scope declarations in source order

  std::vector<Expr> exprs;
  std::vector<Stmt> stmts;
  std::vector<Decl> decls;
  NameTable names;

  const Expr& expr(ExprId id) const { return exprs[id.index]; }
  Expr& expr(ExprId id) { return exprs[id.index]; }
  const Stmt& stmt(StmtId id) const { return stmts[id.index]; }
  Stmt& stmt(StmtId id) { return stmts[id.index]; }
  const Decl& decl(DeclId id) const { return decls[id.index]; }
  Decl& decl(DeclId id) { return decls[id.index]; }
  std::string_view name(Symbol symbol) const { return names.text(symbol); }
  std::string_view name(const Ident& ident) const { return names.text(ident.name); }

  // Append a node; the id stays valid for the life of the module, but
  // references into the arenas taken before may dangle.
  ExprId add(Expr expr);
  StmtId add(Stmt stmt);
  DeclId add(Decl decl);
};

}  // namespace wgsl
