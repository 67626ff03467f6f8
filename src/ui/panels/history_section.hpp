#pragma once
// The inspector's History section: the starting state, every recorded
// change and the undone ones that can be redone; a click on a row queues the
// jump to that state.

namespace brelva {
struct AppState;
}

namespace brelva::ui {

void history_section(AppState& state);

}  // namespace brelva::ui
