/*
 * Pairs each template title with its embedded effect.toml and effect.wgsl texts, looked up
 * together on the first call and shared by later calls, in the order of the source table.
 */
#include "kyr_plugins/templates.hpp"

#include <array>
#include <string>

#include "embedded.hpp"
#include "kyr_core/check.hpp"

namespace kyr_plugins {

namespace {

struct TemplateSource {
  std::string_view title;
  std::string_view folder;
};

// A new row needs both files embedded and non-empty under templates/<folder>/, or the first
// plugin_templates call fails the check in file_text.
constexpr TemplateSource template_sources[] = {
    {"Brightness / Contrast (per-pixel)", "brightness-contrast"},
    {"Emboss (3×3 neighbourhood)", "emboss"},
    {"Gaussian Blur (radius parameter)", "gaussian-blur"},
    {"Twist (global sampling)", "twist"},
    {"Clouds (seeded generator)", "clouds"},
};

std::string_view file_text(std::string_view folder, std::string_view file) {
  const std::string path = "templates/" + std::string(folder) + "/" + std::string(file);
  const std::string_view text = embedded_text(path);
  KYR_CHECK(!text.empty(), "template text missing");
  return text;
}

}  // namespace

std::span<const PluginTemplate> plugin_templates() {
  // Static, so the returned span stays valid after the call.
  static const auto templates = [] {
    std::array<PluginTemplate, std::size(template_sources)> result;
    for (std::size_t i = 0; i < result.size(); ++i) {
      const TemplateSource& source = template_sources[i];
      result[i] = {source.title, file_text(source.folder, "effect.toml"), file_text(source.folder, "effect.wgsl")};
    }
    return result;
  }();
  return templates;
}

}  // namespace kyr_plugins
