/*
 * Checks how plugin effects are stored under string ids and found again by slot number.
 * Registering an id gives it a slot that stays with it through removal and replacement, and both
 * registering and unregistering raise a generation counter. The first tests use registries of
 * their own, so they can expect exact slots and counts. The later ones go through the shared
 * global registry, where `effect_by_id` turns a slot into an `EffectRef` that holds the effect or,
 * for an empty or unknown slot, the built-in missing plugin. They therefore use ids of their own
 * and compare slots and generations relative to what they find.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "kyr_effects/external.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

// A plugin effect that fills its rectangle with one colour.
class FillEffect final : public ExternalEffect {
 public:
  FillEffect(std::string name, ColorBgra color) : name_(std::move(name)), color_(color) {}

  // One parameter is enough to tell a held plugin from the missing plugin, whose parameter list is
  // empty.
  std::vector<ParamSpec> params() const override { return {{IntParam{0, 9, 1}, "Level"}}; }
  // The output depends only on the requested size and the stored colour, not on source pixels or
  // parameter values, so a test can predict the whole surface.
  RenderOutcome render(const RenderContext& c) const override { return Surface::filled(c.width, c.height, color_); }
  // The view points into `name_`, so it is valid only as long as the effect itself is alive.
  std::string_view name() const override { return name_; }
  std::optional<EffectCategory> category() const override { return EffectCategory::Render; }
  std::optional<std::string> gpu_error() const override { return std::nullopt; }

 private:
  std::string name_;
  ColorBgra color_;
};

// Each call makes a new object, so pointer comparisons tell two effects apart even when name and
// colour are equal.
std::shared_ptr<const ExternalEffect> fill(std::string name, ColorBgra color = {1, 2, 3, 255}) {
  return std::make_shared<const FillEffect>(std::move(name), color);
}

TEST(Registry, ReadersNeverCreateIt) {
  // Being const, the registry can only be asked questions here; `created()` must still be false
  // after all of them.
  const ExternalEffectRegistry registry;
  EXPECT_EQ(registry.get(0), nullptr);
  EXPECT_TRUE(registry.entries().empty());
  EXPECT_FALSE(registry.slot_of("a").has_value());
  EXPECT_FALSE(registry.created());
  EXPECT_EQ(registry.generation(), 0u);
}

TEST(Registry, SlotsAreKeptForTheRun) {
  ExternalEffectRegistry registry;
  // Four distinct objects, so the checks below can tell a replacement from the effect it replaced.
  const auto a1 = fill("A"), b1 = fill("B"), b2 = fill("B2"), a2 = fill("A2");
  registry.register_effect("plugin.a", a1);
  registry.register_effect("plugin.b", b1);
  EXPECT_EQ(registry.slot_of("plugin.a"), 0u);
  EXPECT_EQ(registry.slot_of("plugin.b"), 1u);

  registry.unregister("plugin.a");
  EXPECT_EQ(registry.get(0), nullptr);
  EXPECT_EQ(registry.slot_of("plugin.a"), 0u);  // the empty slot keeps its id
  // `plugin.b` is replaced while still registered and `plugin.a` is refilled after removal. Both
  // go back to their old slots, though b now comes first, so the slot follows the id and not the
  // order of calls.
  registry.register_effect("plugin.b", b2);
  registry.register_effect("plugin.a", a2);
  EXPECT_EQ(registry.get(0), a2);
  EXPECT_EQ(registry.get(1), b2);
  EXPECT_EQ(registry.slot_count(), 2u);
  // Four registrations and one removal make 5; replacing an effect counts like adding one.
  EXPECT_EQ(registry.generation(), 5u);
  // One past the last slot reads as null, just like an emptied slot.
  EXPECT_EQ(registry.get(2), nullptr);
}

TEST(Registry, UnregisteringAnUnknownIdOnlyRaisesTheGeneration) {
  ExternalEffectRegistry registry;
  registry.unregister("never.seen");
  // Unlike the readers above, an unregister call brings the registry into being even though it
  // finds nothing to remove.
  EXPECT_TRUE(registry.created());
  EXPECT_EQ(registry.slot_count(), 0u);
  EXPECT_EQ(registry.generation(), 1u);
}

TEST(Registry, EntriesSkipEmptySlotsAndKeepTheirNumbers) {
  ExternalEffectRegistry registry;
  registry.register_effect("x", fill("X"));
  registry.register_effect("y", fill("Y"));
  registry.register_effect("z", fill("Z"));
  registry.unregister("y");
  const std::vector<ExternalEffectEntry> entries = registry.entries();
  // Stops the test on a wrong size, because the lines below index both elements.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, 0u);
  EXPECT_EQ(entries[0].second->name(), "X");
  // Z keeps slot 2 although it is now the second entry; position in the list is not the slot
  // number.
  EXPECT_EQ(entries[1].first, 2u);
  EXPECT_EQ(entries[1].second->name(), "Z");
}

TEST(Registry, SortsByNameBytesThenSlot) {
  // Upper case sorts before lower case by byte value (B is 0x42, S is 0x53, b is 0x62), and a
  // prefix sorts before the longer name. The two "Same" entries are given as slot 3, then slot 1,
  // so a stable sort by name alone would leave them in the wrong order.
  std::vector<ExternalEffectEntry> entries{{3, fill("Same")}, {0, fill("blur")},   {1, fill("Same")},
                                           {4, fill("Sam")},  {2, fill("Blur 2")}, {5, fill("Blur")}};
  sort_effects_by_name(entries);
  std::vector<std::pair<PluginId, std::string>> order;
  for (const auto& [slot, effect] : entries) order.emplace_back(slot, std::string(effect->name()));
  EXPECT_EQ(order, (std::vector<std::pair<PluginId, std::string>>{
                       {5, "Blur"}, {2, "Blur 2"}, {4, "Sam"}, {1, "Same"}, {3, "Same"}, {0, "blur"}}));
}

// The program-wide registry: ids unique to each test, since it lives for the
// whole test program.

TEST(GlobalRegistry, LookupBeforeAnyRegistrationCreatesNothing) {
  // A fresh process, so no other test has registered anything yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so its checks can reach the parent only through the exit
  // code. It has to end in `std::exit`, because a death test whose statement simply returns counts
  // as failed.
  EXPECT_EXIT(
      {
        const EffectRef missing = effect_by_id(PluginId{0});
        const bool ok = missing == EffectRef::builtin(missing_plugin_effect()) &&
                        effect_name(PluginId{0}) == "Missing plugin" && !ExternalEffectRegistry::global().created();
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(GlobalRegistry, EmptyOrUnknownSlotsResolveToTheMissingPlugin) {
  ExternalEffectRegistry& registry = ExternalEffectRegistry::global();
  registry.register_effect("test.missing", fill("Soon gone"));
  // Read while the effect is registered and not assumed to be 0, since other tests may have taken
  // slots in the same registry.
  const PluginId slot = *registry.slot_of("test.missing");
  EXPECT_EQ(effect_name(slot), "Soon gone");
  registry.unregister("test.missing");

  // Covers a slot that was filled and then emptied, and a number far beyond those handed out here.
  for (const PluginId id : {slot, PluginId{999999}}) {
    const EffectRef missing = effect_by_id(id);
    EXPECT_TRUE(missing.is_builtin());
    EXPECT_TRUE(missing.params().empty());
    EXPECT_EQ(effect_name(id), "Missing plugin");
    const Surface src = test::random_surface(4, 4, 1);
    const test::Rendered r = test::render(missing, src, {});
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.outcome.error(), (EffectError{"This plugin is no longer installed.", std::nullopt}));
  }
}

TEST(GlobalRegistry, AHeldEffectOutlivesItsSlot) {
  ExternalEffectRegistry& registry = ExternalEffectRegistry::global();
  // Other tests may already have raised the counter, so only the difference is checked later.
  const std::uint64_t generation = registry.generation();
  // Observes the effect without owning it, so it shows when the last real owner has gone.
  std::weak_ptr<const ExternalEffect> watch;
  {
    // The local pointer is moved into the registry, so the test keeps no owning reference that
    // would hide a lost one.
    auto effect = fill("Held", {9, 8, 7, 255});
    watch = effect;
    registry.register_effect("test.held", std::move(effect));
  }
  const PluginId slot = *registry.slot_of("test.held");
  const EffectRef held = effect_by_id(slot);
  EXPECT_FALSE(held.is_builtin());
  EXPECT_EQ(held, effect_by_id(slot));
  ASSERT_EQ(held.params().size(), 1u);

  // Removed while a render holds it: the render still has its effect.
  registry.unregister("test.held");
  // The registry has let go by now, so the effect is alive through `held`.
  EXPECT_FALSE(watch.expired());
  const Surface src = test::random_surface(3, 2, 1);
  EXPECT_EQ(test::render(held, src, {}).surface(), Surface::filled(3, 2, {9, 8, 7, 255}));
  EXPECT_EQ(effect_by_id(slot), EffectRef::builtin(missing_plugin_effect()));
  EXPECT_EQ(registry.generation(), generation + 2);

  // A new version in the same slot is a different effect.
  registry.register_effect("test.held", fill("Held again"));
  EXPECT_EQ(registry.slot_of("test.held"), slot);
  EXPECT_FALSE(effect_by_id(slot) == held);
  {
    // Destroying this copy at the end of the scope must not release the effect that `held` still
    // uses.
    const EffectRef last = held;  // copies share the effect
  }
  EXPECT_FALSE(watch.expired());
}

TEST(GlobalRegistry, LookupsRunBesideRegistrations) {
  ExternalEffectRegistry& registry = ExternalEffectRegistry::global();
  registry.register_effect("test.busy", fill("Busy"));
  // Looked up once before the writer starts; the id keeps its slot through all the removals that
  // follow.
  const PluginId slot = *registry.slot_of("test.busy");
  std::atomic<bool> stop{false};
  // The thread uses `stop` and `registry` by reference. Both are declared before it, so the
  // joining destructor of `jthread` runs before `stop` is destroyed, even when the test leaves
  // early.
  std::jthread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // The first pass (i = 0) removes the effect, the next two register it, and so on, so the
      // reader can meet the slot both empty and filled.
      if (i % 3 == 0)
        registry.unregister("test.busy");
      else
        registry.register_effect("test.busy", fill("Busy"));
    }
    stop = true;
  });
  const Surface src = test::random_surface(2, 2, 1);
  int rendered = 0, missing = 0;
  // At least one lookup, even when the writer is done before this thread gets going.
  do {
    // The reference is held for the whole render, so the writer may empty the slot in the
    // meantime.
    const EffectRef effect = effect_by_id(slot);
    const test::Rendered r = test::render(effect, src, {});
    (r.outcome.has_value() ? rendered : missing) += 1;
  } while (!stop);
  // How the lookups split between the two counts depends on timing, so only their sum is checked.
  EXPECT_GT(rendered + missing, 0);
}

}  // namespace
}  // namespace kyr_effects
