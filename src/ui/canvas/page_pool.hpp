#pragma once
// Textures of canvas pages whose tiles all went, kept for the next page of
// the same size: a CPU renderer clears each new texture's memory and faults
// its pages in, under the lock on the textures the window's context shares,
// so a frame drawn meanwhile waits for it (3 to 100 ms a page on a busy
// machine); writing into a kept one takes well under a millisecond.

#include <algorithm>
#include <chrono>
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
  using Clock = std::chrono::steady_clock;
  struct Page {
    std::uint32_t id = 0;
    std::uint32_t width = 0, height = 0;
    std::size_t bytes() const { return std::size_t{width} * height * 4; }
  };

 private:
  struct Kept {
    Page page;
    Clock::time_point given;
  };
  static auto of_size(std::uint32_t width, std::uint32_t height) {
    return [=](const Kept& kept) { return kept.page.width == width && kept.page.height == height; };
  }

 public:
  // Keeps at most `bytes` of textures, none longer than `keep_for` untaken:
  // an editor left idle gives the memory back.
  PagePool(std::size_t bytes, Clock::duration keep_for) : capacity_(bytes), keep_for_(keep_for) {}

  // A kept texture of that size, taken out of the pool: the one kept last.
  std::optional<std::uint32_t> take(std::uint32_t width, std::uint32_t height) {
    const auto found = std::ranges::find_if(free_ | std::views::reverse, of_size(width, height));
    if (found == free_.rend()) return std::nullopt;
    const std::uint32_t id = found->page.id;
    held_ -= found->page.bytes();
    free_.erase(std::next(found).base());
    return id;
  }
  bool holds(std::uint32_t width, std::uint32_t height) const {
    return std::ranges::any_of(free_, of_size(width, height));
  }
  // Keeps a page's texture. Returns the textures for the caller to delete:
  // those kept too long by `now`, then the ones kept longest while the pool
  // holds more than it may (the page itself when it alone is too big).
  std::vector<std::uint32_t> give(Page page, Clock::time_point now) {
    std::vector<std::uint32_t> dropped = expire(now);
    free_.push_back({page, now});
    held_ += page.bytes();
    while (held_ > capacity_) drop_oldest(dropped);
    return dropped;
  }
  // The textures kept longer than the pool keeps them by `now`, taken out
  // for the caller to delete.
  std::vector<std::uint32_t> expire(Clock::time_point now) {
    std::vector<std::uint32_t> dropped;
    while (!free_.empty() && now - free_.front().given >= keep_for_) drop_oldest(dropped);
    return dropped;
  }
  // When the texture kept longest is due to go; none while the pool is empty.
  std::optional<Clock::time_point> next_expiry() const {
    if (free_.empty()) return std::nullopt;
    return free_.front().given + keep_for_;
  }
  std::size_t size() const { return free_.size(); }
  std::size_t bytes() const { return held_; }

 private:
  void drop_oldest(std::vector<std::uint32_t>& dropped) {
    dropped.push_back(free_.front().page.id);
    held_ -= free_.front().page.bytes();
    free_.erase(free_.begin());
  }

  std::size_t capacity_;
  Clock::duration keep_for_;
  // Oldest first.
  std::vector<Kept> free_;
  std::size_t held_ = 0;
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
