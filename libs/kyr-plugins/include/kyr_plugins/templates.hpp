#pragma once
// The example plugins that a new plugin starts from.

#include <span>
#include <string_view>

namespace kyr_plugins {

struct PluginTemplate {
  std::string_view title;     // shown on the template's card
  std::string_view manifest;  // effect.toml
  std::string_view shader;    // effect.wgsl
};

// The five templates in the order the chooser shows them.
std::span<const PluginTemplate> plugin_templates();

}  // namespace kyr_plugins
