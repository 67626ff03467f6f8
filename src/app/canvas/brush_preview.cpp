/*
 * Paints small pictures of brush presets by driving the brush tool along a wave on a scratch
 * document, and caches them by a text key. A request for a new key adds an empty entry and starts
 * a worker, which paints, converts to premultiplied bytes and sends key and picture through a
 * channel; receive drains that channel into the entries. The entry map has no lock, so requests
 * and receiving belong on one thread. A locked counter lets destruction and move assignment wait
 * for the workers.
 */
#include "app/canvas/brush_preview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <condition_variable>
#include <mutex>

#include "app/canvas/canvas_tiles.hpp"
#include "app/core/jobs.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/brush_tool.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"

namespace brelva {

namespace {

using kyr_brush::BrushPreset;
using kyr_brush::TipShape;

std::uint32_t pixels_of(float points, float pixels_per_point) {
  const double scaled = std::round(static_cast<double>(points) * pixels_per_point);
  // Written as a negated test so that NaN, zero and negative sizes give 1 too. The upper cap
  // matters because converting a double beyond the range of the integer is undefined.
  if (!(scaled >= 1.0)) return 1;
  return scaled >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(scaled);
}

std::string tip_text(const TipShape& tip) {
  const auto image = [](const kyr_brush::TipImage& i) {
    // The pixel address names the shared bitmap: copies of a preset share it.
    return fmt::format("{}x{}@{}", i.width(), i.height(), static_cast<const void*>(i.pixels().data()));
  };
  if (std::holds_alternative<TipShape::Round>(tip.kind)) return "Round";
  if (std::holds_alternative<TipShape::Square>(tip.kind)) return "Square";
  if (const auto* single = std::get_if<TipShape::Image>(&tip.kind)) return "Image(" + image(single->image) + ")";
  const auto& animated = std::get<TipShape::Animated>(tip.kind);
  std::string text = fmt::format("Animated({}", static_cast<int>(animated.select));
  for (const kyr_brush::TipImage& i : animated.images) text += "," + image(i);
  return text + ")";
}

std::string mode_text(const kyr_brush::BrushMode& mode) {
  if (const auto* smudge = std::get_if<kyr_brush::BrushMode::Smudge>(&mode.kind))
    return fmt::format("Smudge({},{})", smudge->length, smudge->rate);
  if (const auto* mix = std::get_if<kyr_brush::BrushMode::ColorMix>(&mode.kind))
    return fmt::format("ColorMix({},{},{})", mix->wetness, mix->charge, mix->smear);
  return "Paint";
}

// The three stripe colours a wet brush has to move.
constexpr std::array<kyr_core::ColorBgra, 3> stripe_colors{
    kyr_core::ColorBgra{0x3C, 0x46, 0xD2, 255}, kyr_core::ColorBgra{0x50, 0xBE, 0xF0, 255},
    kyr_core::ColorBgra{0xC8, 0x8C, 0x3C, 255}};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> brush_preview_pixel_size(float width, float height, float pixels_per_point) {
  return {pixels_of(width, pixels_per_point), pixels_of(height, pixels_per_point)};
}

std::string brush_preview_key(const BrushPreset& p, std::uint32_t width, std::uint32_t height) {
  // The separator keeps neighbouring numbers apart, so 1 and 23 cannot read like 12 and 3. fmt
  // prints a float with enough digits to read back the same value, so a tiny change still gives a
  // new key.
  std::string key = fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{},{},{}\x1f{}",
                                p.name, tip_text(p.tip), p.size, p.spacing, p.continuous, p.hardness, p.angle,
                                p.roundness, p.opacity, p.flow, static_cast<int>(p.accumulate), p.scatter, p.count,
                                p.color.hue, p.color.saturation, p.color.value, mode_text(p.mode));
  for (const kyr_brush::Dynamic& d : p.dynamics) {
    key += fmt::format("\x1f{}:{}:{}", static_cast<int>(d.output), static_cast<int>(d.sensor.kind),
                       d.sensor.fade_length);
    for (const kyr_core::PointF& point : d.curve) key += fmt::format(";{},{}", point.x, point.y);
  }
  key += p.airbrush ? fmt::format("\x1f{}", *p.airbrush) : std::string("\x1fnone");
  key += fmt::format("\x1f{}x{}", width, height);
  return key;
}

kyr_core::Surface paint_brush_preview(const BrushPreset& preset, std::uint32_t width, std::uint32_t height) {
  kyr_core::Surface surface(width, height);
  if (!preset.mode.is_paint())
    for (std::uint32_t y = 0; y < height; ++y) {
      std::span<kyr_core::ColorBgra> row = surface.row_mut(y);
      for (std::uint32_t x = 0; x < width; ++x) row[x] = stripe_colors[((std::size_t{x} + y) / 14) % 3];
    }
  kyr_doc::Document document(width, height);
  document.layers[0].content = kyr_doc::Layer::Raster{std::move(surface)};
  kyr_doc::History history;
  std::size_t layer = 0;

  const float w = static_cast<float>(width), h = static_cast<float>(height);
  kyr_tools::Environment env;
  env.primary = {0xEB, 0xEB, 0xEB, 255};
  env.secondary = {0xEB, 0xEB, 0xEB, 63};
  // For a height of 40 the brush is capped at 16 pixels, which leaves room for the wave, and the
  // lower bound keeps a tiny brush at 1.
  env.pen_width = std::max(std::min(preset.size, 0.4f * h), 1.0f);
  env.brushes.paint = preset;
  kyr_tools::BrushTool tool(0);
  tool.quiet = true;
  tool.draw_ahead = false;
  kyr_tools::ToolContext ctx(document, history, layer, env);

  constexpr int samples = 48;
  // At 96 by 40 this is min(10, 9.6) = 9.6: x runs from 9.6 to 86.4 and the wave swings up to 8.32
  // pixels from the middle.
  const float margin = std::min(h / 4.0f, w * 0.1f);
  for (int i = 0; i < samples; ++i) {
    const float t = static_cast<float>(i) / (samples - 1);
    kyr_tools::ToolInput input;
    input.position = {margin + (w - 2 * margin) * t,
                      h / 2 + std::sin(2 * std::numbers::pi_v<float> * t) * (h / 2 - margin) * 0.8f};
    input.pen.time = 0.6 * t;
    input.pen.pressure = std::min(1.7f * (0.5f - std::abs(t - 0.5f)) + 0.15f, 1.0f);
    input.pen.device = kyr_brush::PointerKind::Pen;
    input.pen.tilt = kyr_brush::Tilt{40 * t - 20, 25};
    input.pen.twist = 0;
    input.handle_radius = 1.0f;
    if (i == 0)
      tool.press(ctx, input);
    else if (i == samples - 1)
      tool.release(ctx, input);
    else
      tool.drag(ctx, input);
  }
  return document.layers[0].content_surface();
}

BrushPreviewImage brush_preview_image(const kyr_core::Surface& surface) {
  BrushPreviewImage image{surface.width(), surface.height(), {}};
  image.rgba.resize(std::size_t{surface.width()} * surface.height() * 4);
  premultiply_to_rgba(surface.pixels(), image.rgba.data());
  return image;
}

// The number of workers still painting.
struct BrushPreviews::Running {
  // Guards count. Workers and the cache share this object by shared_ptr, so a worker can still
  // unlock the mutex after a waiting destructor has seen zero and gone on.
  std::mutex mutex;
  std::condition_variable done;
  std::size_t count = 0;
};

BrushPreviews::BrushPreviews() : BrushPreviews(kyr_core::make_channel<Message>()) {}

BrushPreviews::BrushPreviews(std::pair<kyr_core::Sender<Message>, kyr_core::Receiver<Message>> channel)
    : sender_(std::move(channel.first)), receiver_(std::move(channel.second)), running_(std::make_shared<Running>()) {}

BrushPreviews::~BrushPreviews() { wait_for_workers(); }

BrushPreviews& BrushPreviews::operator=(BrushPreviews&& other) noexcept {
  if (this == &other) return *this;
  // Own workers must finish first, since running_ is replaced below and they could no longer be
  // waited for. Those of the other cache keep running and are taken over with its counter.
  wait_for_workers();
  entries_ = std::move(other.entries_);
  sender_ = std::move(other.sender_);
  receiver_ = std::move(other.receiver_);
  link_ = std::move(other.link_);
  jobs_started_ = other.jobs_started_;
  running_ = std::move(other.running_);
  return *this;
}

void BrushPreviews::wait_for_workers() {
  // Null after a move, when there is nothing left to wait for.
  if (!running_) return;
  std::unique_lock lock(running_->mutex);
  running_->done.wait(lock, [&] { return running_->count == 0; });
}

BrushPreviews::Entry& BrushPreviews::request(const BrushPreset& preset, std::uint32_t width, std::uint32_t height) {
  std::string key = brush_preview_key(preset, width, height);
  if (auto found = entries_.find(key); found != entries_.end()) return found->second;
  // Drops the whole cache, and with it each entry reference handed out before. Pictures still
  // being painted for those keys lose their entry.
  if (entries_.size() >= brush_preview_cache_limit) entries_.clear();
  ++jobs_started_;
  {
    // Counted before the worker starts; otherwise a wait could see zero and return while a worker
    // was about to run.
    std::lock_guard lock(running_->mutex);
    ++running_->count;
  }
  // The copy shares the preset's tip images, which are safe to read from any thread.
  start_worker([sender = sender_, link = link_, running = running_, key, preset, width, height] {
    // Sent before the repaint request so that the frame it causes can find the picture. The
    // counter drops last, so a waiting destructor returns after both.
    sender.send({key, brush_preview_image(paint_brush_preview(preset, width, height))});
    request_repaint(link);
    std::lock_guard lock(running->mutex);
    if (--running->count == 0) running->done.notify_all();
  });
  // The key may be moved now because the worker captured its own copy.
  return entries_.emplace(std::move(key), Entry{}).first->second;
}

void BrushPreviews::receive() {
  while (std::optional<Message> message = receiver_.try_recv()) {
    auto found = entries_.find(message->first);
    // A key dropped and requested again can have two workers; the first picture to arrive stays
    // and the equal second one is discarded.
    if (found != entries_.end() && !found->second.image) found->second.image = std::move(message->second);
  }
}

}  // namespace brelva
