/*
 * Turns byte offsets and shader spans into diagnostics with a file, a line and a column, and
 * formats diagnostics as text. Spans count from the start of the assembled shader; those beginning
 * inside the author's text are rebased by user_start and located in effect.wgsl, while others are
 * reported against the plugin without a location. The line and column work ends in
 * diagnostic_positions, which resolves a whole batch of offsets in one walk over the text.
 */
#include "kyr_plugins/diag.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "positions.hpp"
#include "kyr_core/utf8.hpp"
#include "text.hpp"

namespace kyr_plugins {

namespace {

// The byte whose line and column an offset reports.
std::size_t anchor(std::string_view text, std::size_t offset) {
  // An offset past the end becomes the end itself, so it reports the position just after the last
  // byte.
  std::size_t p = std::min(offset, text.size());
  // Both bytes of a CR LF pair report the same column: in "ab\r\n" offset 3 moves to 2, which is
  // column 3.
  if (offset < text.size() && offset > 0 && text[p] == '\n' && text[p - 1] == '\r') --p;
  // Back to the lead byte; at most three steps, also in malformed text.
  for (int step = 0; step < 3 && p > 0 && p < text.size(); ++step) {
    if (!kyr_core::is_utf8_continuation(text[p])) break;
    --p;
  }
  return p;
}

// The end of the text counts as the author's, so an error at the end of input still gets a
// location. The first test must come first: the difference has no meaning for a start in front of
// user_start.
bool in_author_code(const AssembledShader& shader, std::string_view wgsl, std::uint32_t start) {
  return start >= shader.user_start && start - shader.user_start <= wgsl.size();
}

// Callers check in_author_code first, since the subtraction is not checked here.
Diagnostic located_in_wgsl(const AssembledShader& shader, std::string_view wgsl, std::uint32_t start,
                           std::string message) {
  return {std::move(message), diagnostic_at(wgsl, start - shader.user_start), Severity::Error,
          DiagnosticFile::EffectWgsl};
}

Diagnostic in_generated_code(std::string message) {
  return {"in code Brelva generated: " + message, std::nullopt, Severity::Error, DiagnosticFile::Plugin};
}

}  // namespace

std::string_view severity_word(Severity severity) { return severity == Severity::Warning ? "warning" : "error"; }

std::string_view file_word(DiagnosticFile file) {
  switch (file) {
    case DiagnosticFile::EffectToml:
      return "effect.toml";
    case DiagnosticFile::EffectWgsl:
      return "effect.wgsl";
    case DiagnosticFile::Plugin:
      break;
  }
  return "plugin";
}

// With a location the text reads like "effect.wgsl:3:7: error: message", without one like "plugin:
// error: message".
std::string diagnostic_text(const Diagnostic& diagnostic) {
  std::string out(file_word(diagnostic.file));
  if (diagnostic.location) {
    out += ':' + std::to_string(diagnostic.location->line) + ':' + std::to_string(diagnostic.location->column);
  }
  out += ": ";
  out += severity_word(diagnostic.severity);
  out += ": ";
  out += diagnostic.message;
  return out;
}

std::vector<LineColumn> diagnostic_positions(std::string_view text, std::span<const std::size_t> offsets) {
  std::vector<std::size_t> anchors(offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) anchors[i] = anchor(text, offsets[i]);
  std::vector<std::size_t> order(offsets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices instead of the anchors, so that each result can go back to the place of its own
  // offset.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return anchors[a] < anchors[b]; });

  std::vector<LineColumn> result(offsets.size());
  std::size_t at = 0;
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t index : order) {
    for (; at < anchors[index]; ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte == '\n') {
        ++line;
        column = 1;
      } else if (!kyr_core::is_utf8_continuation(static_cast<char>(byte))) {
        // Columns count code points, not bytes: a two-byte character advances the column by one.
        ++column;
      }
    }
    result[index] = {static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column)};
  }
  return result;
}

LineColumn diagnostic_at(std::string_view text, std::size_t offset) {
  const std::size_t offsets[] = {offset};
  return diagnostic_positions(text, offsets).front();
}

Diagnostic diagnostic_in_generated_code(const AssembledShader& shader, std::string_view wgsl, ShaderSpan span,
                                        std::string message) {
  if (span.is_none()) return {std::move(message), std::nullopt, Severity::Error, DiagnosticFile::EffectWgsl};
  if (in_author_code(shader, wgsl, span.start)) return located_in_wgsl(shader, wgsl, span.start, std::move(message));
  return in_generated_code(std::move(message));
}

ShaderSpan describe_shader_function(const AssembledShader& shader, std::string_view wgsl, std::string_view name) {
  const std::string needle = "fn " + std::string(name);
  for (std::size_t at = wgsl.find(needle); at != std::string_view::npos; at = wgsl.find(needle, at + 1)) {
    std::size_t next = at + needle.size();
    // A match that ends the text has no character after it, and a later match could not fit.
    if (next >= wgsl.size()) break;
    const char32_t c = text::decode(wgsl, next);
    // Rejects longer names: a search for "blur" passes over "fn blur2(".
    if (c == U'(' || text::is_white_space(c)) {
      // Adds user_start so the span counts from the assembled shader, as the functions that report
      // spans expect.
      const auto start = static_cast<std::uint32_t>(shader.user_start + at);
      return {start, static_cast<std::uint32_t>(start + needle.size())};
    }
  }
  return {};
}

// A parse error takes the first span in the author's code, any other stage the last one.
Diagnostic diagnostic_for_front_end_error(const AssembledShader& shader, std::string_view wgsl, FrontEndStage stage,
                                          std::span<const ShaderSpan> spans, std::string message) {
  bool any_span = false;
  const auto visit = [&](const ShaderSpan& span) {
    if (span.is_none()) return false;
    // Set before the range test, so spans that all lie in generated code are told apart from
    // having no usable span.
    any_span = true;
    return in_author_code(shader, wgsl, span.start);
  };
  if (stage == FrontEndStage::Parse) {
    for (auto it = spans.begin(); it != spans.end(); ++it) {
      if (visit(*it)) return located_in_wgsl(shader, wgsl, it->start, std::move(message));
    }
  } else {
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      if (visit(*it)) return located_in_wgsl(shader, wgsl, it->start, std::move(message));
    }
  }
  if (!any_span) return {std::move(message), std::nullopt, Severity::Error, DiagnosticFile::EffectWgsl};
  return in_generated_code(std::move(message));
}

}  // namespace kyr_plugins
