#pragma once
// The inspector, the right-hand side panel: the collapsible Colors, Layers,
// History and Brushes sections, always in that order.

namespace brelva {
struct AppShell;
class Toolkit;
}  // namespace brelva

namespace brelva::ui {

void inspector_panel(AppShell& shell, Toolkit& toolkit);

}  // namespace brelva::ui
