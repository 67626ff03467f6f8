#pragma once
// The installed effect plugins as the application keeps them: one entry per
// plugin, in the order of installation, each with the texts and flags that
// are persisted, the id it is known under, its last validation report and
// the compiled version the Effects menu runs. Every way a plugin arrives goes
// through `install`, which registers what compiles at once and validates the
// plugin on a worker whose report comes back over the store's channel.
// UI thread only, except the validation workers, which never touch the store.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/files/thumbnails.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_plugins/validation.hpp"
#include "kyr_settings/plugins.hpp"

namespace kyr_effects {
class ExternalEffectRegistry;
}

namespace brelva {

struct UiLink;

// What a validation job sends back: for which plugin, which job, the report.
struct PluginValidationResult {
  std::string id;
  std::uint64_t seq = 0;
  kyr_plugins::ValidationReport report;
};

// The modification times of a linked folder's effect.toml and effect.wgsl.
using LinkedFileTimes = std::pair<std::optional<FileTime>, std::optional<FileTime>>;

struct PluginEntry {
  kyr_settings::StoredPlugin stored;
  // The manifest's id, or "draft-{}" while the manifest names no valid id.
  std::string id;
  // The manifest as of the last install; none when it does not parse.
  std::optional<kyr_plugins::PluginManifest> manifest;
  // The report of the newest job, once it arrived.
  std::optional<kyr_plugins::ValidationReport> report;
  // None until the linked folder was first observed.
  std::optional<LinkedFileTimes> file_times;
  // The version registered under `id`, i.e. the one the menus run.
  std::shared_ptr<const kyr_plugins::CompiledPlugin> running;
  std::uint64_t job_seq = 0;
  bool validating = false;
  // `running` came from a validation report rather than the quick compile.
  bool passed_validation = false;

  // The manifest's name, or the id when the manifest does not parse.
  std::string_view display_name() const { return manifest ? std::string_view(manifest->name) : std::string_view(id); }
};

// Why an export wrote nothing or not everything.
struct ExportError {
  std::string message;
  // The target folder already holds effect.toml or effect.wgsl and the
  // caller did not allow replacing them.
  bool files_exist = false;
};

class PluginStore {
 public:
  // A fresh channel, no entries, both counters at 1, the process's registry.
  PluginStore();
  // Tests register into a registry of their own.
  explicit PluginStore(kyr_effects::ExternalEffectRegistry& registry);

  // Wakes the window when a validation report arrives; set once by the shell.
  std::shared_ptr<UiLink> link;
  std::vector<PluginEntry> entries;

  // Adds the plugin, or replaces the entry with the requested id; the id of
  // the installed entry, or why it was refused (nothing changes then).
  std::expected<std::string, std::string> install(std::optional<std::string_view> requested,
                                                  kyr_settings::StoredPlugin plugin);
  // Registers the compiled plugin under the entry's id as the version the menus run.
  void register_entry(PluginEntry& entry, std::shared_ptr<const kyr_plugins::CompiledPlugin> compiled,
                      bool passed_validation);
  // Installs the entry's own texts again, so that it is validated again.
  void revalidate(std::string_view id);
  // The gallery's "Show in the menus" switch.
  void set_enabled(std::string_view id, bool enabled);
  // Removes the entry and its effect; false when no entry has the id.
  bool remove(std::string_view id);
  // Applies the waiting validation reports of each entry's newest job.
  void collect_results();
  // Reloads linked folders whose files changed; looks at most once a second.
  void poll_linked_folders(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // What is persisted: a copy of every entry's stored record, in order.
  std::vector<kyr_settings::StoredPlugin> stored_plugins() const;

  // A copy of the texts under a fresh id ("{}-copy", then "{}-copy-2", …) and
  // the name "{} copy"; enabled and not linked. Changes no store.
  static kyr_settings::StoredPlugin duplicate(const std::vector<PluginEntry>& entries, std::string_view manifest,
                                              std::string_view shader);
  // Writes effect.toml and effect.wgsl of the entry into export_folder, each
  // through a temporary file renamed over the target; the written folder.
  // Files already there are replaced only when `replace_existing` is set.
  static std::expected<std::filesystem::path, ExportError> export_to_folder(const std::vector<PluginEntry>& entries,
                                                                            std::string_view id,
                                                                            const std::filesystem::path& parent,
                                                                            bool replace_existing);

  PluginEntry* find(std::string_view id);
  const PluginEntry* find(std::string_view id) const;

 private:
  using ResultChannel = std::pair<kyr_core::Sender<PluginValidationResult>, kyr_core::Receiver<PluginValidationResult>>;
  PluginStore(kyr_effects::ExternalEffectRegistry& registry, ResultChannel channel);
  // Takes the running version out of the menus.
  void take_running(PluginEntry& entry);

  kyr_effects::ExternalEffectRegistry* registry_;
  kyr_core::Sender<PluginValidationResult> results_tx_;
  kyr_core::Receiver<PluginValidationResult> results_rx_;
  std::optional<std::chrono::steady_clock::time_point> last_folder_poll_;
  std::uint64_t next_job_seq_ = 1;
  std::uint32_t next_draft_ = 1;
};

// The folder an export of the id writes into: parent / the part of the id
// after its last dot.
std::filesystem::path export_folder(std::string_view id, const std::filesystem::path& parent);

// The texts of a plugin folder, linked to it when `linked`; the read error
// ("{path}: {reason}") otherwise.
std::expected<kyr_settings::StoredPlugin, std::string> read_plugin_folder(const std::filesystem::path& folder,
                                                                          bool linked);

// The new plugin a template starts: a free id after "sample.vendor.my-effect",
// the name "My Effect" and the author "You".
kyr_settings::StoredPlugin plugin_from_template(const std::vector<PluginEntry>& entries,
                                                std::string_view template_manifest, std::string_view template_shader);

// The version text of a manifest, or "?" when it does not parse.
std::string manifest_version_or_unknown(std::string_view manifest);

}  // namespace brelva
