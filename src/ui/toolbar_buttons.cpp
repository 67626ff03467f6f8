/*
 * Draws the toolbar's edit and file buttons through one helper, which takes either kind as a
 * Command and queues it on a click.
 */
#include "ui/toolbar_buttons.hpp"

#include "app/commands/command_queue.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

void command_button(char32_t icon, bool enabled, std::string_view label, const Command& command) {
  const ButtonResult button = icon_button(label, icon, IconStyle::Plain, false, enabled, 28.0f, 24.0f, 16.0f);
  // The tooltip tests the last submitted item, so it has to follow the button directly.
  command_tooltip(label, command);
  if (button.clicked && enabled) queue_command(command);
}

}  // namespace

void toolbar_edit_button(char32_t icon, bool enabled, std::string_view label, const EditCommand& command) {
  command_button(icon, enabled, label, command);
}

void toolbar_file_button(char32_t icon, bool enabled, std::string_view label, const FileCommand& command) {
  command_button(icon, enabled, label, command);
}

}  // namespace brelva::ui
