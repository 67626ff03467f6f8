/*
 * Decides whether a plugin can be used, from the text of its manifest and its shader.
 * validate_plugin parses the manifest, compiles the shader with it and stops at the first of these
 * that fails. When a GPU can be had, run_smoke_renders then draws a small generated image with the
 * default settings and with one parameter at a time moved to a test value. Each case is rendered
 * in small tiles and again in one piece, and the two results must match. Everything found goes
 * into the diagnostics of one report, and these decide its final status.
 */
#include "kyr_plugins/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "kyr_core/pixel_buffer.hpp"
#include "work_clock.hpp"

namespace kyr_plugins {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;
using kyr_effects::ParamValue;

constexpr std::uint32_t test_width = 96;
constexpr std::uint32_t test_height = 64;
// Cuts the 96×64 test image into 6×4 = 24 tiles, so that a case crosses many tile borders.
constexpr std::uint32_t smoke_tile = 16;
// How often the smoke renders' processor time is compared with their budget.
constexpr auto budget_poll = std::chrono::milliseconds(20);

// A smoke render waits for the driver's compile however long it takes: the
// shader cache makes the same compile take many seconds at one start and none
// at the next, so its length must not decide the verdict. What bounds a
// compile is the shader's size, checked before the driver sees it.
RunOptions smoke_run(std::pair<std::uint32_t, std::uint32_t> tile) {
  RunOptions options;
  options.tile_size_override = tile;
  options.compile_timeout = std::chrono::nanoseconds::max();
  return options;
}

Diagnostic smoke_error(std::string message) {
  return Diagnostic{std::move(message), std::nullopt, Severity::Error, DiagnosticFile::Plugin};
}

// Part of a case's label: a parameter "gain" with a maximum of 2 gives "`gain` at its maximum
// (Double(2.0))".
std::string at_its(const PluginParam& param, std::string_view which, const ParamValue& value) {
  return fmt::format("`{}` at its {} ({})", param.id, which, debug_param_value(value));
}

// The shortest text that reads back as d: decimal with at least one digit
// after the point, or exponent form ("1e16", "1.5e-5") for magnitudes of at
// least 1e16 and below 1e-4.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // 64 bytes are enough because the shortest form of a double has at most 17 digits, and the fixed
  // form is used only for zero and from 1e-4 to below 1e16, where it needs no long run of zeros.
  char buffer[64];
  const double magnitude = std::fabs(d);
  if (magnitude >= 1e16 || (magnitude < 1e-4 && magnitude != 0)) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
    std::string text(buffer, end);
    // to_chars writes a sign and at least two exponent digits, so 1e+16 has to become 1e16 and
    // 1.5e-05 has to become 1.5e-5.
    const std::size_t e = text.find('e');
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
  }
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  // A whole number comes without a point: 3 becomes 3.0, and zero, which the magnitude test sends
  // here, becomes 0.0.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// Doubles and vectors are handled here so that their numbers go through float_text; other kinds
// are left to debug_text.
std::string debug_param_value(const ParamValue& value) {
  if (const auto* d = std::get_if<double>(&value)) return fmt::format("Double({})", float_text(*d));
  if (const auto* v = std::get_if<kyr_effects::VectorValue>(&value))
    return fmt::format("Vector([{}, {}])", float_text(v->x), float_text(v->y));
  return kyr_effects::debug_text(value);
}

// Errors come first and each group keeps its order: warning A, error B, warning C, error D becomes
// B, D, A, C.
void sort_diagnostics(std::vector<Diagnostic>& diagnostics) {
  std::ranges::stable_partition(diagnostics, [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

Surface validation_test_image() {
  kyr_core::PixelBuffer<ColorBgra> pixels(std::size_t{test_width} * test_height);
  for (std::uint32_t y = 0; y < test_height; ++y)
    for (std::uint32_t x = 0; x < test_width; ++x) {
      // A hash of the position that is the same on every run; the unsigned products wrap, which is
      // well defined.
      const std::uint32_t h = ((y * 19349663u) ^ (x * 73856093u)) * 2654435761u;
      // The step between columns 64 and 65 lies one pixel inside a tile, as tiles start at
      // multiples of 16. The XOR below changes only the low five bits, so the sides stay apart at
      // 32 to 63 and 192 to 223.
      const std::uint32_t b0 = x <= 64 ? 40 : 200;
      // Of ten neighbours in a row, one is fully transparent, two are partly so (96 to 159) and
      // seven are opaque.
      const std::uint32_t m = (3 * y + 7 * x) % 10;
      const std::uint32_t alpha = m == 0 ? 0 : m <= 2 ? 96 + (h >> 26) : 255;
      pixels[std::size_t{y} * test_width + x] =
          ColorBgra::from_bgra(static_cast<std::uint8_t>(b0 ^ (h >> 27)), static_cast<std::uint8_t>(1020 * y / 256),
                               static_cast<std::uint8_t>(255 * x / 96), static_cast<std::uint8_t>(alpha));
    }
  return Surface(test_width, test_height, std::move(pixels));
}

// The defaults come first, then cases that each change one parameter, so a failing label names the
// setting responsible. An integer and a switch give 1 + 2 + 1 = 4 cases. A value that equals the
// default is not skipped.
std::vector<SmokeCase> smoke_cases(std::span<const PluginParam> params) {
  const std::vector<ParamValue> defaults = kyr_effects::default_param_values(plugin_param_specs(params));
  std::vector<SmokeCase> cases;
  cases.push_back({"default settings", defaults});
  auto with = [&](std::size_t i, std::string label, ParamValue value) {
    std::vector<ParamValue> values = defaults;
    values[i] = std::move(value);
    cases.push_back({std::move(label), std::move(values)});
  };
  for (std::size_t i = 0; i < params.size(); ++i) {
    const PluginParam& param = params[i];
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, PluginParamKind::Int>) {
            with(i, at_its(param, "minimum", kind.min), kind.min);
            with(i, at_its(param, "maximum", kind.max), kind.max);
          } else if constexpr (std::is_same_v<K, PluginParamKind::Double> ||
                               std::is_same_v<K, PluginParamKind::Angle>) {
            with(i, at_its(param, "minimum", kind.min), kind.min);
            with(i, at_its(param, "maximum", kind.max), kind.max);
          } else if constexpr (std::is_same_v<K, PluginParamKind::Bool>) {
            with(i, at_its(param, "toggled", !kind.default_value), !kind.default_value);
          } else if constexpr (std::is_same_v<K, PluginParamKind::Choice>) {
            // A choice without an option list adds no case.
            const std::size_t count = kind.options ? kind.options->size() : 0;
            for (std::size_t option = 0; option < count; ++option)
              with(i, fmt::format("`{}` = {} (option {})", param.id, (*kind.options)[option], option),
                   kyr_effects::ChoiceValue{static_cast<std::uint32_t>(option)});
          } else if constexpr (std::is_same_v<K, PluginParamKind::Pan>) {
            // Two opposite corners take each component to both of its ends in two cases instead of
            // four.
            const ParamValue a = kyr_effects::VectorValue{kind.range, -kind.range};
            const ParamValue b = kyr_effects::VectorValue{-kind.range, kind.range};
            with(i, at_its(param, "corner", a), a);
            with(i, at_its(param, "corner", b), b);
          } else {
            with(i, at_its(param, "seed", 255), 255);
          }
        },
        param.kind.value);
  }
  return cases;
}

void run_smoke_renders(const PluginEffect& effect, ValidationReport& report, std::chrono::nanoseconds total_timeout) {
  const Surface image = validation_test_image();
  const kyr_effects::RenderEnv env{
      {0, 0, test_width, test_height}, ColorBgra::from_u32(0xFFC81428), ColorBgra::from_u32(0xFFFAF0E6)};
  // Raised when the renders have used the whole budget; the runs see it as a
  // cancel, also while they wait for a tile. The budget is processor time, so
  // that a busy machine, which only stretches the wall clock, does not make a
  // plugin invalid.
  std::atomic<bool> out_of_time{false};
  std::mutex mutex;
  std::condition_variable_any wake;
  // The clock is made in the capture, on the calling thread, because a PluginWorkClock charges the
  // thread that makes it; made in the body it would measure the watchdog. The thread is declared
  // after the flag, mutex and condition it uses, so it is stopped and joined before they go.
  const std::jthread watchdog([&, clock = PluginWorkClock()](std::stop_token stop) mutable {
    std::unique_lock lock(mutex);
    // The predicate is always false, so the wait ends only after budget_poll or on a stop request,
    // and the second test tells these apart.
    while (!wake.wait_for(lock, stop, budget_poll, [] { return false; }) && !stop.stop_requested()) {
      if (clock.elapsed() >= total_timeout) {
        out_of_time = true;
        return;
      }
    }
  });
  // Adds its error each time it finds the flag raised, so a caller must return when it gives true,
  // or the message would appear twice.
  const auto timed_out = [&] {
    if (!out_of_time) return false;
    report.diagnostics.push_back(smoke_error(
        fmt::format("the smoke renders did not finish within {} s of processor time; the plugin may be too slow or "
                    "stuck",
                    std::chrono::duration_cast<std::chrono::seconds>(total_timeout).count())));
    return true;
  };
  // A run that timed out gave up its device, or is still waiting for the
  // driver's compile; later cases would only repeat the wait.
  auto gave_up_gpu = [&] {
    const SharedPluginPipeline pipeline = effect.cached_pipeline();
    return (pipeline != nullptr && pipeline->gpu()->is_lost()) || effect.compiling();
  };

  for (const SmokeCase& smoke : smoke_cases(effect.compiled()->manifest.params)) {
    if (timed_out()) return;
    // Both renders of a case share this context and differ only in tile size.
    const kyr_effects::RenderContext context{image, smoke.values, env, out_of_time, 0, 0, test_width, test_height};
    auto tiled = run_plugin(effect, context, smoke_run(std::pair{smoke_tile, smoke_tile}));
    if (!tiled) {
      report.diagnostics.push_back(
          smoke_error(fmt::format("smoke render with {}: {}", smoke.label, kyr_effects::to_string(tiled.error()))));
      if (gave_up_gpu()) return;
      continue;
    }
    // Cancelled: a second render would only open the device again.
    if (!tiled->has_value()) {
      if (timed_out()) return;
      continue;
    }
    // 4096 exceeds both sides of the image, so this render is a single tile.
    auto whole = run_plugin(effect, context, smoke_run(std::pair{4096u, 4096u}));
    if (!whole) {
      report.diagnostics.push_back(
          smoke_error(fmt::format("smoke render with {}: {}", smoke.label, kyr_effects::to_string(whole.error()))));
      if (gave_up_gpu()) return;
      continue;
    }
    if (!tiled->has_value() || !whole->has_value()) {
      if (timed_out()) return;
      continue;
    }
    const Surface& a = **tiled;
    const Surface& b = **whole;
    if (a != b) {
      const auto pa = a.pixels();
      const auto pb = b.pixels();
      const std::size_t shared = std::min(pa.size(), pb.size());
      // Finds the first difference in row order: index 200 is x = 200 % 96 = 8, y = 200 / 96 = 2.
      // If the shared part is equal and only the sizes differ, 0, 0 is reported.
      std::size_t i = 0;
      while (i < shared && pa[i] == pb[i]) ++i;
      const std::size_t x = i < shared ? i % test_width : 0;
      const std::size_t y = i < shared ? i / test_width : 0;
      report.diagnostics.push_back(smoke_error(fmt::format(
          "smoke render with {}: rendering in {}×{} tiles gives different pixels than rendering the whole image "
          "(first at {}, {}); the output must depend only on the pixel, the parameters and source pixels within "
          "sample_radius",
          smoke.label, smoke_tile, smoke_tile, x, y)));
      continue;
    }
    // Taken from the first case that passes, which is the default settings unless they failed.
    if (!report.preview) report.preview = ValidationPreview{image, b};
  }
}

ValidationReport validate_plugin(std::string_view manifest_text, std::string_view shader_text) {
  ValidationReport report;
  // Set first so that the early returns for a bad manifest or shader need only hand over their
  // diagnostics.
  report.status.value = ValidationStatus::Invalid{};
  auto manifest = parse_manifest(manifest_text);
  if (!manifest) {
    report.diagnostics = std::move(manifest.error());
    return report;
  }
  auto compiled = compile_plugin_shader(std::move(*manifest), shader_text);
  if (!compiled) {
    report.diagnostics = std::move(compiled.error());
    return report;
  }
  report.compiled = *compiled;
  report.diagnostics = report.compiled->diagnostics;

  if (auto gpu = plugin_gpu(); !gpu) {
    // Without a GPU the plugin is not judged: the compiled plugin and its compile diagnostics stay
    // in the report.
    report.status.value = ValidationStatus::NotRun{gpu.error()};
    return report;
  }
  const PluginEffect effect(report.compiled);
  run_smoke_renders(effect, report);

  // Smoke errors were appended behind the compile diagnostics, so the order is restored here.
  sort_diagnostics(report.diagnostics);
  const bool any_error =
      std::ranges::any_of(report.diagnostics, [](const Diagnostic& d) { return d.severity == Severity::Error; });
  if (any_error)
    report.status.value = ValidationStatus::Invalid{};
  else if (report.diagnostics.empty())
    report.status.value = ValidationStatus::Valid{};
  else
    report.status.value = ValidationStatus::Warnings{};
  return report;
}

}  // namespace kyr_plugins
