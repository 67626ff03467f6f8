/*
 * Settles the id a plugin is kept under, then overwrites the entry it replaces in place or appends
 * a new one. A clash of ids is refused before anything changes, so a failed install leaves the
 * entries and the draft counter as they were.
 */
#include "app/plugin_store.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kyr_plugins/manifest.hpp"

namespace brelva {

std::expected<std::string, std::string> PluginStore::install(std::optional<std::string_view> requested,
                                                             kyr_settings::StoredPlugin plugin) {
  std::optional<std::string> manifest_id = kyr_plugins::read_manifest_id(plugin.manifest);
  // An invalid id counts as no id at all: the plugin is still stored, under a draft id.
  if (manifest_id && !kyr_plugins::is_valid_plugin_id(*manifest_id)) manifest_id.reset();
  const auto with_id = [&](std::string_view id) {
    return std::find_if(entries.begin(), entries.end(), [&](const PluginEntry& entry) { return entry.id == id; });
  };
  auto replaced = requested ? with_id(*requested) : entries.end();
  std::string id;
  if (manifest_id) {
    if ((!requested || *requested != *manifest_id) && with_id(*manifest_id) != entries.end())
      return std::unexpected(fmt::format("a plugin with id `{}` is already installed", *manifest_id));
    id = *manifest_id;
  } else if (replaced != entries.end() && replaced->id.starts_with("draft-")) {
    // Installing a draft again keeps its id, so "draft-3" stays "draft-3" and no new number is
    // used up.
    id = replaced->id;
  } else {
    id = fmt::format("draft-{}", next_draft++);
  }
  if (replaced != entries.end()) {
    *replaced = PluginEntry{std::move(plugin), id};
  } else {
    entries.push_back(PluginEntry{std::move(plugin), id});
  }
  return id;
}

std::vector<kyr_settings::StoredPlugin> PluginStore::stored_plugins() const {
  std::vector<kyr_settings::StoredPlugin> out;
  out.reserve(entries.size());
  for (const PluginEntry& entry : entries) out.push_back(entry.stored);
  return out;
}

}  // namespace brelva
