#pragma once
// One open image, one tab of the main window: the document with its undo
// history, the view of it, and the bookkeeping that tells what must be drawn
// again and whether there are unsaved changes. Everything that changes a
// window reports it through `mark_changed` or `mark_layer_dirty`; the canvas,
// thumbnails and panels compare the two revision counters and never inspect
// the document to find changes. UI thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/file_stamp.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_io/format.hpp"
#include "kyr_io/progress.hpp"

namespace brelva {

inline constexpr float min_view_zoom = 0.01f;
inline constexpr float max_view_zoom = 32.0f;

// How the canvas shows the image.
struct CanvasView {
  bool centre_set = false;
  // The image point at the viewport centre, in image pixels.
  float centre_x = 0.0f;
  float centre_y = 0.0f;
  float zoom = 1.0f;
  // Degrees.
  float rotation = 0.0f;
  bool mirror = false;
};

// A texture the canvas made for one 256 × 256 tile, of the size of the part
// of the tile inside the image; destroying it frees the GPU texture.
class TileTexture {
 public:
  TileTexture(std::uint32_t width, std::uint32_t height) : width(width), height(height) {}
  virtual ~TileTexture() = default;
  TileTexture(const TileTexture&) = delete;
  TileTexture& operator=(const TileTexture&) = delete;
  // The toolkit's texture id.
  virtual std::uintptr_t handle() const = 0;
  // The part of that texture that holds these pixels, in texture coordinates.
  struct Region {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  };
  virtual Region region() const { return {}; }
  std::uint32_t width;
  std::uint32_t height;
  // Every texel's alpha is 255: the checkerboard under it would never show.
  bool opaque = false;
};

// A tile of the canvas: its column and row among the tiles of its level. At
// level 0 a tile holds 256 × 256 image pixels; at level L it covers
// (256 · 2^L)² image pixels with 256² texels, each the rounded mean of the
// pixels under it, so a view far out of the image needs few of them.
struct TileCell {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  std::uint32_t level = 0;
  friend auto operator<=>(const TileCell&, const TileCell&) = default;
};

// The tiles being made on the pool and those made and waiting for upload (app/canvas/canvas_tile_fill.cpp).
struct TileFill;

// The canvas textures of one window, one per tile keyed by (column, row,
// level), and the pending dirty rectangle of each tile (in its level's
// pixels); the canvas brings the tiles of the level in view up to date once
// per frame and keeps those of other levels, coarser ones to show under the
// finer ones while these arrive.
struct TileCache {
  std::map<TileCell, kyr_core::RectI> dirty;
  std::map<TileCell, std::unique_ptr<TileTexture>> textures;
  // The textures `clear` took away. A sheet's OK clears in the middle of a
  // frame whose canvas already draws them: deleted before that frame is on
  // screen, they would show as transparent, the checkerboard over an opaque
  // image. The next fill, a frame later, lets them go.
  std::vector<std::unique_ptr<TileTexture>> retired;
  // Raised for a tile with every change of its pixels: a picture of it made
  // from older pixels is dropped when it arrives.
  std::map<TileCell, std::uint64_t> versions;
  // Raised by `clear`: pictures made for the image's old size are dropped.
  std::uint64_t epoch = 0;
  // Raised by every edit of a tool. While they come, the tiles are made on
  // the interface thread: a copy of the layers handed to the pool would make
  // the next dab copy the whole layer it paints.
  std::uint64_t strokes = 0;
  // Absent before the canvas first fills.
  std::shared_ptr<TileFill> fill;
  // The image's sizes, the level and the tiles in view at the last fill.
  std::uint32_t shown_width = 0, shown_height = 0, shown_level = 0;
  std::vector<TileCell> shown_cells;
  // The last whole picture before the whole-image operations since: the
  // textures of the level then in view, with the image's sizes then and
  // where that image's points are in the image now. The canvas draws it so
  // placed (scaled, turned, mirrored, shifted) over the new image's tiles
  // until they arrive, rather than a flat fill.
  struct OldPicture {
    std::map<TileCell, std::unique_ptr<TileTexture>> textures;
    std::uint32_t width = 0, height = 0, level = 0;
    kyr_doc::Affine placed;
  };
  OldPicture old_picture;

  // The coarse levels the canvas has shown since the last `clear`, one bit
  // each (bit L for level L): an edit marks their tiles too.
  std::uint64_t coarse_levels = 0;

  // Merges rect (image pixels) into every tile it overlaps, at level 0 and
  // at each coarse level shown, where it covers the texels the rect touches.
  void mark_tiles_dirty(kyr_core::RectI rect);
  // Every texture (kept in `retired` until the next fill) and every pending
  // rectangle goes, and the tiles still being made are given up: after the
  // image's size or geometry changed. `geometry` maps the image before to the
  // image now; given, and keeping rectangles rectangles, the textures of the
  // level in view stay as the old picture, placed by it, when they were
  // whole; while they were not, the old picture there is stays, moved once
  // more. Unknown, the canvas shows a flat fill till the new tiles come.
  void clear(std::optional<kyr_doc::Affine> geometry = std::nullopt);
};

struct LayerThumbnailCache;

// Which layer and mask thumbnails must be made again.
struct ThumbnailCache {
  // Absent: every layer. Else each changed layer and the part of it that
  // changed (its mask's too).
  std::optional<std::map<std::size_t, kyr_core::RectI>> dirty_layers;
  // The Layers section's textures (app/canvas/layer_thumbnails.hpp); absent until its first build.
  std::shared_ptr<LayerThumbnailCache> layers;
};

// What a change touched.
struct ChangeScope {
  enum class Kind : std::uint8_t { ViewOnly = 0, Rect = 1, Whole = 2 };
  Kind kind = Kind::ViewOnly;
  // Rect only.
  kyr_core::RectI rect;

  static ChangeScope view_only() { return {}; }
  static ChangeScope of_rect(kyr_core::RectI rect) { return {Kind::Rect, rect}; }
  static ChangeScope whole() { return {Kind::Whole, {}}; }
  // A history entry's damage, one to one.
  static ChangeScope from_damage(const kyr_doc::Damage& damage);
};

// A change of the document running on a worker (app/documents/document_jobs.hpp).
struct DocumentBusy;

// What one or more history steps did, for the window to show.
struct StepsTaken {
  // One step: its record's sequence number, by which the window finds where
  // it moved the pixels, and whether it changed the image's size.
  struct Step {
    std::uint64_t seq = 0;
    bool resized = false;
  };
  // In the order taken.
  std::vector<Step> steps;
  // The layer the last step that named one makes active.
  std::optional<std::size_t> select;
  kyr_doc::Damage damage;
  // The part the last step that named one shows as edited.
  kyr_doc::EditedPart edits_mask = kyr_doc::EditedPart::Neither;
  kyr_doc::StepDirection direction = kyr_doc::StepDirection::Undo;
};

// Up to `count` steps of the history through the document, stopping when the
// list runs out; `done` (may be null) is raised after each. Any thread, with
// both owned by it.
StepsTaken take_history_steps(kyr_doc::Document& document, kyr_doc::History& history,
                              kyr_doc::StepDirection direction, std::size_t count, kyr_io::Progress* done = nullptr);

struct DocumentWindow {
  std::string name;
  kyr_doc::Document document;
  std::optional<std::filesystem::path> file_path;
  // The file at `file_path` as this window last read or wrote it; none when
  // unknown. A save over a file that no longer matches it asks first.
  std::optional<DiskStamp> disk_stamp;
  kyr_doc::History history;
  TileCache tiles;
  ThumbnailCache thumbnails;
  // The history's state (`History::state_seq`) at the last save, none when
  // that was the state it started from; 0 for content that exists nowhere
  // else (every state is then unsaved).
  std::optional<std::uint64_t> saved_marker;
  std::optional<std::pair<kyr_io::ImageFormat, kyr_io::SaveOptions>> save_format;
  // "New Image" or "Open Image".
  std::string_view base_title = "New Image";
  CanvasView view;
  // Process-unique; commands and jobs find a window again by it.
  std::uint64_t id = 0;
  std::size_t active_layer = 0;
  // Raised by every change, view-only ones included.
  std::uint64_t revision = 0;
  // Raised only when pixels or structure changed.
  std::uint64_t pixel_revision = 0;
  bool editing_mask = false;
  bool showing_mask = false;
  // Present while a worker changes the document: `document` is the picture
  // as it was, `history` is empty (the worker has it), and the window takes
  // no edits.
  std::shared_ptr<DocumentBusy> busy;
  // By the sequence number of its history record: where a whole-image
  // operation moved the image's points, so that its undo and redo show the
  // picture on screen moved the same way till the new tiles come; none when
  // unknown, and they show a flat fill. Only the interface thread reads or
  // writes it, a worker's change included: it is read and written when the
  // change is shown.
  std::map<std::uint64_t, std::optional<kyr_doc::Affine>> image_geometries;

  // A window for the document with a fresh id, its top layer active and an
  // empty history.
  DocumentWindow(std::string name, kyr_doc::Document document);

  // Pixels of one layer changed inside rect; an empty rect changes nothing.
  void mark_layer_dirty(std::size_t layer, kyr_core::RectI rect);
  // Records a change and restores the invariants of the active layer and the
  // mask flags.
  void mark_changed(ChangeScope scope);
  // Unsaved changes, by the saved marker and the newest undo record.
  bool is_dirty() const;

  // The queries menus and buttons grey themselves out with.
  bool can_undo() const;
  bool can_redo() const;
  bool has_selection() const { return document.selection.has_value(); }
  const kyr_doc::Layer* active() const;
  bool has_mask() const;
  bool has_vector_mask() const;
  bool is_parametric() const;
  // The edits go to the active layer's raster mask.
  bool edits_raster_mask() const;

  // One undo or redo step applied to the window: the layer and part it names
  // become active and its damage is marked. False when there was nothing to step.
  bool step_history(kyr_doc::StepDirection direction);
  // Shows steps taken: the layer and part they name become active, their
  // damage is marked, and after a size or geometry change the canvas starts
  // afresh, showing the old picture moved as the steps moved the pixels.
  void show_steps(const StepsTaken& steps);

  // Blends an effect's result (its size is rect's, in image pixels) into the
  // active layer, or into its raster mask while that is edited, through the
  // selection, and records it as one history entry titled `title`. False,
  // and nothing changes, when the active layer cannot take pixels.
  bool apply_effect_result(std::string_view title, kyr_core::RectI rect, const kyr_core::Surface& result);
};

// The newest undo record before a document operation, to tell afterwards
// what the operation recorded.
struct UndoMark {
  std::size_t length = 0;
  std::uint64_t newest = 0;

  explicit UndoMark(const kyr_doc::History& history)
      : length(history.undo().size()), newest(history.undo().empty() ? 0 : history.undo().back().seq) {}
  friend bool operator==(const UndoMark&, const UndoMark&) = default;
};

// After a layer, selection-fill or mask operation: nothing when it reported
// no layer; otherwise that layer becomes active and the window is marked with
// the new record's damage (Whole when no new record replaced the newest one,
// ViewOnly when the list emptied).
void document_operation_outcome(DocumentWindow& window, const UndoMark& before, std::optional<std::size_t> layer);
// After a whole-image operation succeeded: every canvas tile goes, the view
// re-centres and the whole image is marked. `geometry` (app/documents/image_geometry.hpp)
// maps the image before to the image now; the canvas shows the old picture so
// placed till the new tiles come, also after the operation's undo and redo.
// Unknown: a flat fill meanwhile.
void image_operation_tail(DocumentWindow& window, std::optional<kyr_doc::Affine> geometry = std::nullopt);

// The overlap of two rectangles; empty when they do not meet.
kyr_core::RectI intersect(kyr_core::RectI a, kyr_core::RectI b);

// The next process-unique window id.
std::uint64_t next_window_id();

// The pixels of target inside rect become result's, blended with those of
// source (the pixels before the effect) through the selection coverage c as
// (s·(255 − c) + e·c + 127) / 255 per channel; rows on the shared pool.
// Source may be target itself.
void blend_effect_rows(kyr_core::Surface& target, const kyr_core::Surface& source, const kyr_core::Mask* selection,
                       kyr_core::RectI rect, const kyr_core::Surface& result);

// The image point the viewport centre must show so that the image stays in
// view: centred when it fits with a 24-point margin, else at most 24 points of
// empty canvas beside it.
std::pair<float, float> clamp_view_pan(const CanvasView& view, float viewport_width, float viewport_height,
                                       float image_width, float image_height);
// The zoom that fits the image into the canvas with 24 points around it,
// never above 1 and never below 0.01; 1 before a canvas size is known.
float fit_zoom(std::uint32_t image_width, std::uint32_t image_height, float canvas_width, float canvas_height);

}  // namespace brelva
