/*
 * Applies recorded history entries to a document and produces for each one the entry that reverses
 * it, so undo and redo run through the same code. apply_history_entry visits the entry with
 * Applier, which changes the document and returns the inverse together with the layer to select,
 * if there is one. Pixel data lives in the BlobStore and entries refer to it by blob, so an entry
 * is either applied or discarded, and discard releases what it holds. Damage and the edited part
 * are read from an entry before it is applied, since applying consumes it.
 */
#include <algorithm>

#include "kyr_content/fonts.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_doc/history.hpp"
#include "stored_blocks.hpp"

namespace kyr_doc {

using kyr_core::RectI;
using kyr_core::Surface;

namespace {

// Indices in entries are positions in the stack at the moment the entry applies. They hold only
// when entries are applied in the reverse of the order in which they were recorded.
Layer& layer_at(Document& document, std::uint64_t index) {
  KYR_CHECK(index < document.layers.size(), "layer index out of range");
  return document.layers[index];
}

// Reversing a row touches nothing outside that row, so the horizontal case can be split into
// parallel blocks. A vertical flip exchanges distant rows and is left to the surface itself.
void mirror(Surface& surface, bool vertical) {
  if (vertical) {
    surface.flip_vertical();
    return;
  }
  kyr_core::parallel_rows(surface.height(), 32, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) std::ranges::reverse(surface.row_mut(y));
  });
}

// The top layer's index, 0 for an empty stack.
std::size_t top_index(const Document& document) { return document.layers.empty() ? 0 : document.layers.size() - 1; }

// A text can be rendered here when it names no installed font, or when that
// family is installed from the very file the text was made with.
bool text_font_available(const TextSource& source) {
  if (!source.installed) return true;
  const auto installed = kyr_content::installed_font_data(source.installed->family);
  return installed && installed->file_hash == source.installed->file_hash;
}

// Each overload receives a reference into the entry owned by apply_history_entry and may move its
// contents out. Where the change is a plain exchange, the entry itself is handed back as the
// inverse.
struct Applier {
  Document& document;
  BlobStore& store;

  AppliedEntry operator()(HistoryEntry::PixelPatch& e) {
    Surface* target = layer_at(document, e.layer).pixel_target(e.on_mask);
    KYR_CHECK(target != nullptr, "stored part exists");
    // Copied first because braced initialisers run left to right: e has already been handed over
    // by the time the second value is read.
    const std::size_t layer = e.layer;
    return {apply_pixel_patch(store, *target, std::move(e)), layer};
  }

  AppliedEntry operator()(HistoryEntry::LayerProps& e) {
    // After the swap the entry holds the old properties, which makes it its own inverse.
    std::swap(layer_at(document, e.index).properties, e.properties);
    const std::size_t index = e.index;
    return {std::move(e), index};
  }

  AppliedEntry operator()(HistoryEntry::InsertLayer& e) {
    // An index equal to the size is allowed here and puts the layer on top, so with three layers
    // index 3 is valid. layer_at would refuse it.
    KYR_CHECK(e.index <= document.layers.size(), "layer index out of range");
    document.insert_layer(e.index, restore_layer(store, std::move(e.stored)));
    return {HistoryEntry::RemoveLayer{e.index}, e.index};
  }

  AppliedEntry operator()(HistoryEntry::RemoveLayer& e) {
    // Called only for its range check, which must come before the iterator is formed and erased.
    layer_at(document, e.index);
    const auto at = document.layers.begin() + static_cast<std::ptrdiff_t>(e.index);
    const Layer layer = std::move(*at);
    document.layers.erase(at);
    // Selects the layer that slid into the gap, or the new top when the top one went: removing
    // index 2 of three layers gives min(2, 1) = 1.
    const std::size_t select = std::min<std::size_t>(e.index, top_index(document));
    return {HistoryEntry::InsertLayer{store_layer(store, layer), e.index}, select};
  }

  AppliedEntry operator()(HistoryEntry::SwapLayers& e) {
    std::swap(layer_at(document, e.a), layer_at(document, e.b));
    // The selection follows the layer that moved from a to b. Undoing the swap of 1 and 2 applies
    // {2, 1} and therefore selects 1 again.
    return {HistoryEntry::SwapLayers{e.b, e.a}, e.b};
  }

  AppliedEntry operator()(HistoryEntry::FlipLayer& e) {
    Layer& layer = layer_at(document, e.index);
    // pixel_target is null for parametric content, which has no pixels of its own to mirror.
    // Mirroring twice restores the pixels, so the unchanged entry is the inverse.
    if (e.content) {
      if (Surface* pixels = layer.pixel_target(false)) mirror(*pixels, e.vertical);
    }
    if (e.mask) {
      if (Surface* mask = layer.pixel_target(true)) mirror(*mask, e.vertical);
    }
    const std::size_t index = e.index;
    return {std::move(e), index};
  }

  AppliedEntry operator()(HistoryEntry::ReplaceMask& e) {
    Layer& layer = layer_at(document, e.index);
    std::optional<LayerMask> mask;
    if (e.mask) mask = restore_mask(store, std::move(*e.mask));
    // An entry without a mask removes the present one, and a layer that had none yields an inverse
    // without a mask, so adding and removing share this path.
    std::optional<LayerMask> old = layer.replace_mask(std::move(mask));
    std::optional<StoredMask> stored;
    if (old) stored = store_mask(store, *old);
    return {HistoryEntry::ReplaceMask{e.index, std::move(stored)}, e.index};
  }

  AppliedEntry operator()(HistoryEntry::MaskFlags& e) {
    Layer& layer = layer_at(document, e.index);
    KYR_CHECK(layer.mask.has_value(), "flags of an existing mask");
    std::swap(layer.mask->enabled, e.enabled);
    std::swap(layer.mask->linked, e.linked);
    const std::size_t index = e.index;
    return {std::move(e), index};
  }

  AppliedEntry operator()(HistoryEntry::Selection& e) {
    std::optional<StoredSelection> current;
    // The present selection has to be stored before the lines below overwrite it.
    if (document.selection) current = store_selection(store, *document.selection);
    if (e.selection) {
      document.selection = restore_selection(store, *e.selection);
    } else {
      document.selection.reset();
    }
    // The selection was assigned directly, so the revision has to be raised by hand.
    ++document.revision;
    return {HistoryEntry::Selection{current}, std::nullopt};
  }

  AppliedEntry operator()(HistoryEntry::WholeDocument& e) {
    // Must come first: everything after it overwrites the state that the inverse needs.
    HistoryEntry current = store_document(store, document);
    StoredDocument& stored = *e.document;
    document.dpi = stored.dpi;
    // The payloads of all layers are collected and read in one call, and only then is each layer
    // rebuilt from the result.
    PayloadReads reads;
    for (const StoredLayer& layer : stored.layers) reads.add_layer(layer);
    reads.read_all(store);
    std::vector<Layer> layers;
    layers.reserve(stored.layers.size());
    for (StoredLayer& layer : stored.layers) layers.push_back(restore_layer_read(store, std::move(layer), reads));
    document.replace_layers(stored.width, stored.height, std::move(layers));
    // The document has no selection now, so the inverse holds no blob.
    HistoryEntry::Selection selection{stored.selection};
    // Restores the selection through the Selection overload, after replace_layers because that
    // drops any selection. Its inverse is not needed, since current already holds the old
    // selection.
    std::move(operator()(selection).inverse).discard(store);
    return {std::move(current), top_index(document)};
  }

  AppliedEntry operator()(HistoryEntry::ReplaceSource& e) {
    // set_source hands back the source and transform it replaced, and these become the inverse.
    auto old = layer_at(document, e.index).set_source(std::move(*e.source), e.transform);
    KYR_CHECK(old.has_value(), "source of a parametric layer");
    return {HistoryEntry::ReplaceSource{std::make_unique<LayerSource>(std::move(old->first)), e.index, old->second},
            e.index};
  }

  AppliedEntry operator()(HistoryEntry::RasterizeLayer& e) {
    Layer& layer = layer_at(document, e.index);
    auto restore = std::visit(
        [&](auto& c) -> HistoryEntry::RestoreSource {
          if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Layer::Raster>) {
            kyr_core::panic("rasterize a parametric layer");
          } else {
            HistoryEntry::RestoreSource inverse{std::make_unique<LayerSource>(std::move(c.source)), e.index,
                                                c.transform};
            // c lives inside layer.content, so the source, the transform and the pixels must all
            // be moved or copied out before the assignment below destroys it.
            Surface pixels = std::move(c.rendered);
            layer.content = Layer::Raster{std::move(pixels)};
            return inverse;
          }
        },
        layer.content);
    return {std::move(restore), e.index};
  }

  AppliedEntry operator()(HistoryEntry::RestoreSource& e) {
    Layer& layer = layer_at(document, e.index);
    if (auto* raster = std::get_if<Layer::Raster>(&layer.content)) {
      // The size is read before the raster content is replaced, because the source is drawn again
      // at exactly that size. The pixels themselves were never stored in the entry.
      const std::uint32_t width = raster->pixels.width();
      const std::uint32_t height = raster->pixels.height();
      auto* text = std::get_if<TextSource>(e.source.get());
      if (text && !text_font_available(*text)) {
        // The pixels are all that is left of this text here.
        const std::uint64_t key = kyr_content::text_render_key(*text, e.transform, width, height);
        // The present pixels are kept instead of being drawn with another font. The final true
        // marks the font as missing, which later blocks operations that would need to draw the
        // text again. The key was computed beforehand because the text is moved away here.
        layer.content = Layer::Text{std::move(*text), std::move(raster->pixels), e.transform, key, true};
      } else {
        layer.content = render_layer_source(std::move(*e.source), e.transform, width, height);
      }
    }
    return {HistoryEntry::RasterizeLayer{e.index}, e.index};
  }

  AppliedEntry operator()(HistoryEntry::SetVectorMaskShapes& e) {
    Layer& layer = layer_at(document, e.index);
    KYR_CHECK(layer.mask.has_value(), "shapes of a vector mask");
    // Shapes and transform are exchanged together, and the old pair comes back for the inverse.
    auto old = layer.mask->set_vector_shapes(std::move(e.shapes), e.transform);
    KYR_CHECK(old.has_value(), "shapes of a vector mask");
    return {HistoryEntry::SetVectorMaskShapes{std::move(old->first), e.index, old->second}, e.index};
  }

  AppliedEntry operator()(HistoryEntry::RasterizeMask& e) {
    Layer& layer = layer_at(document, e.index);
    // Yields null both for a layer without a mask and for a raster mask, so the one check below
    // covers both.
    auto* vector = layer.mask ? std::get_if<LayerMask::Vector>(&layer.mask->kind) : nullptr;
    KYR_CHECK(vector != nullptr, "rasterize a vector mask");
    HistoryEntry::RestoreVectorMask inverse{std::move(vector->shapes), e.index, vector->transform};
    // Taken out before the kind is assigned, which destroys the vector alternative that owns it.
    Surface rendered = std::move(vector->rendered);
    layer.mask->kind = LayerMask::Raster{std::move(rendered)};
    return {std::move(inverse), e.index};
  }

  AppliedEntry operator()(HistoryEntry::RestoreVectorMask& e) {
    Layer& layer = layer_at(document, e.index);
    if (layer.mask) {
      // This reference is used only for its size and must not be read after the kind is replaced
      // below.
      const Surface& current = layer.mask->surface();
      Surface rendered =
          kyr_content::render_vector_mask(e.shapes.shapes, e.transform, current.width(), current.height());
      layer.mask->kind = LayerMask::Vector{std::move(e.shapes), std::move(rendered), e.transform};
    }
    return {HistoryEntry::RasterizeMask{e.index}, e.index};
  }

  AppliedEntry operator()(HistoryEntry::Dpi& e) {
    std::swap(document.dpi, e.dpi);
    return {std::move(e), std::nullopt};
  }

  AppliedEntry operator()(HistoryEntry::Group& e) {
    std::vector<HistoryEntry> inverses;
    inverses.reserve(e.children.size());
    std::optional<std::size_t> select;
    for (HistoryEntry& child : e.children) {
      AppliedEntry applied = apply_history_entry(std::move(child), document, store);
      inverses.push_back(std::move(applied.inverse));
      // The last child that names a layer decides the selection. Children without one, such as a
      // dpi change, leave the earlier choice alone.
      if (applied.select) select = applied.select;
    }
    // Inverses have to run backwards: applying A then B is undone by B's inverse and then A's,
    // because B's was made with A already in place.
    std::ranges::reverse(inverses);
    return {HistoryEntry::Group{std::move(inverses)}, select};
  }
};

}  // namespace

// Takes the entry by value because applying consumes it. Group calls this again for its children.
AppliedEntry apply_history_entry(HistoryEntry entry, Document& document, BlobStore& store) {
  return std::visit(Applier{document, store}, entry.kind);
}

HistoryEntry store_document(BlobStore& store, const Document& document) {
  BlockQueue queue;
  // The queue hands out ids in the order blocks were added, so the selection goes first here and
  // is the first to ask for an id below. The layers must likewise be walked in the same order in
  // both loops.
  if (document.selection) queue.add_bytes(document.selection->data());
  for (const Layer& layer : document.layers) queue_layer_blocks(queue, layer);
  queue.put_all(store);

  auto stored = std::make_unique<StoredDocument>();
  if (document.selection) {
    stored->selection = StoredSelection{queue.next_id(), document.selection->width(), document.selection->height()};
  }
  stored->layers.reserve(document.layers.size());
  for (const Layer& layer : document.layers) stored->layers.push_back(stored_layer_from(queue, layer));
  stored->dpi = document.dpi;
  stored->width = document.width;
  stored->height = document.height;
  return HistoryEntry::WholeDocument{std::move(stored)};
}

// Nothing is neutral and Everything wins. Two regions give one rectangle around both, so {0, 0,
// 10, 10} and {20, 0, 10, 10} become {0, 0, 30, 10}.
Damage Damage::combined(Damage a, Damage b) {
  if (a.kind == Kind::Nothing) return b;
  if (b.kind == Kind::Nothing) return a;
  if (a.kind == Kind::Everything || b.kind == Kind::Everything) return everything();
  return of_region(RectI::united(a.region, b.region));
}

Damage HistoryEntry::damage() const {
  return std::visit(
      [](const auto& e) -> Damage {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, PixelPatch>) {
          if (e.tiles.empty()) return Damage::nothing();
          RectI region;
          for (const PatchTile& tile : e.tiles) region = RectI::united(region, tile.rect);
          return Damage::of_region(region);
        } else if constexpr (std::is_same_v<K, Group>) {
          Damage damage;
          for (const HistoryEntry& child : e.children) damage = Damage::combined(damage, child.damage());
          return damage;
        } else if constexpr (std::is_same_v<K, Selection> || std::is_same_v<K, RasterizeLayer> ||
                             std::is_same_v<K, RestoreSource> || std::is_same_v<K, RasterizeMask> ||
                             std::is_same_v<K, RestoreVectorMask> || std::is_same_v<K, Dpi>) {
          // Their pixels stay as they are, or only the selection outline changes.
          return Damage::nothing();
        } else {
          // Any kind not listed above redraws everything, so a new kind is covered until it gets a
          // narrower branch of its own.
          return Damage::everything();
        }
      },
      kind);
}

EditedPart HistoryEntry::edits_mask() const {
  return std::visit(
      [](const auto& e) -> EditedPart {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, PixelPatch>) {
          return e.on_mask ? EditedPart::Mask : EditedPart::Layer;
        } else if constexpr (std::is_same_v<K, Group>) {
          // Searched from the back so that the last child that edited a layer or a mask decides,
          // in line with how Group picks its selection.
          for (auto child = e.children.rbegin(); child != e.children.rend(); ++child) {
            if (const EditedPart part = child->edits_mask(); part != EditedPart::Neither) return part;
          }
          return EditedPart::Neither;
        } else if constexpr (std::is_same_v<K, ReplaceMask> || std::is_same_v<K, MaskFlags> ||
                             std::is_same_v<K, SetVectorMaskShapes> || std::is_same_v<K, RasterizeMask> ||
                             std::is_same_v<K, RestoreVectorMask>) {
          return EditedPart::Mask;
        } else if constexpr (std::is_same_v<K, ReplaceSource> || std::is_same_v<K, RasterizeLayer> ||
                             std::is_same_v<K, RestoreSource>) {
          return EditedPart::Layer;
        } else {
          return EditedPart::Neither;
        }
      },
      kind);
}

// For entries dropped without being applied, such as redo records after a new edit or old records
// trimmed for the budget. Kinds without a branch here hold no blobs. A new kind that holds some
// needs one, or they would stay in the store.
void HistoryEntry::discard(BlobStore& store) && {
  std::visit(
      [&](auto& e) {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, PixelPatch>) {
          for (const PatchTile& tile : e.tiles) store.release(tile.blob);
        } else if constexpr (std::is_same_v<K, InsertLayer>) {
          discard_stored_layer(store, std::move(e.stored));
        } else if constexpr (std::is_same_v<K, ReplaceMask>) {
          if (e.mask) discard_stored_mask(store, std::move(*e.mask));
        } else if constexpr (std::is_same_v<K, Selection>) {
          if (e.selection) store.release(e.selection->blob);
        } else if constexpr (std::is_same_v<K, WholeDocument>) {
          discard_stored_document(store, std::move(*e.document));
        } else if constexpr (std::is_same_v<K, Group>) {
          // Groups can be nested, so the children are released recursively.
          for (HistoryEntry& child : e.children) std::move(child).discard(store);
        }
      },
      kind);
}

}  // namespace kyr_doc
