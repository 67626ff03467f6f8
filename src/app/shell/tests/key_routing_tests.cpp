/*
 * Checks who gets each key press: a focused text field, an open menu or popup, the active tool, or
 * the shortcuts and tool letters. route_keyboard is the whole step; route_tool_input and
 * route_key_presses are its two halves, the tool's turn coming first. Both take the events they
 * use out of the vector they are given, so whatever remains was wanted by neither. Shortcuts and
 * letters end as commands in a queue shared by the whole process, which the fixture empties before
 * and after each test. The last fixture runs complete frames with the real text tool.
 */
#include "app/shell/key_routing.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands/command_queue.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/menu_bar.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_toolkit.hpp"
#include "app/tests/test_tool.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_doc/layer.hpp"

namespace brelva {
namespace {

using kyr_tools::ToolKind;

// The flags are Ctrl, Shift and Alt, in that order.
InputEvent ctrl(std::string key, bool shift = false) { return key_input(std::move(key), {true, shift, false}); }
InputEvent plain(std::string key) { return key_input(std::move(key), {}); }
InputEvent shifted(std::string key) { return key_input(std::move(key), {false, true, false}); }
// Typed text is an event of its own beside the key press: typing an s sends plain("S") and then
// typed("s").
InputEvent typed(std::string text) { return text_input(InputEvent::Kind::Text, std::move(text)); }

// Writes down every keyboard call a tool receives.
class KeyboardTool final : public kyr_tools::Tool {
 public:
  // Only a reference is kept, so the vector has to outlive the tool.
  explicit KeyboardTool(std::vector<std::string>& calls) : calls_(calls) {}
  bool busy = false;
  // An empty optional stands for nothing selected.
  std::optional<std::string> selection = "sel";

  bool is_busy() const override { return busy; }
  bool nudge(kyr_tools::ToolContext&, std::int32_t dx, std::int32_t dy) override {
    return note(fmt::format("nudge {} {}", dx, dy));
  }
  bool key_with_modifiers(kyr_tools::ToolContext&, kyr_tools::ToolKey key, kyr_tools::KeyModifiers m) override {
    // The flags are printed as words without spaces, in the order shift, command, alt: Ctrl+Shift
    // gives "truetruefalse".
    return note(fmt::format("key {} {}{}{}", static_cast<int>(key), m.shift, m.command, m.alt));
  }
  bool insert_text(kyr_tools::ToolContext&, std::string_view text) override {
    return note(fmt::format("insert {}", text));
  }
  bool set_preedit(kyr_tools::ToolContext&, std::string_view text,
                   std::optional<std::pair<std::size_t, std::size_t>> range) override {
    // Only the end of the range is written down, so {1, 2} shows as 2, and 99 marks a call without
    // a range.
    return note(fmt::format("preedit {} {}", text, range ? range->second : 99));
  }
  bool delete_chars(kyr_tools::ToolContext&, std::size_t before, std::size_t after) override {
    return note(fmt::format("delete {} {}", before, after));
  }
  std::optional<std::string> selected_text() const override { return selection; }
  bool delete_selection(kyr_tools::ToolContext&) override { return note("delete selection"); }
  bool select_all(kyr_tools::ToolContext&) override { return note("select all"); }
  bool undo_local(kyr_tools::ToolContext&, bool redo) override { return note(redo ? "redo" : "undo"); }

 private:
  bool note(std::string call) {
    calls_.push_back(std::move(call));
    // Returning true reports the input as used, so the router takes the event away.
    return true;
  }
  std::vector<std::string>& calls_;
};

struct KeyRouting : ::testing::Test {
  // Members are initialised in the order they are declared, so the channel must stand before the
  // shell that takes its two ends.
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  testing::FakeToolkit toolkit;
  testing::ToolLog log;
  std::vector<std::string> calls;

  void SetUp() override {
    take_queued_commands();
    // Tools get no keys without an image, so each test starts with one.
    shell.state.add_untitled_document(8, 8);
  }
  void TearDown() override {
    take_queued_commands();
    // The user's shortcut map is shared by the process; a binding changed in one test would
    // otherwise reach the next.
    set_user_shortcut_map({});
  }
  // The vector is a copy and its leftovers are dropped here. Tests that care about unused events
  // use route_all or call the router themselves.
  std::vector<Command> route(std::vector<InputEvent> presses) {
    route_key_presses(shell, presses);
    return take_queued_commands();
  }
  KeyboardTool& use_keyboard_tool(ToolKind kind, bool busy) {
    auto tool = std::make_unique<KeyboardTool>(calls);
    tool->busy = busy;
    KeyboardTool& ref = *tool;
    // The tool and its kind are set by hand, without switch_tool, so the recording tool can pose
    // as any kind.
    shell.state.tool = std::move(tool);
    shell.state.tool_kind = kind;
    return ref;
  }
  // The whole keyboard step; the events it left unused.
  std::vector<InputEvent> route_all(std::vector<InputEvent> events) {
    // The order matters: the tool has first pick, and shortcuts see only what it left.
    route_tool_input(shell.state, toolkit, events);
    route_key_presses(shell, events);
    return events;
  }
};

TEST_F(KeyRouting, ShortcutsFirstThenToolLettersCycling) {
  shell.state.tool_kind = ToolKind::Paintbrush;
  // S twice: the second starts from the kind the first chose; Ctrl+S is a shortcut, not a letter.
  EXPECT_EQ(route({plain("S"), ctrl("S"), plain("S"), plain("X"), plain("Q")}),
            (std::vector<Command>{file_command::Save{}, tool_command::SwapColors{},
                                  tool_command::Select{ToolKind::RectangleSelect},
                                  tool_command::Select{ToolKind::LassoSelect}}));
  // A shift-held letter, a held-down letter repeating and a release select no tool.
  InputEvent repeated = plain("S");
  repeated.repeat = true;
  // The last argument of key_input is false for a release.
  EXPECT_TRUE(route({shifted("S"), repeated, key_input("S", {}, false)}).empty());
}

// Cmd+Ctrl+F here is Ctrl+Alt+F, which no other default takes; the command
// asks the window, it changes nothing of the image.
TEST_F(KeyRouting, CtrlAltFTogglesFullScreenThroughTheWindow) {
  const InputEvent ctrl_alt_f = key_input("F", {true, false, true});
  const std::vector<Command> queued = route({ctrl_alt_f});
  EXPECT_EQ(queued, (std::vector<Command>{window_command::ToggleFullScreen{}}));
  // Exactly one entry may hold this chord; a second would mean that two commands claim the same
  // keys.
  EXPECT_EQ(std::ranges::count_if(shell.frame_shortcuts,
                                  [](const auto& entry) {
                                    return entry.first == KeyChord{{true, false, true}, "F"};
                                  }),
            1);
  // Alt has to match too: Ctrl+F alone must not give the same command.
  EXPECT_TRUE(route({ctrl("F")}) != queued);
  const std::uint64_t revision = shell.state.active_window()->revision;
  for (const Command& command : queued) execute_command(shell, toolkit, command);
  EXPECT_EQ(toolkit.full_screen_toggles, 1);
  EXPECT_EQ(shell.state.active_window()->revision, revision);
}

TEST_F(KeyRouting, AnEditingTextToolKeepsLettersAndItsEditingChords) {
  auto tool = std::make_unique<testing::RecordingTool>(log);
  tool->busy = true;
  shell.state.tool = std::move(tool);
  shell.state.tool_kind = ToolKind::Text;
  std::vector<InputEvent> presses{plain("S"), plain("X"), ctrl("Z"), ctrl("S"), ctrl("A")};
  route_key_presses(shell, presses);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{file_command::Save{}}));
  // Ctrl+Z and Ctrl+A have shortcuts of their own, but they stay in the vector for the tool while
  // text is being edited. Only Ctrl+S was taken out.
  EXPECT_EQ(presses, (std::vector<InputEvent>{plain("S"), plain("X"), ctrl("Z"), ctrl("A")}));
}

TEST_F(KeyRouting, ChangedBindingsRebuildTheTable) {
  // "Cmd" in a binding means Ctrl here. A new chord replaces the default one, and an empty value
  // leaves the command with no chord at all.
  shell.state.shortcut_bindings = {{"File(Save)", "Cmd+Alt+S"}, {"File(Quit)", std::nullopt}};
  // This flag makes the next routing rebuild the table, which then clears it and publishes the
  // bindings as the user's map.
  shell.state.shortcuts_changed = true;
  EXPECT_TRUE(route({ctrl("S"), ctrl("Q")}).empty());
  EXPECT_EQ(route({key_input("S", {true, false, true})}), (std::vector<Command>{file_command::Save{}}));
  EXPECT_FALSE(shell.state.shortcuts_changed);
  EXPECT_EQ(user_shortcut_map(), shell.state.shortcut_bindings);
}

TEST_F(KeyRouting, AFocusedTextFieldOpenMenuOrPopupKeepsEveryKey) {
  use_keyboard_tool(ToolKind::MoveSelection, false);
  // Each pass turns on one owner alone: 0 the text field, 1 the menu, 2 the popup. The tool is
  // idle and an image is open, so Left would nudge if nothing held the keys back.
  for (const int owner : {0, 1, 2}) {
    toolkit.captured = owner == 0;
    shell.menu.open = owner == 1;
    shell.state.popup_shown = owner == 2;
    toolkit.keyboard = {ctrl("S"), plain("S"), plain("Left"), plain("Escape"), typed("s")};
    route_keyboard(shell, toolkit);
    EXPECT_TRUE(take_queued_commands().empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(toolkit.keyboard.empty());  // taken, so they are not seen again next frame
  }
  shell.menu.open = false;
  shell.state.popup_shown = false;

  // The popup palette answers only the key that toggles it.
  shell.state.popup_open = true;
  toolkit.keyboard = {ctrl("S"), plain("S"), plain("Left"), plain("Tab")};
  route_keyboard(shell, toolkit);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{tool_command::TogglePopupPalette{}}));
  EXPECT_TRUE(calls.empty());
  shell.state.popup_open = false;

  toolkit.captured = false;
  // With no owner left the same keys act again, which shows that the flags alone held them back.
  toolkit.keyboard = {ctrl("S"), plain("Left")};
  route_keyboard(shell, toolkit);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{file_command::Save{}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"nudge -1 0"}));
}

TEST_F(KeyRouting, ArrowsNudgeAndEnterEscapeGoToAnIdleTool) {
  use_keyboard_tool(ToolKind::MoveSelection, false);
  const std::vector<InputEvent> left = route_all({plain("Left"), plain("Right"), plain("Up"), plain("Down"),
                                                  shifted("Left"), shifted("Down"), plain("Enter"),
                                                  shifted("Escape"), ctrl("Left"), typed("s"), plain("Home")});
  // Shift makes the step ten times as long, and y grows downwards. Key 0 is Enter and key 1 is
  // Escape.
  EXPECT_EQ(calls, (std::vector<std::string>{"nudge -1 0", "nudge 1 0", "nudge 0 -1", "nudge 0 1", "nudge -10 0",
                                             "nudge 0 10", "key 0 falsefalsefalse", "key 1 truefalsefalse"}));
  // Ctrl+Left may be a shortcut; text and other keys are nobody's while no text is edited.
  EXPECT_EQ(left, (std::vector<InputEvent>{ctrl("Left"), typed("s"), plain("Home")}));

  // Without an image no tool is called and the keys stay.
  calls.clear();
  shell.state.windows.clear();
  EXPECT_EQ(route_all({plain("Left"), plain("Escape")}).size(), 2u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(KeyRouting, WhileTheTextToolEditsTypingAndEditingKeysGoToTheText) {
  KeyboardTool& tool = use_keyboard_tool(ToolKind::Text, true);
  InputEvent preedit = text_input(InputEvent::Kind::Preedit, "ka");
  preedit.range = std::pair<std::size_t, std::size_t>{1, 2};
  InputEvent surrounding = text_input(InputEvent::Kind::DeleteSurrounding);
  surrounding.before = 2;
  surrounding.after = 1;
  // Letters come as a press and as text, and only the text is inserted. The presses must go
  // unused, or typing an s would also switch the tool.
  const std::vector<InputEvent> left = route_all({
      plain("S"), typed("s"), shifted("X"), typed("X"), plain("Space"), typed(" "), plain("Backspace"),
      ctrl("Left", true), ctrl("A"), ctrl("Z"), ctrl("Z", true), ctrl("C"), ctrl("V"), ctrl("X"),
      text_input(InputEvent::Kind::Paste, "pasted"), preedit, surrounding, ctrl("S"), ctrl("Y"),
  });
  // Ctrl+V asks for the clipboard's text, which comes as a later frame's Paste.
  EXPECT_EQ(calls, (std::vector<std::string>{"insert s", "insert X", "insert  ", "key 2 falsefalsefalse",
                                             "key 4 truetruefalse", "select all", "undo", "redo",
                                             "delete selection", "insert pasted", "preedit ka 2", "delete 2 1"}));
  EXPECT_EQ(toolkit.clipboard, "sel");  // Ctrl+X copied the selection, then deleted it
  // Ctrl+V adds no entry to the calls. The toolkit's answer is waiting among the keyboard input as
  // a Paste holding what was copied.
  EXPECT_EQ(toolkit.clipboard_requests, 1);
  EXPECT_EQ(toolkit.take_keyboard_input(), (std::vector<InputEvent>{text_input(InputEvent::Kind::Paste, "sel")}));
  // Ctrl+S still saves; letters pick no tool; Redo's second chord stays the text's.
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{file_command::Save{}}));
  EXPECT_EQ(left, (std::vector<InputEvent>{plain("S"), shifted("X"), plain("Space"), ctrl("Y")}));

  // Copy with nothing selected leaves the clipboard alone.
  calls.clear();
  tool.selection.reset();
  // Neither event may reach the clipboard or delete anything, since there is no selection to copy
  // first.
  route_all({text_input(InputEvent::Kind::Copy), text_input(InputEvent::Kind::Cut)});
  EXPECT_EQ(toolkit.clipboard, "sel");
  EXPECT_TRUE(calls.empty());
}

TEST_F(KeyRouting, ArrowsMoveTheSelectionOfTheMoveSelectionTool) {
  // This makes the real tool, so the test goes all the way from key to mask.
  switch_tool(shell.state, ToolKind::MoveSelection);
  DocumentWindow& window = *shell.state.active_window();
  window.document.replace_selection(kyr_core::Mask::from_rect(8, 8, {1, 1, 2, 2}));
  toolkit.keyboard = {plain("Right"), plain("Down")};
  route_keyboard(shell, toolkit);
  // The 2x2 square starts at 1,1 and moves one pixel right and one down, to 2,2, with its size
  // unchanged.
  EXPECT_EQ(window.document.selection->bounds(), (kyr_core::RectI{2, 2, 2, 2}));
  EXPECT_TRUE(window.can_undo());
}

struct TextToolRouting : KeyRouting {
  void SetUp() override {
    // The base set-up has to run first, as it adds the image that the click needs.
    KeyRouting::SetUp();
    switch_tool(shell.state, ToolKind::Text);
    CanvasPointer pointer;
    pointer.screen = {1, 1};
    // A press and release on the canvas starts a text. Without the busy check that follows, a
    // failed start would show up only as puzzling errors in the tests.
    press_active_tool(shell.state, pointer, PointerButton::Primary);
    release_active_tool(shell.state, pointer);
    ASSERT_TRUE(shell.state.tool->is_busy());
  }
  // One frame: the platform events, the logic with the keyboard, the menu bar's upkeep.
  void frame() {
    // Raw input comes first because it brings in what menu items sent as platform events, in time
    // for the logic to route it in the same frame.
    shell.on_raw_input(toolkit);
    shell.per_frame_logic(toolkit);
    keep_menu_current(shell);
  }
  std::string text() const {
    const kyr_doc::Document& document = shell.state.active_window()->document;
    // The text being edited is expected in the last layer. If that is of another kind, the marker
    // text makes the comparison fail readably.
    const auto* layer = std::get_if<kyr_doc::Layer::Text>(&document.layers.back().content);
    return layer ? layer->source.text : "(no text layer)";
  }
};

TEST_F(TextToolRouting, TypingReachesTheTextLayer) {
  toolkit.keyboard = {plain("H"), typed("H"), typed("\u00e9"), plain("T"), typed("t"), plain("Backspace"),
                      typed("!")};
  frame();
  EXPECT_TRUE(take_queued_commands().empty());
  EXPECT_EQ(shell.state.tool_kind, ToolKind::Text);
  EXPECT_EQ(text(), "H\u00e9!");
}

TEST_F(TextToolRouting, EditMenuItemsActOnTheTextBeingEdited) {
  const auto request_clipboard_text = [&] { toolkit.request_clipboard_text(); };
  toolkit.keyboard = {typed("abc")};
  // This frame also records that text is being edited, which the menu item below depends on.
  frame();
  on_menu_item_activated(shell, "Edit(SelectAll)", request_clipboard_text);
  // The item was turned into a key event, so it takes effect only in the next frame. The x typed
  // after it then replaces the whole selected "abc".
  frame();
  toolkit.keyboard = {typed("x")};
  frame();
  EXPECT_EQ(text(), "x");
  on_menu_item_activated(shell, "Edit(Undo)", request_clipboard_text);
  frame();
  EXPECT_EQ(text(), "abc");
  // The undo was the text's own: it brought back "abc" without ending the edit, and no command was
  // queued for the document.
  EXPECT_TRUE(shell.state.tool->is_busy());
  EXPECT_TRUE(take_queued_commands().empty());
}

}  // namespace
}  // namespace brelva
