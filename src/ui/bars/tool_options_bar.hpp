#pragma once
// The tool options bar: one row of the current tool's options. Most controls
// write the tools' shared settings in place; the antialiasing and alpha
// blending toggles, the brush preset picked and the transform row queue
// commands instead.

#include <optional>
#include <string_view>

#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace brelva {
struct AppState;
}

namespace brelva::ui {

struct ToolOptionsInput {
  kyr_tools::ToolKind kind;
  kyr_tools::Environment& environment;
  // The active tool's rotation on the active image, in degrees.
  std::optional<float> rotation;
  // The brush button reads the presets, their tags and their previews here;
  // its popup queues the preset picked rather than writing the slot.
  AppState& state;
};

void tool_options_bar(const ToolOptionsInput& input);
// How far the row's first control stands from the bar's left edge.
inline constexpr float options_row_margin = 12.0f;

// A label and a whole-percentage field for a 0–1 fraction, written back only when edited.
void percent_field(std::string_view label, float& value, std::string_view tooltip);

}  // namespace brelva::ui
