#include "ui/sheets/sheet_host.hpp"

namespace brelva::ui {

// Not available yet.
std::unique_ptr<Sheet> make_sheet(ResizeImageSheet) { return nullptr; }

}  // namespace brelva::ui
