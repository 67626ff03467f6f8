#pragma once
// The menu bar at the top of the window, drawn from the shell's menu model,
// which it first brings up to date; a click activates the item.

namespace brelva {
struct AppShell;
}

namespace brelva::ui {

void menu_bar(AppShell& shell);

}  // namespace brelva::ui
