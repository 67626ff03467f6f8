/*
 * Keeps plugin effects in numbered slots that several threads can look up and change at once.
 * Lookups share the lock, while registering and unregistering take it alone and raise a generation
 * counter. A slot belongs to its id for good: unregistering empties it but leaves the id in place,
 * so a PluginId held elsewhere never comes to mean another plugin.
 */
#include "kyr_effects/external.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "kyr_core/check.hpp"

namespace kyr_effects {

ExternalEffectRegistry& ExternalEffectRegistry::global() {
  static ExternalEffectRegistry registry;
  return registry;
}

// The caller must hold the lock exclusively, since this may create the record.
ExternalEffectRegistry::Record& ExternalEffectRegistry::record_locked() {
  if (!record_) record_.emplace();
  return *record_;
}

void ExternalEffectRegistry::register_effect(std::string_view id, std::shared_ptr<const ExternalEffect> effect) {
  KYR_CHECK(effect != nullptr, "registered effect is null");
  // The replaced effect is released after the lock, so its destructor never
  // runs while other threads wait for the registry.
  std::shared_ptr<const ExternalEffect> replaced;
  {
    std::unique_lock guard(lock_);
    Record& r = record_locked();
    if (const auto found = r.slot_by_id.find(std::string(id)); found != r.slot_by_id.end()) {
      // A known id keeps its slot, also when it comes back after being unregistered.
      replaced = std::exchange(r.slots[found->second], std::move(effect));
    } else {
      // Checked before the cast, which could otherwise wrap round to a slot already in use.
      KYR_CHECK(r.slots.size() < std::numeric_limits<PluginId>::max(), "plugin slots exhausted");
      const auto slot = static_cast<PluginId>(r.slots.size());
      r.slots.push_back(std::move(effect));
      r.slot_ids.emplace_back(id);
      r.slot_by_id.emplace(std::string(id), slot);
    }
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void ExternalEffectRegistry::unregister(std::string_view id) {
  std::shared_ptr<const ExternalEffect> removed;
  {
    std::unique_lock guard(lock_);
    Record& r = record_locked();
    if (const auto found = r.slot_by_id.find(std::string(id)); found != r.slot_by_id.end())
      removed = std::move(r.slots[found->second]);
    // Raised even when the id is unknown.
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
}

// Still gives the slot of an unregistered id, for which get returns null.
std::optional<PluginId> ExternalEffectRegistry::slot_of(std::string_view id) const {
  std::shared_lock guard(lock_);
  if (!record_) return std::nullopt;
  const auto found = record_->slot_by_id.find(std::string(id));
  if (found == record_->slot_by_id.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<const ExternalEffect> ExternalEffectRegistry::get(PluginId slot) const {
  std::shared_lock guard(lock_);
  if (!record_ || slot >= record_->slots.size()) return nullptr;
  // The copy shares ownership, so the effect outlives a later unregister for as long as the caller
  // holds it.
  return record_->slots[slot];
}

std::vector<ExternalEffectEntry> ExternalEffectRegistry::entries() const {
  std::vector<ExternalEffectEntry> out;
  std::shared_lock guard(lock_);
  if (!record_) return out;
  for (std::size_t i = 0; i < record_->slots.size(); ++i)
    if (record_->slots[i]) out.emplace_back(static_cast<PluginId>(i), record_->slots[i]);
  return out;
}

// Counts emptied slots too, so it can exceed the size of entries().
std::size_t ExternalEffectRegistry::slot_count() const {
  std::shared_lock guard(lock_);
  return record_ ? record_->slots.size() : 0;
}

bool ExternalEffectRegistry::created() const {
  std::shared_lock guard(lock_);
  return record_.has_value();
}

void sort_effects_by_name(std::vector<ExternalEffectEntry>& entries) {
  // string_view compares bytes as unsigned values: no case folding, and a
  // proper prefix sorts first.
  std::ranges::sort(entries, [](const ExternalEffectEntry& a, const ExternalEffectEntry& b) {
    const std::string_view na = a.second->name(), nb = b.second->name();
    if (na != nb) return na < nb;
    // Equal names fall back to slot order, which makes the result the same on every run of the
    // sort.
    return a.first < b.first;
  });
}

}  // namespace kyr_effects
