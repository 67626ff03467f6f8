/*
 * Checks the menu bar from three sides: turning item identifiers into commands, keeping the items
 * in step with the shell, and acting on a chosen item. keep_menu_current builds the bar and later
 * updates the parts whose source changed, so tests call it before looking up any item.
 * on_menu_item_activated normally queues the item's command. While text is being edited, it sends
 * the editing items through the event channel as keyboard input instead, or asks for the
 * clipboard's text.
 */
#include "app/shell/menu_bar.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell/shell.hpp"

namespace brelva {
namespace {

// Built-in items must match their identifier exactly, while "recent:" and "plugin:" are followed
// by a number that is parsed. One leading plus is accepted; a minus, a space or trailing text is
// not. The recent index may use 64 bits and the plugin index 32, so 4294967295 is the last valid
// plugin and 4294967296 is refused.
TEST(MenuIdentifiers, MapBackToCommands) {
  const MenuIdentifiers items = build_menu_bar(build_menu_commands()).identifiers;
  const std::vector<std::pair<std::string_view, std::optional<Command>>> cases = {
      {"File(New)", file_command::New{}},
      {"Layer(Flip(Horizontal))", layer_command::Flip{kyr_doc::FlipDirection::Horizontal}},
      {"Image(Flip(Horizontal))", image_command::Flip{kyr_doc::FlipDirection::Horizontal}},
      {"ClearRecent", file_command::ClearRecent{}},
      {"File(Quit)", file_command::Quit{}},
      {"Window(Preferences)", window_command::Preferences{}},
      {"recent:3", file_command::OpenRecent{3}},
      {"recent:+3", file_command::OpenRecent{3}},
      {"recent:18446744073709551615", file_command::OpenRecent{18446744073709551615u}},
      {"plugin:7", effect_command::Plugin{7}},
      {"plugin:4294967295", effect_command::Plugin{4294967295u}},
      {"recent:", std::nullopt},
      {"recent:+", std::nullopt},
      {"recent:-1", std::nullopt},
      {"recent:x", std::nullopt},
      {"recent: 1", std::nullopt},
      {"recent:1x", std::nullopt},
      {"recent:18446744073709551616", std::nullopt},
      {"plugin:4294967296", std::nullopt},
      {"plugin:++1", std::nullopt},
      {"File(Open) ", std::nullopt},
      {"File(Nope)", std::nullopt},
      {"File(OpenRecent(0))", std::nullopt},  // recent files have items of their own
  };
  for (const auto& [identifier, command] : cases)
    EXPECT_EQ(command_for_menu_identifier(items, identifier), command) << identifier;
}

TEST(MenuIdentifiers, RecentLabelsShortenTheHomeFolder) {
  EXPECT_EQ(recent_item_label("/home/ann/pics/a.png", "/home/ann"), "a.png \u2014 ~/pics");
  EXPECT_EQ(recent_item_label("/home/ann/a.png", "/home/ann"), "a.png \u2014 ~");
  // The home folder has to match as a whole folder: "/home/ann" is also the start of
  // "/home/annie", which must stay as it is.
  EXPECT_EQ(recent_item_label("/home/annie/a.png", "/home/ann"), "a.png \u2014 /home/annie");
  // An empty home shortens nothing, and a bare file name in the next case gets no folder part at
  // all.
  EXPECT_EQ(recent_item_label("/srv/a.png", ""), "a.png \u2014 /srv");
  EXPECT_EQ(recent_item_label("a.png", "/home/ann"), "a.png");
  // An overlong label is cut in the middle to 120 characters: 60 from the front (the name, the
  // dash and 52 of the folder), one ellipsis, and the last 59.
  const std::string folder = "/" + std::string(4000, 'f');
  EXPECT_EQ(recent_item_label(folder + "/a.png", ""),
            "a.png \u2014 /" + std::string(51, 'f') + "\u2026" + std::string(59, 'f'));
  EXPECT_EQ(recent_item_identifier(2), "recent:2");
  EXPECT_EQ(plugin_item_identifier(9), "plugin:9");
}

// An effect with just the traits the menu looks at: its name, its category, whether it has
// parameters, and whether it reports a GPU error.
class TestPlugin final : public kyr_effects::ExternalEffect {
 public:
  TestPlugin(std::string name, std::optional<kyr_effects::EffectCategory> category, bool with_params,
             std::optional<std::string> gpu_error = std::nullopt)
      : name_(std::move(name)), category_(category), with_params_(with_params), gpu_error_(std::move(gpu_error)) {}
  std::vector<kyr_effects::ParamSpec> params() const override {
    if (!with_params_) return {};
    // One parameter is enough for the item's label to end in an ellipsis.
    return {{kyr_effects::IntParam{0, 9, 1}, "Level"}};
  }
  kyr_effects::RenderOutcome render(const kyr_effects::RenderContext&) const override { return std::nullopt; }
  // The view points into the member, so it is good only while the plugin lives.
  std::string_view name() const override { return name_; }
  std::optional<kyr_effects::EffectCategory> category() const override { return category_; }
  std::optional<std::string> gpu_error() const override { return gpu_error_; }

 private:
  std::string name_;
  std::optional<kyr_effects::EffectCategory> category_;
  bool with_params_;
  std::optional<std::string> gpu_error_;
};

struct MenuUpkeepTest : ::testing::Test {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  kyr_effects::ExternalEffectRegistry registry;

  void SetUp() override {
    take_queued_commands();
    // The menu reads its plugins from this registry, so the plugin items are exactly those a test
    // adds.
    shell.menu.effects = &registry;
  }
  void TearDown() override {
    take_queued_commands();
    set_user_shortcut_map({});
  }

  void add_plugin(std::string_view id, std::string name, std::optional<kyr_effects::EffectCategory> category,
                  bool with_params, std::optional<std::string> gpu_error = std::nullopt) {
    // The order of these calls matters: the number in "plugin:N" counts registrations from 0.
    registry.register_effect(id, std::make_shared<TestPlugin>(std::move(name), category, with_params,
                                                              std::move(gpu_error)));
  }

  // The submenu at the end of the path of titles.
  MenuItem& submenu(std::initializer_list<std::string_view> path) {
    // Each title is looked up among the entries of the one before. The result refers to the live
    // menu, so a test can hold it and watch later upkeep change it. After new bindings, which
    // rebuild the bar, items have to be looked up again.
    std::vector<MenuItem>* items = &shell.menu.native_menu->menus;
    MenuItem* found = nullptr;
    for (std::string_view title : path) {
      const auto it = std::ranges::find(*items, title, &MenuItem::label);
      EXPECT_NE(it, items->end()) << title;
      found = &*it;
      items = &found->entries;
    }
    return *found;
  }
  MenuItem& item(std::initializer_list<std::string_view> path, std::string_view identifier) {
    std::vector<MenuItem>& items = submenu(path).entries;
    // The search goes by identifier because labels can change and even repeat, as the two Alpha
    // plugins show.
    const auto it = std::ranges::find(items, identifier, &MenuItem::identifier);
    EXPECT_NE(it, items.end()) << identifier;
    return *it;
  }
  // Labels of the items after the first `skip`, "-" for separators, "(off)" marking disabled ones.
  std::vector<std::string> labels(const MenuItem& menu, std::size_t skip = 0) {
    std::vector<std::string> out;
    for (std::size_t i = skip; i < menu.entries.size(); ++i) {
      const MenuItem& entry = menu.entries[i];
      if (entry.kind == MenuItem::Kind::Separator)
        out.push_back("-");
      else
        out.push_back(entry.label + (entry.enabled ? "" : " (off)"));
    }
    return out;
  }
  std::vector<InputEvent> sent_input() {
    std::vector<InputEvent> out;
    // Draining empties the channel, so a second call sees only newer events. std::get throws if
    // something other than keyboard input was sent.
    for (PlatformEvent& event : shell.events.drain()) out.push_back(std::get<InputEventMessage>(event).event);
    return out;
  }
};

TEST_F(MenuUpkeepTest, PluginItemsFollowTheRegistrySortedAfterTheBuiltInOnes) {
  shell.state.add_untitled_document(8, 8);
  // These get the numbers 0 to 5 in this order, so "plugin:5" below is Grain.
  add_plugin("z", "Zebra", kyr_effects::EffectCategory::Render, true);
  add_plugin("a1", "Alpha", kyr_effects::EffectCategory::Render, false);
  add_plugin("a2", "Alpha", kyr_effects::EffectCategory::Render, true);
  add_plugin("b", "Broken", kyr_effects::EffectCategory::Render, false, "no adapter");
  // A plugin without a category goes into the Adjustments menu.
  add_plugin("g", "Grade", std::nullopt, true);
  add_plugin("n", "Grain", kyr_effects::EffectCategory::Noise, false);
  keep_menu_current(shell);

  const MenuItem& render = submenu({"Effects", "Render"});
  // The plugins are sorted by name, not by registration: Zebra came first and is listed last. An
  // ellipsis marks those with parameters, and a GPU error turns the item off.
  EXPECT_EQ(labels(render, render.builtin_items),
            (std::vector<std::string>{"Alpha", "Alpha\u2026", "Broken (off)", "Zebra\u2026"}));
  // The number belongs to the registry, not to the place in the menu, so the first plugin item is
  // number 1.
  EXPECT_EQ(render.entries[render.builtin_items].identifier, "plugin:1");
  EXPECT_EQ(render.entries[render.builtin_items + 1].identifier, "plugin:2");
  const MenuItem& adjustments = submenu({"Adjustments"});
  EXPECT_EQ(labels(adjustments, adjustments.builtin_items), (std::vector<std::string>{"Grade\u2026"}));
  const MenuItem& noise = submenu({"Effects", "Noise"});
  EXPECT_EQ(labels(noise, noise.builtin_items), (std::vector<std::string>{"Grain"}));
  EXPECT_EQ(command_for_menu_identifier(shell.menu.native_menu->identifiers, "plugin:5"),
            Command{effect_command::Plugin{5}});

  on_menu_item_activated(shell, "plugin:5", [] {});
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{effect_command::Plugin{5}}));

  // Removing one and adding one shows at the next upkeep, the built-in items untouched.
  const std::size_t builtin = render.entries.size() - 4;
  registry.unregister("z");
  add_plugin("m", "Mosaic", kyr_effects::EffectCategory::Render, false);
  keep_menu_current(shell);
  EXPECT_EQ(render.builtin_items, builtin);
  EXPECT_EQ(labels(render, builtin), (std::vector<std::string>{"Alpha", "Alpha\u2026", "Broken (off)", "Mosaic"}));
}

TEST_F(MenuUpkeepTest, RepeatLastEffectNamesTheEffectAndStatesApplyOnlyWhenTheyChange) {
  keep_menu_current(shell);
  MenuItem& repeat = item({"Effects"}, "Effect(RepeatLast)");
  EXPECT_EQ(repeat.label, "Repeat Last Effect");
  // There is neither an image nor an effect to repeat yet.
  EXPECT_FALSE(repeat.enabled);
  EXPECT_EQ(repeat.accelerator, "Ctrl+F");

  shell.state.add_untitled_document(8, 8);
  shell.state.last_effect_name = "Gaussian Blur";
  keep_menu_current(shell);
  EXPECT_EQ(repeat.label, "Repeat Gaussian Blur");
  EXPECT_TRUE(repeat.enabled);

  // Nothing changed: the items are left as they are.
  repeat.enabled = false;
  keep_menu_current(shell);
  EXPECT_FALSE(repeat.enabled);
  MenuItem& undo = item({"Edit"}, "Edit(Undo)");
  EXPECT_FALSE(undo.enabled);
  DocumentWindow& window = *shell.state.active_window();
  // Selecting records an undo step, which changes the states. They are then applied to all items
  // again, and that also puts right the value set by hand.
  window.document.select_all(window.history);
  keep_menu_current(shell);
  EXPECT_TRUE(undo.enabled);
  EXPECT_TRUE(repeat.enabled);

  shell.state.last_effect_name.reset();
  keep_menu_current(shell);
  EXPECT_EQ(repeat.label, "Repeat Last Effect");
}

TEST_F(MenuUpkeepTest, OpenRecentFollowsTheRecentFiles) {
  keep_menu_current(shell);
  MenuItem& recent = submenu({"File", "Open Recent"});
  // An empty list still shows one item, which is turned off.
  EXPECT_EQ(labels(recent), (std::vector<std::string>{"No Recent Images (off)"}));
  shell.state.recent_files = {"/srv/b.png", "/srv/a.png"};
  keep_menu_current(shell);
  EXPECT_EQ(labels(recent), (std::vector<std::string>{"b.png \u2014 /srv", "a.png \u2014 /srv", "-", "Clear Menu"}));
  // The number is the file's place in the list. With two files, the separator is entry 2 and Clear
  // Menu is entry 3.
  EXPECT_EQ(recent.entries[1].identifier, "recent:1");
  EXPECT_EQ(recent.entries[3].identifier, "ClearRecent");
  // The same list again: the submenu is left as it is.
  recent.entries[0].label = "kept";
  keep_menu_current(shell);
  EXPECT_EQ(recent.entries[0].label, "kept");
}

TEST_F(MenuUpkeepTest, NewBindingsRebuildTheBarAndRefillItsParts) {
  shell.state.recent_files = {"/srv/a.png"};
  add_plugin("a", "Alpha", kyr_effects::EffectCategory::Blurs, false);
  keep_menu_current(shell);
  EXPECT_EQ(item({"File"}, "File(Save)").accelerator, "Ctrl+S");
  EXPECT_EQ(item({"File"}, "File(Quit)").accelerator, "Ctrl+Q");
  // The identifier does not tell where an item sits: these two begin with "Window" but are found
  // under Edit and Help.
  EXPECT_EQ(item({"Edit"}, "Window(Preferences)").label, "Settings\u2026");
  EXPECT_EQ(item({"Help"}, "Window(About)").label, "About Brelva");

  // One command gets a new chord and the other loses its own, which must show as an empty
  // accelerator instead of the default Ctrl+Q.
  shell.state.shortcut_bindings = {{"File(Save)", "Cmd+Alt+S"}, {"File(Quit)", std::nullopt}};
  shell.state.shortcuts_changed = true;
  keep_menu_current(shell);
  EXPECT_EQ(item({"File"}, "File(Save)").accelerator, "Ctrl+Alt+S");
  EXPECT_EQ(item({"File"}, "File(Quit)").accelerator, "");
  // A fresh bar has neither recent files nor plugins. Both must be filled in again, although their
  // own sources did not change.
  EXPECT_EQ(item({"File", "Open Recent"}, "recent:0").label, "a.png \u2014 /srv");
  EXPECT_EQ(item({"Effects", "Blurs"}, "plugin:0").label, "Alpha");
  EXPECT_FALSE(item({"File"}, "File(Save)").enabled);  // no image: the states were applied again
}

TEST_F(MenuUpkeepTest, WhileTextIsEditedTheEditingItemsBecomeKeyboardInput) {
  keep_menu_current(shell);
  int clipboard_requests = 0;
  const auto request_clipboard_text = [&] { ++clipboard_requests; };
  // No frame runs in this test, so the flag is set by hand.
  shell.events.link->text_editing = true;
  on_menu_item_activated(shell, "Edit(Undo)", request_clipboard_text);
  on_menu_item_activated(shell, "Edit(SelectAll)", request_clipboard_text);
  on_menu_item_activated(shell, "Edit(Paste)", request_clipboard_text);  // the text comes later, as input
  on_menu_item_activated(shell, "Edit(Redo)", request_clipboard_text);
  on_menu_item_activated(shell, "Edit(Copy)", request_clipboard_text);
  on_menu_item_activated(shell, "Edit(Deselect)", request_clipboard_text);
  // Deselect is not one of the text's editing items, so it is queued as a command even now.
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{edit_command::Deselect{}}));
  EXPECT_EQ(clipboard_requests, 1);
  const KeyModifiers ctrl{true, false, false};
  const KeyModifiers ctrl_shift{true, true, false};
  // Undo, Select All and Redo arrive as chords, each as a press and its release, with Redo as
  // Ctrl+Shift+Z. Copy is one event of its own kind, and Paste sends nothing but calls the
  // clipboard callback once.
  EXPECT_EQ(sent_input(), (std::vector<InputEvent>{key_input("Z", ctrl), key_input("Z", ctrl, false),
                                                   key_input("A", ctrl), key_input("A", ctrl, false),
                                                   key_input("Z", ctrl_shift), key_input("Z", ctrl_shift, false),
                                                   text_input(InputEvent::Kind::Copy)}));

  shell.events.link->text_editing = false;
  on_menu_item_activated(shell, "Edit(Undo)", request_clipboard_text);
  // With no text being edited, Paste is an ordinary command and does not call the callback, so the
  // count stays at 1.
  on_menu_item_activated(shell, "Edit(Paste)", request_clipboard_text);
  // An identifier that stands for no command is ignored: nothing is queued or sent.
  on_menu_item_activated(shell, "recent:x", request_clipboard_text);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{edit_command::Undo{}, edit_command::Paste{}}));
  EXPECT_EQ(clipboard_requests, 1);
  EXPECT_TRUE(sent_input().empty());
}

}  // namespace
}  // namespace brelva
