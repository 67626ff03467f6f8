#pragma once
// Tokens of WGSL and the lexer. Template lists are told apart from the
// less-than and greater-than operators here, before parsing: a `<` that opens
// a template list and its closing `>` come out as TemplateArgsStart and
// TemplateArgsEnd, and a `>>`, `>=` or `>>=` whose first `>` closes a list is
// split.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "wgsl/error.hpp"
#include "wgsl/source.hpp"

namespace wgsl {

enum class TokenKind : std::uint8_t {
  EndOfFile,
  Ident,
  IntLiteral,
  FloatLiteral,
  // Keywords.
  KwAlias,
  KwBreak,
  KwCase,
  KwConst,
  KwConstAssert,
  KwContinue,
  KwContinuing,
  KwDefault,
  KwDiagnostic,
  KwDiscard,
  KwElse,
  KwEnable,
  KwFalse,
  KwFn,
  KwFor,
  KwIf,
  KwLet,
  KwLoop,
  KwOverride,
  KwRequires,
  KwReturn,
  KwStruct,
  KwSwitch,
  KwTrue,
  KwVar,
  KwWhile,
  // Punctuation.
  And,                // &
  AndAnd,             // &&
  AndEqual,           // &=
  Arrow,              // ->
  At,                 // @
  Bang,               // !
  BangEqual,          // !=
  BraceLeft,          // {
  BraceRight,         // }
  BracketLeft,        // [
  BracketRight,       // ]
  Colon,              // :
  Comma,              // ,
  Equal,              // =
  EqualEqual,         // ==
  Greater,            // >
  GreaterEqual,       // >=
  ShiftRight,         // >>
  ShiftRightEqual,    // >>=
  Less,               // <
  LessEqual,          // <=
  ShiftLeft,          // <<
  ShiftLeftEqual,     // <<=
  Minus,              // -
  MinusEqual,         // -=
  MinusMinus,         // --
  Or,                 // |
  OrEqual,            // |=
  OrOr,               // ||
  ParenLeft,          // (
  ParenRight,         // )
  Percent,            // %
  PercentEqual,       // %=
  Period,             // .
  Plus,               // +
  PlusEqual,          // +=
  PlusPlus,           // ++
  Semicolon,          // ;
  Slash,              // /
  SlashEqual,         // /=
  Star,               // *
  StarEqual,          // *=
  Tilde,              // ~
  Underscore,         // _
  Xor,                // ^
  XorEqual,           // ^=
  TemplateArgsStart,  // the < of a template list
  TemplateArgsEnd,    // the > of a template list
};

// The suffix of a numeric literal.
enum class LiteralSuffix : std::uint8_t { None, I, U, F, H };

struct Token {
  TokenKind kind = TokenKind::EndOfFile;
  LiteralSuffix suffix = LiteralSuffix::None;
  Span span;
  // For an IntLiteral or FloatLiteral: its index in Tokens::literals.
  std::uint32_t literal = 0;
};

// The value of a numeric literal: an i32, u32 or AbstractInt value in
// int_value, or a float exactly as written (the nearest double; with a suffix
// it is checked to stay within the range of f32 or f16) in float_value.
struct LiteralValue {
  std::int64_t int_value = 0;
  double float_value = 0;
};

struct Tokens {
  std::vector<Token> tokens;
  std::vector<LiteralValue> literals;
};

// The text that names a token kind in messages: "`;`", "identifier", "end of file".
std::string_view token_kind_name(TokenKind kind);

// True for the keywords of WGSL and for its reserved words.
bool is_keyword(std::string_view word);
bool is_reserved_word(std::string_view word);
// True for a keyword token kind (KwAlias to KwWhile).
bool is_keyword(TokenKind kind);

// Splits source into tokens, ending with one EndOfFile token whose span is
// (size, size). Comments and blankspace are dropped. Fails on the first
// character that starts no token, an unterminated block comment, a literal
// out of range, a reserved word, invalid UTF-8 or a text of 4 GiB or more.
std::expected<Tokens, Error> tokenize(std::string_view source);

}  // namespace wgsl
