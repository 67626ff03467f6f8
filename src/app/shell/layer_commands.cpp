// The Layer group: layer and mask operations on the active layer, the layer
// selection, the mask display and the sheets that edit one layer.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/core/overloaded.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/open_flow.hpp"
#include "app/shell/shell.hpp"

namespace brelva {

namespace {

// The canvas goes back from the mask to the image.
void show_mask_off(DocumentWindow& window) {
  // Clearing the flag alone would leave the mask's pixels on screen, so the whole document area is
  // marked dirty and the revision goes up with it.
  window.showing_mask = false;
  window.tiles.mark_tiles_dirty({0, 0, window.document.width, window.document.height});
  ++window.revision;
}

// The nearest visible layer to j: the smallest distance, the lower on a tie, j without any.
std::size_t nearest_visible(const kyr_doc::Document& document, std::size_t j) {
  // The search starts at distance 1, so layer j itself is not tested. With four layers, j = 0 and
  // only layer 3 visible, distances 1 and 2 find nothing and distance 3 returns 3. The test j >= d
  // comes before the subtraction because the indices are unsigned and would wrap below zero.
  const std::size_t n = document.layers.size();
  for (std::size_t d = 1; d < n; ++d) {
    if (j >= d && document.layers[j - d].properties.visible) return j - d;
    if (j + d < n && document.layers[j + d].properties.visible) return j + d;
  }
  return j;
}

// Flips the flag in place, then records the step against the properties saved beforehand. If
// nothing is recorded, it returns without reporting an outcome.
void toggle_visibility(DocumentWindow& window, std::size_t j) {
  kyr_doc::Document& document = window.document;
  if (j >= document.layers.size()) return;
  const UndoMark before(window.history);
  const kyr_doc::LayerProperties previous = document.layers[j].properties;
  document.layers[j].properties.visible = !previous.visible;
  if (!document.record_layer_properties(window.history, j, previous)) return;
  std::size_t active = window.active_layer;
  // Only hiding the active layer moves the activity; showing a layer, or hiding another one,
  // leaves it where it is. The layer is already hidden here, so the search looks at its neighbours
  // in their present state. With a single layer there is nowhere to go.
  if (j == active && previous.visible && document.layers.size() >= 2) active = nearest_visible(document, j);
  document_operation_outcome(window, before, active);
}

// Serves both the running changes of a drag and its end. A change without started_from only alters
// the layer and marks the document changed; the one with started_from also records a single undo
// step. For example, 0.7 and 0.4 arrive without it, then 0.4 comes with started_from 1.0: the
// layer already holds 0.4, and the step is recorded from 1.0 to 0.4.
void set_opacity(DocumentWindow& window, const layer_command::SetOpacity& set) {
  kyr_doc::Document& document = window.document;
  if (set.index >= document.layers.size()) return;
  kyr_doc::LayerProperties previous = document.layers[set.index].properties;
  if (previous.opacity != set.opacity) {
    document.layers[set.index].properties.opacity = set.opacity;
    window.mark_changed(ChangeScope::whole());
  }
  if (!set.started_from) return;
  // The layer's present value may already be the final one, so the opacity from before the drag is
  // put into the old properties; otherwise the step would run from the new value to itself.
  previous.opacity = *set.started_from;
  const UndoMark before(window.history);
  document_operation_outcome(window, before, document.record_layer_properties(window.history, set.index, previous));
}

// An index past the end, a blank name or an unchanged one ends here, before anything is written,
// so none of them leaves an undo step.
void rename_layer(DocumentWindow& window, const layer_command::Rename& rename) {
  kyr_doc::Document& document = window.document;
  if (rename.index >= document.layers.size() || !rename.changes(document.layers[rename.index].properties.name))
    return;
  const kyr_doc::LayerProperties before = document.layers[rename.index].properties;
  document.layers[rename.index].properties.name = rename.text;
  // Writing the name does not touch the history, so the mark may be taken after it, but it has to
  // come before the step is recorded.
  const UndoMark mark(window.history);
  document_operation_outcome(window, mark, document.record_layer_properties(window.history, rename.index, before));
}

// Does nothing without a dialog provider or when no file was chosen. Only the first chosen path is
// imported, through the same call that adds dropped images.
void import_from_file(AppShell& shell) {
  if (!shell.dialogs) return;
  FileDialogRequest request;
  request.title = "Import from File";
  request.filters.push_back(all_images_filter());
  const std::vector<std::filesystem::path> chosen = shell.dialogs->open_files(request, false);
  if (chosen.empty()) return;
  add_images_as_layers(shell, {chosen.front()},
                       fmt::format("Importing \u201c{}\u201d as a layer", display_name(chosen.front())));
}

}  // namespace

bool layer_command::Rename::changes(std::string_view current) const {
  // Empty text counts as blank too, since all_of is true for an empty range. The parameter is
  // unsigned char because isspace is undefined for negative values, which the bytes of UTF-8 text
  // can be where char is signed.
  const bool blank = std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
  return !blank && text != current;
}

// Does nothing without an active window. The active index, layer count and mask flag are read
// once, before the command runs, so they describe the state it started from.
void execute_layer(AppShell& shell, const LayerCommand& command) {
  DocumentWindow* window = shell.state.active_window();
  if (!window) return;
  kyr_doc::Document& document = window->document;
  kyr_doc::History& history = window->history;
  const std::size_t i = window->active_layer;
  const std::size_t count = document.layers.size();
  const bool has_mask = i < count && document.layers[i].mask.has_value();
  // A document operation on the active window and its outcome.
  const auto run = [&](auto operation) {
    // The mark must be taken before the operation writes to the history, so that the outcome can
    // be judged against it. The result is handed back for handlers that have more to do on
    // success.
    const UndoMark before(history);
    const std::optional<std::size_t> layer = operation();
    document_operation_outcome(*window, before, layer);
    return layer;
  };
  using namespace layer_command;
  // The visitor has a handler for each kind of layer command, even those that do nothing here; a
  // new kind without one does not compile.
  std::visit(
      Overloaded{
          [&](const Add&) { run([&] { return document.add_layer(history, i); }); },
          [&](const Delete&) { run([&] { return document.delete_layer(history, i); }); },
          [&](const Duplicate&) { run([&] { return document.duplicate_layer(history, i); }); },
          [&](const MergeDown&) { run([&] { return document.merge_layer_down(history, i); }); },
          [&](const Rasterize&) { run([&] { return document.rasterize_layer(history, i); }); },
          [&](const RasterizeMask&) { run([&] { return document.rasterize_mask(history, i); }); },
          [&](const DeleteMask&) { run([&] { return document.delete_layer_mask(history, i); }); },
          [&](const ApplyMask&) { run([&] { return document.apply_layer_mask(history, i); }); },
          [&](const SelectionFromMask&) { run([&] { return document.selection_from_mask(history, i); }); },
          [&](const MoveUp&) { run([&] { return document.move_layer_up(history, i); }); },
          [&](const MoveDown&) { run([&] { return document.move_layer_down(history, i); }); },
          [&](const Flip& flip) { run([&] { return document.flip_layer(history, i, flip.direction); }); },
          [&](const Move& move) { run([&] { return document.move_layer_to(history, move.from, move.to); }); },
          [&](const AddMask& add) {
            // The optional itself is tested, not the index in it, so a result of layer 0 counts as
            // success. Editing moves to the mask only when one was really added.
            if (run([&] { return document.add_layer_mask(history, i, add.init); })) window->editing_mask = true;
          },
          [&](const AddVectorMask&) {
            if (run([&] { return document.add_vector_mask(history, i); })) window->editing_mask = true;
          },
          [&](const ToggleMaskEnabled&) {
            if (!has_mask) return;
            const kyr_doc::LayerMask& mask = *document.layers[i].mask;
            // Both flags are set in one call, so the one that is not toggled is passed on as it
            // stands.
            run([&] { return document.set_mask_flags(history, i, !mask.enabled, mask.linked); });
          },
          [&](const ToggleMaskLinked&) {
            if (!has_mask) return;
            const kyr_doc::LayerMask& mask = *document.layers[i].mask;
            run([&] { return document.set_mask_flags(history, i, mask.enabled, !mask.linked); });
          },
          [&](const ToggleVisibility& toggle) { toggle_visibility(*window, toggle.index); },
          [&](const SetOpacity& set) { set_opacity(*window, set); },
          [&](const Rename& rename) { rename_layer(*window, rename); },
          [&](const AddDroppedImages& drop) {
            add_images_as_layers(shell, drop.paths, "Adding the dropped files as layers");
          },
          [&](const SelectAbove&) { window->active_layer = std::min(i + 1, count == 0 ? 0 : count - 1); },
          [&](const SelectBelow&) { window->active_layer = i == 0 ? 0 : i - 1; },
          [&](const Select& select) { window->active_layer = std::min(select.index, count == 0 ? 0 : count - 1); },
          [&](const SelectPart& part) {
            // Indices past the end are clamped to the top layer, and an empty document gives 0
            // instead of letting count - 1 wrap. With three layers, index 7 selects 2.
            window->active_layer = std::min(part.index, count == 0 ? 0 : count - 1);
            window->editing_mask = part.part == LayerPart::Mask;
            // The window is asked for its mask again because has_mask above belongs to the layer
            // that was active before this selection.
            if (window->showing_mask && (!window->has_mask() || part.part == LayerPart::Content))
              show_mask_off(*window);
          },
          [&](const ToggleEditPart&) {
            window->editing_mask = i < count ? !(window->editing_mask && has_mask) : true;
            // The mask stays on the canvas only while it exists and is the part being edited.
            if (window->showing_mask && (!has_mask || !window->editing_mask)) show_mask_off(*window);
          },
          [&](const ToggleShowMask&) {
            window->editing_mask = true;
            if (window->showing_mask) {
              show_mask_off(*window);
            } else if (has_mask) {
              window->showing_mask = true;
              window->tiles.mark_tiles_dirty({0, 0, document.width, document.height});
              ++window->revision;
            }
          },
          [&](const Properties&) {
            // With no active layer, a sheet request that is still set is cleared instead of being
            // left for some other layer.
            if (i >= count) {
              shell.sheet_request.reset();
              return;
            }
            const kyr_doc::LayerProperties& properties = document.layers[i].properties;
            shell.sheet_request = LayerPropertiesSheet{properties, properties, i};
          },
          [&](const RotateZoom&) {
            if (i >= count) {
              shell.sheet_request.reset();
              return;
            }
            const kyr_doc::Layer& layer = document.layers[i];
            shell.sheet_request = RotateZoomSheet{i, layer.content_surface(), layer.clone_source(), {}, {}};
          },
          [&](const ImportFromFile&) { import_from_file(shell); },
          [&](const AskRasterizeToMove&) {},
          [&](const AskRasterizeToPaint&) {},
      },
      command);
}

}  // namespace brelva
