/*
 * Renders a parsed module, or one expression, statement or declaration of it, as compact text in
 * which operators, calls and statements become parenthesized prefix forms. Every dump overload
 * builds a Dumper, calls one entry method and takes the finished string. The node methods look ids
 * up in the module, recurse into child ids and append to one shared output string, so the order of
 * their calls is the order of the text. The module is only read, and nothing here checks that the
 * tree makes sense.
 */
#include "wgsl/dump.hpp"

#include <charconv>

namespace wgsl {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the branch by the type of the
// alternative. The visits below have no catch-all lambda, so a node kind that gains no branch here
// stops the build instead of vanishing from the dump.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Keeps a reference to the module and must not outlive it. Its methods append to out_ without
// looking back, which is why separators are written by whoever knows that another item follows.
class Dumper {
 public:
  explicit Dumper(const Module& m) : m_(m) {}

  void expr(ExprId id);
  void stmt(StmtId id);
  void decl(DeclId id);
  void module();
  // Moves the text out, so this has to be the last call on a Dumper.
  std::string take() { return std::move(out_); }

 private:
  void name(const Ident& i) { out_ += m_.name(i); }
  // The prefix is written only together with the expression, so callers can pass ": " or " = "
  // without testing for presence themselves.
  void opt_expr(const std::optional<ExprId>& e, std::string_view prefix) {
    if (!e) return;
    out_ += prefix;
    expr(*e);
  }
  void attributes(const std::vector<Attribute>& attrs);
  void diagnostic(const DiagnosticControl& c);
  void block(const Block& b);
  void float_value(double v);

  const Module& m_;
  std::string out_;
};

// Without a format argument, to_chars writes the shortest text that reads back as the same double.
// That takes at most 24 characters, so the buffer cannot run out and the error code is not
// consulted.
void Dumper::float_value(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
  out_ += text;
  // Keeps a whole float apart from an integer: 2 becomes `2.0`. The `e` leaves exponent forms such
  // as `1e+30` alone, and the `n` does the same for `inf` and `nan`.
  if (text.find_first_of(".en") == std::string_view::npos) out_ += ".0";
}

// Compound nodes bring their own parentheses, so the text shows how the parser grouped the source:
// `a[i].x` comes out as `(. (index a i) x)`.
void Dumper::expr(ExprId id) {
  std::visit(Overloaded{
                 [&](const IntLiteral& e) {
                   out_ += std::to_string(e.value);
                   // The suffix is part of the output because `1`, `1i` and `1u` are different
                   // literals with the same value.
                   out_ += e.suffix == IntSuffix::I ? "i" : e.suffix == IntSuffix::U ? "u" : "";
                 },
                 [&](const FloatLiteral& e) {
                   float_value(e.value);
                   out_ += e.suffix == FloatSuffix::F ? "f" : e.suffix == FloatSuffix::H ? "h" : "";
                 },
                 [&](const BoolLiteral& e) { out_ += e.value ? "true" : "false"; },
                 [&](const IdentExpr& e) {
                   name(e.name);
                   // A plain name ends here, so that no empty `<>` follows it.
                   if (e.template_args.empty()) return;
                   out_ += '<';
                   for (std::size_t i = 0; i < e.template_args.size(); ++i) {
                     if (i) out_ += ", ";
                     expr(e.template_args[i]);
                   }
                   out_ += '>';
                 },
                 [&](const CallExpr& e) {
                   out_ += "(call ";
                   // The callee is an expression too, so a templated one prints its arguments:
                   // `vec2<f32>(x, y)` gives `(call vec2<f32> x y)`.
                   expr(e.callee);
                   for (ExprId a : e.args) {
                     out_ += ' ';
                     expr(a);
                   }
                   out_ += ')';
                 },
                 [&](const UnaryExpr& e) {
                   out_ += '(';
                   out_ += op_text(e.op);
                   out_ += ' ';
                   expr(e.operand);
                   out_ += ')';
                 },
                 [&](const BinaryExpr& e) {
                   out_ += '(';
                   out_ += op_text(e.op);
                   out_ += ' ';
                   expr(e.lhs);
                   out_ += ' ';
                   expr(e.rhs);
                   out_ += ')';
                 },
                 [&](const IndexExpr& e) {
                   out_ += "(index ";
                   expr(e.base);
                   out_ += ' ';
                   expr(e.index);
                   out_ += ')';
                 },
                 [&](const MemberExpr& e) {
                   out_ += "(. ";
                   expr(e.base);
                   out_ += ' ';
                   name(e.member);
                   out_ += ')';
                 },
             },
             m_.expr(id).kind);
}

// Writes `(severity, rule)` or `(severity, rule.subrule)`. Attributes and module directives share
// it, and each writes its own word in front.
void Dumper::diagnostic(const DiagnosticControl& c) {
  out_ += '(';
  name(c.severity);
  out_ += ", ";
  name(c.rule);
  if (c.subrule) {
    out_ += '.';
    name(*c.subrule);
  }
  out_ += ')';
}

// Every attribute ends with a space, so callers go straight on with the next item and an empty
// list leaves no trace.
void Dumper::attributes(const std::vector<Attribute>& attrs) {
  for (const Attribute& a : attrs) {
    out_ += '@';
    out_ += attribute_name(a.kind);
    // A diagnostic control takes the place of the argument list; an attribute with neither prints
    // no parentheses.
    if (a.diagnostic) {
      diagnostic(*a.diagnostic);
    } else if (!a.args.empty()) {
      out_ += '(';
      for (std::size_t i = 0; i < a.args.size(); ++i) {
        if (i) out_ += ", ";
        expr(a.args[i]);
      }
      out_ += ')';
    }
    out_ += ' ';
  }
}

// The space goes in front of each statement and of the closing brace, so an empty block is `{ }`
// and one with a break is `{ (break) }`.
void Dumper::block(const Block& b) {
  attributes(b.attributes);
  out_ += '{';
  for (StmtId s : b.statements) {
    out_ += ' ';
    stmt(s);
  }
  out_ += " }";
}

// Statements are wrapped in parentheses here, apart from a compound statement, which prints as its
// bare block, and a call statement, which prints as its expression.
void Dumper::stmt(StmtId id) {
  std::visit(Overloaded{
                 [&](const CompoundStmt& s) { block(s.block); },
                 [&](const ReturnStmt& s) {
                   out_ += "(return";
                   opt_expr(s.value, " ");
                   out_ += ')';
                 },
                 [&](const IfStmt& s) {
                   attributes(s.attributes);
                   out_ += "(if ";
                   expr(s.condition);
                   out_ += ' ';
                   block(s.accept);
                   // The else branch is a statement of its own, so an else-if chain nests: `(if a
                   // { } else (if b { }))`.
                   if (s.reject) {
                     out_ += " else ";
                     stmt(*s.reject);
                   }
                   out_ += ')';
                 },
                 [&](const SwitchStmt& s) {
                   attributes(s.attributes);
                   out_ += "(switch ";
                   expr(s.selector);
                   if (!s.body_attributes.empty()) {
                     out_ += ' ';
                     attributes(s.body_attributes);
                   }
                   for (const SwitchClause& c : s.clauses) {
                     out_ += " (case";
                     for (const CaseSelector& sel : c.selectors) {
                       out_ += ' ';
                       // A selector without a value stands for `default`, which may share a clause
                       // with values: `(case 1 default { })`.
                       if (sel.value) {
                         expr(*sel.value);
                       } else {
                         out_ += "default";
                       }
                     }
                     out_ += ' ';
                     block(c.body);
                     out_ += ')';
                   }
                   out_ += ')';
                 },
                 [&](const LoopStmt& s) {
                   attributes(s.attributes);
                   out_ += "(loop ";
                   block(s.body);
                   if (s.continuing) {
                     out_ += " (continuing ";
                     block(s.continuing->body);
                     // The prefix opens a parenthesis that exists only when there is a break-if,
                     // so the closing one needs the same test on the next line.
                     opt_expr(s.continuing->break_if, " (break-if ");
                     if (s.continuing->break_if) out_ += ')';
                     out_ += ')';
                   }
                   out_ += ')';
                 },
                 [&](const ForStmt& s) {
                   attributes(s.attributes);
                   // Both semicolons are written even when the parts are absent, which keeps the
                   // position of a lone condition or update readable: `(for ; ;  { })` has none of
                   // the three.
                   out_ += "(for ";
                   if (s.init) stmt(*s.init);
                   out_ += "; ";
                   if (s.condition) expr(*s.condition);
                   out_ += "; ";
                   if (s.update) stmt(*s.update);
                   out_ += ' ';
                   block(s.body);
                   out_ += ')';
                 },
                 [&](const WhileStmt& s) {
                   attributes(s.attributes);
                   out_ += "(while ";
                   expr(s.condition);
                   out_ += ' ';
                   block(s.body);
                   out_ += ')';
                 },
                 [&](const BreakStmt&) { out_ += "(break)"; },
                 [&](const ContinueStmt&) { out_ += "(continue)"; },
                 [&](const DiscardStmt&) { out_ += "(discard)"; },
                 [&](const CallStmt& s) { expr(s.call); },
                 [&](const DeclStmt& s) {
                   // decl writes no enclosing parentheses, because at module scope a declaration
                   // has a line to itself; inside a block they are added here.
                   out_ += '(';
                   decl(s.decl);
                   out_ += ')';
                 },
                 [&](const AssignStmt& s) {
                   out_ += '(';
                   // A compound operator is put directly before the equals sign, so `x += 1`
                   // becomes `(+= x 1)` and plain assignment `(= x 1)`.
                   if (s.op) out_ += op_text(*s.op);
                   out_ += "= ";
                   // An assignment without a target is WGSL's phony assignment, `_ = e`, and
                   // prints as `(= _ e)`.
                   if (s.target) {
                     expr(*s.target);
                   } else {
                     out_ += '_';
                   }
                   out_ += ' ';
                   expr(s.value);
                   out_ += ')';
                 },
                 [&](const IncDecStmt& s) {
                   out_ += s.increment ? "(++ " : "(-- ";
                   expr(s.target);
                   out_ += ')';
                 },
             },
             m_.stmt(id).kind);
}

// Writes no line end and no outer parentheses; module and the declaration statement add what they
// need. Parameters come through here as well, called from the function branch.
void Dumper::decl(DeclId id) {
  std::visit(Overloaded{
                 [&](const VarDecl& d) {
                   attributes(d.attributes);
                   out_ += "var";
                   // The access mode is looked at only inside this branch, since it follows the
                   // address space in the same angle brackets: `var<storage, read> x`.
                   if (d.address_space) {
                     out_ += '<';
                     expr(*d.address_space);
                     opt_expr(d.access_mode, ", ");
                     out_ += '>';
                   }
                   out_ += ' ';
                   name(d.name);
                   opt_expr(d.type, ": ");
                   opt_expr(d.initializer, " = ");
                 },
                 [&](const LetDecl& d) {
                   out_ += "let ";
                   name(d.name);
                   opt_expr(d.type, ": ");
                   out_ += " = ";
                   // The initializer of a let or const is a plain id rather than an optional one,
                   // so ` = ` is written unconditionally, unlike for var and override.
                   expr(d.initializer);
                 },
                 [&](const ConstDecl& d) {
                   out_ += "const ";
                   name(d.name);
                   opt_expr(d.type, ": ");
                   out_ += " = ";
                   expr(d.initializer);
                 },
                 [&](const OverrideDecl& d) {
                   attributes(d.attributes);
                   out_ += "override ";
                   name(d.name);
                   opt_expr(d.type, ": ");
                   opt_expr(d.initializer, " = ");
                 },
                 [&](const ParamDecl& d) {
                   attributes(d.attributes);
                   name(d.name);
                   out_ += ": ";
                   expr(d.type);
                 },
                 [&](const FnDecl& d) {
                   attributes(d.attributes);
                   out_ += "fn ";
                   name(d.name);
                   out_ += '(';
                   for (std::size_t i = 0; i < d.params.size(); ++i) {
                     if (i) out_ += ", ";
                     decl(d.params[i]);
                   }
                   out_ += ')';
                   // Return attributes sit between the arrow and the type, and are printed only
                   // when there is a return type.
                   if (d.return_type) {
                     out_ += " -> ";
                     attributes(d.return_attributes);
                     expr(*d.return_type);
                   }
                   out_ += ' ';
                   block(d.body);
                 },
                 [&](const StructDecl& d) {
                   out_ += "struct ";
                   name(d.name);
                   out_ += " {";
                   for (std::size_t i = 0; i < d.members.size(); ++i) {
                     // The first member gets a space and later ones a comma, giving `struct S { a:
                     // i32, b: f32 }`, or `struct S { }` when there are none.
                     out_ += i ? ", " : " ";
                     attributes(d.members[i].attributes);
                     name(d.members[i].name);
                     out_ += ": ";
                     expr(d.members[i].type);
                   }
                   out_ += " }";
                 },
                 [&](const AliasDecl& d) {
                   out_ += "alias ";
                   name(d.name);
                   out_ += " = ";
                   expr(d.type);
                 },
                 [&](const ConstAssertDecl& d) {
                   out_ += "const_assert ";
                   expr(d.condition);
                 },
             },
             m_.decl(id).kind);
}

// Directives come before all global declarations, each group in its stored order and each item on
// a line of its own. An empty module gives an empty string.
void Dumper::module() {
  for (const Directive& d : m_.directives) {
    if (d.kind == DirectiveKind::Diagnostic) {
      out_ += "diagnostic";
      // No space is written between the word and the control, as in the source form
      // `diagnostic(severity, rule)`.
      if (d.diagnostic) diagnostic(*d.diagnostic);
    } else {
      out_ += d.kind == DirectiveKind::Enable ? "enable " : "requires ";
      for (std::size_t i = 0; i < d.names.size(); ++i) {
        if (i) out_ += ", ";
        name(d.names[i]);
      }
    }
    out_ += '\n';
  }
  for (DeclId g : m_.globals) {
    decl(g);
    out_ += '\n';
  }
}

}  // namespace

// The text ends with a line break when the module is not empty, whereas the overloads for a single
// node add none.
std::string dump(const Module& module) {
  Dumper d(module);
  d.module();
  return d.take();
}

// The id is looked up in this module, so it must come from the same one.
std::string dump(const Module& module, ExprId expr) {
  Dumper d(module);
  d.expr(expr);
  return d.take();
}

std::string dump(const Module& module, StmtId stmt) {
  Dumper d(module);
  d.stmt(stmt);
  return d.take();
}

std::string dump(const Module& module, DeclId decl) {
  Dumper d(module);
  d.decl(decl);
  return d.take();
}

}  // namespace wgsl
