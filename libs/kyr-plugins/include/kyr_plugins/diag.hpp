#pragma once
// Problems found in a plugin's effect.toml and effect.wgsl, and how byte
// positions in those files and in the assembled shader become the lines and
// columns shown to the plugin's author.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kyr_plugins {

enum class Severity : std::uint8_t { Warning = 0, Error = 1 };

// Plugin stands for code the program generated and for problems that belong
// to no file; such a diagnostic never carries a location.
enum class DiagnosticFile : std::uint8_t { EffectToml = 0, EffectWgsl = 1, Plugin = 2 };

// 1-based; the column counts characters (Unicode scalar values), not bytes.
struct LineColumn {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

struct Diagnostic {
  std::string message;  // one line
  std::optional<LineColumn> location;
  Severity severity = Severity::Error;
  DiagnosticFile file = DiagnosticFile::Plugin;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

std::string_view severity_word(Severity severity);  // "warning", "error"
std::string_view file_word(DiagnosticFile file);    // "effect.toml", "effect.wgsl", "plugin"

// The one-line form, e.g. "effect.wgsl:12:5: error: …" or "plugin: error: …".
std::string diagnostic_text(const Diagnostic& diagnostic);

// Line and column of a byte offset into one whole file. An offset past the end
// is the position just after the last character; an offset on the line feed of
// a CR LF pair is the carriage return's; one inside a multi-byte character is
// that character's.
LineColumn diagnostic_at(std::string_view text, std::size_t offset);

// A byte range of the assembled shader as the WGSL front end reports it;
// (0, 0) stands for no span.
struct ShaderSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool is_none() const { return start == 0 && end == 0; }
  friend bool operator==(const ShaderSpan&, const ShaderSpan&) = default;
};

// The complete module the front end sees: generated header and prelude, then
// the author's effect.wgsl from user_start to the end.
struct AssembledShader {
  std::string text;
  std::uint32_t user_start = 0;
};

// Error about the span's start: located in effect.wgsl when it lies in the
// author's code, without a location when there is no span, and marked as
// generated code otherwise.
Diagnostic diagnostic_in_generated_code(const AssembledShader& shader, std::string_view wgsl, ShaderSpan span,
                                        std::string message);

// The author's declaration "fn name" (followed by "(" or white space) as a span
// of the assembled text, or (0, 0). Comments are not skipped.
ShaderSpan describe_shader_function(const AssembledShader& shader, std::string_view wgsl, std::string_view name);

// Which front-end stage reported an error: parse errors list their spans in
// order of relevance, validation errors from the outermost context inwards.
enum class FrontEndStage : std::uint8_t { Parse, Validation };

// The one error diagnostic for a front-end error with labelled spans, placed at
// the first (parse) or innermost (validation) span that starts in the author's
// code.
Diagnostic diagnostic_for_front_end_error(const AssembledShader& shader, std::string_view wgsl, FrontEndStage stage,
                                          std::span<const ShaderSpan> spans, std::string message);

}  // namespace kyr_plugins
