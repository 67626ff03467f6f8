#pragma once
// Textures of canvas pages whose tiles all went, kept for the next page of
// the same size: a CPU renderer clears each new texture's memory and faults
// its pages in, which costs more than the upload of the tiles that fill it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brelva::ui::canvas {

class PagePool {
 public:
  struct Page {
    std::uint32_t id = 0;
    std::uint32_t width = 0, height = 0;
  };

  explicit PagePool(std::size_t capacity) : capacity_(capacity) {}

  // A kept texture of that size, taken out of the pool.
  std::optional<std::uint32_t> take(std::uint32_t width, std::uint32_t height) {
    const auto found =
        std::ranges::find_if(free_, [&](const Page& page) { return page.width == width && page.height == height; });
    if (found == free_.end()) return std::nullopt;
    const std::uint32_t id = found->id;
    free_.erase(found);
    return id;
  }
  bool holds(std::uint32_t width, std::uint32_t height) const {
    return std::ranges::any_of(free_, [&](const Page& page) { return page.width == width && page.height == height; });
  }
  // Keeps a page's texture; the one longest kept when the pool is full, the
  // caller deletes.
  std::optional<std::uint32_t> give(Page page) {
    std::optional<std::uint32_t> dropped;
    if (capacity_ == 0) return page.id;
    if (free_.size() == capacity_) {
      dropped = free_.front().id;
      free_.erase(free_.begin());
    }
    free_.push_back(page);
    return dropped;
  }
  std::size_t size() const { return free_.size(); }

 private:
  std::size_t capacity_;
  std::vector<Page> free_;
};

}  // namespace brelva::ui::canvas
