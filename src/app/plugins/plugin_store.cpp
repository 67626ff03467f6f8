/*
 * Keeps the list of plugins in step with the registry of effects that can run. An install settles
 * the id, stores the texts, registers a quick compile when nothing is running yet, and starts a
 * worker for the full validation. The worker's report returns through a channel, and
 * collect_results applies it on the store's side, dropping reports whose sequence number is no
 * longer the entry's. Revalidation and changed linked folders go through the same install, so they
 * follow the same rules.
 */
#include "app/plugins/plugin_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <system_error>

#include "app/core/events.hpp"
#include "app/core/jobs.hpp"
#include "kyr_core/log.hpp"
#include "kyr_effects/external.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_io/save.hpp"
#include "kyr_plugins/effect.hpp"
#include "kyr_plugins/manifest.hpp"

namespace brelva {

namespace {

constexpr std::string_view log_target = "brelva::plugins";
constexpr std::string_view manifest_file = "effect.toml";
constexpr std::string_view shader_file = "effect.wgsl";

// Validates the two texts on this worker and sends the report; a store that
// is gone drops it.
void plugin_validation_job(std::string id, std::uint64_t seq, std::string manifest, std::string shader,
                           kyr_core::Sender<PluginValidationResult> sender, std::shared_ptr<UiLink> link) {
  // Works on its own copies of the texts and never touches the store. The id and sequence number
  // travel with the report so that collect_results can match it to its entry.
  kyr_plugins::ValidationReport report = kyr_plugins::validate_plugin(manifest, shader);
  sender.send(PluginValidationResult{std::move(id), seq, std::move(report)});
  request_repaint(link);
}

// `base`, or "{base}-2" … "{base}-9999", whichever no entry has first; the
// base itself when all are taken.
std::string free_id(const std::vector<PluginEntry>& entries, std::string_view base, int first_suffix) {
  const auto taken = [&](std::string_view id) {
    return std::any_of(entries.begin(), entries.end(), [&](const PluginEntry& entry) { return entry.id == id; });
  };
  if (!taken(base)) return std::string(base);
  // With "x" and "x-2" taken and a first suffix of 2, the result is "x-3".
  for (int n = first_suffix; n <= 9999; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!taken(candidate)) return candidate;
  }
  return std::string(base);
}

// The text with the top-level string replaced, or unchanged when it cannot be.
std::string with_manifest_string(std::string text, std::string_view key, std::string_view value) {
  if (std::optional<std::string> edited = kyr_plugins::set_manifest_string(text, key, value)) return std::move(*edited);
  return text;
}

// Nothing is returned when neither file has a time, so an absent folder counts as not observed
// rather than as changed. One file with a time is enough for an observation.
std::optional<LinkedFileTimes> observe_folder(const std::filesystem::path& folder) {
  LinkedFileTimes times{linked_file_mtime(folder, manifest_file), linked_file_mtime(folder, shader_file)};
  if (!times.first && !times.second) return std::nullopt;
  return times;
}

}  // namespace

PluginStore::PluginStore() : PluginStore(kyr_effects::ExternalEffectRegistry::global()) {}

PluginStore::PluginStore(kyr_effects::ExternalEffectRegistry& registry)
    : PluginStore(registry, kyr_core::make_channel<PluginValidationResult>()) {}

// The channel arrives as one argument so that both members get the two ends of the same pair.
PluginStore::PluginStore(kyr_effects::ExternalEffectRegistry& registry, ResultChannel channel)
    : registry_(&registry), results_tx_(std::move(channel.first)), results_rx_(std::move(channel.second)) {}

// The pointer leads into `entries`, so adding or erasing an entry may leave it dangling; look the
// id up again after such a call.
PluginEntry* PluginStore::find(std::string_view id) {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const PluginEntry& entry) { return entry.id == id; });
  return found == entries.end() ? nullptr : &*found;
}

// The non-const overload changes nothing itself, so the cast merely shares its search.
const PluginEntry* PluginStore::find(std::string_view id) const { return const_cast<PluginStore*>(this)->find(id); }

void PluginStore::take_running(PluginEntry& entry) {
  // Clears the pointer and unregisters only if something was running, so a second call does
  // nothing. The registry is addressed by the entry's id, so call this before the id changes.
  if (std::exchange(entry.running, nullptr)) registry_->unregister(entry.id);
}

std::expected<std::string, std::string> PluginStore::install(std::optional<std::string_view> requested,
                                                             kyr_settings::StoredPlugin plugin) {
  std::optional<std::string> manifest_id = kyr_plugins::read_manifest_id(plugin.manifest);
  // From here on an invalid id is the same as a missing one: the plugin is kept as a draft instead
  // of being refused.
  if (manifest_id && !kyr_plugins::is_valid_plugin_id(*manifest_id)) manifest_id.reset();
  // A requested id that no entry has leaves this null, and the plugin is added as new.
  PluginEntry* replaced = requested ? find(*requested) : nullptr;
  std::string id;
  if (manifest_id) {
    // An entry may keep its own id or move to a free one. Replacing "a.one" with a manifest that
    // says "a.two" renames the entry, unless "a.two" exists, in which case nothing is changed.
    if ((!requested || *requested != *manifest_id) && find(*manifest_id))
      return std::unexpected(fmt::format("a plugin with id `{}` is already installed", *manifest_id));
    id = *manifest_id;
  } else if (replaced && replaced->id.starts_with("draft-")) {
    // A draft saved again without a valid id keeps its number. An entry with a real id whose
    // manifest loses it gets a new draft id below.
    id = replaced->id;
  } else {
    id = fmt::format("draft-{}", next_draft_++);
  }
  // Each accepted install takes a new number, which makes any report still on its way for the
  // earlier texts outdated.
  const std::uint64_t seq = next_job_seq_++;
  std::optional<kyr_plugins::PluginManifest> manifest;
  // Texts that do not parse are stored all the same; the empty manifest just rules out the quick
  // compile below.
  if (auto parsed = kyr_plugins::parse_manifest(plugin.manifest)) manifest = std::move(*parsed);

  if (replaced) {
    // The registry knows the running effect by the old id, so it has to be unregistered before the
    // rename. With an unchanged id it keeps running until the new report decides.
    if (replaced->id != id) {
      take_running(*replaced);
      replaced->id = id;
    }
    // `running`, `report` and `passed_validation` are left alone: they still describe the previous
    // texts until collect_results takes the new report.
    replaced->stored = std::move(plugin);
    replaced->manifest = std::move(manifest);
    replaced->job_seq = seq;
    replaced->validating = true;
  } else {
    PluginEntry entry;
    entry.stored = std::move(plugin);
    entry.id = id;
    entry.manifest = std::move(manifest);
    entry.job_seq = seq;
    entry.validating = true;
    entries.push_back(std::move(entry));
  }

  // Offered in the menus at once when it compiles; the report may take it
  // out again.
  PluginEntry& entry = find(id) ? *find(id) : entries.back();
  // An entry that is still running skips the quick compile, so an edit does not push out the
  // earlier version before its report is in.
  if (!entry.running && entry.stored.enabled && entry.manifest) {
    if (auto compiled = kyr_plugins::compile_plugin_shader(*entry.manifest, entry.stored.shader))
      register_entry(entry, std::move(*compiled), false);
  }

  try {
    // Captures copies, since the entry may be replaced or removed while the worker runs. The texts
    // come from the entry because `plugin` has been moved from.
    start_worker([id, seq, manifest = entry.stored.manifest, shader = entry.stored.shader, sender = results_tx_,
                  link = link]() mutable {
      plugin_validation_job(std::move(id), seq, std::move(manifest), std::move(shader), std::move(sender),
                            std::move(link));
    });
  } catch (const std::system_error& error) {
    // Without a worker no report will come: the entry stays as quick-compiled.
    kyr_core::log_error(log_target, fmt::format("{}: the validation could not start: {}", id, error.what()));
    entry.validating = false;
  }
  return id;
}

void PluginStore::register_entry(PluginEntry& entry, std::shared_ptr<const kyr_plugins::CompiledPlugin> compiled,
                                 bool passed_validation) {
  // The registry gets its share of the compiled plugin first; the line below moves the pointer
  // into the entry.
  kyr_plugins::register_plugin_effect(entry.id, compiled, *registry_);
  entry.running = std::move(compiled);
  entry.passed_validation = passed_validation;
}

void PluginStore::revalidate(std::string_view id) {
  const PluginEntry* entry = find(id);
  if (!entry) return;
  // The id is copied because install may assign to the entry's own string. The same texts under
  // the same id get a new sequence number and a new worker.
  const std::string key = entry->id;
  (void)install(key, entry->stored);
}

void PluginStore::set_enabled(std::string_view id, bool enabled) {
  PluginEntry* entry = find(id);
  if (!entry) return;
  entry->stored.enabled = enabled;
  if (!enabled) {
    // Forgets the earlier pass along with the running effect, so after enabling again a version
    // has to pass anew to be kept through an invalid report.
    entry->passed_validation = false;
    take_running(*entry);
    return;
  }
  // Without a report there is nothing to decide by, so the plugin is installed again, which
  // quick-compiles and validates it. With one, its compiled result is registered directly, unless
  // the status is invalid.
  if (!entry->report) {
    const std::string key = entry->id;
    (void)install(key, entry->stored);
  } else if (entry->report->status != kyr_plugins::ValidationStatus{kyr_plugins::ValidationStatus::Invalid{}} &&
             entry->report->compiled) {
    register_entry(*entry, entry->report->compiled, true);
  }
}

bool PluginStore::remove(std::string_view id) {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const PluginEntry& entry) { return entry.id == id; });
  if (found == entries.end()) return false;
  // Must come before the erase, since it reads the entry's id and running pointer. A report still
  // on its way finds no matching entry later and is dropped.
  take_running(*found);
  entries.erase(found);
  return true;
}

void PluginStore::collect_results() {
  // Takes all reports that are waiting and returns when the channel is empty, without blocking.
  while (std::optional<PluginValidationResult> result = results_rx_.try_recv()) {
    PluginEntry* entry = find(result->id);
    // If an entry was installed as job 4 and then as job 5, the report of job 4 is skipped
    // whenever it arrives, and `validating` stays set until that of job 5.
    if (!entry || entry->job_seq != result->seq) continue;
    entry->validating = false;
    kyr_plugins::ValidationReport& report = result->report;
    if (kyr_core::log_enabled(kyr_core::LogLevel::Debug, log_target)) {
      std::string line = fmt::format("{}: validated, {} diagnostics", result->id, report.diagnostics.size());
      for (const kyr_plugins::Diagnostic& diagnostic : report.diagnostics)
        line += fmt::format("; {}", kyr_plugins::diagnostic_text(diagnostic));
      kyr_core::log_debug(log_target, line);
    }
    // A disabled plugin is not registered, but its report is still kept below, so enabling it
    // later can use the result.
    if (entry->stored.enabled) {
      const bool invalid =
          std::holds_alternative<kyr_plugins::ValidationStatus::Invalid>(report.status.value);
      if (report.compiled && !invalid) {
        register_entry(*entry, report.compiled, true);
      } else if (!entry->passed_validation) {
        // The menus keep only a version that once passed.
        take_running(*entry);
      }
    }
    // Moved last, because the branches above still read the status and the compiled result.
    entry->report = std::move(report);
  }
}

void PluginStore::poll_linked_folders(std::chrono::steady_clock::time_point now) {
  // Looks at the folders at most once a second; the first call always does, as no time is stored
  // yet.
  if (last_folder_poll_ && now - *last_folder_poll_ < std::chrono::seconds(1)) return;
  last_folder_poll_ = now;
  // Changed folders are gathered first and installed afterwards, since install modifies the
  // entries this loop walks over. Ids and paths are copied for the same reason.
  std::vector<std::pair<std::string, std::filesystem::path>> due;
  for (PluginEntry& entry : entries) {
    if (!entry.stored.linked_folder) continue;
    std::optional<LinkedFileTimes> times = observe_folder(*entry.stored.linked_folder);
    // A change needs two observations. The first one after linking, or after the files were
    // absent, just sets the times to compare with.
    if (times && entry.file_times && *times != *entry.file_times) due.emplace_back(entry.id, *entry.stored.linked_folder);
    entry.file_times = times;
  }
  for (auto& [id, folder] : due) {
    // A file that cannot be read leaves the entry as it is until its folder changes again.
    auto texts = read_plugin_folder(folder, true);
    if (!texts) {
      kyr_core::log_warn(log_target, texts.error());
      continue;
    }
    PluginEntry* entry = find(id);
    // Looked up anew, as an earlier install in this loop may have renamed an entry. Files that
    // were written again with the same texts cause no new validation.
    if (!entry || (entry->stored.manifest == texts->manifest && entry->stored.shader == texts->shader)) continue;
    // read_plugin_folder returns every plugin as enabled, so without this a change on disk would
    // switch a disabled plugin back on.
    texts->enabled = entry->stored.enabled;
    texts->linked_folder = entry->stored.linked_folder;
    // A refusal, such as a manifest that now names another entry's id, is logged, and the entry
    // keeps its previous texts.
    if (auto installed = install(id, std::move(*texts)); !installed)
      kyr_core::log_warn(log_target, fmt::format("{}: {}", folder.string(), installed.error()));
  }
}

std::vector<kyr_settings::StoredPlugin> PluginStore::stored_plugins() const {
  std::vector<kyr_settings::StoredPlugin> out;
  out.reserve(entries.size());
  for (const PluginEntry& entry : entries) out.push_back(entry.stored);
  return out;
}

kyr_settings::StoredPlugin PluginStore::duplicate(const std::vector<PluginEntry>& entries, std::string_view manifest,
                                                  std::string_view shader) {
  const std::string base = kyr_plugins::read_manifest_id(manifest).value_or("sample.vendor.effect");
  // "sample.vendor.glow" becomes "sample.vendor.glow-copy", and the next duplicate
  // "sample.vendor.glow-copy-2".
  const std::string id = free_id(entries, fmt::format("{}-copy", base), 2);
  std::string text = with_manifest_string(std::string(manifest), "id", id);
  // The name is changed only when the whole manifest parses, while the id is set either way if the
  // text allows it.
  if (auto parsed = kyr_plugins::parse_manifest(manifest))
    text = with_manifest_string(std::move(text), "name", fmt::format("{} copy", parsed->name));
  // The copy has no linked folder, so later changes in the original's folder do not reach it.
  return kyr_settings::StoredPlugin{std::move(text), std::string(shader), true, std::nullopt};
}

// Uses the part of the id after its last dot: "sample.vendor.glow" goes to "glow" under the
// parent. An id without a dot, such as "draft-3", is used whole.
std::filesystem::path export_folder(std::string_view id, const std::filesystem::path& parent) {
  const std::size_t dot = id.rfind('.');
  return parent / std::string(dot == std::string_view::npos ? id : id.substr(dot + 1));
}

std::expected<std::filesystem::path, ExportError> PluginStore::export_to_folder(const std::vector<PluginEntry>& entries,
                                                                                std::string_view id,
                                                                                const std::filesystem::path& parent,
                                                                                bool replace_existing) {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const PluginEntry& entry) { return entry.id == id; });
  if (found == entries.end()) return std::unexpected(ExportError{"no such plugin"});
  const std::filesystem::path folder = export_folder(id, parent);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(ExportError{fmt::format("{}: {}", folder.string(), error.message())});
  if (!replace_existing) {
    // Both names are checked before either file is written, so a refusal leaves the folder's files
    // as they were.
    for (std::string_view name : {manifest_file, shader_file}) {
      // symlink_status looks at the link itself, so a link whose target is missing also counts as
      // a file in the way. The `true` below marks the error as one the caller can put to the user.
      if (std::filesystem::exists(std::filesystem::symlink_status(folder / name)))
        return std::unexpected(
            ExportError{fmt::format("{} already holds effect.toml or effect.wgsl", folder.string()), true});
    }
  }
  const std::pair<std::string_view, const std::string*> files[] = {{manifest_file, &found->stored.manifest},
                                                                    {shader_file, &found->stored.shader}};
  for (const auto& [name, text] : files) {
    const std::filesystem::path target = folder / name;
    const auto bytes = std::as_bytes(std::span(text->data(), text->size()));
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (auto written = kyr_io::write_file_atomically(data, target); !written)
      return std::unexpected(ExportError{fmt::format("{}: {}", target.string(), written.error().message())});
  }
  return folder;
}

// Both files have to be readable, or the first error is returned and no half plugin results. The
// folder is remembered only for a linked import; otherwise the texts are a one-time copy.
std::expected<kyr_settings::StoredPlugin, std::string> read_plugin_folder(const std::filesystem::path& folder,
                                                                         bool linked) {
  auto manifest = read_text_file(folder, manifest_file);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto shader = read_text_file(folder, shader_file);
  if (!shader) return std::unexpected(std::move(shader.error()));
  return kyr_settings::StoredPlugin{std::move(*manifest), std::move(*shader), true,
                                    linked ? std::optional(folder) : std::nullopt};
}

kyr_settings::StoredPlugin plugin_from_template(const std::vector<PluginEntry>& entries,
                                                std::string_view template_manifest, std::string_view template_shader) {
  // The first plugin made from a template gets "sample.vendor.my-effect", the next one
  // "sample.vendor.my-effect-2", so several can be installed side by side.
  std::string text = with_manifest_string(std::string(template_manifest), "id",
                                          free_id(entries, "sample.vendor.my-effect", 2));
  text = with_manifest_string(std::move(text), "name", "My Effect");
  text = with_manifest_string(std::move(text), "author", "You");
  return kyr_settings::StoredPlugin{std::move(text), std::string(template_shader), true, std::nullopt};
}

std::string manifest_version_or_unknown(std::string_view manifest) {
  auto parsed = kyr_plugins::parse_manifest(manifest);
  // The version comes from a full parse, so any error in the manifest gives "?", even one that has
  // nothing to do with the version.
  return parsed ? parsed->version : std::string("?");
}

}  // namespace brelva
