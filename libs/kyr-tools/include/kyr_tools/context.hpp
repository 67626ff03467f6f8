#pragma once
// What a tool gets for one call: the active image's document, history and
// active layer, lent for the call only, the shared settings, and the answers
// it gives back, which the caller applies after the call.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "kyr_core/color.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace kyr_tools {

struct Environment;

// The tool that was active before the one that asks.
struct PreviousTool {
  friend constexpr bool operator==(PreviousTool, PreviousTool) = default;
};
// The tool a call asks its caller to switch to: none, a kind, or the previous tool.
using ToolSwitch = std::variant<std::monostate, ToolKind, PreviousTool>;
inline constexpr ToolSwitch no_tool_switch{};
inline constexpr ToolSwitch previous_tool_switch{PreviousTool{}};

struct ToolContext {
  // Replaces the status message after the call; "" clears it.
  std::optional<std::string> status;
  kyr_doc::Document& document;
  kyr_doc::History& history;
  // The active layer; a tool that creates or selects a layer writes it.
  std::size_t& layer;
  const Environment& env;
  // What changed in the active layer or mask, in document pixels. Grown only
  // through add_dirty.
  kyr_core::RectI dirty{};
  // The window edits the active layer's mask (and the layer has one).
  bool editing_mask = false;
  // The change reaches beyond the active layer's pixels: redraw everything.
  bool full_refresh = false;
  ToolSwitch switch_tool = no_tool_switch;
  // New primary and secondary colours (the Color Picker); the environment
  // itself is read only here.
  std::optional<kyr_core::ColorBgra> set_primary;
  std::optional<kyr_core::ColorBgra> set_secondary;

  ToolContext(kyr_doc::Document& document, kyr_doc::History& history, std::size_t& layer, const Environment& env,
              bool editing_mask = false)
      : document(document), history(history), layer(layer), env(env), editing_mask(editing_mask) {}

  // Unions the part of rect inside the document into `dirty`.
  void add_dirty(kyr_core::RectI rect);
};

}  // namespace kyr_tools
