#pragma once
// Two small widgets other panels and sheets use: a group caption and one
// clickable line of a plugin diagnostic.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kyr_plugins/diag.hpp"

namespace brelva::ui {

// Where a clicked diagnostic points: 0 the manifest, 1 the shader.
struct DiagnosticPosition {
  std::uint8_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const DiagnosticPosition&, const DiagnosticPosition&) = default;
};

// The text at 10.5 points in section grey, then 2 points of space.
void caption_label(std::string_view text);
// "effect.wgsl:12:5: error: …" in red (errors) or amber (warnings). A line of
// the manifest or the shader with a position can be clicked ("Show in the
// editor") and then gives that position; other lines are plain labels.
std::optional<DiagnosticPosition> diagnostic_row(const kyr_plugins::Diagnostic& diagnostic);

}  // namespace brelva::ui
