#include "ui/panels/brushes_section.hpp"

namespace brelva::ui {

// Not available yet.
void brushes_section(AppState&) {}

}  // namespace brelva::ui
