/*
 * Parses valid programs and compares the resulting tree, mostly through `dump`, which prints
 * expressions in prefix form so that precedence and associativity show as nesting. `expr_dump` and
 * `body_dump` wrap a fragment into a minimal module, parse it and dump only the part of interest.
 * Other tests walk the `Module` itself: nodes refer to each other by id, and `decl`, `stmt` and
 * `expr` turn an id into its node. The rest covers spans, interned names, editing a parsed module,
 * and the limits on nesting and on long operator chains.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "test_print.hpp"
#include "wgsl/dump.hpp"
#include "wgsl/parser.hpp"

namespace wgsl {
namespace {

// The dump of the initializer of `const x = <expression>;`.
std::string expr_dump(const std::string& expression) {
  // The closing `;` makes leftovers visible: a fragment that is more than one expression gives a
  // syntax error, not a partly parsed tree.
  const std::string text = "const x = " + expression + ";";
  auto m = parse(text);
  // A syntax error becomes the returned string, so a row that fails to parse reports the parser's
  // message in the comparison.
  if (!m) return "error: " + m.error().message();
  // The constant is the only declaration, hence index 0. `at` and `std::get` throw if the module
  // is empty or holds another kind of declaration, which fails the test without reading a wrong
  // node.
  return dump(*m, std::get<ConstDecl>(m->decl(m->globals.at(0)).kind).initializer);
}

// The dump of the statements of a function body.
std::string body_dump(const std::string& body) {
  // The line break before `}` keeps a line comment at the end of the fragment from swallowing the
  // brace.
  auto m = parse("fn f() {\n" + body + "\n}");
  if (!m) return "error: " + m.error().message();
  std::string out;
  // Only the body's direct statements are visited; `dump` descends into nested blocks itself. The
  // function header does not appear in the result, and an empty body gives an empty string.
  for (StmtId s : std::get<FnDecl>(m->decl(m->globals.at(0)).kind).body.statements) {
    if (!out.empty()) out += ' ';
    out += dump(*m, s);
  }
  return out;
}

// Serves two suites: `Expressions` reads `text` as one expression, `Statements` as the inside of a
// function body.
struct DumpCase {
  const char* text;
  const char* dump;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.text; }

class Expressions : public testing::TestWithParam<DumpCase> {};

TEST_P(Expressions, ParseIntoTheirTree) { EXPECT_EQ(expr_dump(GetParam().text), GetParam().dump); }

// `1 - 2 - 3` must nest to the left, giving -4 and not 2. Parentheses leave no node behind:
// `(a).b` dumps like `a.b`. Literals are printed from their value and not their spelling, so
// `0x10` becomes `16`, `2h` becomes `2.0h` and `1e2` becomes `100.0`. `- -a` needs its space,
// since `--` is a token of its own. A keyword is accepted as a member name after a dot, as in
// `s.loop`, and a trailing comma in a call adds no argument.
INSTANTIATE_TEST_SUITE_P(
    Parser, Expressions,
    testing::Values(DumpCase{"1 + 2 * 3", "(+ 1 (* 2 3))"}, DumpCase{"1 - 2 - 3", "(- (- 1 2) 3)"},
                    DumpCase{"a * b / c % d", "(% (/ (* a b) c) d)"}, DumpCase{"(1 + 2) * 3", "(* (+ 1 2) 3)"},
                    DumpCase{"-a * -b", "(* (- a) (- b))"}, DumpCase{"- -a", "(- (- a))"},
                    DumpCase{"!~*&a", "(! (~ (* (& a))))"}, DumpCase{"a << 2u", "(<< a 2u)"},
                    DumpCase{"a >> b", "(>> a b)"}, DumpCase{"a + b < c * d", "(< (+ a b) (* c d))"},
                    DumpCase{"a << 1 == b", "(== (<< a 1) b)"},
                    DumpCase{"a < b || c >= d || e", "(|| (|| (< a b) (>= c d)) e)"},
                    DumpCase{"a == b && c != d", "(&& (== a b) (!= c d))"}, DumpCase{"a & b & c", "(& (& a b) c)"},
                    DumpCase{"a | -b | c", "(| (| a (- b)) c)"}, DumpCase{"a ^ b", "(^ a b)"},
                    DumpCase{"true && false", "(&& true false)"},
                    DumpCase{"a[1].b.xyz[i + 1]", "(index (. (. (index a 1) b) xyz) (+ i 1))"},
                    DumpCase{"f()", "(call f)"}, DumpCase{"f(a, b + 1,)", "(call f a (+ b 1))"},
                    DumpCase{"vec3<f32>(1.0)", "(call vec3<f32> 1.0)"},
                    DumpCase{"array<vec4<f32>, 2>()", "(call array<vec4<f32>, 2>)"},
                    DumpCase{"bitcast<vec2<u32>>(x)", "(call bitcast<vec2<u32>> x)"}, DumpCase{"(a).b", "(. a b)"},
                    DumpCase{"s.loop", "(. s loop)"},
                    DumpCase{"1i + 2u + 0x10 + 1.5f + 2h + 1e2", "(+ (+ (+ (+ (+ 1i 2u) 16) 1.5f) 2.0h) 100.0)"},
                    DumpCase{"select(a, b, (x < y))", "(call select a b (< x y))"},
                    DumpCase{"vec2(a < b)", "(call vec2 (< a b))"}));

class Statements : public testing::TestWithParam<DumpCase> {};

TEST_P(Statements, ParseIntoTheirTree) { EXPECT_EQ(body_dump(GetParam().text), GetParam().dump); }

// Empty statements vanish, so `{ let a = 1; } ; ;` leaves one block. Parentheses around a
// condition belong to the expression and are not seen in the tree. An `else if` is an `if`
// statement placed directly in the else branch, with no block around it. `default` may stand among
// the selectors of a `case` and keeps its position. A final `break if` is printed after the
// `continuing` block's statements, as a part of its own. Attributes in front of a loop's body stay
// with the body.
INSTANTIATE_TEST_SUITE_P(
    Parser, Statements,
    testing::Values(
        DumpCase{"let a = 1; var b: i32; var<function> c = a; const d: u32 = 2u;",
                 "(let a = 1) (var b: i32) (var<function> c = a) (const d: u32 = 2u)"},
        DumpCase{"a = 1; a += 2; a <<= 1u; a >>= 1u; a++; a--; _ = f();",
                 "(= a 1) (+= a 2) (<<= a 1u) (>>= a 1u) (++ a) (-- a) (= _ (call f))"},
        DumpCase{"*p = 1; (*p).x = 2; a[i].b = c;", "(= (* p) 1) (= (. (* p) x) 2) (= (. (index a i) b) c)"},
        DumpCase{"f(); g<i32>(1);", "(call f) (call g<i32> 1)"},
        DumpCase{"return; return a + 1;", "(return) (return (+ a 1))"},
        DumpCase{"if a { b(); } else if c { d(); } else { e(); }",
                 "(if a { (call b) } else (if c { (call d) } else { (call e) }))"},
        DumpCase{"if (a) {}", "(if a { })"},
        DumpCase{"switch x { case 1, 2: { a(); } case default, 3, { } }",
                 "(switch x (case 1 2 { (call a) }) (case default 3 { }))"},
        DumpCase{"switch (x) { default: {} }", "(switch x (case default { }))"},
        DumpCase{"loop { a(); continuing { b(); break if c; } }",
                 "(loop { (call a) } (continuing { (call b) } (break-if c)))"},
        DumpCase{"loop { break; }", "(loop { (break) })"},
        DumpCase{"loop { continuing { break if x; } }", "(loop { } (continuing { } (break-if x)))"},
        DumpCase{"for (var i = 0; i < 4; i++) { continue; }", "(for (var i = 0); (< i 4); (++ i) { (continue) })"},
        DumpCase{"for (f(); ; a = 1) {}", "(for (call f); ; (= a 1) { })"},
        DumpCase{"while a < b { discard; }", "(while (< a b) { (discard) })"},
        DumpCase{"{ let a = 1; } ; ;", "{ (let a = 1) }"}, DumpCase{"const_assert 1 < 2;", "(const_assert (< 1 2))"},
        DumpCase{"@diagnostic(off, derivative_uniformity) if a {}",
                 "@diagnostic(off, derivative_uniformity) (if a { })"},
        DumpCase{"loop @diagnostic(info, a.b) { break; }", "(loop @diagnostic(info, a.b) { (break) })"}));

TEST(Parser, ReadsDeclarationsAndDirectives) {
  // The order matters here: directives must precede the declarations, and the checks on indices
  // and offsets at the end of the test depend on this exact text.
  const std::string text =
      "enable f16, clip_distances;\n"
      "requires readonly_and_readwrite_storage_textures;\n"
      "diagnostic(off, derivative_uniformity);\n"
      "alias Float = f32;\n"
      "struct S { @align(16) @size(32) a: vec3<f32>, b: array<u32, 4>, }\n"
      "@group(0) @binding(1) var<storage, read_write> buf: array<S>;\n"
      "@group(0) @binding(2) var tex: texture_storage_2d<rgba8unorm, write>;\n"
      "var<private> counter: u32 = 0u;\n"
      "const C = 1.5;\n"
      "@id(3) override k: f32 = 2.0;\n"
      "override n: u32;\n"
      "const_assert C > 1.0;\n"
      "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) @invariant vec4<f32> { return vec4(); }\n"
      "@compute @workgroup_size(8, 8, 1) fn main(@builtin(global_invocation_id) id: vec3<u32>,) {}\n";
  auto m = parse(text);
  // On failure the error is rendered against the same text, so the log shows the offending line.
  ASSERT_TRUE(m.has_value()) << m.error().render(Source("t.wgsl", text));
  // The whole module is dumped close to its source, but normalized: semicolons and trailing commas
  // are gone, members stand on one line, and expressions are in prefix form. Declarations without
  // an initializer, such as `n`, print none.
  EXPECT_EQ(dump(*m),
            "enable f16, clip_distances\n"
            "requires readonly_and_readwrite_storage_textures\n"
            "diagnostic(off, derivative_uniformity)\n"
            "alias Float = f32\n"
            "struct S { @align(16) @size(32) a: vec3<f32>, b: array<u32, 4> }\n"
            "@group(0) @binding(1) var<storage, read_write> buf: array<S>\n"
            "@group(0) @binding(2) var tex: texture_storage_2d<rgba8unorm, write>\n"
            "var<private> counter: u32 = 0u\n"
            "const C = 1.5\n"
            "@id(3) override k: f32 = 2.0\n"
            "override n: u32\n"
            "const_assert (> C 1.0)\n"
            "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) @invariant vec4<f32> { (return (call "
            "vec4)) }\n"
            "@compute @workgroup_size(8, 8, 1) fn main(@builtin(global_invocation_id) id: vec3<u32>) { }\n");
  // Parameters are declarations of their own, so name resolution treats them like locals.
  const auto& main = std::get<FnDecl>(m->decl(m->globals.back()).kind);
  // Also checks that the trailing comma after `id` adds no second parameter; index 0 is read next.
  ASSERT_EQ(main.params.size(), 1u);
  // The tree stores a name as an id, and the module turns it back into text.
  EXPECT_EQ(m->name(std::get<ParamDecl>(m->decl(main.params[0]).kind).name), "id");
  // Directives have a list of their own, in source order, apart from `globals`.
  EXPECT_EQ(m->directives[0].kind, DirectiveKind::Enable);
  // The first two lines take 28 and 50 bytes and `diagnostic(` another 11, so `off` starts at 89
  // and ends at 92.
  EXPECT_EQ(m->directives[2].diagnostic->severity.span, (Span{89, 92}));
}

// The text a span covers.
std::string_view covered(std::string_view text, Span span) { return text.substr(span.start, span.size()); }

TEST(Parser, EveryNodeHasTheSpanOfItsText) {
  // The expected texts below are cut from this string by span, so they have to match it to the
  // byte, spaces included.
  const std::string text =
      "@group(0) @binding(0) var<uniform> u: vec4<f32>;\n"
      "@compute @workgroup_size(1)\n"
      "fn main() {\n"
      "  let x = -(u.x + 2.0) * u[1];\n"
      "  if x > 0.0 { return; } else { loop { break; } }\n"
      "}\n";
  auto m = parse(text);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  const Decl& var = m->decl(m->globals[0]);
  // A declaration's span starts at its keyword and stops before the `;`. Its attributes lie
  // outside and have spans of their own.
  EXPECT_EQ(covered(text, var.span), "var<uniform> u: vec4<f32>");
  const auto& v = std::get<VarDecl>(var.kind);
  EXPECT_EQ(covered(text, v.attributes[1].span), "@binding(0)");
  EXPECT_EQ(covered(text, v.name.span), "u");
  // Types are stored as expressions. The type is optional in a `var`, hence the dereference before
  // the lookup.
  EXPECT_EQ(covered(text, m->expr(*v.type).span), "vec4<f32>");
  EXPECT_EQ(covered(text, m->expr(*v.address_space).span), "uniform");

  const Decl& fn = m->decl(m->globals[1]);
  // Only the first nine bytes are compared, so this pins where the function's span starts and
  // leaves open where it ends.
  EXPECT_EQ(covered(text, fn.span).substr(0, 9), "fn main()");
  const auto& f = std::get<FnDecl>(fn.kind);
  EXPECT_EQ(covered(text, f.attributes[1].span), "@workgroup_size(1)");
  ASSERT_EQ(f.body.statements.size(), 2u);
  const Stmt& let = m->stmt(f.body.statements[0]);
  // The statement includes its `;`, while the declaration inside it, checked next, does not. Code
  // that replaces or deletes source text has to pick the right one of the two.
  EXPECT_EQ(covered(text, let.span), "let x = -(u.x + 2.0) * u[1];");
  const Decl& let_decl = m->decl(std::get<DeclStmt>(let.kind).decl);
  EXPECT_EQ(covered(text, let_decl.span), "let x = -(u.x + 2.0) * u[1]");
  const Expr& product = m->expr(std::get<LetDecl>(let_decl.kind).initializer);
  EXPECT_EQ(covered(text, product.span), "-(u.x + 2.0) * u[1]");
  const auto& mul = std::get<BinaryExpr>(product.kind);
  // Unary minus binds tighter than `*`, so the left operand is the whole negation and the product
  // is the root.
  EXPECT_EQ(covered(text, m->expr(mul.lhs).span), "-(u.x + 2.0)");
  // Parentheses have no node, and the inner expression does not take them into its span. The
  // negation around it does cover them, since it runs from its operator to the closing
  // parenthesis.
  EXPECT_EQ(covered(text, m->expr(std::get<UnaryExpr>(m->expr(mul.lhs).kind).operand).span), "u.x + 2.0");
  EXPECT_EQ(covered(text, m->expr(mul.rhs).span), "u[1]");

  const Stmt& if_stmt = m->stmt(f.body.statements[1]);
  EXPECT_EQ(covered(text, if_stmt.span), "if x > 0.0 { return; } else { loop { break; } }");
  const auto& i = std::get<IfStmt>(if_stmt.kind);
  // A block's span includes both braces.
  EXPECT_EQ(covered(text, i.accept.span), "{ return; }");
  // The else branch is an optional statement id and not a block, which lets it hold either a block
  // or another `if`.
  EXPECT_EQ(covered(text, m->stmt(*i.reject).span), "{ loop { break; } }");

  // Every span lies inside the text, with its start at or before its end.
  for (const Expr& e : m->exprs) EXPECT_LE(e.span.end, text.size());
  for (const Stmt& s : m->stmts) EXPECT_LE(s.span.start, s.span.end);
}

TEST(Parser, NamesAreInterned) {
  auto m = parse("fn f(a: i32) -> i32 { let b = a; return a + b; }");
  ASSERT_TRUE(m.has_value());
  // Looks the name up without adding it; the result is empty for an unknown name, as the check for
  // `c` at the end relies on.
  const auto a = m->names.find("a");
  ASSERT_TRUE(a.has_value());
  const auto& f = std::get<FnDecl>(m->decl(m->globals[0]).kind);
  // Parameter and use carry the same id, so comparing two names is comparing ids and needs no
  // text.
  EXPECT_EQ(std::get<ParamDecl>(m->decl(f.params[0]).kind).name.name, *a);
  // Index 1 is the `return`; the `let` before it is a statement as well.
  const auto& ret = std::get<ReturnStmt>(m->stmt(f.body.statements[1]).kind);
  const auto& sum = std::get<BinaryExpr>(m->expr(*ret.value).kind);
  EXPECT_EQ(std::get<IdentExpr>(m->expr(sum.lhs).kind).name.name, *a);
  EXPECT_FALSE(m->names.find("c").has_value());
}

// A rewriting pass adds nodes with the empty span and splices them into blocks.
TEST(Parser, ModuleCanBeEdited) {
  auto parsed = parse("fn tick() -> bool { return false; }\nfn f() { loop { break; } }");
  ASSERT_TRUE(parsed.has_value());
  Module m = *parsed;  // a copy stays independent of the original
  // Keeps the id and not a reference, because the id stays valid while nodes are added below.
  const StmtId loop_id = std::get<FnDecl>(m.decl(m.globals[1]).kind).body.statements[0];
  // Nodes are built from the leaves up: the call needs the id of its callee, and the `if` needs
  // the id of the call. `intern` gives back the id that `tick` already has from the parsed source.
  const ExprId callee = m.add(Expr{{}, IdentExpr{{m.names.intern("tick"), {}}, {}}});
  const ExprId call = m.add(Expr{{}, CallExpr{callee, {}}});
  Block accept;
  accept.statements.push_back(m.add(Stmt{{}, BreakStmt{}}));
  // The last argument leaves the `if` without an else branch. Adding the statement only stores it;
  // it becomes part of the program when its id is inserted into a block.
  const StmtId guard = m.add(Stmt{{}, IfStmt{{}, call, std::move(accept), std::nullopt}});
  // Adding nodes may move the arenas: references into them are taken afterwards.
  auto& loop = std::get<LoopStmt>(m.stmt(loop_id).kind);
  // Inserted at the front, so that the guard runs before the loop's own `break`.
  loop.body.statements.insert(loop.body.statements.begin(), guard);
  EXPECT_EQ(dump(m),
            "fn tick() -> bool { (return false) }\nfn f() { (loop { (if (call tick) { (break) }) (break) }) }\n");
  // The original must still print without the guard, although both modules started from the same
  // parse.
  EXPECT_EQ(dump(*parsed), "fn tick() -> bool { (return false) }\nfn f() { (loop { (break) }) }\n");
  // Nodes that came from the source keep their spans in the copy: `tick` lies at bytes 3 to 7.
  EXPECT_EQ(decl_name(m.decl(m.globals[0]))->span, (Span{3, 7}));
}

// Covers two separate limits: 256 levels of nesting, which can be changed by an option, and a
// longer one for flat chains of operators at one precedence level.
TEST(Parser, NestingBeyondTheLimitIsAnError) {
  const std::string deep = "const x = " + std::string(300, '(') + "1" + std::string(300, ')') + ";";
  auto m = parse(deep);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "nesting is too deep (the limit is 256 levels)");
  // The parentheses start at byte 10, so byte 266 holds the 257th: 256 levels are accepted and the
  // error points at the first one beyond.
  EXPECT_EQ(m.error().span(), (Span{266, 267}));
  EXPECT_TRUE(parse(deep, {.max_depth = 400}).has_value());

  // Unary operators, blocks and template lists count too; none of them may exhaust the stack.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Several of these sources never close their brackets. The depth error therefore has to come on
  // the way down, before the end of the input could be reported. `- ` is repeated with a space so
  // that the signs do not join into `--` tokens.
  for (const std::string& text : {"const x = " + repeat("- ", 100000) + "1;", "fn f() " + repeat("{", 100000),
                                  "const x: " + repeat("a<", 20000) + "i32" + repeat(">", 20000) + ";",
                                  "fn f() { " + repeat("if a { ", 20000), "fn f() { " + repeat("*(", 20000)}) {
    auto r = parse(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "nesting is too deep (the limit is 256 levels)");
  }
  // Chains of operators, postfixes and `else if` nest the tree as deeply,
  // so they are bounded as well: passes that recurse over the tree are safe.
  // A flat chain at one precedence level, as generated sums are written, is
  // not nesting and goes four times as far, whichever of the level's
  // operators it mixes; a product in a sum adds one level, not one per term.
  for (const std::string& text :
       {"const x = 1" + repeat(" + 1", 300) + ";", "const x = 1" + repeat(" * a", 1000) + ";",
        "const x = 1" + repeat(" && a", 1000) + ";", "const x = 1" + repeat(" + 1 - 1", 450) + ";",
        "const x = a" + repeat(" * a / a % a", 300) + ";", "const x = a" + repeat(" + a - a * a", 333) + ";",
        "const x = a" + repeat(" * a + a * a - a / a", 200) + ";"}) {
    // The longest chains here have 1001 operands, close below the limit of 1018. The message is
    // cut to 40 characters, as the texts run to thousands.
    EXPECT_TRUE(parse(text).has_value()) << text.substr(0, 40);
  }
  // Beyond its own limit a flat chain is told as such, with the operands it
  // may hold; operands that nest themselves leave room for fewer.
  const std::string sum = "a chain of `+` and `-` is too long: it may have at most ";
  // Operands are counted across the operators of a level: `1` followed by 550 times ` + 1 - 1`
  // makes 1101. In `a * a + a * a` the products nest inside the sum and cost it four operands, so
  // 1014 remain where single values leave 1018.
  const std::pair<std::string, std::string> long_chains[] = {
      {"const x = 1" + repeat(" + 1", 1100) + ";", sum + "1018 operands here (split it with `let`)"},
      {"const x = 1" + repeat(" + 1 - 1", 550) + ";", sum + "1018 operands here (split it with `let`)"},
      {"const x = a * a" + repeat(" + a * a", 1100) + ";", sum + "1014 operands here (split it with `let`)"},
      {"const x = a" + repeat(" * a / a", 600) + ";",
       "a chain of `*`, `/` and `%` is too long: it may have at most 1018 operands here (split it with `let`)"},
      {"const x = a" + repeat(" && a", 1100) + ";",
       "a chain of `&&` is too long: it may have at most 1018 operands here (split it with `let`)"},
  };
  for (const auto& [text, message] : long_chains) {
    auto r = parse(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), message);
  }
  // One operand plus 1017 more is exactly the 1018 that the messages above allow, so this pins the
  // limit from the accepted side.
  EXPECT_TRUE(parse("const x = 1" + repeat(" + 1", 1017) + ";").has_value());
  // The second source combines 200 nested calls with a chain of 301 operands. Both numbers lie
  // below their own limits, but the chain starts at a depth where too little room is left. These
  // cases must give the nesting message and not the one about long chains.
  for (const std::string& text :
       {"const x = 1" + repeat(" * (1 + 1", 300) + repeat(")", 300) + ";",
        "const x = " + repeat("f(", 200) + "1" + repeat(" + 1", 300) + repeat(")", 200) + ";",
        "const x = a" + repeat(".b", 300) + ";", "const x = a" + repeat("[0]", 300) + ";",
        "fn f() { if a {}" + repeat(" else if a {}", 300) + " }"}) {
    auto r = parse(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "nesting is too deep (the limit is 256 levels)");
  }
  // 200 branches stay within 256 levels, whereas the 300 in the list above do not.
  EXPECT_TRUE(parse("fn f() { if a {}" + repeat(" else if a {}", 200) + " }").has_value());
}

}  // namespace
}  // namespace wgsl
