#pragma once
// Short messages shown as toasts over the canvas: notices fade after about
// two seconds, errors stay until clicked. Any UI-thread code posts by
// appending to `AppState::notices` or `AppState::error_notices`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelva {

struct AppState;

enum class ToastKind : std::uint8_t { Notice, Error };

struct Toast {
  std::string text;
  // Seconds on the frame clock.
  double created_at = 0.0;
  ToastKind kind = ToastKind::Notice;
};

inline constexpr double toast_fade_start = 1.975;
// Opacity falls by this much per second once a notice fades.
inline constexpr double toast_fade_rate = 2.0;
inline constexpr double toast_expiry = 2.3;
inline constexpr std::size_t max_toasts = 4;

// Moves both queues into the list (notices first; a text already shown is
// replaced by the new toast at the newest place), drops expired notices and
// keeps the newest four. Oldest first.
void take_toasts(std::vector<Toast>& toasts, AppState& state, double now);
// 1 for errors and young notices; a fading notice loses 2 per second.
float toast_opacity(const Toast& toast, double now);
// When the fading needs the next frame: none without notices, 0 while one
// fades, else the seconds until the first starts to fade.
std::optional<double> toast_repaint_delay(const std::vector<Toast>& toasts, double now);

}  // namespace brelva
