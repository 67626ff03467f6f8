#pragma once
// The dispatcher that runs one command against the application, and the
// command groups that act on documents and files, each a case of it. Every
// one runs after the active tool committed its pending work and after the
// rasterize check.

#include <cstdint>
#include <optional>

#include "app/commands/command.hpp"
#include "app/commands/command_queue.hpp"
#include "app/files/clipboard.hpp"
#include "app/sheets/sheets.hpp"
#include "kyr_core/surface.hpp"

namespace brelva {

struct AppShell;
struct AppState;
class Toolkit;

// Runs one command: the active tool commits first (View, Tool and the panel
// commands excepted; Undo and Redo are offered to the tool), then the
// command acts on the state.
void execute_command(AppShell& shell, Toolkit& toolkit, const Command& command);

// What `command_enabled` needs to know of the application now.
CommandState command_state(const AppState& state, std::optional<std::string> last_effect_name);

// The Save As flow: the save panel, then the save sheet, or a background
// save at once when the format has nothing to ask or warn about ("A save is
// already in progress" while one runs).
void begin_save(AppShell& shell);
// The one filter of the Import from File panel.
struct FileFilter;
FileFilter all_images_filter();

void execute_file(AppShell& shell, Toolkit& toolkit, const FileCommand& command);
void execute_edit(AppShell& shell, const EditCommand& command);
void execute_image(AppShell& shell, const ImageCommand& command);
void execute_layer(AppShell& shell, const LayerCommand& command);
void execute_effect(AppShell& shell, const EffectCommand& command);

// Copy (cut false) and Cut: the selected pixels of the active layer, or of its
// mask while that is edited, go to the clipboard as a PNG; a notice reports it.
// The pixels are taken at once; a worker cuts them out and makes the PNG,
// which `take_clipboard_copy` then offers. A paste here takes the pixels.
void copy_selection_to_clipboard(AppShell& shell, bool cut);
// Once a frame: the copy's pixels to the pastes waiting for them, its PNG to
// the clipboard (on a worker), and a failure told.
void take_clipboard_copy(AppShell& shell);

// Asks for the New Image sheet, its clipboard preset of that size.
void open_new_image_sheet(AppShell& shell, std::optional<std::pair<std::uint32_t, std::uint32_t>> clipboard_size);

// Starts reading the clipboard's image on a worker for `use`; while a read
// runs, a second asks for nothing. Without a clipboard the notice says
// there is no image at once.
void read_clipboard_image_later(AppShell& shell, ClipboardImageUse use);
// Once the read's answer is in: the image goes where its use asks (pasted,
// a new image, the New Image sheet's size), or a notice says why none came.
void take_clipboard_image(AppShell& shell);
// Whether a pasted image of this size goes on; asks when it is larger than
// the canvas and expands the canvas when told to. A paste that would bring
// the document, with its new layer or its grown canvas, past what one
// document may use (kyr_io::added_layers_refusal) does not, and says why.
bool confirm_paste_size(AppShell& shell, std::uint32_t width, std::uint32_t height, bool into_new_layer);
// Switches to Move Selected Pixels and gives it the image as floating pixels
// at the top left of the visible canvas, recorded as "Paste".
void paste_floating(AppState& state, kyr_core::Surface image);

// The prompt a command needs before it may turn a source into pixels; none
// when it runs at once.
std::optional<RasterizePrompt> rasterize_request_for(const AppShell& shell, const Command& command);
// The sheet's confirmation: rasterizes what the prompt names and queues its
// follow-up command.
void confirm_rasterize(AppState& state, const RasterizePrompt& prompt);

}  // namespace brelva
