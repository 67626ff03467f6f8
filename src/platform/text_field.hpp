#pragma once
// The one-line text field of the interface and of the Linux layer's in-window
// dialogs alike, and the characters typed on the keyboard into it. Dear
// ImGui's fields hold the Basic Multilingual Plane alone and drop what they
// take for a special key's character (the Private Use Area): a character of
// either kind goes into the field as its stand-in, which the field gives back
// as the character itself. UI thread only.

#include <string>

namespace brelva::platform {

// A character typed on the keyboard, handed to the current Dear ImGui
// context between two frames for the next frame's field.
void add_typed_character(char32_t typed);

// A one-line text field that keeps every character of `text`, emoji
// included, and changes it only when the user changed the text. `flags` are
// ImGuiInputTextFlags; `hint` shows while the field is empty. True when the
// text changed, or with ImGuiInputTextFlags_EnterReturnsTrue, when Return
// was pressed in the field.
bool text_field(const char* id, std::string& text, int flags = 0, const char* hint = nullptr);

}  // namespace brelva::platform
