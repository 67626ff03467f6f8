#pragma once
// The modal host: opens the sheet a command asked for, draws the open one
// once a frame after the canvas and the toasts, and acts on its answer.

#include <memory>

#include "app/sheets/sheet.hpp"

namespace brelva {
struct AppShell;
class Toolkit;
}  // namespace brelva

namespace brelva::ui {

// The sheet for each request; none where that sheet cannot open (logged).
// Each is defined beside its sheet.
std::unique_ptr<Sheet> make_sheet(NewImageSheet request);
std::unique_ptr<Sheet> make_sheet(ResizeImageSheet request);
std::unique_ptr<Sheet> make_sheet(CanvasSizeSheet request);
std::unique_ptr<Sheet> make_sheet(LayerPropertiesSheet request);
std::unique_ptr<Sheet> make_sheet(RotateZoomSheet request);
std::unique_ptr<Sheet> make_sheet(EffectSheet request);
std::unique_ptr<Sheet> make_sheet(PluginGallerySheet request);
std::unique_ptr<Sheet> make_sheet(RasterizePrompt request);
std::unique_ptr<Sheet> make_sheet(SaveSheet request);
std::unique_ptr<Sheet> make_sheet(PreferencesSheet request);
std::unique_ptr<Sheet> make_sheet(AboutSheet request);
std::unique_ptr<Sheet> make_sheet(ProgressSheet request);

// Before the panels and the canvas: a waiting request replaces the open
// sheet, and `AppState::sheet_open` is set for the frame.
void open_requested_sheet(AppShell& shell);
// Before the canvas: the open sheet's `before_canvas`.
void sheet_before_canvas(AppShell& shell, Toolkit& toolkit);
// After the canvas and the toasts: one `ui` call of the open sheet.
void run_sheet(AppShell& shell, Toolkit& toolkit);

}  // namespace brelva::ui
