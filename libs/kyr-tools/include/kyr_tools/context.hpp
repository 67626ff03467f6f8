#pragma once
// What a tool gets for one call: the active image's document, history and
// active layer, lent for the call only, the shared settings, and the answers
// it gives back, which the caller applies after the call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kyr_core/color.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"

namespace kyr_tools {

struct Environment;

// Values of `ToolContext::switch_tool` besides a kind.
inline constexpr std::uint8_t no_tool_switch = 255;
// The previous tool. It shares its byte with the Color Picker, which
// therefore cannot be asked for through the context.
inline constexpr std::uint8_t previous_tool_switch = 13;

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
  // no_tool_switch, previous_tool_switch or a ToolKind.
  std::uint8_t switch_tool = no_tool_switch;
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
