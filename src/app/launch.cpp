/*
 * Takes the program's start instant, logs startup times measured from it, and reads the launch
 * arguments and the log specification. The instant lives in one static slot that the first
 * start_instant call fills, so that call should come before the first timed log line. The argument
 * functions keep no state and work on copies.
 */
#include "app/launch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>

#include "kyr_core/log.hpp"

namespace brelva {

namespace {

// The flag is kept beside the once_flag because a once_flag cannot be asked whether it has run,
// and startup_elapsed must not take the instant itself.
struct StartInstant {
  std::once_flag once;
  std::chrono::steady_clock::time_point value;
  std::atomic<bool> set{false};
};

StartInstant& start_slot() {
  static StartInstant slot;
  return slot;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Zero before the start instant is taken.
std::chrono::steady_clock::duration startup_elapsed() {
  // The acquire load pairs with the release store in start_instant, so a thread that sees the flag
  // also sees the value written before it.
  StartInstant& slot = start_slot();
  if (!slot.set.load(std::memory_order_acquire)) return {};
  return std::max(std::chrono::steady_clock::now() - slot.value, std::chrono::steady_clock::duration{});
}

}  // namespace

// The first call fixes the instant; later or concurrent calls return the same one.
std::chrono::steady_clock::time_point start_instant() {
  StartInstant& slot = start_slot();
  std::call_once(slot.once, [&] {
    slot.value = std::chrono::steady_clock::now();
    slot.set.store(true, std::memory_order_release);
  });
  return slot.value;
}

std::uint64_t startup_elapsed_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(startup_elapsed()).count());
}

void log_startup_phase(std::string_view name) {
  kyr_core::log_info("brelva::startup", fmt::format("startup: {} +{} ms", name, startup_elapsed_ms()));
}

void log_startup_step(std::string_view name) {
  // Checked first so that a disabled debug level costs no formatting.
  if (!kyr_core::log_enabled(kyr_core::LogLevel::Debug, "brelva::startup")) return;
  const double ms = std::chrono::duration<double, std::milli>(startup_elapsed()).count();
  kyr_core::log_debug("brelva::startup", fmt::format("startup step: {} +{:.1f} ms", name, ms));
}

// A skip beyond the end gives an empty list.
std::vector<std::string> skip_psn_arguments(std::span<const std::string> arguments, std::size_t skip) {
  std::vector<std::string> kept;
  for (std::size_t i = skip; i < arguments.size(); ++i)
    if (!starts_with(arguments[i], "-psn_")) kept.push_back(arguments[i]);
  return kept;
}

std::vector<std::filesystem::path> launch_files(std::span<const std::string> arguments) {
  std::vector<std::filesystem::path> files;
  // Skips the program name. The strings are this function's own copies, so the fallback below may
  // move from them.
  for (std::string& argument : skip_psn_arguments(arguments, 1)) {
    // Only a double dash marks an option; an argument with a single dash is taken as a file.
    if (starts_with(argument, "--")) continue;
    // A relative name would be read against whatever folder is current when
    // it is used (the save panel's folder among them), not the launch folder.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    // If no absolute path can be formed, the name is kept as given, so the file is not lost from
    // the list.
    files.push_back(error ? std::filesystem::path(std::move(argument)) : std::move(absolute));
  }
  return files;
}

// Returns the parts that are neither a level nor name=level. For "info,net=debug,loud" that is
// "loud". Levels must match in lower case.
std::vector<std::string> invalid_log_spec_parts(std::string_view spec) {
  static constexpr std::array<std::string_view, 9> levels = {"trace", "debug", "info",     "warning", "warn",
                                                             "error", "err",   "critical", "off"};
  const auto is_level = [](std::string_view text) {
    for (std::string_view level : levels)
      if (text == level) return true;
    return false;
  };
  // The logging library trims the spaces around names and levels.
  const auto trimmed = [](std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  };
  std::vector<std::string> invalid;
  while (!spec.empty()) {
    const std::size_t comma = spec.find(',');
    const std::string_view part = spec.substr(0, comma);
    // Without a comma this was the last part, and the empty rest ends the loop.
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (trimmed(part).empty()) continue;
    // Splits at the first equals sign, so "a=b=info" is reported: "b=info" is no level.
    const std::size_t equals = part.find('=');
    const bool ok = equals == std::string_view::npos
                        ? is_level(trimmed(part))
                        : !trimmed(part.substr(0, equals)).empty() && is_level(trimmed(part.substr(equals + 1)));
    if (!ok) invalid.emplace_back(part);
  }
  return invalid;
}

}  // namespace brelva
