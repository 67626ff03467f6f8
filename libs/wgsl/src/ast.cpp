/*
 * Supports the syntax tree: it interns names, spells operators and attributes as WGSL text, and
 * appends nodes to a module. Names, expressions, statements and declarations are referred to by
 * index, which is the position the item got when it was appended. The containers must therefore
 * not be reordered or lose elements while such an index is in use.
 */
#include "wgsl/ast.hpp"

namespace wgsl {

// Equal texts give equal symbols: the first call for a name appends it to texts_ and records its
// position in index_, and later calls return that position. In an empty table, interning a, b, a
// yields 0, 1, 0.
Symbol NameTable::intern(std::string_view text) {
  if (const auto it = index_.find(text); it != index_.end()) return {it->second};
  // Taken before the append, so it is the position the new text is about to occupy.
  const auto index = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(text);
  index_.emplace(std::string(text), index);
  return {index};
}

// Unlike intern, leaves the table unchanged, so asking about an unknown name creates no symbol.
std::optional<Symbol> NameTable::find(std::string_view text) const {
  if (const auto it = index_.find(text); it != index_.end()) return Symbol{it->second};
  return std::nullopt;
}

std::string_view op_text(UnaryOp op) {
  switch (op) {
    case UnaryOp::Negate:
      return "-";
    case UnaryOp::Not:
      return "!";
    case UnaryOp::Complement:
      return "~";
    case UnaryOp::Deref:
      return "*";
    case UnaryOp::AddressOf:
      return "&";
  }
  return "?";
}

std::string_view op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::LogicalOr:
      return "||";
    case BinaryOp::LogicalAnd:
      return "&&";
    case BinaryOp::BitOr:
      return "|";
    case BinaryOp::BitAnd:
      return "&";
    case BinaryOp::BitXor:
      return "^";
    case BinaryOp::Equal:
      return "==";
    case BinaryOp::NotEqual:
      return "!=";
    case BinaryOp::Less:
      return "<";
    case BinaryOp::LessEqual:
      return "<=";
    case BinaryOp::Greater:
      return ">";
    case BinaryOp::GreaterEqual:
      return ">=";
    case BinaryOp::ShiftLeft:
      return "<<";
    case BinaryOp::ShiftRight:
      return ">>";
    case BinaryOp::Add:
      return "+";
    case BinaryOp::Subtract:
      return "-";
    case BinaryOp::Multiply:
      return "*";
    case BinaryOp::Divide:
      return "/";
    case BinaryOp::Remainder:
      return "%";
  }
  return "?";
}

std::string_view attribute_name(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::Align:
      return "align";
    case AttributeKind::Binding:
      return "binding";
    case AttributeKind::BlendSrc:
      return "blend_src";
    case AttributeKind::Builtin:
      return "builtin";
    case AttributeKind::Compute:
      return "compute";
    case AttributeKind::Const:
      return "const";
    case AttributeKind::Diagnostic:
      return "diagnostic";
    case AttributeKind::Fragment:
      return "fragment";
    case AttributeKind::Group:
      return "group";
    case AttributeKind::Id:
      return "id";
    case AttributeKind::Interpolate:
      return "interpolate";
    case AttributeKind::Invariant:
      return "invariant";
    case AttributeKind::Location:
      return "location";
    case AttributeKind::MustUse:
      return "must_use";
    case AttributeKind::Size:
      return "size";
    case AttributeKind::Vertex:
      return "vertex";
    case AttributeKind::WorkgroupSize:
      return "workgroup_size";
  }
  return "?";
}

// Decided at compile time for each alternative of decl.kind: one with a name member returns it,
// one without yields nullopt.
std::optional<Ident> decl_name(const Decl& decl) {
  return std::visit(
      [](const auto& d) -> std::optional<Ident> {
        if constexpr (requires { d.name; }) {
          return d.name;
        } else {
          return std::nullopt;
        }
      },
      decl.kind);
}

// The id is read after the push, hence size minus one: the first expression gets 0.
ExprId Module::add(Expr expr) {
  exprs.push_back(std::move(expr));
  return {static_cast<std::uint32_t>(exprs.size() - 1)};
}

StmtId Module::add(Stmt stmt) {
  stmts.push_back(std::move(stmt));
  return {static_cast<std::uint32_t>(stmts.size() - 1)};
}

DeclId Module::add(Decl decl) {
  decls.push_back(std::move(decl));
  return {static_cast<std::uint32_t>(decls.size() - 1)};
}

}  // namespace wgsl
