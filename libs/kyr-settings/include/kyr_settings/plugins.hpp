#pragma once
// The installed effect plugins as the entry "brelva.plugins": one list of
// records, each holding what installs the plugin again.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_core/function_ref.hpp"
#include "kyr_settings/notation.hpp"
#include "kyr_settings/store.hpp"

namespace kyr_settings {

inline constexpr std::string_view kPluginsKey = "brelva.plugins";

struct StoredPlugin {
  std::string manifest;  // the whole text of effect.toml
  std::string shader;    // the whole text of effect.wgsl
  bool enabled = true;
  std::optional<std::filesystem::path> linked_folder;

  bool operator==(const StoredPlugin&) const = default;
};

// 0 manifest, 1 shader, 2 enabled, 3 linked_folder; 4 for any other name.
std::size_t stored_plugin_field_id(std::string_view name);

// The whole entry: a list of StoredPlugin records. A record that cannot be
// used is left out and named in `losses` ("plugin 2"); only text that is no
// list fails the entry.
std::expected<std::vector<StoredPlugin>, SettingsError> read_stored_plugins(std::string_view text,
                                                                            ReadLosses* losses = nullptr);
std::expected<std::string, SettingsError> write_stored_plugins(const std::vector<StoredPlugin>& plugins);

// Installs every stored plugin in list order through `install`, which returns a
// refusal text when it does not take one ("stored plugin skipped: {}" is logged
// and the next is tried). An unreadable entry installs nothing and is set aside
// (see set_aside_unreadable), as is one of which a plugin was left out.
using InstallPlugin = kyr_core::FunctionRef<std::expected<void, std::string>(StoredPlugin plugin)>;
void load_stored_plugins(KeyValueStore& store, InstallPlugin install, Notices& notices);
bool save_stored_plugins(KeyValueStore& store, const std::vector<StoredPlugin>& plugins);

}  // namespace kyr_settings
