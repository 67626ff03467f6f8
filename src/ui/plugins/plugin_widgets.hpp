#pragma once
// The small pieces the Plugin Gallery's list, detail pane and source editor
// share: status colours and badges, the spinner, diagnostic rows that ask to
// be shown in the editor, the code editor and the editor's frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/plugins/plugin_gallery.hpp"

namespace brelva {
class Toolkit;
}

namespace brelva::ui {

inline constexpr std::uint32_t plugin_notice_colour = 0xA8A8AE;
inline constexpr std::uint32_t plugin_error_colour = 0xFF6B61;
inline constexpr std::uint32_t plugin_warning_colour = 0xFFC44D;
inline constexpr std::uint32_t plugin_valid_colour = 0x4CD964;

std::uint32_t status_colour(const kyr_plugins::ValidationStatus& status);
// Text in a 0xRRGGBB colour.
void coloured_text(std::uint32_t hex, std::string_view text);

void spinner();
// A spinner and "Validating…".
void validating_indicator();
// One diagnostic line; its location when the user clicked it.
std::optional<SourceJump> diagnostic_row(const kyr_plugins::Diagnostic& diagnostic);
// The first click of the frame wins; a pending request is never overwritten.
void plugin_diagnostics_list(std::span<const kyr_plugins::Diagnostic> diagnostics, std::optional<SourceJump>& jump);
// The check's status and diagnostics, or the spinner while it runs; the last click wins.
void plugin_status_line(const kyr_plugins::ValidationReport* report, bool check_running,
                        std::optional<SourceJump>& jump);

// One frame of the source editor; false once it closed (saved or cancelled).
bool plugin_source_editor(EditorState& editor, GalleryState& gallery, PluginStore& store, Toolkit& toolkit);

}  // namespace brelva::ui
