#pragma once
// Every dialog is a modal sheet hanging from the top of the window. At most
// one is open: `AppShell::sheet`. The interface draws it once a frame and
// acts on its answer; the sheet applies its own result through what the
// host lends it, before it answers Close or Replace.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/sheets/sheets.hpp"

namespace brelva {

struct AppState;
struct EffectMemory;
struct SaveJob;
class Dialogs;
class Toolkit;

// What the host lends a sheet for one frame. The sheet slot itself is not
// reachable from here: a sheet opens another only by answering Replace.
struct SheetEnv {
  AppState& app;
  std::optional<EffectMemory>& effect_memory;
  // The size New Image used last.
  std::uint32_t& new_image_width;
  std::uint32_t& new_image_height;
  // What Resize Image and Canvas Size remember for the run.
  std::optional<ResizeMemory>& resize_memory;
  std::optional<CanvasSizeMemory>& canvas_size_memory;
  std::optional<SaveJob>& save_job;
  // The file dialogs and alerts (none in tests that need none), and the window's own services.
  Dialogs* dialogs;
  Toolkit& toolkit;
};

class Sheet;

struct SheetKeep {};
struct SheetClose {};
// Drops this sheet and opens `next` in its place.
struct SheetReplace {
  std::unique_ptr<Sheet> next;
};
using SheetOutcome = std::variant<SheetKeep, SheetClose, SheetReplace>;

class Sheet {
 public:
  virtual ~Sheet() = default;
  virtual std::string title() const = 0;
  // Draws the sheet into the current frame and acts on the user's input.
  virtual SheetOutcome ui(SheetEnv& env) = 0;
  // Before the canvas is drawn: what the sheet changes in the document now
  // shows in this frame rather than the next.
  virtual void before_canvas(SheetEnv& /*env*/) {}
  // Whether Quit, asked while the sheet shows, goes ahead with the sheet
  // still open (the sheet only watches work it can stop); otherwise the
  // sheet is first cancelled, as Escape would, and the quit follows.
  virtual bool gives_way_to_quit() const { return false; }
  // Whether Quit's chord is a key of the sheet's own just now (a shortcut
  // being recorded) rather than Quit.
  virtual bool takes_quit_chord() const { return false; }
  // The quit goes on: the work the sheet watches is stopped, so that the
  // process need not wait for it.
  virtual void quit_goes_on() {}
};

// What the frame's standard buttons and keys decided this frame.
enum class SheetDecision : std::uint8_t { None, Confirm, Cancel };

}  // namespace brelva
