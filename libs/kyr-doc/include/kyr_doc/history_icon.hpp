#pragma once
// The kind of change a history record shows. The history panel draws one glyph
// per value, and the values are what a record keeps, so they never change.

#include <cstdint>

namespace kyr_doc {

enum class HistoryIcon : std::uint8_t {
  // The panel's base row: a document that has no file yet, and one that has.
  UntitledDocument = 0,
  DocumentFile = 1,
  // "New Layer", and a tool that makes its own layer.
  NewLayer = 2,
  DeleteLayer = 3,
  DuplicateLayer = 4,
  MergeLayerDown = 5,
  MoveLayerUp = 6,
  MoveLayerDown = 7,
  // A layer or the whole image.
  FlipHorizontal = 8,
  FlipVertical = 9,
  // "Layer Properties" or the one property that changed.
  LayerProperties = 10,
  ImportFromFile = 11,
  // Brush and eraser strokes, gradients, shapes, path edits.
  ToolEdit = 12,
  // "Selection from Mask" and the selection tools.
  MakeSelection = 13,
  SelectAll = 14,
  Deselect = 15,
  InvertSelection = 16,
  EraseSelection = 17,
  // "Fill Selection" and the paint bucket.
  Fill = 18,
  MoveSelection = 19,
  // Moving selected pixels.
  MovePixels = 20,
  Paste = 21,
  ResizeImage = 22,
  CanvasSize = 23,
  CropToSelection = 24,
  // The quarter and half turns and "Rotate / Zoom".
  Rotate = 25,
  Flatten = 26,
  // An applied effect or adjustment, titled with its name.
  Effect = 27,
  Text = 28,
  // "Rasterize Layer" and "Rasterize Mask".
  Rasterize = 29,
  // "Add Layer Mask" and "Add Vector Mask".
  AddMask = 30,
  DeleteMask = 31,
  ApplyMask = 32,
  // Enabling, disabling, linking or unlinking a mask, and "Edit Mask Path".
  MaskEdit = 33,
};

}  // namespace kyr_doc
