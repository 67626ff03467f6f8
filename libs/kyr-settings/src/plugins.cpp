/*
 * Turns the stored plugin list into StoredPlugin values and back. On loading, the store entry is
 * parsed as a list, each item is read on its own, and the plugins that could be read are handed
 * one by one to the install callback. Saving writes the same fields through NotationWriter and
 * passes the result to save_entry. An item that cannot be read, or a plugin that cannot be
 * installed, is skipped without stopping the rest, while a text that is not a list fails as a
 * whole.
 */
#include <fmt/format.h>
#include <array>

#include "kyr_core/log.hpp"
#include "kyr_settings/plugins.hpp"
#include "record_read.hpp"

namespace kyr_settings {
namespace {

// As much as the editor reads of a plugin's file: a shader a little past the
// plugin rules' own limit is installed, to show in the plugin editor beside the
// diagnostic, and must come back at the next start as it was stored.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxShaderBytes = std::size_t{1} << 20;
// The order carries meaning: the positions are the case numbers in read_stored_plugin, and the
// first three are the required fields, so an optional field has to come after them.
constexpr std::array<std::string_view, 4> kFields = {"manifest", "shader", "enabled", "linked_folder"};

std::expected<StoredPlugin, SettingsError> read_stored_plugin(const Value& value) {
  StoredPlugin plugin;
  auto seen = read_record_fields(value, "StoredPlugin", kFields, [&](std::size_t index, const Value& field) -> Status {
    switch (index) {
      case 0:
      case 1: {
        auto text = read_string(field, index == 0 ? kMaxManifestBytes : kMaxShaderBytes);
        if (!text) return std::unexpected(std::move(text.error()));
        (index == 0 ? plugin.manifest : plugin.shader) = std::move(*text);
        return {};
      }
      case 2: {
        auto enabled = read_bool(field);
        if (!enabled) return std::unexpected(std::move(enabled.error()));
        plugin.enabled = *enabled;
        return {};
      }
      default: {
        // linked_folder must be written as an option. None and a missing field both leave it
        // unset; Some holds the path.
        if (field.kind != Value::Kind::Option) return std::unexpected(expected_but_found("an option", field));
        if (field.items.empty()) return {};
        auto folder = read_path(field.items.front());
        if (!folder) return std::unexpected(std::move(folder.error()));
        plugin.linked_folder = std::filesystem::path(std::move(*folder));
        return {};
      }
    }
  });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // The 3 covers manifest, shader and enabled; linked_folder may be absent.
  if (auto complete = require_fields(value, kFields, *seen, 3); !complete) {
    return std::unexpected(std::move(complete.error()));
  }
  return plugin;
}

}  // namespace

std::size_t stored_plugin_field_id(std::string_view name) { return field_index(kFields, name); }

// Fails only when the text does not parse or is not a list. Plugins that cannot be read are
// reported through losses, so the result may be shorter than the stored list, or empty.
std::expected<std::vector<StoredPlugin>, SettingsError> read_stored_plugins(std::string_view text,
                                                                            ReadLosses* losses) {
  auto tree = parse_notation(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (tree->kind != Value::Kind::List) return std::unexpected(expected_but_found("a sequence", *tree));
  std::vector<StoredPlugin> plugins;
  plugins.reserve(tree->items.size());
  const SetAside aside(losses);
  for (std::size_t i = 0; i < tree->items.size(); ++i) {
    // One plugin that cannot be used goes alone; the others are installed.
    auto plugin = read_stored_plugin(tree->items[i]);
    if (!plugin) {
      // Counted from 1, as the user counts them.
      aside.field(fmt::format("plugin {}", i + 1), plugin.error());
      continue;
    }
    plugins.push_back(std::move(*plugin));
  }
  return plugins;
}

std::expected<std::string, SettingsError> write_stored_plugins(const std::vector<StoredPlugin>& plugins) {
  NotationWriter writer;
  writer.begin_list();
  for (const StoredPlugin& plugin : plugins) {
    writer.element();
    writer.begin_record("StoredPlugin");
    write_string_field(writer, "manifest", plugin.manifest);
    write_string_field(writer, "shader", plugin.shader);
    write_bool_field(writer, "enabled", plugin.enabled);
    // An unset folder is left out rather than written as None; the reader takes both the same way.
    if (plugin.linked_folder) {
      writer.field("linked_folder");
      writer.begin_some();
      // A native path need not be UTF-8, and write_str would then fail the whole list, so the
      // bytes are written with escapes where needed. read_path does not ask for UTF-8 either.
      writer.write_bytes(plugin.linked_folder->native());
      writer.end_paren();
    }
    writer.end_record();
  }
  writer.end_list();
  return std::move(writer).finish();
}

void load_stored_plugins(KeyValueStore& store, InstallPlugin install, Notices& notices) {
  auto plugins = load_entry_setting_aside(
      store, kPluginsKey, "plugin list", notices,
      [](std::string_view text, ReadLosses& losses) { return read_stored_plugins(text, &losses); });
  // Without a list there is nothing to install, and the callback is not called.
  if (!plugins) return;
  for (StoredPlugin& plugin : *plugins) {
    // The plugin is moved into the callback, so the log line can name only the error.
    if (auto installed = install(std::move(plugin)); !installed) {
      kyr_core::log_warn("brelva::plugins", fmt::format("stored plugin skipped: {}", installed.error()));
    }
  }
}

bool save_stored_plugins(KeyValueStore& store, const std::vector<StoredPlugin>& plugins) {
  // The write result goes on unopened, error included, so save_entry is the one to deal with a
  // failed write.
  return save_entry(store, kPluginsKey, write_stored_plugins(plugins));
}

}  // namespace kyr_settings
