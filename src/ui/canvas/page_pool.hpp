#pragma once
// Textures of canvas pages whose tiles all went, kept for the next page of
// the same size: a CPU renderer clears each new texture's memory and faults
// its pages in, which costs more than the upload of the tiles that fill it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <utility>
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

// The pages waiting for storage the page maker is making, and how many of
// each size it is making. A page made goes to whichever page of its size
// takes it first, so a page waits on the pages of its size coming rather than
// on one of its own: asking anew each time another took the one it asked for
// made a third more pages than a new picture needs. `Page` names a page (its
// first tile's place and level).
template <typename Page>
class PageAsks {
 public:
  using Size = std::pair<std::uint32_t, std::uint32_t>;

  // The page has storage now.
  void stored(const Page& page) { waiting_.erase(page); }
  // The page waits for storage of its size: true when one more page of that
  // size is to be asked for, which it then counts as coming.
  bool wait(const Page& page, Size size) {
    waiting_.emplace(page, size);
    if (std::ranges::count(waiting_ | std::views::values, size) <= coming_[size]) return false;
    ++coming_[size];
    return true;
  }
  // A page of that size was made. With nothing coming any more, the pages
  // still waiting ask again when they next wait, and those the view left no
  // longer hold pages back.
  void made(Size size) {
    if (const auto found = coming_.find(size); found != coming_.end() && found->second > 0) --found->second;
    if (nothing_coming()) waiting_.clear();
  }
  bool nothing_coming() const {
    return std::ranges::all_of(coming_ | std::views::values, [](std::ptrdiff_t n) { return n == 0; });
  }
  void clear() {
    waiting_.clear();
    coming_.clear();
  }

 private:
  std::map<Page, Size> waiting_;
  std::map<Size, std::ptrdiff_t> coming_;
};

}  // namespace brelva::ui::canvas
