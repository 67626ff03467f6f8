#pragma once
// Plugin effects join the built-in ones through one process-wide registry. A
// plugin id text gets a slot number the first time it is registered and keeps
// it for the run, so menus, remembered values and Repeat Last Effect hold slot
// numbers and never effect objects.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kyr_effects/effect.hpp"

namespace kyr_effects {

// A plugin-backed effect: the two effect operations, then what the menus ask.
class ExternalEffect : public Effect {
 public:
  // The display name; valid while the effect lives.
  virtual std::string_view name() const = 0;
  // The menu group; none for an adjustment.
  virtual std::optional<EffectCategory> category() const = 0;
  // Why the plugin GPU could not be started, if it could not.
  virtual std::optional<std::string> gpu_error() const = 0;
};

using ExternalEffectEntry = std::pair<PluginId, std::shared_ptr<const ExternalEffect>>;

// One reader-writer lock guards the slots, their ids and the id map together;
// no effect operation runs under it. The record comes into being at the first
// registration or unregistration; until then every reader sees it empty.
class ExternalEffectRegistry {
 public:
  // The program's registry. Tests may build registries of their own.
  static ExternalEffectRegistry& global();

  ExternalEffectRegistry() = default;
  ExternalEffectRegistry(const ExternalEffectRegistry&) = delete;
  ExternalEffectRegistry& operator=(const ExternalEffectRegistry&) = delete;

  // Puts the effect into the id's slot, or into a new slot at the end for an id
  // seen for the first time; raises the generation.
  void register_effect(std::string_view id, std::shared_ptr<const ExternalEffect> effect);
  // Empties the id's slot (keeping its number); raises the generation even when
  // the id was never registered.
  void unregister(std::string_view id);

  std::optional<PluginId> slot_of(std::string_view id) const;
  // The effect in the slot; null when the slot is empty or out of range, or the
  // registry was never created (this never creates it).
  std::shared_ptr<const ExternalEffect> get(PluginId slot) const;
  // Every occupied slot in ascending slot order.
  std::vector<ExternalEffectEntry> entries() const;
  // Slots handed out so far, occupied or not.
  std::size_t slot_count() const;
  bool created() const;

  // Raised by every registration and unregistration; caches derived from the
  // registry (the Effects menu) rebuild when it differs from the value they saw.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct Record {
    std::vector<std::shared_ptr<const ExternalEffect>> slots;
    std::vector<std::string> slot_ids;
    std::unordered_map<std::string, PluginId> slot_by_id;
  };

  Record& record_locked();

  mutable std::shared_mutex lock_;
  std::optional<Record> record_;
  std::atomic<std::uint64_t> generation_{0};
};

// Orders by name, byte by byte (a proper prefix first), then by slot number.
void sort_effects_by_name(std::vector<ExternalEffectEntry>& entries);

}  // namespace kyr_effects
