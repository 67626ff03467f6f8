#pragma once
// The inspector's Colors section: the primary and secondary swatches with
// swap and black-and-white, a hue wheel with value and alpha bars, hex,
// alpha, R, G, B and H, S, V fields, the fixed palette and the recent
// colours. It writes the tools' two colours in place.

namespace brelva {
struct AppState;
}

namespace brelva::ui {

void colors_section(AppState& state);

}  // namespace brelva::ui
