#pragma once
// The complete check of a plugin's two texts: manifest, shader, and smoke
// renders of a generated test image with the default and the extreme values
// of every parameter, each rendered in 16 × 16 tiles and as one tile.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_core/surface.hpp"
#include "kyr_plugins/check.hpp"
#include "kyr_plugins/diag.hpp"
#include "kyr_plugins/effect.hpp"

namespace kyr_plugins {

struct ValidationStatus {
  struct Valid {
    friend bool operator==(const Valid&, const Valid&) = default;
  };
  struct Warnings {
    friend bool operator==(const Warnings&, const Warnings&) = default;
  };
  struct Invalid {
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  // The checks passed but the plugin GPU could not be opened: why.
  struct NotRun {
    std::string reason;
    friend bool operator==(const NotRun&, const NotRun&) = default;
  };
  std::variant<Valid, Warnings, Invalid, NotRun> value;
  friend bool operator==(const ValidationStatus&, const ValidationStatus&) = default;
};

struct ValidationPreview {
  kyr_core::Surface before;  // the test image
  kyr_core::Surface after;   // the first smoke case whose two renders agreed
};

struct ValidationReport {
  std::vector<Diagnostic> diagnostics;  // errors before warnings
  std::optional<ValidationPreview> preview;
  ValidationStatus status;
  std::shared_ptr<const CompiledPlugin> compiled;  // whenever the shader compiled
};

// One parameter set of the smoke renders: a complete value list.
struct SmokeCase {
  std::string label;
  std::vector<kyr_effects::ParamValue> values;
};

// Blocks while the GPU works; any thread.
ValidationReport validate_plugin(std::string_view manifest_text, std::string_view shader_text);

// The 96 × 64 test image: colour ramps, hashed blue, and diagonal stripes of
// transparent and half-transparent pixels.
kyr_core::Surface validation_test_image();

// "default settings" first, then each parameter's extremes in manifest order.
std::vector<SmokeCase> smoke_cases(std::span<const PluginParam> params);

// Every error before every warning, each group in its order.
void sort_diagnostics(std::vector<Diagnostic>& diagnostics);

// The notation of a value in smoke-case labels: Int(-100), Double(0.5),
// Bool(true), Choice(2), Vector([2.0, -2.0]), …
std::string debug_param_value(const kyr_effects::ParamValue& value);

// The processor time all the smoke renders of one validation may use
// together: that of the validating thread outside its waits and of the GPU
// driver's threads in its turns on the device, not the wall clock that other
// work on the machine stretches, nor the work of validations beside it, nor
// the shader's compile, which the shader cache makes long or short. Each tile
// is bounded on its own too, but a plugin with every tile just under that
// bound would otherwise hold the validation for minutes.
inline constexpr std::chrono::nanoseconds smoke_renders_timeout = std::chrono::seconds(20);

// Runs every smoke case of the effect twice and adds what fails or differs
// to the report's diagnostics; keeps the first agreeing result as preview.
// Stops at a run that had to give up the GPU (a tile time-out), and once
// the renders have used `total_timeout` of processor time, cancelling the run
// under way.
void run_smoke_renders(const PluginEffect& effect, ValidationReport& report,
                       std::chrono::nanoseconds total_timeout = smoke_renders_timeout);

}  // namespace kyr_plugins
