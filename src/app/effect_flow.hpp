#pragma once
// Applying effects to the active layer on a background job: the render runs
// on a worker over a copy of the layer's pixels, and the frame logic blends
// the result in as one history step when it arrives.

#include <atomic>
#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyr_core/channel.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_effects/effect.hpp"

namespace brelva {

struct AppShell;

struct EffectMessage {
  // The new pixels of `rect`; none when cancelled; or the failure's text.
  std::expected<std::optional<kyr_core::Surface>, std::string> result;
};

struct EffectJob {
  kyr_core::Receiver<EffectMessage> receiver;
  std::shared_ptr<std::atomic<bool>> cancel;
  kyr_effects::EffectId effect;
  std::vector<kyr_effects::ParamValue> values;
  std::uint64_t window_id = 0;
  std::size_t layer = 0;
  bool on_mask = false;
  // The pixel revision the render started from; a result for pixels edited
  // meanwhile is dropped.
  std::uint64_t pixel_revision = 0;
  kyr_core::RectI rect;
};

// The last applied effect and its values, for Repeat.
struct EffectMemory {
  kyr_effects::EffectId effect;
  std::vector<kyr_effects::ParamValue> values;
};

// An effect without parameters runs at once; one with parameters opens its sheet.
void apply_effect(AppShell& shell, kyr_effects::EffectId effect);
// Starts the render of the active layer (or its edited raster mask) inside
// the selection's bounds. Nothing while another effect renders, or when the
// layer cannot take pixels (the reason becomes the status text).
bool run_effect_job(AppShell& shell, kyr_effects::EffectId effect, std::vector<kyr_effects::ParamValue> values);
// Applies a finished render; true when a job ended in this call.
bool poll_effect_job(AppShell& shell);

}  // namespace brelva
