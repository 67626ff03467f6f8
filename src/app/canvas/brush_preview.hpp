#pragma once
// Brush previews: a short sine-shaped stroke painted by the Paintbrush itself
// with the preset on a scratch image, so the picture is exactly what the
// brush engine paints. Pictures are painted on background workers and kept
// by key; the interface turns each ready one into a texture once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/events.hpp"
#include "app/documents/document_window.hpp"
#include "kyr_brush/preset.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_core/surface.hpp"

namespace brelva {

inline constexpr std::size_t brush_preview_cache_limit = 256;

// Points times pixels per point, rounded half away from zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> brush_preview_pixel_size(float width, float height, float pixels_per_point);

// Every field of the preset with its value (tip images by size), the identity
// of each tip image object and the pixel size: equal keys paint equal pictures.
std::string brush_preview_key(const kyr_brush::BrushPreset& preset, std::uint32_t width, std::uint32_t height);

// The stroke on a transparent layer (on coloured stripes for a wet mode), the
// preset's size already in pixels.
kyr_core::Surface paint_brush_preview(const kyr_brush::BrushPreset& preset, std::uint32_t width,
                                      std::uint32_t height);

struct BrushPreviewImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Premultiplied R, G, B, A bytes.
  std::vector<std::uint8_t> rgba;
};
BrushPreviewImage brush_preview_image(const kyr_core::Surface& surface);

class BrushPreviews {
 public:
  struct Entry {
    // None while the worker paints.
    std::optional<BrushPreviewImage> image;
    // Made by the interface from the image; null in headless frames.
    std::unique_ptr<TileTexture> texture;
  };

  BrushPreviews();
  // Waits for the workers still painting: none outlives the cache.
  ~BrushPreviews();
  BrushPreviews(BrushPreviews&&) noexcept = default;
  BrushPreviews& operator=(BrushPreviews&& other) noexcept;

  // The entry of the preset at this pixel size; a new key starts a worker
  // (after emptying a full cache) and answers a pending entry.
  Entry& request(const kyr_brush::BrushPreset& preset, std::uint32_t width, std::uint32_t height);
  // Applies the finished pictures; those of keys dropped since are discarded.
  void receive();
  // Workers ask it for a frame when they are done.
  void set_link(std::shared_ptr<UiLink> link) { link_ = std::move(link); }

  std::size_t size() const { return entries_.size(); }
  std::size_t jobs_started() const { return jobs_started_; }

 private:
  using Message = std::pair<std::string, BrushPreviewImage>;
  std::unordered_map<std::string, Entry> entries_;
  kyr_core::Sender<Message> sender_;
  kyr_core::Receiver<Message> receiver_;
  std::shared_ptr<UiLink> link_;
  std::size_t jobs_started_ = 0;
  struct Running;
  std::shared_ptr<Running> running_;

  void wait_for_workers();
  explicit BrushPreviews(std::pair<kyr_core::Sender<Message>, kyr_core::Receiver<Message>> channel);
};

}  // namespace brelva
