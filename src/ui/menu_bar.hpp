#pragma once
// The menu bar at the top of the window, drawn from the shell's menu model,
// which it first brings up to date; a click activates the item, and Minimize
// and Zoom act on the window through the toolkit.

namespace brelva {
struct AppShell;
class Toolkit;
}

namespace brelva::ui {

void menu_bar(AppShell& shell, Toolkit& toolkit);

}  // namespace brelva::ui
