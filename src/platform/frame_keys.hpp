#pragma once
// Whose a frame's keys are, in the window and in every in-window dialog
// alike: the innermost thing open. A list or menu shown over the window or
// dialog has every key, and nothing behind it sees one; Escape closes it.
// Else a field whose text was typed has Escape: it puts back the text the
// field held when the typing began. Return there commits what was typed and
// then answers the sheet or dialog with it, as Return anywhere else does:
// Return means one thing. Else the keys are the window's or the dialog's own
// (a sheet's Cancel and default button). A field that has the keyboard but
// nothing typed yet leaves Escape to the dialog: there is nothing in it to
// step back from.

namespace brelva::platform {

// What the current Dear ImGui context's frame found when it began.
struct FrameKeys {
  const void* context = nullptr;
  int frame = -1;
  // A list or menu showed: every key is its own.
  bool list = false;
  // A field held typed text: Escape is its own.
  bool field = false;
};

// Right after a frame began in the current Dear ImGui context, before
// anything is drawn: an Escape typed at a list or menu closes it and is spent.
void begin_frame_keys();

// This frame's press of `key` (an ImGuiKey_ value) that the window or dialog
// itself may take: none while a list or menu has the keys, nor an Escape
// that a typed field has.
bool own_key_pressed(int key, bool repeat = false);

// This frame's own press of Escape with no modifier held: what cancels a
// sheet or an in-window dialog, one rule for all of them.
bool own_escape_pressed();

// The press of `key` (an ImGuiKey_ value) is spent: nothing drawn after
// this sees it, and holding the key repeats nothing.
void take_key_press(int key);

// A key went down in this frame, one that was taken too.
bool key_went_down();

// A list or menu of the current context drew in this frame, above any modal layer.
bool list_drawn();

// A popup of the current context drew in this frame: a sheet, a menu, a
// list, a context menu, a colour picker. One opened and then left undrawn
// (its owner went away) holds nothing.
bool popup_drawn();

// A dialog runs frames of its own inside a frame of the window: the
// window's keys, kept while the dialog's frames run and given back after.
FrameKeys current_frame_keys();
void restore_frame_keys(const FrameKeys& keys);

}  // namespace brelva::platform
