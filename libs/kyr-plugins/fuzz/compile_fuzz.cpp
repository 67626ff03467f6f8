// libFuzzer target for plugin shaders: any bytes as effect.wgsl end in a
// compiled plugin that keeps the plugin rules, or in diagnostics with at least
// one error, each placed as a diagnostic must be.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kyr_plugins/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyr_plugins;
  PluginManifest manifest;
  manifest.id = "sample.fuzz.shader";
  manifest.name = "Fuzz";
  manifest.author = "Fuzz";
  manifest.version = "1.0.0";
  manifest.params = {{"radius", "Radius", {PluginParamKind::Int{0, 50, 1}}},
                     {"strength", "Strength", {PluginParamKind::Double{0.0, 1.0, 0.5}}}};
  manifest.sample_radius = {SampleRadius::Param{0, 50}};

  const std::string_view wgsl(reinterpret_cast<const char*>(data), size);
  const auto compiled = compile_plugin_shader(manifest, wgsl);
  if (!compiled) {
    bool any_error = false;
    for (const Diagnostic& d : compiled.error()) {
      any_error |= d.severity == Severity::Error;
      if (d.file == DiagnosticFile::Plugin && d.location) __builtin_trap();
      if (d.file == DiagnosticFile::EffectToml) __builtin_trap();
      (void)diagnostic_text(d);
    }
    if (!any_error) __builtin_trap();
    return 0;
  }
  const CompiledPlugin& plugin = **compiled;
  for (const Diagnostic& d : plugin.diagnostics) {
    if (d.severity != Severity::Warning) __builtin_trap();
  }
  const auto [x, y, z] = plugin.workgroup_size;
  if (x < 1 || y < 1 || z < 1 || std::uint64_t{x} * y * z > max_workgroup_invocations) __builtin_trap();
  if (plugin.entry_point.empty() || plugin.module.entry_points.size() != 1) __builtin_trap();
  return 0;
}
