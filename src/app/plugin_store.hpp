#pragma once
// The installed effect plugins as the application keeps them: one entry per
// plugin, in the order of installation, each with the texts and flags that
// are persisted and the id it is known under.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_settings/plugins.hpp"

namespace brelva {

struct PluginEntry {
  kyr_settings::StoredPlugin stored;
  // The manifest's id, or "draft-{}" while the manifest names no valid id.
  std::string id;
};

struct PluginStore {
  std::vector<PluginEntry> entries;
  std::uint32_t next_draft = 1;

  // Adds the plugin, or replaces the entry with the requested id; the id of
  // the installed entry, or why it was refused.
  std::expected<std::string, std::string> install(std::optional<std::string_view> requested,
                                                  kyr_settings::StoredPlugin plugin);
  // What is persisted: a copy of every entry's stored record, in order.
  std::vector<kyr_settings::StoredPlugin> stored_plugins() const;
};

}  // namespace brelva
