#pragma once
// The menu bar at the top of the window, drawn from the shell's catalogue
// with the user's bindings applied; a click queues the item's command.

namespace brelva {
struct AppShell;
}

namespace brelva::ui {

void menu_bar(AppShell& shell);

}  // namespace brelva::ui
