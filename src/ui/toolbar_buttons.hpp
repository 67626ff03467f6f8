#pragma once
// The toolbar's command buttons: a click queues the command, the tooltip
// names it with its current shortcut.

#include <string_view>

#include "app/command.hpp"
#include "kyr_settings/settings.hpp"

namespace brelva::ui {

void toolbar_edit_button(const kyr_settings::ShortcutMap& bindings, std::string_view icon, bool enabled,
                         std::string_view label, const EditCommand& command);
void toolbar_file_button(const kyr_settings::ShortcutMap& bindings, std::string_view icon, bool enabled,
                         std::string_view label, const FileCommand& command);

}  // namespace brelva::ui
