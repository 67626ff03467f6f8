#pragma once
// What one document may need of the computer's memory. Each layer is within
// the per-picture limit, yet a file of 1,000 layers of a modest canvas would
// need more than the computer holds; the layered readers, and everything
// that adds to an open document, check the whole document against this
// bound before anything is allocated.

#include <cstdint>
#include <optional>
#include <string>

namespace kyr_doc {
struct Document;
}

namespace kyr_io {

// What each layer holds besides its pixels once it is open: its record and
// name here, its row, thumbnails and history entry in the editor.
inline constexpr std::uint64_t layer_overhead_bytes = std::uint64_t{64} << 10;

// The computer's physical memory in bytes; 0 when the system does not tell.
std::uint64_t physical_memory();

// One document may need half of the computer's memory: the rest is the
// composite, the canvas tiles, the history, the other open images and the
// system's own. On 24 GiB that is 100 layers of 4096 × 4096, or 20 layers of
// 8000 × 8000 with their masks, and not 1,000 layers of 2048 × 2048.
constexpr std::uint64_t document_memory_bound(std::uint64_t machine) { return machine / 2; }

// The memory of a width × height document of `layers` layers of which
// `masks` carry a mask: every layer and every mask is a picture of 4 bytes a
// pixel, and each layer holds layer_overhead_bytes besides. Saturates rather
// than wraps.
std::uint64_t document_memory_need(std::uint32_t width, std::uint32_t height, std::uint64_t layers,
                                   std::uint64_t masks);

// The same for a document as it is, its layers and their masks.
std::uint64_t document_memory_need(const kyr_doc::Document& document);

// Where a document being read must fit.
struct MemoryRoom {
  // The computer's physical memory; 0 when unknown, and then only `cap` bounds.
  std::uint64_t machine = physical_memory();
  // What the open document the file is added to needs already, the layer the
  // addition makes included: the document after the addition must fit.
  std::uint64_t held = 0;
  // A bound of the reading's own below the document bound (a preview's
  // decode budget); 0 for none.
  std::uint64_t cap = 0;
};

// Why a document of that size does not fit the room, as the end of a
// sentence in the user's words ("it needs 15.7 GiB for 1,000 layers of 2048 ×
// 2048 pixels, and a document may use half of this computer's 23.5 GiB");
// nothing when it fits.
std::optional<std::string> document_memory_refusal(std::uint32_t width, std::uint32_t height, std::uint64_t layers,
                                                   std::uint64_t masks, const MemoryRoom& room);

// Why the document cannot take `added` more layers of width × height, which
// its canvas grows to, on a computer of `machine` bytes; nothing when it
// can. The same sentence ending as document_memory_refusal's.
std::optional<std::string> added_layers_refusal(const kyr_doc::Document& document, std::uint64_t added,
                                                std::uint32_t width, std::uint32_t height, std::uint64_t machine);

}  // namespace kyr_io
