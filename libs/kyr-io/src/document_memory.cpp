/*
 * Estimates how many bytes a layered document takes and words the refusal when that is more than
 * it may use. The need is the pixels of the layers and masks plus a fixed overhead for each layer.
 * The refusal adds what is already held, compares the total with the tighter of the machine's
 * bound and the caller's cap, and returns nothing when it fits.
 */
#include "kyr_io/document_memory.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <limits>

#include "kyr_doc/document.hpp"
#include "kyr_io/error.hpp"

namespace kyr_io {

namespace {

constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

// Saturates at kNoBound, since a wrapped sum would come out small and pass the bound test.
std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) { return a > kNoBound - b ? kNoBound : a + b; }

// The test for zero keeps the division defined; a zero factor then simply gives 0.
std::uint64_t capped_product(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kNoBound / b ? kNoBound : a * b; }

// "1,000 layers", "1 layer".
std::string count_text(std::uint64_t n, std::string_view one, std::string_view many) {
  std::string digits = std::to_string(n);
  // The index is signed because short numbers start below zero: "7" gives -2 and gets no comma.
  // "1234567" gets commas at 4 and then 1, giving "1,234,567".
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return fmt::format("{} {}", digits, n == 1 ? one : many);
}

}  // namespace

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  // A failed query gives 0, which document_memory_refusal takes as a machine without a bound.
  if (pages <= 0 || page_size <= 0) return 0;
  return capped_product(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
}

std::uint64_t document_memory_need(std::uint32_t width, std::uint32_t height, std::uint64_t layers,
                                   std::uint64_t masks) {
  const std::uint64_t picture = std::uint64_t{width} * height * 4;
  // A mask is charged like a layer's pixels, four bytes each, but without the layer overhead. Two
  // layers and one mask at 1000 × 1000 need 12,000,000 bytes plus two overheads.
  return capped_sum(capped_product(capped_sum(layers, masks), picture), capped_product(layers, layer_overhead_bytes));
}

namespace {

std::uint64_t mask_count(const kyr_doc::Document& document) {
  std::uint64_t masks = 0;
  for (const kyr_doc::Layer& layer : document.layers) masks += layer.mask ? 1 : 0;
  return masks;
}

}  // namespace

std::uint64_t document_memory_need(const kyr_doc::Document& document) {
  return document_memory_need(document.width, document.height, document.layers.size(), mask_count(document));
}

std::optional<std::string> added_layers_refusal(const kyr_doc::Document& document, std::uint64_t added,
                                                std::uint32_t width, std::uint32_t height, std::uint64_t machine) {
  // The layers already there are measured at the given size too, not at the document's own.
  return document_memory_refusal(width, height, document.layers.size() + added, mask_count(document),
                                 MemoryRoom{.machine = machine});
}

std::optional<std::string> document_memory_refusal(std::uint32_t width, std::uint32_t height, std::uint64_t layers,
                                                   std::uint64_t masks, const MemoryRoom& room) {
  const std::uint64_t need = document_memory_need(width, height, layers, masks);
  const std::uint64_t total = capped_sum(need, room.held);
  const std::uint64_t bound = room.machine == 0 ? kNoBound : document_memory_bound(room.machine);
  const bool capped = room.cap != 0 && room.cap < bound;
  // A total equal to the limit still fits. With no machine figure and no cap the bound is
  // kNoBound, which a capped total cannot exceed.
  if (total <= (capped ? room.cap : bound)) return std::nullopt;
  const auto size = [](std::uint64_t bytes) { return byte_size_text(static_cast<double>(bytes)); };
  std::string text =
      fmt::format("it needs {} for {}{} of {} × {} pixels", size(need), count_text(layers, "layer", "layers"),
                  masks == 0 ? "" : " and " + count_text(masks, "mask", "masks"), width, height);
  if (room.held != 0) text += fmt::format(" beside the {} of the image it is added to", size(room.held));
  if (capped) return text + fmt::format(", more than the {} a preview may take", size(room.cap));
  // Reached only with a known machine size, because without one a refusal can come from the cap
  // alone.
  return text + fmt::format(", and a document may use half of this computer's {}", size(room.machine));
}

}  // namespace kyr_io
