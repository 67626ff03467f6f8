/*
 * Carries out the gallery's actions on the plugin store and turns their outcomes into the message
 * line, the selection and the body's mode. Opening a plugin or using a template puts an
 * EditorState with its own copy of the texts into the mode, and the store sees edits when they are
 * saved. A check copies those texts to a worker, and polling the editor's receiver picks up the
 * report. A folder import either installs at once or, when its id is taken, parks the plugin in a
 * PendingImport until the user answers.
 */
#include "app/plugins/plugin_gallery.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "app/core/jobs.hpp"
#include "app/files/dialogs.hpp"
#include "app/plugins/plugin_version.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/utf8.hpp"
#include "kyr_plugins/check.hpp"
#include "kyr_plugins/manifest.hpp"

namespace brelva {

namespace {

// Validates the texts for the editor alone: nothing is installed.
void gallery_check_job(kyr_core::Sender<kyr_plugins::ValidationReport> sender, std::shared_ptr<UiLink> link,
                       std::string manifest, std::string shader) {
  // The report goes into the channel before the repaint is asked for, so a poll in the frame this
  // causes can already find it.
  sender.send(kyr_plugins::validate_plugin(manifest, shader));
  request_repaint(link);
}

// Reports an install's outcome in the gallery: its error, or `done` with
// the plugin's id, which becomes the selected one. True when installed.
bool report_install(GalleryState& gallery, std::expected<std::string, std::string> installed,
                    fmt::format_string<const std::string&> done) {
  if (!installed) {
    gallery.error(std::move(installed.error()));
    return false;
  }
  // Format the notice first: the next statement moves the id out of `installed`.
  gallery.notice(fmt::format(done, std::as_const(*installed)));
  gallery.selected = std::move(*installed);
  return true;
}

}  // namespace

void GalleryState::notice(std::string text) {
  message_is_error = false;
  message = std::move(text);
}

void GalleryState::error(std::string text) {
  message_is_error = true;
  message = std::move(text);
}

std::size_t jump_index(std::string_view text, std::uint32_t line, std::uint32_t column) {
  // Lines are 1-based, so 0 names none and gives the end of the text.
  if (line == 0) return kyr_core::utf8_length(text);
  std::size_t before = 0;  // characters of the lines before the current one
  std::uint32_t number = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::size_t length = kyr_core::utf8_length(text.substr(start, end - start));
    // Column 0 is treated like column 1, which keeps the unsigned subtraction from wrapping
    // around.
    if (number == line) return before + std::min<std::size_t>(column == 0 ? 0 : column - 1, length);
    before += length;
    ++number;
    start = end;
  }
  // The text has fewer lines than asked for; by now `before` counts all its characters, so the
  // jump goes to the end.
  return before;
}

// Counts the bytes that start a character and skips UTF-8 continuation bytes. In "éa" index 1
// gives offset 2, since "é" takes two bytes.
std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t offset = 0; offset < text.size(); ++offset) {
    if (kyr_core::is_utf8_continuation(text[offset])) continue;
    if (seen == index) return offset;
    ++seen;
  }
  return text.size();
}

std::optional<SourceJump> jump_of(const kyr_plugins::Diagnostic& diagnostic) {
  // A diagnostic about the plugin as a whole has no tab to open. The cast below relies on the
  // remaining values being equal in both enums.
  if (!diagnostic.location || diagnostic.file == kyr_plugins::DiagnosticFile::Plugin) return std::nullopt;
  return SourceJump{static_cast<SourceTab>(diagnostic.file), diagnostic.location->line, diagnostic.location->column};
}

void open_plugin_editor(GalleryState& gallery, const PluginEntry& entry, std::optional<SourceJump> jump,
                        SourceTab tab) {
  auto editor = std::make_unique<EditorState>();
  editor->plugin = entry.stored;
  // Saving hands this id back to the store as the entry to replace, even if the manifest's id has
  // been edited since.
  editor->installed_id = entry.id;
  editor->check = entry.report;
  if (entry.report) {
    editor->checked_manifest = entry.stored.manifest;
    editor->checked_shader = entry.stored.shader;
  }
  editor->jump = jump;
  editor->tab = tab;
  gallery.clear_message();
  gallery.mode = std::move(editor);
}

void use_template(GalleryState& gallery, const PluginStore& store, const kyr_plugins::PluginTemplate& plugin_template) {
  auto editor = std::make_unique<EditorState>();
  // `installed_id` stays empty, so saving adds a new entry and replaces none.
  editor->plugin = plugin_from_template(store.entries, plugin_template.manifest, plugin_template.shader);
  editor->tab = SourceTab::EffectWgsl;
  gallery.clear_message();
  gallery.mode = std::move(editor);
}

void start_gallery_check(EditorState& editor, std::shared_ptr<UiLink> link) {
  // One check at a time: `job` stays set until poll_gallery_check has taken the report.
  if (editor.job) return;
  auto [sender, receiver] = kyr_core::make_channel<kyr_plugins::ValidationReport>();
  try {
    // The worker gets copies of both texts, so typing can go on in the editor while it validates.
    start_worker([sender = std::move(sender), link = std::move(link), manifest = editor.plugin.manifest,
                  shader = editor.plugin.shader]() mutable {
      gallery_check_job(std::move(sender), std::move(link), std::move(manifest), std::move(shader));
    });
  } catch (const std::system_error& error) {
    kyr_core::log_error("brelva::plugins", fmt::format("the check could not start: {}", error.what()));
    return;
  }
  // Reached only when the worker has started. After a failed start `job` is still empty, and a
  // later call can try again.
  editor.checked_manifest = editor.plugin.manifest;
  editor.checked_shader = editor.plugin.shader;
  editor.job = std::move(receiver);
}

void poll_gallery_check(EditorState& editor) {
  if (!editor.job) return;
  // Does not wait: without a report yet, `job` stays and the next poll looks again.
  if (std::optional<kyr_plugins::ValidationReport> report = editor.job->try_recv()) {
    editor.check = std::move(*report);
    editor.job.reset();
  }
}

void refresh_typing_diagnostics(EditorState& editor) {
  // `typing_known` tells an editor that has never compiled from one whose two texts are empty,
  // which would otherwise compare equal here.
  if (editor.typing_known && editor.typing_manifest == editor.plugin.manifest &&
      editor.typing_shader == editor.plugin.shader)
    return;
  editor.typing_known = true;
  editor.typing_manifest = editor.plugin.manifest;
  editor.typing_shader = editor.plugin.shader;
  editor.typing.clear();
  auto manifest = kyr_plugins::parse_manifest(editor.plugin.manifest);
  // The shader is compiled against the parsed manifest, so a manifest that fails to parse shows
  // its own errors alone.
  if (!manifest) {
    editor.typing = std::move(manifest.error());
    return;
  }
  auto compiled = kyr_plugins::compile_plugin_shader(std::move(*manifest), editor.plugin.shader);
  // A shader that compiles can still have diagnostics, so both outcomes fill the list.
  editor.typing = compiled ? (*compiled)->diagnostics : std::move(compiled.error());
}

bool save_edited_plugin(GalleryState& gallery, EditorState& editor, PluginStore& store) {
  // The store gets a copy of the plugin, so a refused save leaves the typed texts in the editor.
  return report_install(gallery, store.install(editor.installed_id, editor.plugin), "Saved {}.");
}

void import_folder(GalleryState& gallery, PluginStore& store, const std::filesystem::path& folder, bool linked) {
  auto candidate = read_plugin_folder(folder, linked);
  if (!candidate) {
    gallery.error(std::move(candidate.error()));
    return;
  }
  // A manifest without a readable id cannot be matched to an entry and goes straight to install,
  // which gives it a draft id.
  if (std::optional<std::string> id = kyr_plugins::read_manifest_id(candidate->manifest)) {
    if (const PluginEntry* installed = store.find(*id)) {
      auto pending = std::make_unique<PendingImport>();
      // Both versions are read before the candidate is moved into `pending`; afterwards its
      // manifest would be gone.
      pending->installed_version = manifest_version_or_unknown(installed->stored.manifest);
      pending->folder_version = manifest_version_or_unknown(candidate->manifest);
      pending->plugin = std::move(*candidate);
      pending->id = std::move(*id);
      gallery.mode = std::move(pending);
      return;
    }
  }
  report_install(gallery, store.install(std::nullopt, std::move(*candidate)), "Added {}.");
}

void import_folder_with_dialog(GalleryState& gallery, PluginStore& store, Dialogs* dialogs, bool linked) {
  if (!dialogs) return;
  FileDialogRequest request;
  request.title = "Choose a folder with effect.toml and effect.wgsl";
  if (std::optional<std::filesystem::path> folder = dialogs->choose_folder(request))
    import_folder(gallery, store, *folder, linked);
}

std::string replace_question(const PendingImport& pending) {
  return fmt::format("`{}` is already installed (version {}). The folder has version {} — {}. Replace it?", pending.id,
                     pending.installed_version, pending.folder_version,
                     version_relation(pending.installed_version, pending.folder_version));
}

void replace_from_folder(GalleryState& gallery, PluginStore& store, const PendingImport& pending) {
  // Passing the id as the requested one lets install overwrite the entry; without it the same id
  // would be refused as already installed.
  report_install(gallery, store.install(pending.id, pending.plugin), "Replaced {}.");
}

void duplicate_selected(GalleryState& gallery, PluginStore& store, std::string_view id) {
  const PluginEntry* entry = store.find(id);
  if (!entry) return;
  // The copy carries a new id in its manifest and is installed without a requested id, so the
  // original entry stays untouched.
  auto copy = PluginStore::duplicate(store.entries, entry->stored.manifest, entry->stored.shader);
  report_install(gallery, store.install(std::nullopt, std::move(copy)), "Duplicated as {}.");
}

void unlink_plugin(GalleryState& gallery, PluginStore& store, std::string_view id) {
  const PluginEntry* entry = store.find(id);
  if (!entry) return;
  // Works on a copy and goes through install, so the entry is changed and validated the same way
  // as after an edit. Success shows no message.
  kyr_settings::StoredPlugin copy = entry->stored;
  copy.linked_folder.reset();
  const std::string key = entry->id;
  if (auto installed = store.install(key, std::move(copy)); !installed) gallery.error(std::move(installed.error()));
}

void export_plugin(GalleryState& gallery, const PluginStore& store, std::string_view id, Dialogs* dialogs) {
  if (!dialogs) return;
  FileDialogRequest request;
  request.title = "Export to folder";
  const std::optional<std::filesystem::path> parent = dialogs->choose_folder(request);
  if (!parent) return;
  // The first try never overwrites. `files_exist` separates files in the way, which the user can
  // agree to replace, from failures that are reported directly.
  auto exported = PluginStore::export_to_folder(store.entries, id, *parent, false);
  if (!exported && exported.error().files_exist) {
    // An earlier export, or a plugin the user keeps there: replaced only when they say so.
    const std::string question =
        fmt::format("{} already holds effect.toml or effect.wgsl. Replace them?", export_folder(id, *parent).string());
    // Answer 0 is Replace; any other answer leaves the folder's files alone.
    if (dialogs->confirm(AlertLevel::Warning, "Export to folder", question, "Replace", "Cancel", "") != 0) return;
    exported = PluginStore::export_to_folder(store.entries, id, *parent, true);
  }
  if (!exported) {
    gallery.error(std::move(exported.error().message));
    return;
  }
  gallery.notice(fmt::format("Exported to {}.", exported->string()));
}

std::string delete_display_name(const PluginStore& store, std::string_view id) {
  const PluginEntry* entry = store.find(id);
  return std::string(entry ? entry->display_name() : id);
}

void delete_plugin(GalleryState& gallery, PluginStore& store, std::string_view id) {
  // Taken before the removal, since the display name comes from the entry itself.
  const std::string name = delete_display_name(store, id);
  // Only a removal is announced: an entry gone meanwhile was not deleted here.
  if (store.remove(id)) gallery.notice(fmt::format("Deleted {}.", name));
  // Reset last, so an `id` that views the selected string can still be read above.
  gallery.selected.reset();
}

std::string_view status_word(const kyr_plugins::ValidationStatus& status) {
  using Status = kyr_plugins::ValidationStatus;
  if (std::holds_alternative<Status::Valid>(status.value)) return "Valid";
  if (std::holds_alternative<Status::Warnings>(status.value)) return "Warnings";
  if (std::holds_alternative<Status::Invalid>(status.value)) return "Invalid";
  // Whatever is none of the three states above reads as untested.
  return "Untested";
}

}  // namespace brelva
