#pragma once
// What the Plugin Gallery keeps between frames and what its buttons do to
// the plugin store, apart from drawing: the mode of its body, the selection
// and the message line, the source editor's state, folder imports with their
// replace question, templates, duplicates, exports and deletion.
// UI thread only; the editor's check runs on a worker of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/plugins/plugin_store.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_plugins/diag.hpp"
#include "kyr_plugins/templates.hpp"
#include "kyr_plugins/validation.hpp"

namespace brelva {

class Dialogs;

// The values are those of kyr_plugins::DiagnosticFile.
enum class SourceTab : std::uint8_t { EffectToml = 0, EffectWgsl = 1 };
constexpr const char* source_file_name(SourceTab tab) {
  return tab == SourceTab::EffectToml ? "effect.toml" : "effect.wgsl";
}

// Where a clicked diagnostic wants the editor's cursor: 1-based line and
// column in characters.
struct SourceJump {
  SourceTab tab = SourceTab::EffectWgsl;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const SourceJump&, const SourceJump&) = default;
};

struct EditorState {
  // While a check started by this editor runs.
  std::optional<kyr_core::Receiver<kyr_plugins::ValidationReport>> job;
  kyr_settings::StoredPlugin plugin;
  // The installed plugin the editor was opened on; none for a template.
  std::optional<std::string> installed_id;
  // The last check's result.
  std::optional<kyr_plugins::ValidationReport> check;
  std::optional<SourceJump> jump;
  SourceTab tab = SourceTab::EffectWgsl;
  // The byte offset a jump left for the text widget to put its cursor at.
  std::optional<std::size_t> cursor_to_place;
  // What the texts as typed compile to (no GPU), and the texts they are of.
  std::vector<kyr_plugins::Diagnostic> typing;
  std::string typing_manifest;
  std::string typing_shader;
  bool typing_known = false;
  // The texts the last check was of.
  std::string checked_manifest;
  std::string checked_shader;
};

// A folder import whose id is installed, waiting for Replace or Cancel.
struct PendingImport {
  kyr_settings::StoredPlugin plugin;
  std::string id;
  std::string installed_version;
  std::string folder_version;
};

struct GalleryBrowse {};
struct GalleryTemplates {};
struct GalleryConfirmDelete {
  std::string id;
};
using GalleryMode = std::variant<GalleryBrowse, GalleryTemplates, std::unique_ptr<EditorState>, GalleryConfirmDelete,
                                 std::unique_ptr<PendingImport>>;

struct GalleryState {
  std::optional<std::string> selected;
  bool message_is_error = false;
  std::optional<std::string> message;
  GalleryMode mode;

  void notice(std::string text);
  void error(std::string text);
  void clear_message() { message.reset(); }
};

// The character index a jump puts the cursor at in the text.
std::size_t jump_index(std::string_view text, std::uint32_t line, std::uint32_t column);
// The byte offset of a character index in UTF-8 text (its length past the end).
std::size_t byte_offset_of_char(std::string_view text, std::size_t index);
// The jump a located diagnostic in one of the two files asks for.
std::optional<SourceJump> jump_of(const kyr_plugins::Diagnostic& diagnostic);

// The editor on an installed plugin, with its last report as the check.
void open_plugin_editor(GalleryState& gallery, const PluginEntry& entry, std::optional<SourceJump> jump,
                        SourceTab tab);
// "Use" on a template card: the editor on a copy with a free id, "My Effect" by "You".
void use_template(GalleryState& gallery, const PluginStore& store, const kyr_plugins::PluginTemplate& plugin_template);

// Starts the editor's check on a worker unless one runs; takes a finished one's report.
void start_gallery_check(EditorState& editor, std::shared_ptr<UiLink> link);
void poll_gallery_check(EditorState& editor);
// Compiles the texts again when they changed since the last time.
void refresh_typing_diagnostics(EditorState& editor);
// Save Plugin: true when the editor closes.
bool save_edited_plugin(GalleryState& gallery, EditorState& editor, PluginStore& store);

// Import Folder… / Link Folder… after the chooser answered `folder`.
void import_folder(GalleryState& gallery, PluginStore& store, const std::filesystem::path& folder, bool linked);
// Asks for the folder first; a cancelled chooser does nothing.
void import_folder_with_dialog(GalleryState& gallery, PluginStore& store, Dialogs* dialogs, bool linked);
// "`{id}` is already installed (version {}). The folder has version {} — {}. Replace it?"
std::string replace_question(const PendingImport& pending);
void replace_from_folder(GalleryState& gallery, PluginStore& store, const PendingImport& pending);

void duplicate_selected(GalleryState& gallery, PluginStore& store, std::string_view id);
void unlink_plugin(GalleryState& gallery, PluginStore& store, std::string_view id);
// Asks for the parent folder, and before replacing files an earlier export left there.
void export_plugin(GalleryState& gallery, const PluginStore& store, std::string_view id, Dialogs* dialogs);
// The name the delete question and its notice use.
std::string delete_display_name(const PluginStore& store, std::string_view id);
void delete_plugin(GalleryState& gallery, PluginStore& store, std::string_view id);

// "Valid", "Warnings", "Invalid", "Untested"
std::string_view status_word(const kyr_plugins::ValidationStatus& status);

}  // namespace brelva
