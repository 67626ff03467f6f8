#pragma once
// The toolbar's command buttons: plain icon buttons of 28 × 24 points; a
// click on an enabled one queues the command, the tooltip names it with its
// current shortcut.

#include <string_view>

#include "app/commands/command.hpp"

namespace brelva::ui {

void toolbar_edit_button(char32_t icon, bool enabled, std::string_view label, const EditCommand& command);
void toolbar_file_button(char32_t icon, bool enabled, std::string_view label, const FileCommand& command);

}  // namespace brelva::ui
