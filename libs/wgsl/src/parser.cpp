/*
 * Turns WGSL source text into a Module of expressions, statements and declarations, or into the
 * first error met. parse() tokenizes the text and gives the tokens to a Parser, a
 * recursive-descent reader whose methods share one token position, append nodes to the module and
 * mostly hand back ids. Children are added before their parents, because the height of a new
 * expression is computed from its children. An error is stored once and then makes look-ahead
 * report the end of the file, so methods may carry on after a failed step and simply unwind. Two
 * limits bound recursion: Nest counts the constructs open during the parse, and tree heights cover
 * chains that are built in loops.
 */
#include "wgsl/parser.hpp"
#include "kyr_core/try.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "wgsl/token.hpp"

#include "unicode.hpp"

namespace wgsl {

namespace {

using detail::quoted;

// One row of the attribute table: the spelling after `@`, the kind it maps to, and the inclusive
// range of argument counts that attribute() enforces.
struct AttributeInfo {
  std::string_view name;
  AttributeKind kind;
  std::uint8_t min_args;
  std::uint8_t max_args;  // 0 with min 0: written without parentheses
};

// attribute() searches this table linearly by name, so the order of rows has no effect on the
// result, and a spelling without a row is reported as unknown. For `diagnostic` the count is not
// measured but set to 2 once diagnostic_control() has read the arguments, so its row must admit 2.
constexpr std::array kAttributes{
    AttributeInfo{"align", AttributeKind::Align, 1, 1},
    AttributeInfo{"binding", AttributeKind::Binding, 1, 1},
    AttributeInfo{"blend_src", AttributeKind::BlendSrc, 1, 1},
    AttributeInfo{"builtin", AttributeKind::Builtin, 1, 1},
    AttributeInfo{"compute", AttributeKind::Compute, 0, 0},
    AttributeInfo{"const", AttributeKind::Const, 0, 0},
    AttributeInfo{"diagnostic", AttributeKind::Diagnostic, 2, 2},
    AttributeInfo{"fragment", AttributeKind::Fragment, 0, 0},
    AttributeInfo{"group", AttributeKind::Group, 1, 1},
    AttributeInfo{"id", AttributeKind::Id, 1, 1},
    AttributeInfo{"interpolate", AttributeKind::Interpolate, 1, 2},
    AttributeInfo{"invariant", AttributeKind::Invariant, 0, 0},
    AttributeInfo{"location", AttributeKind::Location, 1, 1},
    AttributeInfo{"must_use", AttributeKind::MustUse, 0, 0},
    AttributeInfo{"size", AttributeKind::Size, 1, 1},
    AttributeInfo{"vertex", AttributeKind::Vertex, 0, 0},
    AttributeInfo{"workgroup_size", AttributeKind::WorkgroupSize, 1, 3},
};

// Gives nullopt for a token that is no binary operator. Callers that dereference the result at
// once have already tested the token kind; expression() instead uses the empty result to tell
// whether a stray operator follows.
std::optional<BinaryOp> binary_op(TokenKind kind) {
  switch (kind) {
    case TokenKind::OrOr:
      return BinaryOp::LogicalOr;
    case TokenKind::AndAnd:
      return BinaryOp::LogicalAnd;
    case TokenKind::Or:
      return BinaryOp::BitOr;
    case TokenKind::And:
      return BinaryOp::BitAnd;
    case TokenKind::Xor:
      return BinaryOp::BitXor;
    case TokenKind::EqualEqual:
      return BinaryOp::Equal;
    case TokenKind::BangEqual:
      return BinaryOp::NotEqual;
    case TokenKind::Less:
      return BinaryOp::Less;
    case TokenKind::LessEqual:
      return BinaryOp::LessEqual;
    case TokenKind::Greater:
      return BinaryOp::Greater;
    case TokenKind::GreaterEqual:
      return BinaryOp::GreaterEqual;
    case TokenKind::ShiftLeft:
      return BinaryOp::ShiftLeft;
    case TokenKind::ShiftRight:
      return BinaryOp::ShiftRight;
    case TokenKind::Plus:
      return BinaryOp::Add;
    case TokenKind::Minus:
      return BinaryOp::Subtract;
    case TokenKind::Star:
      return BinaryOp::Multiply;
    case TokenKind::Slash:
      return BinaryOp::Divide;
    case TokenKind::Percent:
      return BinaryOp::Remainder;
    default:
      return std::nullopt;
  }
}

// Maps a compound assignment to the operator it applies, so `x <<= 2` gives ShiftLeft. Plain `=`
// gives nullopt and has to be handled before this is asked.
std::optional<BinaryOp> compound_assign_op(TokenKind kind) {
  switch (kind) {
    case TokenKind::PlusEqual:
      return BinaryOp::Add;
    case TokenKind::MinusEqual:
      return BinaryOp::Subtract;
    case TokenKind::StarEqual:
      return BinaryOp::Multiply;
    case TokenKind::SlashEqual:
      return BinaryOp::Divide;
    case TokenKind::PercentEqual:
      return BinaryOp::Remainder;
    case TokenKind::AndEqual:
      return BinaryOp::BitAnd;
    case TokenKind::OrEqual:
      return BinaryOp::BitOr;
    case TokenKind::XorEqual:
      return BinaryOp::BitXor;
    case TokenKind::ShiftLeftEqual:
      return BinaryOp::ShiftLeft;
    case TokenKind::ShiftRightEqual:
      return BinaryOp::ShiftRight;
    default:
      return std::nullopt;
  }
}

// Operators of one precedence level that may follow one another without
// parentheses, each taking the chain so far as its left operand.
bool same_chain(BinaryOp a, BinaryOp b) {
  const auto additive = [](BinaryOp op) { return op == BinaryOp::Add || op == BinaryOp::Subtract; };
  const auto multiplicative = [](BinaryOp op) {
    return op == BinaryOp::Multiply || op == BinaryOp::Divide || op == BinaryOp::Remainder;
  };
  // Equality covers chains of a single operator such as `&&` or `^`; the other two tests let `a +
  // b - c` and `a * b / c` mix operators within their level. `+` next to `*` is no chain.
  return a == b || (additive(a) && additive(b)) || (multiplicative(a) && multiplicative(b));
}

// Equality tests share one level with the ordering tests, and relational_rest() takes at most one
// operator from this set.
bool is_relational(TokenKind k) {
  return k == TokenKind::Less || k == TokenKind::LessEqual || k == TokenKind::Greater || k == TokenKind::GreaterEqual ||
         k == TokenKind::EqualEqual || k == TokenKind::BangEqual;
}

// Used where a name may be spelled like a keyword, for example `const` in `@const` or the member
// name after a period. Declared names go through ident(), which refuses keywords.
bool is_word(TokenKind k) { return k == TokenKind::Ident || is_keyword(k); }

// Good for one parse: run() moves the module or the error out of the object.
class Parser {
 public:
  // The source is held as a view and must outlive the parser. The token list must not be empty and
  // must end with an EndOfFile token, since peek() falls back to its last element.
  Parser(std::string_view source, Tokens tokens, const ParseOptions& options)
      : src_(source),
        tokens_(std::move(tokens.tokens)),
        literals_(std::move(tokens.literals)),
        max_depth_(options.max_depth) {
    // Just the span is set here. The kind keeps the default of Token, and the look-ahead after an
    // error depends on that default being EndOfFile.
    eof_.span = {static_cast<std::uint32_t>(source.size()), static_cast<std::uint32_t>(source.size())};
    // Room for the nodes that real code makes of this many tokens, so the
    // arenas never move; pages reserved beyond what is used are never touched.
    const std::size_t n = tokens_.size();
    // For 1000 tokens this reserves 516 expressions and as many heights, 266 statements and 141
    // declarations. The added 16 leaves some room when the source is tiny.
    m_.exprs.reserve(n / 2 + 16);
    heights_.reserve(n / 2 + 16);
    m_.stmts.reserve(n / 4 + 16);
    m_.decls.reserve(n / 8 + 16);
  }

  // Reads the directives, then declarations up to the end of the file, and yields either the
  // module or the stored error.
  std::expected<Module, Error> run();

 private:
  // ---- Tokens ----
  // After the first error every look-ahead sees the end of the file, so every
  // loop ends and the parse unwinds without further messages.
  const Token& peek(std::size_t ahead = 0) const {
    if (error_) return eof_;
    // Looking past the end gives the last token again: with 10 tokens and pos_ at 9, peek(1) still
    // reads index 9.
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  TokenKind kind(std::size_t ahead = 0) const { return peek(ahead).kind; }
  bool check(TokenKind k) const { return kind() == k; }
  // Returns the token it steps over. The reference stays valid afterwards because tokens_ is not
  // changed once the parser is built. At the end of the file, or after an error, nothing moves, so
  // extra calls do no harm.
  const Token& advance() {
    const Token& t = peek();
    if (!error_ && t.kind != TokenKind::EndOfFile) {
      ++pos_;
      // Nothing else updates prev_end_, and since() relies on it to end a span at the last
      // consumed token, leaving out the blanks and comments behind it.
      prev_end_ = t.span.end;
    }
    return t;
  }
  bool accept(TokenKind k) {
    if (!check(k)) return false;
    advance();
    return true;
  }
  std::uint32_t start() const { return peek().span.start; }
  // Covers the text from `start` to the last consumed token. If nothing was consumed, prev_end_
  // lies at or before `start`, and the maximum turns the result into an empty span: start 10 with
  // prev_end_ 9 gives {10, 10}.
  Span since(std::uint32_t start) const { return {start, std::max(start, prev_end_)}; }
  std::string_view text(Span s) const { return src_.substr(s.start, s.end - s.start); }

  // Words for the "found …" half of a message: names and numbers are shown as written in the
  // source, other tokens by the name of their kind.
  std::string describe(const Token& t) const {
    switch (t.kind) {
      case TokenKind::EndOfFile:
        return "end of file";
      case TokenKind::Ident:
      case TokenKind::IntLiteral:
      case TokenKind::FloatLiteral:
        return quoted(text(t.span));
      default:
        return std::string(token_kind_name(t.kind));
    }
  }

  // ---- Errors ----
  void fail(Error error) {
    // The first error wins. Later ones arise while the parse unwinds over the pretended end of the
    // file and would mislead.
    if (!error_) error_ = std::move(error);
  }
  bool failed() const { return error_.has_value(); }
  // The argument is built before fail() stores the error, so peek() still gives the real token at
  // which the limit was passed.
  void fail_nesting() {
    fail(Error("nesting is too deep (the limit is " + std::to_string(max_depth_) + " levels)", peek().span));
  }
  // A flat chain is no nesting: its author is told the chain's own limit,
  // which is what the chain held before this operand (fewer operands fit
  // where they nest themselves).
  void fail_chain(const BinaryExpr& link) {
    // Counts the operands already joined in link.lhs by walking down its left side. When `d` is
    // one too many in `a + b + c + d`, the walk passes `(a + b) + c` and `a + b`, stops at `a`,
    // and arrives at 3.
    std::uint32_t operands = 1;
    for (ExprId at = link.lhs;;) {
      const auto* inner = std::get_if<BinaryExpr>(&m_.expr(at).kind);
      if (!inner || !same_chain(inner->op, link.op)) break;
      ++operands;
      at = inner->lhs;
    }
    // Names the whole family where operators may mix, so a chain made only of `-` is still
    // described as one of `+` and `-`.
    const std::string ops = link.op == BinaryOp::Add || link.op == BinaryOp::Subtract ? "`+` and `-`"
                            : link.op == BinaryOp::Multiply || link.op == BinaryOp::Divide ||
                                    link.op == BinaryOp::Remainder
                                ? "`*`, `/` and `%`"
                                : "`" + std::string(op_text(link.op)) + "`";
    fail(Error("a chain of " + ops + " is too long: it may have at most " + std::to_string(operands) +
                   " operands here (split it with `let`)",
               peek().span));
  }
  void fail_expected(std::string_view what) {
    // Once an error is stored, peek() shows the end of the file, so a message built now would
    // describe the wrong token.
    if (failed()) return;
    fail(Error("expected " + std::string(what) + ", found " + describe(peek()), peek().span,
               "expected " + std::string(what)));
  }
  // Consumes the token or records what was expected. Callers may ignore the result when the rest
  // of their work copes with the pretended end of the file.
  bool expect(TokenKind k) {
    if (accept(k)) return true;
    fail_expected(token_kind_name(k));
    return false;
  }
  // Expects the closing bracket of a list opened at `open`.
  bool expect_close(TokenKind k, Span open) {
    if (accept(k)) return true;
    // Without this return the label about the unclosed bracket would be attached to an earlier,
    // unrelated error. Past it, fail_expected() is sure to store an error, so error_ can be
    // dereferenced.
    if (failed()) return false;
    fail_expected(token_kind_name(k));
    error_->with_label(open, "unclosed " + quoted(text(open)));
    return false;
  }

  // Every nested construct takes a level; too deep a text fails instead of
  // exhausting the stack.
  class Nest {
   public:
    explicit Nest(Parser& p) : p_(p) {
      // The count goes up even when the limit is passed, because the destructor always takes one
      // off. With a limit of 3, the third open level is accepted and the fourth fails.
      if (++p_.depth_ > p_.max_depth_ && !p_.failed()) p_.fail_nesting();
    }
    ~Nest() { --p_.depth_; }
    // Also false when an error came before this level, so a caller returns at once in either case.
    bool ok() const { return !p_.failed(); }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& p_;
  };

  // ---- Nodes ----
  // Expressions also track the height of their tree: a long chain of
  // operators or postfixes nests as deeply as parentheses do, and whatever
  // walks the tree later recurses just as deep. Heights are kept in quarter
  // levels: one more term of a flat chain at one precedence level
  // (`a + b - c + …`, `a * b / c`, as generated code writes sums) costs a
  // quarter, so such chains run four times longer than real nesting may go,
  // and recursion stays bounded.
  static constexpr std::uint32_t kLevel = 4;
  // The single way expressions enter the module. A leaf has height 4, `a + b` has 8 and `a + b +
  // c` has 9. A flat chain of n plain names therefore reaches n + 6, and a max_depth_ of 100 (400
  // quarter levels) admits 394 of them.
  ExprId add(Span span, ExprKind kind) {
    std::uint32_t height = kLevel + child_height(kind);
    bool chain_grew = false;
    if (const auto* link = std::get_if<BinaryExpr>(&kind)) {
      const auto* previous = std::get_if<BinaryExpr>(&m_.expr(link->lhs).kind);
      if (previous && same_chain(previous->op, link->op)) {
        // The left side of a chain costs a quarter, but the right operand still pays a full level,
        // so `a + (b + (c + d))` is measured as real nesting.
        height = std::max(this->height(link->lhs) + 1, kLevel + this->height(link->rhs));
        // Records which side decided the height. If the right operand is as deep or deeper, the
        // length of the chain is not to blame and the general nesting message is used.
        chain_grew = this->height(link->lhs) + 1 > kLevel + this->height(link->rhs);
      }
    }
    // The node is added below even when the limit is passed, so the caller still receives a valid
    // id while it unwinds.
    if (height > max_depth_ * kLevel && !failed()) {
      if (chain_grew)
        fail_chain(std::get<BinaryExpr>(kind));
      else
        fail_nesting();
    }
    // heights_ and the module's expressions must grow in step, since height() uses the
    // expression's index to look up its height. Adding an expression to m_ by another path would
    // shift all later heights.
    heights_.push_back(height);
    return m_.add(Expr{span, std::move(kind)});
  }
  std::uint32_t height(ExprId id) const { return heights_[id.index]; }
  // The tallest of the list, or 0 when it is empty.
  std::uint32_t height(const std::vector<ExprId>& ids) const {
    std::uint32_t h = 0;
    for (ExprId id : ids) h = std::max(h, height(id));
    return h;
  }
  // Height of the tallest direct child, or 0 for a leaf. A new expression kind that holds other
  // expressions needs its own branch here; without one it would count as a leaf and escape the
  // depth limit.
  std::uint32_t child_height(const ExprKind& kind) const {
    return std::visit(
        [&](const auto& e) -> std::uint32_t {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, IdentExpr>) return height(e.template_args);
          if constexpr (std::is_same_v<T, CallExpr>) return std::max(height(e.callee), height(e.args));
          if constexpr (std::is_same_v<T, UnaryExpr>) return height(e.operand);
          if constexpr (std::is_same_v<T, BinaryExpr>) return std::max(height(e.lhs), height(e.rhs));
          if constexpr (std::is_same_v<T, IndexExpr>) return std::max(height(e.base), height(e.index));
          if constexpr (std::is_same_v<T, MemberExpr>) return height(e.base);
          return 0;
        },
        kind);
  }
  // Statements and declarations carry no height. Their depth is bounded by Nest in statement() and
  // by the separate check on `else if` chains.
  StmtId add(Span span, StmtKind kind) { return m_.add(Stmt{span, std::move(kind)}); }
  DeclId add(Span span, DeclKind kind) { return m_.add(Decl{span, std::move(kind)}); }
  // What a failed expression leaves behind; the module is dropped anyway.
  ExprId placeholder() { return add(peek().span, BoolLiteral{}); }
  Ident ident_of(const Token& t) { return {m_.names.intern(text(t.span)), t.span}; }

  // ---- Grammar ----
  void directive();
  void global_decl();
  std::vector<Attribute> attributes();
  std::optional<Attribute> attribute();
  std::optional<DiagnosticControl> diagnostic_control();
  // Returns true when the list is empty; otherwise records an error at the first attribute, and
  // the caller must not go on with the declaration.
  bool no_attributes(const std::vector<Attribute>& attrs, std::string_view what);

  Ident ident(std::string_view what = "a name");
  Ident member_ident();
  ExprId type_specifier();
  std::vector<ExprId> template_list();
  std::vector<ExprId> argument_list();

  DeclId var_decl(std::vector<Attribute> attrs);
  DeclId value_decl(std::vector<Attribute> attrs);
  DeclId const_assert();
  void function(std::vector<Attribute> attrs);
  void struct_decl();
  void alias_decl();

  Block block(std::vector<Attribute> attrs = {});
  void statements_until_brace(Block& block);
  std::optional<StmtId> statement();
  StmtId simple_statement(bool allow_decl);
  StmtId if_statement(std::vector<Attribute> attrs, std::uint32_t begin);
  StmtId switch_statement(std::vector<Attribute> attrs, std::uint32_t begin);
  StmtId loop_statement(std::vector<Attribute> attrs, std::uint32_t begin);
  StmtId for_statement(std::vector<Attribute> attrs, std::uint32_t begin);
  StmtId while_statement(std::vector<Attribute> attrs, std::uint32_t begin);
  Continuing continuing();

  ExprId expression();
  ExprId relational_rest(ExprId lhs, std::uint32_t begin);
  ExprId shift_rest(ExprId lhs, std::uint32_t begin);
  ExprId multiplicative_rest(ExprId lhs, std::uint32_t begin);
  ExprId unary();
  ExprId singular();
  ExprId postfix(ExprId base, std::uint32_t begin);
  ExprId primary();
  ExprId lhs_expression();
  // The right operand is parsed before this body runs, so since(begin) reaches to its end. `begin`
  // has to be the start of the left operand, including an opening parenthesis that its own node
  // leaves out.
  ExprId binary(BinaryOp op, ExprId lhs, ExprId rhs, std::uint32_t begin) {
    return add(since(begin), BinaryExpr{op, lhs, rhs});
  }

  std::string_view src_;
  std::vector<Token> tokens_;
  // Values of number literals; a literal token holds the index of its entry.
  std::vector<LiteralValue> literals_;
  std::size_t pos_ = 0;
  std::uint32_t prev_end_ = 0;
  // Number of Nest objects now alive. if_statement() also reads it to work out how deep its chain
  // will reach.
  std::uint32_t depth_ = 0;
  std::uint32_t max_depth_;
  Token eof_;
  Module m_;
  std::vector<std::uint32_t> heights_;  // of each expression's tree, by ExprId
  // Set at most once, and doubles as the stop signal that peek() and failed() test.
  std::optional<Error> error_;
};

// ---- Module level ----

std::expected<Module, Error> Parser::run() {
  // Directives are accepted only in this first loop. Even a lone `;` counts as a declaration and
  // ends it, so an `enable` after that is refused below.
  while (!failed() && (check(TokenKind::KwEnable) || check(TokenKind::KwRequires) || check(TokenKind::KwDiagnostic))) {
    directive();
  }
  while (!failed() && !check(TokenKind::EndOfFile)) {
    if (check(TokenKind::KwEnable) || check(TokenKind::KwRequires) || check(TokenKind::KwDiagnostic)) {
      fail(Error("directives must come before all declarations", peek().span));
      break;
    }
    global_decl();
  }
  // Both results are moved out of members, which a plain return would copy, so the parser is spent
  // afterwards.
  if (error_) return std::unexpected(std::move(*error_));
  return std::move(m_);
}

// Reads `diagnostic(…);`, or `enable` or `requires` with a list of names, through the closing
// semicolon.
void Parser::directive() {
  const std::uint32_t begin = start();
  Directive d;
  const TokenKind k = advance().kind;
  if (k == TokenKind::KwDiagnostic) {
    d.kind = DirectiveKind::Diagnostic;
    d.diagnostic = diagnostic_control();
  } else {
    d.kind = k == TokenKind::KwEnable ? DirectiveKind::Enable : DirectiveKind::Requires;
    // At least one name is required. A trailing comma is allowed because the loop stops when the
    // semicolon follows it, as in `enable f16,;`.
    do {
      if (!is_word(kind())) {
        fail_expected(k == TokenKind::KwEnable ? "an extension name" : "a language feature name");
        break;
      }
      d.names.push_back(ident_of(advance()));
    } while (accept(TokenKind::Comma) && !check(TokenKind::Semicolon));
  }
  expect(TokenKind::Semicolon);
  d.span = since(begin);
  m_.directives.push_back(std::move(d));
}

bool Parser::no_attributes(const std::vector<Attribute>& attrs, std::string_view what) {
  if (attrs.empty()) return true;
  fail(Error("attributes are not allowed on " + std::string(what), attrs.front().span));
  return false;
}

// Attributes come before the keyword that tells what they belong to, so they are read first and
// then passed on or refused. Helpers for `var`, `const`, `override` and `const_assert` stop in
// front of the `;`, which is consumed here, while alias_decl() takes its own. In `struct S { … };`
// the last `;` is read as an empty declaration.
void Parser::global_decl() {
  std::vector<Attribute> attrs = attributes();
  switch (kind()) {
    case TokenKind::Semicolon:
      if (no_attributes(attrs, "an empty declaration")) advance();
      return;
    case TokenKind::KwVar:
      m_.globals.push_back(var_decl(std::move(attrs)));
      expect(TokenKind::Semicolon);
      return;
    case TokenKind::KwOverride:
    case TokenKind::KwConst:
      // `override` shares this case but may carry attributes, such as `@id(1)`. value_decl() would
      // silently drop those of a `const`, hence the refusal beforehand.
      if (check(TokenKind::KwConst) && !no_attributes(attrs, "`const` declarations")) return;
      m_.globals.push_back(value_decl(std::move(attrs)));
      expect(TokenKind::Semicolon);
      return;
    case TokenKind::KwLet:
      fail(Error("`let` declarations are not allowed at module scope; use `const`", peek().span));
      return;
    case TokenKind::KwFn:
      function(std::move(attrs));
      return;
    case TokenKind::KwStruct:
      if (no_attributes(attrs, "`struct` declarations")) struct_decl();
      return;
    case TokenKind::KwAlias:
      if (no_attributes(attrs, "`alias` declarations")) alias_decl();
      return;
    case TokenKind::KwConstAssert:
      if (!no_attributes(attrs, "`const_assert`")) return;
      m_.globals.push_back(const_assert());
      expect(TokenKind::Semicolon);
      return;
    default:
      fail_expected(attrs.empty() ? "a declaration" : "a declaration after the attributes");
      return;
  }
}

std::vector<Attribute> Parser::attributes() {
  std::vector<Attribute> attrs;
  // Each round consumes an `@` or leaves an error, after which check() sees the end of the file,
  // so the loop ends.
  while (check(TokenKind::At)) {
    if (auto a = attribute()) attrs.push_back(std::move(*a));
  }
  return attrs;
}

// Reads one attribute from its `@` on and checks its argument count against kAttributes. The
// meaning of the arguments is not examined.
std::optional<Attribute> Parser::attribute() {
  const std::uint32_t begin = start();
  advance();  // @
  if (!is_word(kind())) {
    fail_expected("an attribute name");
    return std::nullopt;
  }
  const Token& name = advance();
  const std::string_view name_text = text(name.span);
  const auto info = std::ranges::find(kAttributes, name_text, &AttributeInfo::name);
  if (info == kAttributes.end()) {
    fail(Error("unknown attribute `@" + std::string(name_text) + "`", since(begin)));
    return std::nullopt;
  }
  Attribute a;
  a.kind = info->kind;
  std::size_t count = 0;
  bool parenthesised = false;
  // The arguments of `diagnostic` are words, one of them possibly with a period, and not
  // expressions, so argument_list() cannot read them. diagnostic_control() fails unless both are
  // there, which is why the count is simply 2.
  if (a.kind == AttributeKind::Diagnostic) {
    a.diagnostic = diagnostic_control();
    parenthesised = true;
    count = 2;
  } else if (check(TokenKind::ParenLeft)) {
    // Remembered apart from the count so that `@vertex()` is refused although it has no arguments,
    // just like `@vertex`.
    parenthesised = true;
    a.args = argument_list();
    count = a.args.size();
  }
  a.span = since(begin);
  // A failure within the parentheses may have cut the list short, so its count is not judged.
  if (failed()) return std::nullopt;
  const bool bare = info->max_args == 0;
  if (bare && parenthesised) {
    fail(Error("attribute `@" + std::string(name_text) + "` takes no arguments", a.span));
    return std::nullopt;
  }
  // Leaving out the parentheses counts as zero arguments, so a bare `@align` is reported as taking
  // 1 argument, not 0.
  if (!bare && (count < info->min_args || count > info->max_args)) {
    const std::string min = std::to_string(info->min_args), max = std::to_string(info->max_args);
    // Gives "1 argument" for 1 to 1, "2 arguments" for 2 to 2, "1 or 2 arguments" for neighbouring
    // bounds and "1 to 3 arguments" for wider ranges.
    const std::string takes = info->min_args == info->max_args
                                  ? min + (info->min_args == 1 ? " argument" : " arguments")
                              : info->max_args == info->min_args + 1 ? min + " or " + max + " arguments"
                                                                     : min + " to " + max + " arguments";
    fail(
        Error("attribute `@" + std::string(name_text) + "` takes " + takes + ", not " + std::to_string(count), a.span));
    return std::nullopt;
  }
  return a;
}

// Reads `(severity, rule)` or `(severity, rule.subrule)` with an optional trailing comma, for both
// the directive and the attribute. Any word is taken as severity or rule; their spelling is not
// checked here.
std::optional<DiagnosticControl> Parser::diagnostic_control() {
  const Span open = peek().span;
  if (!expect(TokenKind::ParenLeft)) return std::nullopt;
  DiagnosticControl c;
  if (!is_word(kind())) {
    fail_expected("a diagnostic severity");
    return std::nullopt;
  }
  c.severity = ident_of(advance());
  if (!expect(TokenKind::Comma)) return std::nullopt;
  if (!is_word(kind())) {
    fail_expected("a diagnostic rule name");
    return std::nullopt;
  }
  c.rule = ident_of(advance());
  if (accept(TokenKind::Period)) {
    if (!is_word(kind())) {
      fail_expected("a diagnostic rule name");
      return std::nullopt;
    }
    c.subrule = ident_of(advance());
  }
  accept(TokenKind::Comma);
  if (!expect_close(TokenKind::ParenRight, open)) return std::nullopt;
  return c;
}

// Reads a declared name. On failure it still returns an Ident, so callers can go on without a
// test; the stored error makes the result moot.
Ident Parser::ident(std::string_view what) {
  if (check(TokenKind::Ident)) return ident_of(advance());
  fail_expected(what);
  return {m_.names.intern(""), peek().span};
}

// Member names may be spelled like keywords.
Ident Parser::member_ident() {
  if (is_word(kind())) return ident_of(advance());
  fail_expected("a member name");
  return {m_.names.intern(""), peek().span};
}

// A type is read as a name with optional template arguments and is stored as an ordinary
// IdentExpr. `vec3<f32>` becomes the name `vec3` with one template argument. Members, indices and
// calls are not read here.
ExprId Parser::type_specifier() {
  const std::uint32_t begin = start();
  if (!check(TokenKind::Ident)) {
    fail_expected("a type");
    return placeholder();
  }
  IdentExpr e{ident_of(advance()), {}};
  // The token list already tells the `<` of a template list from the less-than operator, so no
  // guessing is needed here.
  if (check(TokenKind::TemplateArgsStart)) e.template_args = template_list();
  return add(since(begin), std::move(e));
}

// Must be called with the opening `<` as the next token. Arguments are full expressions, since
// both types and values such as the count in `array<f32, 4>` may stand here.
std::vector<ExprId> Parser::template_list() {
  std::vector<ExprId> args;
  const Span open = advance().span;  // the < of the list
  do {
    // Allows a trailing comma, as in `array<f32, 4,>`. In the first round it also catches `<>`,
    // which the test for an empty list then refuses.
    if (check(TokenKind::TemplateArgsEnd)) break;
    args.push_back(expression());
  } while (accept(TokenKind::Comma));
  if (args.empty()) fail_expected("a template argument");
  if (!accept(TokenKind::TemplateArgsEnd) && !failed()) {
    fail_expected(args.empty() ? "a template argument" : "`,` or `>`");
    error_->with_label(open, "in this template list");
  }
  return args;
}

// Reads a parenthesised list for calls and attributes. `()` and a trailing comma are accepted; on
// failure the arguments read so far are returned.
std::vector<ExprId> Parser::argument_list() {
  std::vector<ExprId> args;
  const Span open = peek().span;
  if (!expect(TokenKind::ParenLeft)) return args;
  while (!check(TokenKind::ParenRight) && !failed()) {
    args.push_back(expression());
    // Without a comma the list must be over, so anything but `)` is reported below with a label on
    // the opening parenthesis.
    if (!accept(TokenKind::Comma)) break;
  }
  if (!accept(TokenKind::ParenRight) && !failed()) {
    fail_expected("`,` or `)`");
    error_->with_label(open, "unclosed `(`");
  }
  return args;
}

// ---- Declarations ----

DeclId Parser::var_decl(std::vector<Attribute> attrs) {
  // The `;` is left to the caller, because this declaration also stands in a `for` header. The
  // node's span starts at `var`, after any attributes.
  const std::uint32_t begin = start();
  advance();  // var
  VarDecl v;
  v.attributes = std::move(attrs);
  if (check(TokenKind::TemplateArgsStart)) {
    std::vector<ExprId> args = template_list();
    // In `var<storage, read_write>` the first argument is the address space and the second the
    // access mode. A third is reported at its own position.
    if (args.size() > 2 && !failed()) {
      fail(Error("`var` takes an address space and an optional access mode, not " + std::to_string(args.size()) +
                     " template arguments",
                 m_.expr(args[2]).span));
    }
    if (!args.empty()) v.address_space = args[0];
    if (args.size() > 1) v.access_mode = args[1];
  }
  v.name = ident("a variable name");
  if (accept(TokenKind::Colon)) v.type = type_specifier();
  // Type and initializer are both optional here; a `var` with neither is accepted by the parser.
  if (accept(TokenKind::Equal)) v.initializer = expression();
  return add(since(begin), std::move(v));
}

// `const`, `let` or `override`.
DeclId Parser::value_decl(std::vector<Attribute> attrs) {
  // `k` keeps the keyword, which decides both whether an initializer is required and which node is
  // built.
  const std::uint32_t begin = start();
  const TokenKind k = advance().kind;
  const Ident name = ident("a name");
  std::optional<ExprId> type;
  if (accept(TokenKind::Colon)) type = type_specifier();
  std::optional<ExprId> init;
  // An `override` may do without an initializer. Only this node stores the attributes; callers let
  // none through for `const` and `let`.
  if (k == TokenKind::KwOverride) {
    if (accept(TokenKind::Equal)) init = expression();
    return add(since(begin), OverrideDecl{std::move(attrs), name, type, init});
  }
  // The `=` is mandatory for `const` and `let`. The node built on failure just gives the caller a
  // valid id.
  if (!expect(TokenKind::Equal)) return add(since(begin), ConstDecl{name, type, placeholder()});
  const ExprId value = expression();
  if (k == TokenKind::KwLet) return add(since(begin), LetDecl{name, type, value});
  return add(since(begin), ConstDecl{name, type, value});
}

// Serves module scope and function bodies alike. Parentheses around the condition belong to the
// expression and are optional, and the `;` is left to the caller.
DeclId Parser::const_assert() {
  const std::uint32_t begin = start();
  advance();  // const_assert
  const ExprId condition = expression();
  return add(since(begin), ConstAssertDecl{condition});
}

// Appends the finished function to the globals itself instead of returning an id, because it may
// give up early without a node.
void Parser::function(std::vector<Attribute> attrs) {
  const std::uint32_t begin = start();
  advance();  // fn
  FnDecl f;
  f.attributes = std::move(attrs);
  f.name = ident("a function name");
  const Span open = peek().span;
  if (!expect(TokenKind::ParenLeft)) return;
  while (!check(TokenKind::ParenRight) && !failed()) {
    std::vector<Attribute> param_attrs = attributes();
    // Taken after the attributes, so a parameter's span starts at its name. Struct members differ:
    // their span includes their attributes.
    const std::uint32_t param_begin = start();
    ParamDecl p;
    p.attributes = std::move(param_attrs);
    p.name = ident("a parameter name");
    expect(TokenKind::Colon);
    p.type = type_specifier();
    f.params.push_back(add(since(param_begin), std::move(p)));
    // A comma may also be followed directly by `)`, where the loop condition ends the list.
    if (!accept(TokenKind::Comma)) break;
  }
  if (!accept(TokenKind::ParenRight) && !failed()) {
    fail_expected("`,` or `)`");
    error_->with_label(open, "unclosed `(`");
  }
  if (accept(TokenKind::Arrow)) {
    // Attributes of the result stand between the arrow and the type, as in `-> @location(0)
    // vec4f`, and are kept apart from those of the function.
    f.return_attributes = attributes();
    f.return_type = type_specifier();
  }
  f.body = block();
  m_.globals.push_back(add(since(begin), std::move(f)));
}

void Parser::struct_decl() {
  const std::uint32_t begin = start();
  advance();  // struct
  StructDecl s;
  s.name = ident("a struct name");
  const Span open = peek().span;
  if (!expect(TokenKind::BraceLeft)) return;
  do {
    // The closing brace is accepted only once there is a member, which allows a trailing comma but
    // not an empty struct: `{}` falls through to member_ident() and fails there.
    if (check(TokenKind::BraceRight) && !s.members.empty()) break;
    StructMember member;
    member.attributes = attributes();
    // With attributes, the member's span starts at the first `@`; otherwise it starts at the name.
    const std::uint32_t member_begin = member.attributes.empty() ? start() : member.attributes.front().span.start;
    member.name = member_ident();
    expect(TokenKind::Colon);
    member.type = type_specifier();
    member.span = since(member_begin);
    s.members.push_back(std::move(member));
  } while (accept(TokenKind::Comma) && !failed());
  if (!accept(TokenKind::BraceRight) && !failed()) {
    fail_expected("`,` or `}`");
    error_->with_label(open, "unclosed `{`");
  }
  m_.globals.push_back(add(since(begin), std::move(s)));
}

// Unlike the helpers that return an id, this one consumes the closing `;` itself.
void Parser::alias_decl() {
  const std::uint32_t begin = start();
  advance();  // alias
  AliasDecl a;
  a.name = ident("an alias name");
  expect(TokenKind::Equal);
  a.type = type_specifier();
  expect(TokenKind::Semicolon);
  m_.globals.push_back(add(since(begin), std::move(a)));
}

// ---- Statements ----

Block Parser::block(std::vector<Attribute> attrs) {
  // Reads no attributes itself; a caller that has already read some hands them over.
  Block b;
  b.attributes = std::move(attrs);
  const std::uint32_t begin = start();
  if (!expect(TokenKind::BraceLeft)) return b;
  // Built after the brace is consumed, so prev_end_ is the end of `{` and the span covers just
  // that token for the "unclosed" label.
  const Span open = {begin, prev_end_};
  statements_until_brace(b);
  expect_close(TokenKind::BraceRight, open);
  b.span = since(begin);
  return b;
}

// Stops in front of the `}`, which block() consumes. Loop bodies and `continuing` blocks have
// loops of their own, since they must watch for further keywords.
void Parser::statements_until_brace(Block& b) {
  while (!check(TokenKind::BraceRight) && !check(TokenKind::EndOfFile)) {
    if (auto s = statement()) b.statements.push_back(*s);
  }
}

// Reads one statement with its `;`. An empty result means either a lone `;`, which leaves no node,
// or an error, so callers just skip it.
std::optional<StmtId> Parser::statement() {
  // Blocks within blocks recurse through here, so this level is what bounds the depth of nested
  // statements.
  Nest nest(*this);
  if (!nest.ok()) return std::nullopt;
  const std::uint32_t begin = start();
  std::vector<Attribute> attrs = attributes();
  if (failed()) return std::nullopt;
  // The first switch holds the statements that may carry attributes. The others are reached only
  // after the attributes are known to be empty.
  switch (kind()) {
    case TokenKind::BraceLeft: {
      Block b = block(std::move(attrs));
      return add(since(begin), CompoundStmt{std::move(b)});
    }
    case TokenKind::KwIf:
      return if_statement(std::move(attrs), begin);
    case TokenKind::KwSwitch:
      return switch_statement(std::move(attrs), begin);
    case TokenKind::KwLoop:
      return loop_statement(std::move(attrs), begin);
    case TokenKind::KwFor:
      return for_statement(std::move(attrs), begin);
    case TokenKind::KwWhile:
      return while_statement(std::move(attrs), begin);
    default:
      break;
  }
  if (!attrs.empty()) {
    fail(Error("attributes are only allowed on compound, `if`, `switch`, `loop`, `for` and `while` statements",
               attrs.front().span));
    return std::nullopt;
  }
  StmtKind result;
  switch (kind()) {
    case TokenKind::Semicolon:
      advance();
      return std::nullopt;
    case TokenKind::KwReturn: {
      advance();
      ReturnStmt r;
      if (!check(TokenKind::Semicolon)) r.value = expression();
      result = r;
      break;
    }
    case TokenKind::KwBreak:
      advance();
      // continuing() picks out its own `break if` before calling statement(), so one that arrives
      // here is out of place, for example inside a nested `if`.
      if (check(TokenKind::KwIf)) {
        advance();
        fail(Error("`break if` is only allowed as the last statement of a `continuing` block", since(begin)));
        return std::nullopt;
      }
      result = BreakStmt{};
      break;
    case TokenKind::KwContinue:
      advance();
      result = ContinueStmt{};
      break;
    case TokenKind::KwDiscard:
      advance();
      result = DiscardStmt{};
      break;
    case TokenKind::KwContinuing:
      // loop_statement() stops its body in front of `continuing`, so the keyword gets here only
      // when it stands elsewhere.
      fail(Error("a `continuing` block is only allowed at the end of a `loop` body", peek().span));
      return std::nullopt;
    case TokenKind::KwConstAssert:
      result = DeclStmt{const_assert()};
      break;
    default: {
      const StmtId s = simple_statement(true);
      expect(TokenKind::Semicolon);
      // simple_statement() ends its span before the `;` because a `for` header uses it too. Here
      // the span is widened to include the semicolon, as it is for the statements built below.
      m_.stmt(s).span = since(begin);
      return s;
    }
  }
  expect(TokenKind::Semicolon);
  return add(since(begin), std::move(result));
}

// A declaration (when allowed), assignment, increment, decrement or call,
// without the `;`: the statements a `for` header holds.
StmtId Parser::simple_statement(bool allow_decl) {
  // Always returns a valid id, even on failure, so statement() can set the span without a test.
  const std::uint32_t begin = start();
  switch (kind()) {
    case TokenKind::KwVar:
    case TokenKind::KwLet:
    case TokenKind::KwConst:
      // A `for` update passes false. The keyword then falls through to the check below, whose
      // message leaves declarations out.
      if (!allow_decl) break;
      return add(since(begin), DeclStmt{check(TokenKind::KwVar) ? var_decl({}) : value_decl({})});
    case TokenKind::Underscore: {
      advance();
      expect(TokenKind::Equal);
      const ExprId value = expression();
      // An assignment to `_` has no target, and the empty first field is what marks it.
      return add(since(begin), AssignStmt{std::nullopt, std::nullopt, value});
    }
    case TokenKind::Ident:
      // One token of look-ahead tells a call such as `f(x)` or `f<i32>(x)` from an assignment such
      // as `f = x`.
      if (kind(1) == TokenKind::ParenLeft || kind(1) == TokenKind::TemplateArgsStart) {
        // Calling primary() rather than expression() stops right after the call, so `f(x) + 1;`
        // fails at the `+`.
        const ExprId call = primary();
        // A name with template arguments but no parentheses, as in `f<i32>;`, comes back as an
        // IdentExpr and is no statement.
        if (!failed() && !std::holds_alternative<CallExpr>(m_.expr(call).kind)) {
          fail_expected("`(`");
        }
        return add(since(begin), CallStmt{call});
      }
      break;
    default:
      break;
  }
  // Sorts out tokens that cannot begin a target, so the message speaks of a statement and not of
  // an assignment target.
  if (!check(TokenKind::Ident) && !check(TokenKind::Star) && !check(TokenKind::And) && !check(TokenKind::ParenLeft)) {
    fail_expected(allow_decl ? "a statement" : "an assignment, increment, decrement or call");
    return add(peek().span, BreakStmt{});
  }
  const ExprId target = lhs_expression();
  if (accept(TokenKind::Equal)) {
    const ExprId value = expression();
    return add(since(begin), AssignStmt{target, std::nullopt, value});
  }
  if (const auto op = compound_assign_op(kind())) {
    advance();
    const ExprId value = expression();
    // The operator is stored beside the target instead of being expanded: `x += 2` keeps one `x`,
    // the operator Add and the value 2.
    return add(since(begin), AssignStmt{target, op, value});
  }
  if (check(TokenKind::PlusPlus) || check(TokenKind::MinusMinus)) {
    const bool increment = advance().kind == TokenKind::PlusPlus;
    return add(since(begin), IncDecStmt{target, increment});
  }
  fail_expected("`=`, a compound assignment, `++` or `--`");
  return add(peek().span, BreakStmt{});
}

StmtId Parser::if_statement(std::vector<Attribute> attrs, std::uint32_t begin) {
  // An `else if` chain is read in a loop, not by recursion, and then linked
  // from its end.
  struct Branch {
    std::uint32_t begin;
    std::vector<Attribute> attrs;
    ExprId condition;
    Block accept;
  };
  std::vector<Branch> branches;
  std::optional<StmtId> final_else;
  std::uint32_t branch_begin = begin;
  for (;;) {
    advance();  // if
    const ExprId condition = expression();
    Block body = block();
    // The attributes belong to the first `if` alone. The clear() after the move leaves the vector
    // in a known empty state for the `else if` branches.
    branches.push_back({branch_begin, std::move(attrs), condition, std::move(body)});
    attrs.clear();
    if (!accept(TokenKind::KwElse)) break;
    if (check(TokenKind::KwIf)) {
      // Each `else if` nests the next branch one level deeper in the tree.
      if (depth_ + branches.size() >= max_depth_) {
        // With a limit of 5 and depth_ at 2, the `if` and two `else if` make three branches, so a
        // third `else if` is refused because 2 + 3 reaches 5.
        fail_nesting();
        break;
      }
      branch_begin = start();
      continue;
    }
    const std::uint32_t else_begin = start();
    Block b = block();
    final_else = add(since(else_begin), CompoundStmt{std::move(b)});
    break;
  }
  // Each branch contains all the branches after it, so they share this end and differ only in
  // where they start.
  const Span whole = since(begin);
  std::optional<StmtId> reject = final_else;
  // Going backwards lets each branch take the one built before it as its `else`. For `if A … else
  // if B … else C`, B gets C first and then A gets B. There is at least one branch, so `reject` is
  // set when the loop ends.
  for (auto it = branches.rbegin(); it != branches.rend(); ++it) {
    reject =
        add(Span{it->begin, whole.end}, IfStmt{std::move(it->attrs), it->condition, std::move(it->accept), reject});
  }
  return *reject;
}

StmtId Parser::switch_statement(std::vector<Attribute> attrs, std::uint32_t begin) {
  advance();  // switch
  SwitchStmt s;
  s.attributes = std::move(attrs);
  s.selector = expression();
  // Attributes between the selector and the brace are kept apart from those in front of `switch`.
  s.body_attributes = attributes();
  const Span open = peek().span;
  if (!expect(TokenKind::BraceLeft)) return add(since(begin), std::move(s));
  // The second condition sends an empty body into the loop, where `}` is reported as a missing
  // clause, so a switch has at least one.
  while (!check(TokenKind::BraceRight) || s.clauses.empty()) {
    if (failed()) break;
    const std::uint32_t clause_begin = start();
    SwitchClause clause;
    if (accept(TokenKind::KwCase)) {
      do {
        // Ends the list after a trailing comma, as in `case 1, 2, {`. With no selector read yet it
        // reports the bare `case`.
        if (check(TokenKind::Colon) || check(TokenKind::BraceLeft)) {
          if (clause.selectors.empty()) fail_expected("a case selector");
          break;
        }
        const std::uint32_t selector_begin = start();
        CaseSelector selector;
        // `default` may stand among the case values; a selector without a value means default.
        if (!accept(TokenKind::KwDefault)) selector.value = expression();
        selector.span = since(selector_begin);
        clause.selectors.push_back(selector);
      } while (accept(TokenKind::Comma) && !failed());
    } else if (check(TokenKind::KwDefault)) {
      const std::uint32_t selector_begin = start();
      advance();
      // Stored in the same form as `case default`, so whoever reads the tree has one shape to deal
      // with.
      clause.selectors.push_back({since(selector_begin), std::nullopt});
    } else {
      fail_expected(s.clauses.empty() ? "`case` or `default`" : "`case`, `default` or `}`");
      break;
    }
    // The colon before the body is optional, and both spellings give the same clause.
    accept(TokenKind::Colon);
    clause.body = block();
    clause.span = since(clause_begin);
    s.clauses.push_back(std::move(clause));
  }
  expect_close(TokenKind::BraceRight, open);
  return add(since(begin), std::move(s));
}

StmtId Parser::loop_statement(std::vector<Attribute> attrs, std::uint32_t begin) {
  advance();  // loop
  LoopStmt l;
  l.attributes = std::move(attrs);
  // These attributes stand between `loop` and the brace and belong to the body, while `attrs`
  // belongs to the statement.
  l.body.attributes = attributes();
  const std::uint32_t body_begin = start();
  if (!expect(TokenKind::BraceLeft)) return add(since(begin), std::move(l));
  const Span open = {body_begin, prev_end_};
  // Also stops at `continuing`, which is stored in a field of its own and not among the
  // statements.
  while (!check(TokenKind::BraceRight) && !check(TokenKind::EndOfFile) && !check(TokenKind::KwContinuing)) {
    if (auto s = statement()) l.body.statements.push_back(*s);
  }
  if (check(TokenKind::KwContinuing)) {
    l.continuing = continuing();
    // Checked here so that a statement after the `continuing` block gets a message that points at
    // both places, rather than a plain complaint about an unclosed brace.
    if (!check(TokenKind::BraceRight) && !failed()) {
      fail(Error("a `continuing` block must be the last thing in a `loop` body", peek().span)
               .with_label(l.continuing->span, "`continuing` block"));
    }
  }
  expect_close(TokenKind::BraceRight, open);
  l.body.span = since(body_begin);
  return add(since(begin), std::move(l));
}

// Reads the `continuing` block of a loop. A closing `break if` goes into its own field and not
// into the statement list.
Continuing Parser::continuing() {
  Continuing c;
  const std::uint32_t begin = start();
  advance();  // continuing
  c.body.attributes = attributes();
  const std::uint32_t body_begin = start();
  if (!expect(TokenKind::BraceLeft)) return c;
  const Span open = {body_begin, prev_end_};
  while (!check(TokenKind::BraceRight) && !check(TokenKind::EndOfFile)) {
    // Needs two tokens, since a plain `break` is left to statement().
    if (check(TokenKind::KwBreak) && kind(1) == TokenKind::KwIf) {
      const std::uint32_t break_begin = start();
      advance();
      advance();
      c.break_if = expression();
      expect(TokenKind::Semicolon);
      // After `break if …;` only the closing brace may follow. The loop is left in either case,
      // and expect_close() then takes the brace.
      if (!check(TokenKind::BraceRight) && !failed()) {
        fail(Error("`break if` must be the last statement of a `continuing` block", since(break_begin)));
      }
      break;
    }
    if (auto s = statement()) c.body.statements.push_back(*s);
  }
  expect_close(TokenKind::BraceRight, open);
  c.body.span = since(body_begin);
  c.span = since(begin);
  return c;
}

StmtId Parser::for_statement(std::vector<Attribute> attrs, std::uint32_t begin) {
  advance();  // for
  ForStmt f;
  f.attributes = std::move(attrs);
  const Span open = peek().span;
  if (!expect(TokenKind::ParenLeft)) return add(since(begin), std::move(f));
  // All three parts of the header may be empty, as in `for (;;)`. The initializer may be a
  // declaration, the update below may not.
  if (!check(TokenKind::Semicolon)) f.init = simple_statement(true);
  expect(TokenKind::Semicolon);
  if (!check(TokenKind::Semicolon)) f.condition = expression();
  expect(TokenKind::Semicolon);
  if (!check(TokenKind::ParenRight)) f.update = simple_statement(false);
  expect_close(TokenKind::ParenRight, open);
  f.body = block();
  return add(since(begin), std::move(f));
}

// The condition is a plain expression, so parentheses around it are optional and leave no trace in
// the tree.
StmtId Parser::while_statement(std::vector<Attribute> attrs, std::uint32_t begin) {
  advance();  // while
  WhileStmt w;
  w.attributes = std::move(attrs);
  w.condition = expression();
  w.body = block();
  return add(since(begin), std::move(w));
}

// ---- Expressions ----
//
// WGSL has no single precedence ladder: `a & b | c`, `a < b < c` and
// `a << b + c` need parentheses. An expression is a relational expression,
// a chain of one of `||` or `&&` over relational expressions, or a chain of
// one of `&`, `|` or `^` over unary expressions.

ExprId Parser::expression() {
  // Parentheses, indices, arguments and template arguments come back through here, so this level
  // bounds their recursion.
  Nest nest(*this);
  if (!nest.ok()) return placeholder();
  const std::uint32_t begin = start();
  ExprId lhs = unary();
  const TokenKind first = kind();
  // After an operand, `&` can only be the binary operator. unary() reads the same token as
  // address-of where an operand is due.
  if (first == TokenKind::And || first == TokenKind::Or || first == TokenKind::Xor) {
    const BinaryOp op = *binary_op(first);
    while (accept(first)) lhs = binary(op, lhs, unary(), begin);
  } else {
    lhs = relational_rest(lhs, begin);
    const TokenKind chain = kind();
    // Only the operator that began the chain continues it. In `a || b && c` the loop stops at
    // `&&`, which is then reported below.
    if (chain == TokenKind::OrOr || chain == TokenKind::AndAnd) {
      const BinaryOp op = *binary_op(chain);
      while (accept(chain)) {
        const std::uint32_t rhs_begin = start();
        // Each operand may itself be a comparison, so `a < b || c < d` needs no parentheses.
        const ExprId rhs = relational_rest(unary(), rhs_begin);
        lhs = binary(op, lhs, rhs, begin);
      }
    }
  }
  // Only an operator that the grammar does not let continue this expression
  // can follow it here; say so instead of reporting a missing `;`.
  if (const auto op = binary_op(kind()); op && !failed()) {
    // For `a < b < c` the left side is the finished `a < b`, so the message says that `<` cannot
    // follow a `<` operation.
    const auto* previous = std::get_if<BinaryExpr>(&m_.expr(lhs).kind);
    const std::string before =
        previous ? "a `" + std::string(op_text(previous->op)) + "` operation" : "this expression";
    // The label cuts off the leading "a " of the phrase and reads "`<` operation" under the left
    // operand.
    fail(Error("`" + std::string(op_text(*op)) + "` cannot follow " + before + " without parentheses", peek().span)
             .with_label(m_.expr(lhs).span, previous ? before.substr(2) : before));
  }
  return lhs;
}

// The `_rest` methods receive a first operand that unary() has already read, and `begin`, where it
// starts. They extend it as far as their level allows, which spares expression() any backtracking.
ExprId Parser::relational_rest(ExprId lhs, std::uint32_t begin) {
  lhs = shift_rest(lhs, begin);
  // An `if`, not a loop: a second comparison stays unread, and expression() turns it into an
  // error.
  if (is_relational(kind())) {
    const BinaryOp op = *binary_op(advance().kind);
    const std::uint32_t rhs_begin = start();
    const ExprId rhs = shift_rest(unary(), rhs_begin);
    lhs = binary(op, lhs, rhs, begin);
  }
  return lhs;
}

// A shift takes unary operands on both sides and does not chain. In `a << b + c` it returns after
// `a << b`, and in `a + b << c` the sum ends before the `<<`; expression() refuses both leftovers.
ExprId Parser::shift_rest(ExprId lhs, std::uint32_t begin) {
  if (check(TokenKind::ShiftLeft) || check(TokenKind::ShiftRight)) {
    const BinaryOp op = *binary_op(advance().kind);
    return binary(op, lhs, unary(), begin);
  }
  lhs = multiplicative_rest(lhs, begin);
  // Groups to the left: `a - b + c` becomes `(a - b) + c`. Each right operand first gathers its
  // own products, so `a + b * c` adds `a` to `b * c`.
  while (check(TokenKind::Plus) || check(TokenKind::Minus)) {
    const BinaryOp op = *binary_op(advance().kind);
    const std::uint32_t rhs_begin = start();
    const ExprId rhs = multiplicative_rest(unary(), rhs_begin);
    lhs = binary(op, lhs, rhs, begin);
  }
  return lhs;
}

// Groups to the left as well, so `a / b * c` becomes `(a / b) * c`.
ExprId Parser::multiplicative_rest(ExprId lhs, std::uint32_t begin) {
  while (check(TokenKind::Star) || check(TokenKind::Slash) || check(TokenKind::Percent)) {
    const BinaryOp op = *binary_op(advance().kind);
    lhs = binary(op, lhs, unary(), begin);
  }
  return lhs;
}

// Reads prefix operators, the last one written binding first, then a postfix expression. `-a.b`
// therefore negates the member `a.b`.
ExprId Parser::unary() {
  std::optional<UnaryOp> op;
  switch (kind()) {
    case TokenKind::Minus:
      op = UnaryOp::Negate;
      break;
    case TokenKind::Bang:
      op = UnaryOp::Not;
      break;
    case TokenKind::Tilde:
      op = UnaryOp::Complement;
      break;
    case TokenKind::Star:
      op = UnaryOp::Deref;
      break;
    case TokenKind::And:
      op = UnaryOp::AddressOf;
      break;
    default:
      return singular();
  }
  // Placed after the switch so that an operand without a prefix takes no level, while a run such
  // as `- - - a`, which recurses once for each sign, stays bounded.
  Nest nest(*this);
  if (!nest.ok()) return placeholder();
  const std::uint32_t begin = start();
  advance();
  const ExprId operand = unary();
  return add(since(begin), UnaryExpr{*op, operand});
}

ExprId Parser::singular() {
  // Taken before primary() because a parenthesised expression yields its inner node, whose span
  // lacks the parenthesis. For `(a + b).x` the member's span has to start at the `(`.
  const std::uint32_t begin = start();
  return postfix(primary(), begin);
}

// Wraps the base from the inside out: `a[1].x` becomes an index of `a`, then a member of that. No
// recursion takes place here, so the length of such a chain is limited by the height check in
// add(). lhs_expression() uses it as well.
ExprId Parser::postfix(ExprId base, std::uint32_t begin) {
  for (;;) {
    if (check(TokenKind::BracketLeft)) {
      const Span open = advance().span;
      const ExprId index = expression();
      expect_close(TokenKind::BracketRight, open);
      base = add(since(begin), IndexExpr{base, index});
    } else if (accept(TokenKind::Period)) {
      const Ident member = member_ident();
      base = add(since(begin), MemberExpr{base, member});
    } else {
      return base;
    }
  }
}

ExprId Parser::primary() {
  const std::uint32_t begin = start();
  // Still valid after advance(), which moves the position but not the tokens; the `true` and
  // `false` case below relies on that.
  const Token& t = peek();
  switch (t.kind) {
    case TokenKind::Ident: {
      IdentExpr e{ident_of(advance()), {}};
      if (check(TokenKind::TemplateArgsStart)) e.template_args = template_list();
      const ExprId callee = add(since(begin), std::move(e));
      // A call is recognised only directly after a name, with or without template arguments, so
      // `vec2<f32>(x, y)` is one but a second argument list, as in `f(x)(y)`, is not.
      if (!check(TokenKind::ParenLeft)) return callee;
      std::vector<ExprId> args = argument_list();
      return add(since(begin), CallExpr{callee, std::move(args)});
    }
    case TokenKind::KwTrue:
    case TokenKind::KwFalse:
      advance();
      return add(since(begin), BoolLiteral{t.kind == TokenKind::KwTrue});
    case TokenKind::IntLiteral: {
      const Token lit = advance();
      const IntSuffix suffix = lit.suffix == LiteralSuffix::I   ? IntSuffix::I
                               : lit.suffix == LiteralSuffix::U ? IntSuffix::U
                                                                : IntSuffix::None;
      // The token carries just an index; the value was worked out earlier and waits in literals_.
      // A suffix other than the two tested is stored as None.
      return add(lit.span, IntLiteral{literals_[lit.literal].int_value, suffix});
    }
    case TokenKind::FloatLiteral: {
      const Token lit = advance();
      const FloatSuffix suffix = lit.suffix == LiteralSuffix::F   ? FloatSuffix::F
                                 : lit.suffix == LiteralSuffix::H ? FloatSuffix::H
                                                                  : FloatSuffix::None;
      return add(lit.span, FloatLiteral{literals_[lit.literal].float_value, suffix});
    }
    case TokenKind::ParenLeft: {
      const Span open = advance().span;
      const ExprId inner = expression();
      expect_close(TokenKind::ParenRight, open);
      // Parentheses leave no node. `(a + b) + c` therefore gives the same tree as `a + b + c` and
      // counts as one flat chain in add().
      return inner;
    }
    default:
      fail_expected("an expression");
      return placeholder();
  }
}

// The target of an assignment: a name or a parenthesised target, then
// members and indices, under any number of `*` and `&`.
ExprId Parser::lhs_expression() {
  Nest nest(*this);
  if (!nest.ok()) return placeholder();
  const std::uint32_t begin = start();
  // The prefix applies to everything after it, so `*p.x` dereferences the member `p.x`. To reach a
  // member of what `p` points to, the source writes `(*p).x`.
  if (check(TokenKind::Star) || check(TokenKind::And)) {
    const UnaryOp op = advance().kind == TokenKind::Star ? UnaryOp::Deref : UnaryOp::AddressOf;
    const ExprId operand = lhs_expression();
    return add(since(begin), UnaryExpr{op, operand});
  }
  ExprId base;
  if (check(TokenKind::ParenLeft)) {
    const Span open = advance().span;
    // Only another target may stand inside the parentheses: `(a + b) = 1` fails at the `+`, where
    // the `)` is expected.
    base = lhs_expression();
    expect_close(TokenKind::ParenRight, open);
  } else if (check(TokenKind::Ident)) {
    // The span is taken before advancing: the order in which arguments are evaluated is unspecified.
    const Span name = peek().span;
    base = add(name, IdentExpr{ident_of(advance()), {}});
  } else {
    fail_expected("an assignment target");
    return placeholder();
  }
  return postfix(base, begin);
}

}  // namespace

// The parser keeps a view of `source` and takes over the tokens. It lives for this one call, which
// matches run() being usable once.
std::expected<Module, Error> parse(std::string_view source, const ParseOptions& options) {
  KYR_TRY_ASSIGN(auto tokens, tokenize(source));
  return Parser(source, std::move(tokens), options).run();
}

}  // namespace wgsl
