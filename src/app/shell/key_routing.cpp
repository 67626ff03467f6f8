/*
 * Decides who gets each batch of keyboard input: a sheet, the active tool or the shortcuts.
 * `route_keyboard` takes the batch and either hands it to a sheet, drops it, narrows it to the
 * palette's toggle, or passes it first to the tool and then to the shortcuts. Both stages work on
 * the same vector and erase what they used, so their order is the order of precedence. Shortcuts
 * are matched against a list kept in the shell, rebuilt only when the bindings changed, and a
 * match queues a command instead of running it.
 */
#include "app/shell/key_routing.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "app/commands/command_queue.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "app/toolkit.hpp"
#include "app/tools/tool_dispatch.hpp"

namespace brelva {

namespace {

using kyr_tools::ToolKey;

// Commands the text tool has its own form of. While text is edited their chords are skipped as
// shortcuts: with Undo bound to Ctrl+Y, that chord does nothing then, rather than undoing a step
// of the document.
bool text_tool_handles(const Command& command) {
  return command.as<edit_command::Undo>() || command.as<edit_command::Redo>() || command.as<edit_command::Cut>() ||
         command.as<edit_command::Copy>() || command.as<edit_command::Paste>() ||
         command.as<edit_command::SelectAll>();
}

bool plain(const KeyModifiers& modifiers) { return !modifiers.ctrl && !modifiers.shift && !modifiers.alt; }

// Repeats of a held key count as presses too; callers that want the first press alone test
// `repeat` themselves.
bool is_press(const InputEvent& event) { return event.kind == InputEvent::Kind::Key && event.pressed; }

// The modifiers must be equal, not merely include the chord's: Ctrl+Shift+Z does not match Ctrl+Z.
bool presses_chord(const InputEvent& event, const KeyChord& chord) {
  return is_press(event) && event.modifiers == chord.modifiers && event.key == chord.key;
}

bool text_tool_busy(const AppState& state) {
  return state.tool_kind == kyr_tools::ToolKind::Text && state.tool && state.tool->is_busy();
}

// The names must equal the event's key text exactly; a key not listed here is no tool key and
// stays for the shortcuts.
constexpr std::array<std::pair<std::string_view, ToolKey>, 10> tool_keys = {{
    {"Enter", ToolKey::Enter},
    {"Escape", ToolKey::Escape},
    {"Backspace", ToolKey::Backspace},
    {"Delete", ToolKey::Delete},
    {"Left", ToolKey::Left},
    {"Right", ToolKey::Right},
    {"Up", ToolKey::Up},
    {"Down", ToolKey::Down},
    {"Home", ToolKey::Home},
    {"End", ToolKey::End},
}};

std::optional<ToolKey> tool_key(std::string_view name) {
  for (const auto& [key_name, key] : tool_keys)
    if (key_name == name) return key;
  return std::nullopt;
}

// Calls a tool operation that answers whether it used the event; false without an active window.
template <typename Operation>
bool tool_used(AppState& state, Operation&& operation) {
  bool used = false;
  apply_tool_outcome(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    used = operation(tool, context);
  });
  return used;
}

bool send_tool_key(AppState& state, ToolKey key, const KeyModifiers& modifiers) {
  return tool_used(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    // The modifiers are filled by position: shift, ctrl, alt.
    return tool.key_with_modifiers(context, key, {modifiers.shift, modifiers.ctrl, modifiers.alt});
  });
}

// Arrows nudge by a pixel (ten with Shift); Enter and Escape finish or cancel.
// Ctrl chords are left for the shortcuts.
bool idle_tool_key(AppState& state, const InputEvent& event) {
  // Alt is not tested, so Alt+Left nudges just as Left does.
  if (!is_press(event) || event.modifiers.ctrl) return false;
  const std::optional<ToolKey> key = tool_key(event.key);
  if (!key) return false;
  // Up is negative, so Shift+Up gives dx 0 and dy -10.
  const std::int32_t step = event.modifiers.shift ? 10 : 1;
  std::int32_t dx = 0, dy = 0;
  switch (*key) {
    case ToolKey::Left: dx = -step; break;
    case ToolKey::Right: dx = step; break;
    case ToolKey::Up: dy = -step; break;
    case ToolKey::Down: dy = step; break;
    case ToolKey::Enter:
    case ToolKey::Escape: return send_tool_key(state, *key, event.modifiers);
    // Backspace, Delete, Home and End mean nothing to an idle tool and stay in the batch.
    default: return false;
  }
  // A nudge the tool does not use returns false, which leaves the arrow to the shortcuts.
  return tool_used(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    return tool.nudge(context, dx, dy);
  });
}

// Needs a tool: it is reached only after `text_tool_busy` has found one. Without selected text the
// clipboard keeps what it had.
void copy_selected_text(AppState& state, Toolkit& toolkit, bool cut) {
  const std::optional<std::string> text = state.tool->selected_text();
  if (!text) return;
  toolkit.set_clipboard_text(*text);
  if (cut) tool_used(state, [](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    return tool.delete_selection(context);
  });
}

void insert_text(AppState& state, std::string_view text) {
  tool_used(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    return tool.insert_text(context, text);
  });
}

// Everything typed goes to the text being edited. The window reports the
// clipboard chords as plain key presses, so Ctrl+C, Ctrl+X and Ctrl+V are
// the clipboard events here.
bool editing_text_input(AppState& state, Toolkit& toolkit, const InputEvent& event) {
  // These kinds are consumed whatever the tool answers; only key events go on to the checks below.
  switch (event.kind) {
    case InputEvent::Kind::Copy: copy_selected_text(state, toolkit, false); return true;
    case InputEvent::Kind::Cut: copy_selected_text(state, toolkit, true); return true;
    case InputEvent::Kind::Paste:
    case InputEvent::Kind::Text: insert_text(state, event.text); return true;
    case InputEvent::Kind::Preedit:
      tool_used(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
        return tool.set_preedit(context, event.text, event.range);
      });
      return true;
    case InputEvent::Kind::DeleteSurrounding:
      tool_used(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
        return tool.delete_chars(context, event.before, event.after);
      });
      return true;
    case InputEvent::Kind::Key: break;
  }
  // Releases stay in the batch, where the later stages ignore them.
  if (!event.pressed) return false;
  // Shift is not tested for A, C, X and V, so Ctrl+Shift+C copies as well. Chords with Alt skip
  // this block.
  if (event.modifiers.ctrl && !event.modifiers.alt) {
    if (event.key == "A") {
      tool_used(state, [](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
        return tool.select_all(context);
      });
      return true;
    }
    // Shift picks the direction. The chord is consumed even when the tool has nothing to undo, so
    // it cannot reach the document's history.
    if (event.key == "Z") {
      tool_used(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
        return tool.undo_local(context, event.modifiers.shift);
      });
      return true;
    }
    if (event.key == "C" || event.key == "X") {
      copy_selected_text(state, toolkit, event.key == "X");
      return true;
    }
    if (event.key == "V") {
      // The text comes later, as a Paste event.
      toolkit.request_clipboard_text();
      return true;
    }
  }
  // A plain letter finds no tool key here and stays in the batch; what it types arrives as a Text
  // event.
  const std::optional<ToolKey> key = tool_key(event.key);
  return key && send_tool_key(state, *key, event.modifiers);
}

}  // namespace

// Costs one test while nothing has changed, so every user of the list can call it first. The list
// is assigned anew before the extra items are appended, so they do not pile up over several
// refreshes.
void refresh_frame_shortcuts(AppShell& shell) {
  AppState& state = shell.state;
  if (!state.shortcuts_changed) return;
  state.shortcuts_changed = false;
  set_user_shortcut_map(state.shortcut_bindings);
  shell.shortcut_catalogue = all_shortcut_entries();
  shell.frame_shortcuts = resolved_shortcut_list(shell.shortcut_catalogue);
  // The items beside the catalogue: Quit in File, Settings… in Edit, Toggle Full Screen in Window.
  for (const auto& [command, fallback] : application_menu_shortcuts())
    if (std::optional<KeyChord> chord = menu_accelerator_for(command, fallback))
      shell.frame_shortcuts.emplace_back(std::move(*chord), command);
  // The menu bar shows the new accelerators: it is built again.
  shell.menu.native_menu.reset();
}

namespace {

// Quit's chord, among the keys a sheet was sent, becomes the command.
void take_quit_chord(AppShell& shell) {
  // With a sheet pending, routing ends before `route_key_presses` would refresh the list, so it is
  // done here.
  refresh_frame_shortcuts(shell);
  for (const auto& [chord, command] : shell.frame_shortcuts) {
    if (!command.as<file_command::Quit>()) continue;
    // The chord is removed so that the sheet does not see it too; several presses in one batch
    // queue a single command.
    if (std::erase_if(shell.state.sheet_key_input, [&](const InputEvent& event) { return presses_chord(event, chord); }) >
        0)
      queue_command(command);
  }
}

}  // namespace

// The batch is taken from the toolkit before any check, so keys that nobody may use are dropped
// now instead of acting later. A sheet's keys last for one call.
void route_keyboard(AppShell& shell, Toolkit& toolkit) {
  std::vector<InputEvent> events = toolkit.take_keyboard_input();
  // A focused text field, a sheet, a menu or a popup owns the keyboard: no
  // tool and no shortcut sees its keys, which were typed while it showed.
  shell.state.sheet_key_input.clear();
  if (shell.sheet_pending()) {
    shell.state.sheet_key_input = std::move(events);
    if (!shell.sheet || !shell.sheet->takes_quit_chord()) take_quit_chord(shell);
  }
  if (toolkit.keyboard_captured() || shell.menu.open || shell.state.popup_shown || shell.sheet_pending()) return;
  if (shell.state.popup_open) {
    // The popup palette answers the key that toggles it, and nothing else.
    refresh_frame_shortcuts(shell);
    std::erase_if(events, [&](const InputEvent& event) {
      return std::ranges::none_of(shell.frame_shortcuts, [&](const std::pair<KeyChord, Command>& shortcut) {
        return shortcut.second.as<tool_command::TogglePopupPalette>() && presses_chord(event, shortcut.first);
      });
    });
    // The remaining toggle takes the normal path, so it is still checked for being enabled.
    route_key_presses(shell, events);
    return;
  }
  // The tool goes first: an arrow that nudges does not also run a shortcut bound to it.
  route_tool_input(shell.state, toolkit, events);
  route_key_presses(shell, events);
}

// Whether text is being edited is asked once for the whole batch, so a key that ends the edit does
// not hand the events after it to the idle rules.
void route_tool_input(AppState& state, Toolkit& toolkit, std::vector<InputEvent>& events) {
  if (text_tool_busy(state)) {
    std::erase_if(events, [&](const InputEvent& event) { return editing_text_input(state, toolkit, event); });
    return;
  }
  std::erase_if(events, [&](const InputEvent& event) { return idle_tool_key(state, event); });
}

void route_key_presses(AppShell& shell, std::vector<InputEvent>& events) {
  refresh_frame_shortcuts(shell);
  AppState& state = shell.state;
  // Asked again, since the tool stage may just have ended the edit.
  const bool busy = text_tool_busy(state);
  const CommandState enabled = command_state(state, state.last_effect_name);
  for (const auto& [chord, command] : shell.frame_shortcuts) {
    // During editing a chord without Ctrl is typing, not a shortcut.
    if (busy && (!chord.modifiers.ctrl || text_tool_handles(command))) continue;
    const auto matches = [&](const InputEvent& event) { return presses_chord(event, chord); };
    // Erasing comes before the enabled test, so a disabled command still uses up its chord: a bare
    // letter bound to it does not go on to pick a tool. For a chord bound twice, the earlier entry
    // wins.
    if (std::erase_if(events, matches) > 0 && command_enabled(enabled, command)) queue_command(command);
  }
  // Escape ends the opening of the file whose tab is shown, as Close does.
  if (enabled.shows_opening && std::erase_if(events, [](const InputEvent& press) {
        return is_press(press) && !press.repeat && plain(press.modifiers) && press.key == "Escape";
      }) > 0)
    queue_command(file_command::Close{});
  if (busy) return;
  // Selections are only queued, so the tool reached so far is tracked here: a second press of a
  // letter in the same batch steps on from the first one's result.
  kyr_tools::ToolKind current = state.tool_kind;
  std::erase_if(events, [&](const InputEvent& press) {
    // One byte exactly: this leaves out named keys such as Enter, and characters that take several
    // bytes in UTF-8.
    if (!is_press(press) || press.repeat || !plain(press.modifiers) || press.key.size() != 1) return false;
    // Going through unsigned char keeps a byte above 127 from being sign-extended where char is
    // signed: 0xE9 becomes 233.
    const std::optional<kyr_tools::ToolKind> next = kyr_tools::ToolKind::next_for_letter(
        static_cast<char32_t>(static_cast<unsigned char>(press.key[0])), current);
    if (!next) return false;
    current = *next;
    queue_command(tool_command::Select{current});
    return true;
  });
}

}  // namespace brelva
