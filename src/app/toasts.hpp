#pragma once
// Short messages shown as toasts over the canvas: notices fade after about
// two seconds, errors stay until clicked, and an error about one image also
// goes once that image is saved or closed. Any UI-thread code posts by
// appending to `AppState::notices`, `AppState::error_notices` or
// `AppState::image_error_notices`.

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
  // The window an image's error is about.
  std::optional<std::uint64_t> window_id;
};

inline constexpr double toast_fade_start = 1.975;
// Opacity falls by this much per second once a notice fades.
inline constexpr double toast_fade_rate = 2.0;
inline constexpr double toast_expiry = 2.3;
inline constexpr std::size_t max_toasts = 4;

// Drops the errors of images saved since the last call or no longer open,
// moves the queues into the list (notices, errors, then the images' errors; a
// text already shown is replaced by the new toast at the newest place), drops
// expired notices and keeps the newest four. Oldest first.
void take_toasts(std::vector<Toast>& toasts, AppState& state, double now);
// 1 for errors and young notices; a fading notice loses 2 per second.
float toast_opacity(const Toast& toast, double now);
// When the fading needs the next frame: none without notices, 0 while one
// fades, else the seconds until the first starts to fade.
std::optional<double> toast_repaint_delay(const std::vector<Toast>& toasts, double now);

}  // namespace brelva
