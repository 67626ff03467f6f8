/*
 * Turns the bytes of a PDN image into a layered document. read_paint_net takes an optional "PDN3"
 * XML header, whose sizes serve only to bound the inflating, then a gzip or a plain body. Either
 * body is parsed into a graph of objects, in which the size and the layer list are looked up.
 * After a plain body the pixel blocks follow in chunks, and DeferredReader must take them in
 * record order, since a block starts where the one before it ended. extract_paint_net_layer then
 * joins an object, its pixels and its properties, sharing one set of used block ids across the
 * layers.
 */
#include "pdn.hpp"
#include "kyr_core/try.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "layered_internal.hpp"
#include "nrbf.hpp"
#include "reading_stop.hpp"

namespace kyr_io {

namespace {

// The position of a name is cast straight to BlendMode in paint_net_blend_mode, so the order must
// follow the enum.
constexpr std::array<std::string_view, kyr_core::blend_mode_count> blend_op_names = {
    "Normal",  "Multiply",   "Additive", "ColorBurn", "ColorDodge", "Reflect", "Glow",
    "Overlay", "Difference", "Negation", "Lighten",   "Darken",     "Screen",  "Xor",
};

std::unexpected<ImageFileError> damaged(std::string_view detail) {
  return std::unexpected(ImageFileError::damaged(pdn_noun, detail));
}

ImageFileError decompress_error(std::string text) {
  return ImageFileError::Decompress{IoError::other(std::move(text))};
}

// --- gzip ----------------------------------------------------------------

struct Inflater {
  // Zeroed before inflateInit2, which reads the input fields and the allocator pointers from it.
  z_stream z{};
  bool ready = false;
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // wrapper.
  Inflater() { ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  // zlib's internal state points back at its z_stream, and a copy would also end the same state
  // twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Hands zlib at most what its 32-bit counter takes of the rest of the input.
  void feed(Bytes& in) {
    // New input is handed over only when the last piece is used up, so no unread byte is dropped.
    // The caller's view shrinks by what was given; an empty view therefore means that zlib has
    // been given everything.
    if (z.avail_in != 0 || in.empty()) return;
    const std::size_t n = std::min<std::size_t>(in.size(), UINT_MAX);
    // zlib declares next_in without const by default but does not write through it.
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    in = in.subspan(n);
  }
  std::string message(int status) const {
    // zlib leaves msg null for some failures, running out of memory among them, so the status has
    // to supply a text.
    if (z.msg) return z.msg;
    return status == Z_MEM_ERROR ? "out of memory" : "corrupt deflate stream";
  }
};

// Reads exactly out.size() bytes from the gzip stream at the start of `in`
// into `out`; whatever the stream holds beyond them is not decoded.
std::optional<std::string> gunzip_exact(Bytes in, std::span<std::uint8_t> out) {
  // Nothing is wanted, so this succeeds without looking at the input. An empty result means
  // success here; a text is the reason for a failure.
  if (out.empty()) return std::nullopt;
  Inflater inflater;
  if (!inflater.ready) return "out of memory";
  z_stream& z = inflater.z;
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    inflater.feed(in);
    const uInt before_in = z.avail_in, before_out = z.avail_out;
    const int status = inflate(&z, Z_NO_FLUSH);
    // Checked before the status: once the output is full the read has succeeded, whether or not
    // the stream has ended too.
    if (z.avail_out == 0) return std::nullopt;
    if (status == Z_STREAM_END) return "failed to fill whole buffer";
    if (status == Z_OK) continue;
    // No progress with all the input given: the stream stops short.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && in.empty()) return "failed to fill whole buffer";
    // Z_BUF_ERROR is not fatal in zlib. If this call still consumed or produced something, another
    // round can go on; without progress it would loop for ever.
    if (status == Z_BUF_ERROR && (z.avail_in != before_in || z.avail_out != before_out)) continue;
    return inflater.message(status);
  }
}

// The gzip body, inflated a piece at a time as the parser asks for it, so
// that what follows the document's last record is never inflated; and never
// past `cap`, the most the document's header lets it hold. Why it could give
// no more is kept for the caller.
class BodyInflater {
 public:
  BodyInflater(Bytes in, std::uint64_t cap) : in_(in), cap_(cap) {}

  // `size` counts from the start of the body, not from the last call, and the result is the whole
  // prefix inflated so far, which may be longer or shorter than asked. A later call can grow out_
  // and move its storage, so a span from an earlier call must not be kept.
  std::span<const std::uint8_t> more(std::uint64_t size) {
    // The first error stays, and any error keeps the loop below from running, so a request past
    // the cap inflates nothing more and returns only what is already there.
    if (size > cap_ && !error_) {
      error_ = ImageFileError::damaged(pdn_noun, "the document holds more than its header declares");
    }
    const std::uint64_t wanted = std::min(size, cap_);
    z_stream& z = inflater_.z;
    while (filled_ < wanted && !ended_ && !error_) {
      if (!inflater_.ready) {
        error_ = decompress_error("out of memory");
        break;
      }
      // Grown by doubling, never to a size asked for but not yet inflated:
      // a record may declare far more than the stream holds.
      if (filled_ == out_.size()) {
        const std::uint64_t grown = std::max(std::uint64_t{out_.size()} * 2, std::uint64_t{1} << 16);
        // The sizes run 64 KiB, 128 KiB, 256 KiB and so on up to cap_. Since filled_ is below
        // `wanted`, and that is at most cap_, the buffer does grow here and zlib gets room to
        // write.
        out_.resize(static_cast<std::size_t>(std::min(grown, cap_)));
      }
      inflater_.feed(in_);
      const std::span<std::uint8_t> room = std::span<std::uint8_t>(out_).subspan(filled_);
      z.next_out = room.data();
      // The room is a size_t but zlib counts in 32 bits; a larger room is filled over several
      // rounds.
      z.avail_out = static_cast<uInt>(std::min<std::size_t>(room.size(), UINT_MAX));
      const uInt before_out = z.avail_out, before_in = z.avail_in;
      const int status = inflate(&z, Z_NO_FLUSH);
      // Counted before the status is looked at, so bytes that came out together with an end or an
      // error are kept.
      filled_ += before_out - z.avail_out;
      if (status == Z_STREAM_END) {
        // A regular end is no error: the caller gets a short span, and the parser has to decide
        // whether that is enough.
        ended_ = true;
      } else if (status == Z_BUF_ERROR && z.avail_in == 0 && in_.empty()) {
        error_ = decompress_error("unexpected end of file");
      } else if (status != Z_OK && !(status == Z_BUF_ERROR && (z.avail_in != before_in || z.avail_out != before_out))) {
        error_ = decompress_error(inflater_.message(status));
      }
    }
    // Only the inflated part is handed out; out_ itself is usually larger, with zeros behind
    // filled_.
    return {out_.data(), filled_};
  }

  // Why the body gave less than was asked, when it was not its end.
  const std::optional<ImageFileError>& error() const { return error_; }

 private:
  Bytes in_;
  const std::uint64_t cap_;
  Inflater inflater_;
  std::vector<std::uint8_t> out_;
  std::size_t filled_ = 0;
  bool ended_ = false;
  std::optional<ImageFileError> error_;
};

// What the XML header's <pdnImage> declares: width, height and layer count.
struct HeaderSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t layers = 0;
};

std::optional<HeaderSize> header_size(std::string_view xml) {
  const std::size_t at = xml.find("<pdnImage");
  if (at == std::string_view::npos) return std::nullopt;
  // Cut at the first ">", so that attributes of later elements are not taken for those of this
  // tag.
  const std::string_view tag = xml.substr(at, xml.find('>', at) - at);
  const auto number = [&](std::string_view name) -> std::optional<std::uint32_t> {
    // The leading space makes the whole name match: width must not be found at the end of a longer
    // attribute name.
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t found = tag.find(key);
    if (found == std::string_view::npos) return std::nullopt;
    const std::string_view digits = tag.substr(found + key.size(), tag.find('"', found + key.size()) - found - key.size());
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The value has to be digits from end to end and fit 32 bits; "12px" or 4294967296 gives none.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  const auto w = number("width"), h = number("height"), n = number("layers");
  // All three or nothing: with one of them unreadable the header counts as absent, and body_cap
  // falls back to its general limit.
  if (!w || !h || !n) return std::nullopt;
  return HeaderSize{*w, *h, *n};
}

// The most the gzip body may inflate to: each layer's pixels and records as
// the header declares them (a header that declares none, a picture's worth),
// and room for the document's own records and metadata.
std::expected<std::uint64_t, ImageFileError> body_cap(const std::optional<HeaderSize>& header, const MemoryRoom& room) {
  constexpr std::uint64_t kRecordsPerLayer = std::uint64_t{64} << 10;
  constexpr std::uint64_t kDocumentRecords = std::uint64_t{16} << 20;
  if (!header) return decode_memory_limit + kRecordsPerLayer + kDocumentRecords;
  // Sizes over the budget are refused before the product below is formed from them.
  KYR_TRY(check_document_budget(pdn_noun, header->width, header->height, header->layers, 0, room));
  // For 100 × 50 pixels and 2 layers: 2 × (20000 + 65536) + 16777216 = 16948288 bytes.
  return header->layers * (std::uint64_t{header->width} * header->height * 4 + kRecordsPerLayer) + kDocumentRecords;
}

// --- the object graph ----------------------------------------------------

const NrbfInstance* as_instance(const NrbfObject* object) {
  return object ? std::get_if<NrbfInstance>(object) : nullptr;
}

// A null object, or one that is not an instance, gives null, so lookups can be chained and checked
// once at the end.
const NrbfValue* member(const NrbfObject* object, std::string_view name) {
  const NrbfInstance* instance = as_instance(object);
  return instance ? instance->member(name) : nullptr;
}

// A Byte or Int value.
std::optional<std::int64_t> integer(const NrbfValue* value) {
  if (!value) return std::nullopt;
  if (const auto* b = std::get_if<std::uint8_t>(value)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(value)) return *i;
  return std::nullopt;
}

std::optional<bool> boolean(const NrbfValue* value) {
  const bool* b = value ? std::get_if<bool>(value) : nullptr;
  return b ? std::optional(*b) : std::nullopt;
}

// A number outside 0 … 255 counts as absent rather than being clamped, which leaves the choice of
// a default to the caller.
std::optional<std::uint8_t> opacity(const NrbfValue* value) {
  const auto v = integer(value);
  if (!v || *v < 0 || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// `missing` is the error text for a member that is absent or holds no integer; negative and
// over-large numbers get texts of their own.
std::expected<std::uint32_t, ImageFileError> dimension(const NrbfObject* document, std::string_view name,
                                                       std::string_view missing) {
  const auto v = integer(member(document, name));
  if (!v) return damaged(missing);
  if (*v < 0) return damaged("number too small to fit in target type");
  if (*v > std::int64_t{UINT32_MAX}) return damaged("number too large to fit in target type");
  return static_cast<std::uint32_t>(*v);
}

// --- deferred pixel data -------------------------------------------------

struct DeferredBlock {
  std::int32_t id = 0;
  std::uint64_t length = 0;
};

struct DecodedBlock {
  std::int32_t id = 0;
  kyr_core::PixelBuffer<std::uint8_t> bytes;
};

// The memory blocks whose pixels follow the stream, in the order of their records.
std::vector<DeferredBlock> deferred_blocks(const NrbfGraph& graph) {
  std::vector<DeferredBlock> blocks;
  for (const std::int32_t id : graph.instance_order) {
    const NrbfInstance* block = as_instance(graph.find(id));
    if (!block || !block->class_name().ends_with("MemoryBlock")) continue;
    // An absent flag compares unequal to true as well, so only blocks explicitly marked as
    // deferred pass.
    if (boolean(block->member("deferred")) != true) continue;
    const NrbfValue* length64 = block->member("length64");
    std::optional<std::int64_t> length = integer(length64);
    // length64 is preferred; the older-style `length` member counts only when length64 is absent
    // or not an integer.
    if (!length) length = integer(block->member("length"));
    if (!length || *length < 0) continue;
    blocks.push_back({id, static_cast<std::uint64_t>(*length)});
  }
  return blocks;
}

// Where one chunk's stored bytes lie in the data. `filled` stays false until a record with the
// chunk's number has been seen.
struct ChunkSlot {
  std::size_t at = 0;
  std::uint32_t size = 0;
  bool filled = false;
};

class DeferredReader {
 public:
  explicit DeferredReader(Bytes data) : data_(data) {}

  std::expected<DecodedBlock, ImageFileError> read_block(const DeferredBlock& block);

 private:
  std::size_t left() const { return data_.size() - pos_; }

  // The data behind the object graph, shared by the deferred blocks; pos_ moves on from block to
  // block and is not reset.
  Bytes data_;
  std::size_t pos_ = 0;
};

// A block is one version byte, a big-endian chunk size and then its chunk records, each with
// number, stored size and bytes. The records are first walked one after another to fill a slot
// table, because a record's place is known only from the sizes before it; the chunks are then
// decoded in parallel. On success pos_ stands at the next block.
std::expected<DecodedBlock, ImageFileError> DeferredReader::read_block(const DeferredBlock& block) {
  if (left() == 0) return damaged("deferred data truncated");
  const std::uint8_t version = data_[pos_];
  if (version > 1) return damaged("unknown pixel format version");
  if (left() < 5) return damaged("deferred data truncated");
  // At least 1, because the chunk size is a divisor below.
  const std::uint64_t chunk_size = std::max<std::uint32_t>(read_be32(data_, pos_ + 1), 1);
  pos_ += 5;
  const std::uint64_t length = block.length;
  // No layer reads more than the decode limit, so a larger block is never needed.
  if (length > decode_memory_limit) return damaged("a pixel block is larger than the decode limit");
  // Rounded up without adding first: 150000 bytes in chunks of 65536 make 2 + 1 = 3 chunks, the
  // last one holding 18928 bytes.
  const std::uint64_t chunks = length / chunk_size + (length % chunk_size != 0);
  // Every chunk record takes at least its 8-byte header: a count the data
  // cannot hold ends here, before the slot table is made for it.
  if (chunks > left() / 8) return damaged("deferred data truncated");

  std::vector<ChunkSlot> slots(static_cast<std::size_t>(chunks));
  for (std::uint64_t i = 0; i < chunks; ++i) {
    if (left() < 8) return damaged("deferred data truncated");
    const std::uint32_t number = read_be32(data_, pos_);
    const std::uint32_t size = read_be32(data_, pos_ + 4);
    pos_ += 8;
    if (size > left()) return damaged("deferred data truncated");
    if (number >= chunks) return damaged("chunk out of bounds");
    // Chunks may come in any order. Exactly `chunks` records are read, so a number that appears
    // twice leaves some other slot unfilled, which the decoding reports as a missing chunk.
    slots[number] = {pos_, size, true};
    pos_ += size;
  }

  DecodedBlock decoded{block.id, kyr_core::PixelBuffer<std::uint8_t>(static_cast<std::size_t>(length))};
  std::uint8_t* out = decoded.bytes.data();
  std::atomic<bool> failed{false};
  std::mutex first_lock;
  std::optional<ImageFileError> first;
  // Called from several threads. The lock keeps one error, the first to arrive, which need not
  // belong to the lowest chunk; the flag tells parallel_rows about the failure.
  const auto fail = [&](ImageFileError error) {
    const std::lock_guard lock(first_lock);
    if (!first) first = std::move(error);
    failed.store(true, std::memory_order_relaxed);
  };
  const Progress* const reading = reading_stop();
  // Tiny chunks are grouped so that each work item decodes a useful amount.
  const auto grain = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (std::uint64_t{1} << 16) / chunk_size));
  kyr_core::parallel_rows(
      static_cast<std::uint32_t>(chunks), grain,
      [&](std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t k = begin; k < end; ++k) {
          const std::uint64_t start = k * chunk_size;
          // The last chunk may be shorter. Chunks cover separate ranges of `out`, so the threads
          // write without a lock.
          const auto part = static_cast<std::size_t>(std::min(chunk_size, length - start));
          const ChunkSlot& slot = slots[k];
          if (reading && reading->stopped()) return fail(stopped_reading(pdn_noun).error());
          if (!slot.filled) return fail(ImageFileError::damaged(pdn_noun, "chunk missing"));
          const Bytes chunk = data_.subspan(slot.at, slot.size);
          // Version 1 stores the bytes as they are, version 0 stores each chunk as a gzip stream
          // of its own.
          if (version == 1) {
            if (chunk.size() < part) return fail(ImageFileError::damaged(pdn_noun, "chunk too short"));
            std::memcpy(out + start, chunk.data(), part);
          } else if (auto error = gunzip_exact(chunk, {out + start, part})) {
            return fail(decompress_error(std::move(*error)));
          }
        }
      },
      &failed);
  // Read without the lock, since parallel_rows has returned and no work item runs any more.
  if (first) return std::unexpected(std::move(*first));
  return decoded;
}

// --- layers --------------------------------------------------------------

struct LayerInputs {
  const NrbfGraph& graph;
  std::uint32_t width;
  std::uint32_t height;
  const std::vector<DecodedBlock>& blocks;
  // Pixel blocks already given to a layer.
  std::unordered_set<std::int32_t>& used_blocks;
};

std::expected<kyr_doc::Layer, ImageFileError> extract_paint_net_layer(const NrbfObject& layer_object, LayerInputs& in) {
  const NrbfGraph& graph = in.graph;
  const std::uint64_t row_bytes = std::uint64_t{in.width} * 4;
  const NrbfObject* surface = graph.deref(member(&layer_object, "surface"));
  if (!surface) return damaged("layer without surface");

  // Rows are taken as packed when the surface has no integer stride.
  std::uint64_t stride = row_bytes;
  const NrbfValue* stride_value = member(surface, "stride");
  if (const auto* b = stride_value ? std::get_if<std::uint8_t>(stride_value) : nullptr) {
    stride = *b;
  } else if (const auto* i = stride_value ? std::get_if<std::int64_t>(stride_value) : nullptr) {
    if (*i < 0) return damaged("negative stride");
    stride = static_cast<std::uint64_t>(*i);
  }
  // Rows that overlap would let a few stored bytes fill a surface of any size.
  if (in.height > 1 && stride < row_bytes) return damaged("the stride is shorter than a row of pixels");

  const NrbfValue* scan0 = member(surface, "scan0");
  const auto* pixels_ref = scan0 ? std::get_if<NrbfReference>(scan0) : nullptr;
  if (!pixels_ref) return damaged("surface without pixels");
  // The block is looked up by the reference's id rather than through deref, because the same id
  // finds the decoded pixels and marks the block as used.
  const NrbfObject* block = graph.find(pixels_ref->id);
  if (!block) return damaged("missing pixel block");

  Bytes pixels;
  bool have_pixels = false;
  // Pixels stored in the graph itself win; only without them are the deferred blocks searched.
  if (const auto* stored = std::get_if<NrbfBytes>(graph.deref(member(block, "pointerData")))) {
    pixels = stored->bytes;
    have_pixels = true;
  } else {
    const auto found = std::ranges::find(in.blocks, pixels_ref->id, &DecodedBlock::id);
    if (found != in.blocks.end()) {
      pixels = found->bytes;
      have_pixels = true;
    }
  }
  if (!have_pixels) return damaged("pixel data missing");
  // One block behind many layers would multiply its size by the layer count.
  if (!in.used_blocks.insert(pixels_ref->id).second) return damaged("a pixel block belongs to more than one layer");

  if (in.height > 0 &&
      (pixels.size() < row_bytes || (in.height > 1 && stride > (pixels.size() - row_bytes) / (in.height - 1)))) {
    return damaged("pixel data too short");
  }
  kyr_core::Surface surface_pixels(in.width, in.height);
  if (row_bytes > 0) {
    auto out = surface_pixels.pixels_mut();
    const std::uint32_t width = in.width;
    kyr_core::parallel_rows(in.height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        // The stride applies to the source only; the surface's rows lie directly one after
        // another.
        std::memcpy(out.data() + std::size_t{y} * width, pixels.data() + y * stride, row_bytes);
      }
    });
  }

  kyr_doc::LayerProperties properties{.name = "Layer"};
  // Serialized .NET objects prefix a base class's private field with the class name, hence the
  // "Layer+". Missing or unusable values fall back to a visible, opaque layer that is not the
  // background.
  if (const NrbfObject* props = graph.deref(member(&layer_object, "Layer+properties"))) {
    if (const auto* name = std::get_if<NrbfText>(graph.deref(member(props, "name")))) properties.name = name->text;
    properties.visible = boolean(member(props, "visible")).value_or(true);
    properties.is_background = boolean(member(props, "isBackground")).value_or(false);
    properties.opacity = opacity(member(props, "opacity")).value_or(255);
  }
  const NrbfInstance* layer_instance = as_instance(&layer_object);
  if (const NrbfObject* bitmap_props =
          layer_instance ? graph.deref(layer_instance->exact_member("properties")) : nullptr) {
    if (const NrbfInstance* op = as_instance(graph.deref(member(bitmap_props, "blendOp")))) {
      properties.blend_mode = paint_net_blend_mode(op->class_name());
    }
    // Read after Layer+properties on purpose of order: a valid opacity here replaces the earlier
    // one, and an absent or out-of-range one leaves it.
    if (const auto replaced = opacity(member(bitmap_props, "opacity"))) properties.opacity = *replaced;
  }

  kyr_doc::Layer layer;
  layer.properties = std::move(properties);
  layer.content = kyr_doc::Layer::Raster{std::move(surface_pixels)};
  return layer;
}

}  // namespace

// Takes the last piece of the class name and cuts it at "BlendOp": "UserBlendOps+MultiplyBlendOp"
// gives "MultiplyBlendOp", then "Multiply", which is entry 1 of the table. A name that does not
// fit the pattern or the table gives Normal.
kyr_core::BlendMode paint_net_blend_mode(std::string_view class_name) {
  const std::size_t cut = class_name.find_last_of("+.");
  const std::string_view piece = cut == std::string_view::npos ? class_name : class_name.substr(cut + 1);
  const std::size_t op = piece.rfind("BlendOp");
  if (op == std::string_view::npos) return kyr_core::BlendMode::Normal;
  const auto found = std::ranges::find(blend_op_names, piece.substr(0, op));
  if (found == blend_op_names.end()) return kyr_core::BlendMode::Normal;
  return static_cast<kyr_core::BlendMode>(found - blend_op_names.begin());
}

std::expected<kyr_doc::Document, ImageFileError> read_paint_net(Bytes bytes, const MemoryRoom& room) {
  std::size_t at = 0;
  std::optional<HeaderSize> header;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "PDN3", 4) == 0) {
    if (bytes.size() < 7) return damaged("truncated header");
    // A 24-bit little-endian length: the bytes 34 12 00 in hexadecimal mean 0x1234, or 4660 bytes
    // of XML.
    const std::size_t xml_length = bytes[4] | bytes[5] << 8 | bytes[6] << 16;
    if (bytes.size() - 7 < xml_length) return damaged("truncated XML header");
    header = header_size({reinterpret_cast<const char*>(bytes.data() + 7), xml_length});
    at = 7 + xml_length;
  }
  const Bytes rest = bytes.subspan(at);
  // Both branches below look at two marker bytes, so fewer than that cannot be a body.
  if (rest.size() < 2) return damaged("not a PDN image");

  Bytes stream;
  bool plain = false;
  std::expected<NrbfGraph, NrbfError> parsed;
  if (rest[0] == 0x1F && rest[1] == 0x8B) {
    KYR_TRY_ASSIGN(const std::uint64_t cap, body_cap(header, room));
    BodyInflater body(rest, cap);
    parsed = parse_nrbf([&](std::uint64_t size) { return body.more(size); });
    // When the parser fails because the body ran dry, the body's own error says why and goes
    // before the parser's. If parsing succeeded, a body error is of no account, since the graph is
    // complete.
    if (!parsed && body.error()) return std::unexpected(*body.error());
  } else if (rest[0] == 0x00 && rest[1] == 0x01) {
    // The two marker bytes are dropped, so graph.end later counts from the same start as this
    // span.
    stream = rest.subspan(2);
    plain = true;
    parsed = parse_nrbf(stream);
  } else {
    return damaged("not a PDN image");
  }
  if (!parsed) {
    // Exceeding one of the parser's limits is reported as a damaged image, other failures as
    // serialization errors.
    if (parsed.error().limit) return damaged(parsed.error().message);
    kyr_core::log_debug("kyr_io::decode", fmt::format("PDN serialization: {}", parsed.error().message));
    return std::unexpected(ImageFileError::Nrbf{std::move(parsed.error().message)});
  }
  const NrbfGraph& graph = *parsed;

  const NrbfObject* document = graph.find(graph.root_id);
  if (!document) return damaged("missing document");
  KYR_TRY_ASSIGN(const auto width, dimension(document, "width", "missing width"));
  KYR_TRY_ASSIGN(const auto height, dimension(document, "height", "missing height"));
  // The size is checked again although a header may have passed already: the surfaces are made
  // from these numbers, not from the header's.
  if (auto refused = decode_limit_detail(width, height)) {
    return std::unexpected(ImageFileError::TooLarge{std::string(pdn_noun), *refused});
  }

  const NrbfObject* layer_list = graph.deref(member(document, "layers"));
  if (!layer_list) return damaged("missing layer list");
  const auto* items = std::get_if<NrbfArray>(graph.deref(member(layer_list, "_items")));
  if (!items) return damaged("missing layers");
  std::size_t count = items->elements.size();
  // The list's backing array can have spare slots behind its used part: 4 elements with a _size of
  // 3 give 3. A _size beyond the array is cut to the array.
  if (const auto size = integer(member(layer_list, "_size")); size && *size >= 0) {
    count = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(*size));
  }
  std::uint64_t layer_count = 0;
  // Null entries cost no memory and are skipped when layers are made, so they do not count towards
  // the budget either. The check comes before any deferred pixels are decoded.
  for (std::size_t i = 0; i < count; ++i) layer_count += graph.deref(&items->elements[i]) ? 1 : 0;
  KYR_TRY(check_document_budget(pdn_noun, width, height, layer_count, 0, room));

  std::vector<DecodedBlock> decoded;
  if (plain) {
    const std::vector<DeferredBlock> blocks = deferred_blocks(graph);
    // The pixel blocks begin where the parser stopped reading the graph.
    DeferredReader reader(stream.subspan(graph.end));
    for (const DeferredBlock& block : blocks) {
      if (reading_stopped()) return stopped_reading(pdn_noun);
      KYR_TRY_ASSIGN(auto read, reader.read_block(block));
      decoded.push_back(std::move(read));
    }
  }

  // Lives across the whole loop, so that a block used by one layer is recognised when another
  // refers to it.
  std::unordered_set<std::int32_t> used_blocks;
  LayerInputs inputs{graph, width, height, decoded, used_blocks};
  std::vector<kyr_doc::Layer> layers;
  for (std::size_t i = 0; i < count; ++i) {
    const NrbfObject* layer_object = graph.deref(&items->elements[i]);
    if (!layer_object) continue;
    if (reading_stopped()) return stopped_reading(pdn_noun);
    KYR_TRY_ASSIGN(auto layer, extract_paint_net_layer(*layer_object, inputs));
    layers.push_back(std::move(layer));
  }
  // Reached with an empty list as well as with one that holds nothing but null entries.
  if (layers.empty()) return damaged("no layers");
  return kyr_doc::document_from_layers(width, height, std::move(layers));
}

std::expected<kyr_doc::Document, ImageFileError> read_pdn(Bytes bytes, const MemoryRoom& room) {
  return read_paint_net(bytes, room);
}

}  // namespace kyr_io
