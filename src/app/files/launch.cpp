/*
 * Measures time since the program's start for the log, and turns what was named at launch into
 * files to open. Arguments become paths in launch_files; uris_to_hand_over turns such paths into
 * URIs, and document_path reads one piece of text back into a path or a refusal to show the user.
 * Text with a scheme that cannot be decoded travels through the first two unchanged, so that
 * document_path is where it gets refused. A separate check finds the bad parts of a log level
 * specification.
 */
#include "app/files/launch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>

#include "kyr_core/log.hpp"
#include "kyr_io/error.hpp"

namespace brelva {

namespace {

// The once flag lets a single caller write the value. The atomic lets a reader see whether it is
// written without taking the instant itself, which call_once would do.
struct StartInstant {
  std::once_flag once;
  std::chrono::steady_clock::time_point value;
  std::atomic<bool> set{false};
};

StartInstant& start_slot() {
  static StartInstant slot;
  return slot;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_file_scheme(std::string_view text) {
  constexpr std::string_view scheme = "file:";
  return text.size() >= scheme.size() && std::ranges::equal(text.substr(0, scheme.size()), scheme, {}, ascii_lower);
}

// Handed over as it is: the editor that takes it decides, and refuses what
// names no file here.
bool kept_as_given(std::string_view text) { return starts_with_uri_scheme(text) || has_file_scheme(text); }

// Zero before the start instant is taken.
std::chrono::steady_clock::duration startup_elapsed() {
  StartInstant& slot = start_slot();
  // The acquire pairs with the release in start_instant: once set reads true, the value written
  // before it is visible on this thread too.
  if (!slot.set.load(std::memory_order_acquire)) return {};
  return std::max(std::chrono::steady_clock::now() - slot.value, std::chrono::steady_clock::duration{});
}

}  // namespace

// The first call fixes the instant and later ones return the same, so it belongs as early in the
// program as possible. Until then all elapsed times are logged as 0.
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
  // Leaves before the clock is read and the text formatted when debug lines are off.
  if (!kyr_core::log_enabled(kyr_core::LogLevel::Debug, "brelva::startup")) return;
  const double ms = std::chrono::duration<double, std::milli>(startup_elapsed()).count();
  kyr_core::log_debug("brelva::startup", fmt::format("startup step: {} +{:.1f} ms", name, ms));
}

// Starts at index `skip`; a value past the end gives an empty list.
std::vector<std::string> skip_psn_arguments(std::span<const std::string> arguments, std::size_t skip) {
  std::vector<std::string> kept;
  for (std::size_t i = skip; i < arguments.size(); ++i)
    if (!starts_with(arguments[i], "-psn_")) kept.push_back(arguments[i]);
  return kept;
}

// A relative name would be read against whatever folder is current when it
// is used (the save panel's folder among them), not the launch folder.
static std::filesystem::path launch_path_made_absolute(std::filesystem::path path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // When the current folder cannot be found, the path is kept as it was given rather than lost.
  return error ? std::move(path) : std::move(absolute);
}

std::vector<std::filesystem::path> launch_files(std::span<const std::string> arguments) {
  std::vector<std::filesystem::path> files;
  // Skips the program's own name. The returned vector lives as long as the loop, so its strings
  // can be moved from.
  for (std::string& argument : skip_psn_arguments(arguments, 1)) {
    // Options are dropped here without a message. A file whose name begins with two dashes has to
    // be given as "./--name".
    if (starts_with(argument, "--")) continue;
    if (std::optional<std::filesystem::path> path = path_from_file_uri(argument)) {
      files.push_back(std::move(*path));
    } else if (kept_as_given(argument)) {
      files.emplace_back(std::move(argument));
    } else {
      files.push_back(launch_path_made_absolute(std::move(argument)));
    }
  }
  return files;
}

std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri) {
  if (!has_file_scheme(uri)) return std::nullopt;
  std::string_view rest = uri.substr(std::string_view("file:").size());
  if (starts_with(rest, "//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !std::ranges::equal(host, std::string_view("localhost"), {}, ascii_lower)) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // A bare "?" or "#" would begin a query or a fragment; as part of a file name they must come as
  // %3F and %23.
  if (!starts_with(rest, "/") || rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // Both digits must be there: in "/%4" the escape starts at 1 and 1 + 2 reaches the size of 3,
    // so it is refused.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hex(rest[i + 1]), low = hex(rest[i + 2]);
    // %00 is refused because a NUL byte would end the path early in system calls.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // "%20" gives 2 × 16 + 0 = 32, a space. Escapes are bytes, not characters, so a UTF-8 letter
    // may take several.
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return std::filesystem::path(std::move(path));
}

std::string file_uri_from_path(const std::filesystem::path& path) {
  std::string uri = "file://";
  for (const char c : path.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~/").find(c) != std::string_view::npos;
    if (plain) {
      uri.push_back(c);
    } else {
      // Where char is signed, bytes from 0x80 up are negative; the cast makes them print as two
      // digits.
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return uri;
}

// Needs a letter first and "://" right after the scheme's characters, so "file:/a" does not match;
// has_file_scheme covers that form.
bool starts_with_uri_scheme(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text.front())) return false;
  const std::size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-");
  return end != std::string_view::npos && text.substr(end, 3) == "://";
}

std::expected<std::filesystem::path, std::string> document_path(std::string text) {
  std::filesystem::path path;
  if (auto named = path_from_file_uri(text)) {
    path = std::move(*named);
  } else {
    // Made before the text is moved into the path, since the messages below need it.
    const std::string shown = kyr_io::display_path(text);
    if (starts_with_uri_scheme(text))
      return std::unexpected(fmt::format("{}: Brelva opens only files on this computer", shown));
    if (has_file_scheme(text) || !starts_with(text, "/"))
      return std::unexpected(
          fmt::format("{}: Brelva opens only files named by their whole path, and this one names no folder", shown));
    path = std::move(text);
  }
  // Without this the reader would call a folder an image file of an unknown kind.
  std::error_code error;
  // A path that does not exist, or cannot be examined, is no folder here and is returned; opening
  // it will report the trouble.
  if (std::filesystem::is_directory(path, error))
    return std::unexpected(fmt::format("\u201c{}\u201d is a folder, not an image file.", kyr_io::display_path(path)));
  return path;
}

std::vector<std::string> uris_to_hand_over(std::span<const std::filesystem::path> files) {
  std::vector<std::string> uris;
  for (const std::filesystem::path& file : files) {
    if (kept_as_given(file.native())) {
      uris.push_back(file.native());
      continue;
    }
    uris.push_back(file_uri_from_path(launch_path_made_absolute(file)));
  }
  return uris;
}

// Takes parts such as "debug" or "name=debug", separated by commas, and returns the ones it cannot
// accept, untrimmed. From "debug,a=loud,,b=info" it returns "a=loud"; empty parts are skipped.
// Levels match in lower case only.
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
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (trimmed(part).empty()) continue;
    // Split at the first equals sign, so in "a=b=info" the level is "b=info", which is not one.
    const std::size_t equals = part.find('=');
    const bool ok = equals == std::string_view::npos
                        ? is_level(trimmed(part))
                        : !trimmed(part.substr(0, equals)).empty() && is_level(trimmed(part.substr(equals + 1)));
    if (!ok) invalid.emplace_back(part);
  }
  return invalid;
}

}  // namespace brelva
