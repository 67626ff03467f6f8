#pragma once
// The inspector's Layers section: one row per layer, top layer first, with
// thumbnails, visibility, mask toggles, in-place renaming and a context
// menu; dragging a row reorders the layers; the active layer's opacity
// slider and the layer buttons sit below the list.

#include <memory>

namespace brelva {
struct AppState;
struct UiLink;
class Toolkit;
}  // namespace brelva

namespace brelva::ui {

// The link is asked for a repaint when a thumbnail build finishes.
void layers_section(AppState& state, const std::shared_ptr<UiLink>& link, Toolkit& toolkit);

}  // namespace brelva::ui
