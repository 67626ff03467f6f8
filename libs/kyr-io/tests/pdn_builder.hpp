#pragma once
// Writers for the tests of the object-graph parser and the layered-document
// import: records of the .NET remoting binary format byte by byte, gzip
// streams, and whole documents described by a small editable model.

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyr_io::test {

class NrbfWriter {
 public:
  std::vector<std::uint8_t> bytes;

  NrbfWriter& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  NrbfWriter& le(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  NrbfWriter& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
  NrbfWriter& raw(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  NrbfWriter& raw(const std::vector<std::uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  // A length-prefixed string.
  NrbfWriter& str(std::string_view text) {
    std::uint64_t n = text.size();
    do {
      const std::uint8_t low = n & 0x7F;
      n >>= 7;
      u8(n ? low | 0x80 : low);
    } while (n);
    return raw(text);
  }

  NrbfWriter& header(std::int32_t root) { return u8(0).i32(root).i32(-1).i32(1).i32(0); }
  NrbfWriter& end() { return u8(11); }
  NrbfWriter& library(std::int32_t id, std::string_view name) { return u8(12).i32(id).str(name); }
};

// One value record, written where a member value or array element goes.
using Value = std::function<void(NrbfWriter&)>;

inline Value int32_value(std::int32_t v) {
  return [v](NrbfWriter& w) { w.u8(8).u8(8).i32(v); };
}
inline Value int64_value(std::int64_t v) {
  return [v](NrbfWriter& w) { w.u8(8).u8(9).le(static_cast<std::uint64_t>(v), 8); };
}
inline Value byte_value(std::uint8_t v) {
  return [v](NrbfWriter& w) { w.u8(8).u8(2).u8(v); };
}
inline Value bool_value(bool v) {
  return [v](NrbfWriter& w) { w.u8(8).u8(1).u8(v ? 1 : 0); };
}
inline Value double_value() {
  return [](NrbfWriter& w) { w.u8(8).u8(6).le(0, 8); };
}
inline Value reference(std::int32_t id) {
  return [id](NrbfWriter& w) { w.u8(9).i32(id); };
}
inline Value null_value() {
  return [](NrbfWriter& w) { w.u8(10); };
}
// A string object written in place of the value.
inline Value string_object(std::int32_t id, std::string text) {
  return [id, text](NrbfWriter& w) { w.u8(6).i32(id).str(text); };
}

using Members = std::vector<std::pair<std::string, Value>>;

// A class record whose members are all value records (SystemClassWithMembers).
inline void class_record(NrbfWriter& w, std::int32_t id, std::string_view name, const Members& members) {
  w.u8(2).i32(id).str(name).i32(static_cast<std::int32_t>(members.size()));
  for (const auto& m : members) w.str(m.first);
  for (const auto& m : members) m.second(w);
}

inline std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, data.size()) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One chunk record of a deferred pixel block.
struct ChunkRecord {
  std::uint32_t number = 0;
  std::vector<std::uint8_t> data;
};

// A deferred block's bytes as stored after the stream.
struct DeferredSpec {
  std::uint8_t version = 0;
  std::uint32_t chunk_size = 0;
  std::vector<ChunkRecord> chunks;
};

// The block of `data` in chunks of `chunk_size` bytes (0 and 1 mean 1),
// gzip-compressed for version 0 and raw for version 1.
inline DeferredSpec deferred_chunks(const std::vector<std::uint8_t>& data, std::uint32_t chunk_size,
                                    std::uint8_t version) {
  DeferredSpec spec{version, chunk_size, {}};
  const std::size_t step = chunk_size < 2 ? 1 : chunk_size;
  for (std::size_t at = 0, k = 0; at < data.size(); at += step, ++k) {
    std::vector<std::uint8_t> part(data.begin() + static_cast<std::ptrdiff_t>(at),
                                   data.begin() + static_cast<std::ptrdiff_t>(std::min(at + step, data.size())));
    spec.chunks.push_back({static_cast<std::uint32_t>(k), version == 0 ? gzip(part) : part});
  }
  return spec;
}

// A document model from which the tests write files and then spoil one detail.
struct TestLayer {
  std::optional<std::string> name = "Layer";
  std::optional<Value> visible;
  std::optional<Value> is_background;
  std::optional<Value> opacity;
  // The class of the blend op; none writes no blendOp member.
  std::optional<std::string> blend_class = "PaintDotNet.UserBlendOps+NormalBlendOp";
  std::optional<Value> bitmap_opacity;
  bool layer_properties = true;
  bool bitmap_properties = true;
  // The stored bytes (stride × height, or any length for the failure cases).
  std::vector<std::uint8_t> pixels;
  // Written as the surface's stride member; none leaves the member out.
  std::optional<Value> stride;
  // Pixels inside the graph; otherwise a deferred block.
  bool inline_pixels = true;
  std::optional<DeferredSpec> deferred;
  // The deferred block's length member; none: the pixel byte count.
  std::optional<Value> block_length;
  // Replaces the surface's scan0 value.
  std::optional<Value> scan0;
  bool has_surface = true;
};

struct TestDocument {
  std::optional<Value> width;
  std::optional<Value> height;
  std::vector<TestLayer> layers;
  // Extra entries of _items after the layers (nulls, dangling references).
  std::vector<Value> extra_items;
  // Entries of _items before the layers.
  std::vector<Value> leading_items;
  std::optional<Value> size;
  // Replace the document's layers member and the list's _items member.
  std::optional<Value> layers_member;
  std::optional<Value> items_member;
  bool gzip_body = false;
  bool pdn3_header = true;
  std::string xml = "<pdnImage width=\"2\" height=\"2\" layers=\"2\" />";
};

// Pixels of a w × h layer in b, g, r, a order, different for every seed.
inline std::vector<std::uint8_t> test_pixels(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + (i >> 4));
  return p;
}

inline std::vector<std::uint8_t> write_document(const TestDocument& doc) {
  NrbfWriter w;
  constexpr std::int32_t document_id = 1, list_id = 2, items_id = 3;
  w.header(document_id);
  w.library(90, "PaintDotNet.Core");
  const auto layer_id = [](std::size_t i) { return static_cast<std::int32_t>(100 + 20 * i); };
  class_record(w, document_id, "PaintDotNet.Document",
               {{"width", doc.width.value_or(int32_value(2))},
                {"height", doc.height.value_or(int32_value(2))},
                {"layers", doc.layers_member.value_or(reference(list_id))}});
  Members list = {{"_items", doc.items_member.value_or(reference(items_id))}};
  list.emplace_back("_size", doc.size.value_or(int32_value(static_cast<std::int32_t>(
                                 doc.layers.size() + doc.extra_items.size() + doc.leading_items.size()))));
  class_record(w, list_id, "PaintDotNet.LayerList", list);
  // ArraySingleObject of the layer references.
  const std::size_t count = doc.leading_items.size() + doc.layers.size() + doc.extra_items.size();
  w.u8(16).i32(items_id).i32(static_cast<std::int32_t>(count));
  for (const Value& v : doc.leading_items) v(w);
  for (std::size_t i = 0; i < doc.layers.size(); ++i) reference(layer_id(i))(w);
  for (const Value& v : doc.extra_items) v(w);

  std::vector<const DeferredSpec*> deferred;
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const TestLayer& l = doc.layers[i];
    const std::int32_t id = layer_id(i);
    Members layer;
    if (l.layer_properties) layer.emplace_back("Layer+properties", reference(id + 1));
    if (l.bitmap_properties) layer.emplace_back("properties", reference(id + 2));
    if (l.has_surface) layer.emplace_back("surface", reference(id + 3));
    class_record(w, id, "PaintDotNet.BitmapLayer", layer);
    if (l.layer_properties) {
      Members props;
      if (l.name) props.emplace_back("name", string_object(id + 10, *l.name));
      props.emplace_back("visible", l.visible.value_or(bool_value(true)));
      props.emplace_back("isBackground", l.is_background.value_or(bool_value(false)));
      props.emplace_back("opacity", l.opacity.value_or(int32_value(255)));
      class_record(w, id + 1, "PaintDotNet.Layer+LayerProperties", props);
    }
    if (l.bitmap_properties) {
      Members props;
      if (l.blend_class) props.emplace_back("blendOp", reference(id + 5));
      if (l.bitmap_opacity) props.emplace_back("opacity", *l.bitmap_opacity);
      class_record(w, id + 2, "PaintDotNet.BitmapLayer+BitmapLayerProperties", props);
      if (l.blend_class) class_record(w, id + 5, *l.blend_class, {});
    }
    if (l.has_surface) {
      Members surface = {{"width", int32_value(99)}, {"height", int32_value(99)}};
      if (l.stride) surface.emplace_back("stride", *l.stride);
      surface.emplace_back("scan0", l.scan0.value_or(reference(id + 4)));
      class_record(w, id + 3, "PaintDotNet.Surface", surface);
      Members block = {{"length64", l.block_length.value_or(int64_value(static_cast<std::int64_t>(l.pixels.size())))},
                       {"deferred", bool_value(!l.inline_pixels)}};
      if (l.inline_pixels) block.emplace_back("pointerData", reference(id + 6));
      class_record(w, id + 4, "PaintDotNet.MemoryBlock", block);
      if (l.inline_pixels) {
        w.u8(15).i32(id + 6).i32(static_cast<std::int32_t>(l.pixels.size())).u8(2).raw(l.pixels);
      } else {
        deferred.push_back(&*l.deferred);
      }
    }
  }
  w.end();
  for (const DeferredSpec* spec : deferred) {
    w.u8(spec->version);
    for (int s = 24; s >= 0; s -= 8) w.u8(static_cast<std::uint8_t>(spec->chunk_size >> s));
    for (const ChunkRecord& c : spec->chunks) {
      for (int s = 24; s >= 0; s -= 8) w.u8(static_cast<std::uint8_t>(c.number >> s));
      const auto size = static_cast<std::uint32_t>(c.data.size());
      for (int s = 24; s >= 0; s -= 8) w.u8(static_cast<std::uint8_t>(size >> s));
      w.raw(c.data);
    }
  }

  std::vector<std::uint8_t> file;
  if (doc.pdn3_header) {
    file = {'P', 'D', 'N', '3'};
    const std::size_t n = doc.xml.size();
    file.insert(file.end(),
                {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16)});
    file.insert(file.end(), doc.xml.begin(), doc.xml.end());
  }
  if (doc.gzip_body) {
    const auto body = gzip(w.bytes);
    file.insert(file.end(), body.begin(), body.end());
  } else {
    file.insert(file.end(), {0x00, 0x01});
    file.insert(file.end(), w.bytes.begin(), w.bytes.end());
  }
  return file;
}

}  // namespace kyr_io::test
