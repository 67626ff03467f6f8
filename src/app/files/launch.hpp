#pragma once
// What start-up does before any window exists: the start instant that every
// phase line is timed against, the launch files taken from the arguments, and
// the check of the log filter text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelva {

// Set by the first caller, the same for every later one; any thread.
std::chrono::steady_clock::time_point start_instant();
// Whole milliseconds since the start instant; 0 when it is not set yet.
std::uint64_t startup_elapsed_ms();
// Logs "startup: {name} +{ms} ms" at info under brelva::startup.
void log_startup_phase(std::string_view name);
// Logs "startup step: {name} +{ms} ms" at debug under brelva::startup, to a
// tenth of a millisecond: the finer steps inside and between the phases.
void log_startup_step(std::string_view name);

// The arguments after the first `skip`, in order, without those beginning
// with "-psn_".
std::vector<std::string> skip_psn_arguments(std::span<const std::string> arguments, std::size_t skip);
// The files to open from the process arguments (the program path first):
// every argument after it except "-psn_…" and "--…": the path a local file
// URI names, any other URI (or `file:` text that names no absolute path) as
// given, a path made absolute against the current folder.
std::vector<std::filesystem::path> launch_files(std::span<const std::string> arguments);

// The path a local `file:` URI names ("file:///a%20b.png", "file://localhost/…",
// "file:/…"), its percent-escapes decoded; nothing for any other text, a URI
// naming another host, a query or fragment, or an escape that is malformed or
// stands for a NUL byte.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);
// The `file://` URI of an absolute path: every byte but ASCII letters, digits,
// "-._~" and "/" percent-escaped.
std::string file_uri_from_path(const std::filesystem::path& path);
// Whether the text starts with a URI scheme and "://", as a URI that names
// something other than a local path does ("https://…").
bool starts_with_uri_scheme(std::string_view text);
// What to open for a file handed to the program: the path a local file URI
// names, or an absolute path. Anything else is refused with a sentence that
// says why: a URI of another kind or host names nothing on this computer, a
// relative path or `file:` URI would be taken from the editor's own folder,
// not the one the sender meant, and a folder is no image file.
std::expected<std::filesystem::path, std::string> document_path(std::string text);
// The launch files as an editor working in another folder takes them: paths
// as the file URIs of their absolute paths, other URIs as given.
std::vector<std::string> uris_to_hand_over(std::span<const std::filesystem::path> files);

// The comma-separated parts of a log filter ("info", "kyr_doc::blob=trace")
// that name no level; start-up warns about them and ignores them.
std::vector<std::string> invalid_log_spec_parts(std::string_view spec);

}  // namespace brelva
