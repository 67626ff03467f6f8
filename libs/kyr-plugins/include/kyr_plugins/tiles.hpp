#pragma once
// Running a plugin over the target rectangle of an image on the plugin GPU,
// tile by tile: upload what the shader may read, fill the header, dispatch,
// read the tile and the status words back, and turn the words into errors.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kyr_effects/effect.hpp"
#include "kyr_plugins/manifest.hpp"
#include "kyr_plugins/pipeline.hpp"

namespace kyr_plugins {

// Every budget below counts the work done for this run alone, not the wall
// clock that a busy machine stretches nor the work of runs beside it: on the
// CPU device the processor time of the driver's threads in the run's turns on
// the device (and of the compile's), on a GPU the time its work took there.
struct RunOptions {
  // How much work one tile's dispatch may take before the run gives up on the device.
  std::chrono::nanoseconds tile_timeout = std::chrono::seconds(5);
  // A fixed (width, height) instead of the adaptive tile size; a 0 counts as 1.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> tile_size_override;
  // How much processor time the run lets the GPU driver spend compiling the
  // shader (its machine code included) before it stops waiting; the compile
  // goes on in the background, and a later run picks it up. Within the limits
  // most shaders compile in a second or two, but a switch of thousands of
  // cases takes 12 to over 20 s on a CPU device, and a memory checker
  // multiplies that. nanoseconds::max() waits however long the compile takes,
  // short of the hang guard.
  std::chrono::nanoseconds compile_timeout = std::chrono::seconds(20);
};

// Only for a device that stops answering, whose work no clock then shows
// advancing: a wait gives up after this much wall-clock time whatever the
// work done, far beyond what any budget takes on a loaded machine.
inline constexpr std::chrono::nanoseconds plugin_hang_guard = std::chrono::minutes(10);

// Plugin runs that may use the GPU at the same time; later ones wait (and
// still see their cancel flag while they wait).
inline constexpr std::ptrdiff_t max_concurrent_plugin_runs = 2;

// Status words at the end of every read-back, and the abort word the host
// raises so that the prelude's loop tick ends every loop of a stuck dispatch.
inline constexpr std::size_t status_reads_outside = 0;
inline constexpr std::size_t status_loop_budget = 1;
inline constexpr std::size_t status_abort = 2;
// Raised by the translated shader when the device ended one of its loops
// without the loop's own exit (the CPU device stops an invocation's loops
// after device_loop_limit passes).
inline constexpr std::size_t status_loop_cut = 3;
// Passes through loops after which the CPU device stops an invocation's
// loops, counted over all of them. The pass in which a loop's exit test ends
// it counts too, so a `for` loop alone runs at most one iteration fewer.
inline constexpr std::uint32_t device_loop_limit = 65535;

// One run of the plugin whose manifest and entry-point workgroup size are
// given: a W × H surface, nothing when the context's cancel flag was seen
// between tiles (or while a tile ran), or the run's error. Blocks.
kyr_effects::RenderOutcome run_plugin_tiles(const PluginPipeline& pipeline, const PluginManifest& manifest,
                                            std::array<std::uint32_t, 3> workgroup_size,
                                            const kyr_effects::RenderContext& context, const RunOptions& options);

// Has the driver make the pipeline's machine code now, where the CPU device
// makes it only at the first dispatch: one dispatch of no workgroups, with
// `params` as the parameter block. Blocks until it has ended; the error, if any.
std::optional<kyr_effects::EffectError> compile_on_device(const PluginPipeline& pipeline,
                                                          std::span<const std::byte> params);

// "GPU error: {}" without a location.
kyr_effects::EffectError gpu_error_message(std::string text);
// The little-endian word at offset; 0 when the bytes end before it.
std::uint32_t read_status_word(std::span<const std::byte> bytes, std::size_t offset);
// The radius in decimal for a tiled plugin, "global" otherwise.
std::string radius_text(bool tiled, std::uint32_t radius);

}  // namespace kyr_plugins
