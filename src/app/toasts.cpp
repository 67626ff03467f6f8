/*
 * Turns the message queues in AppState into the list of visible toasts, and works out how opaque
 * each is and when the next frame is needed. Once a frame's messages are queued, take_toasts
 * drains them and prunes the list; the other two functions only read it. All times must come from
 * the same clock, since ages are plain differences.
 */
#include "app/toasts.hpp"

#include <algorithm>

#include "app/state.hpp"
#include "kyr_core/utf8.hpp"

namespace brelva {

namespace {

void post(std::vector<Toast>& toasts, std::string& text, ToastKind kind, double now,
          std::optional<std::uint64_t> window_id = std::nullopt) {
  // A notice may name a path of any length; the toast wraps what a screen can hold.
  std::string shown = kyr_core::utf8_middle_cut(text, kyr_core::shown_text_characters);
  // The comparison uses the cut text, so two long messages that are cut to the same string count
  // as one toast.
  std::erase_if(toasts, [&](const Toast& toast) { return toast.text == shown; });
  toasts.push_back({std::move(shown), now, kind, window_id});
}

// A saved image's old error no longer holds; a closed one's has nothing left to act on.
bool image_error_settled(const Toast& toast, const AppState& state) {
  if (!toast.window_id) return false;
  const std::uint64_t id = *toast.window_id;
  return std::ranges::find(state.saved_windows, id) != state.saved_windows.end() ||
         std::ranges::none_of(state.windows, [id](const DocumentWindow& window) { return window.id == id; });
}

}  // namespace

void take_toasts(std::vector<Toast>& toasts, AppState& state, double now) {
  // This runs before the queues are posted, so an error queued together with a save of the same
  // image is not swept away by that save.
  std::erase_if(toasts, [&](const Toast& toast) { return image_error_settled(toast, state); });
  state.saved_windows.clear();
  for (std::string& text : state.notices) post(toasts, text, ToastKind::Notice, now);
  for (std::string& text : state.error_notices) post(toasts, text, ToastKind::Error, now);
  for (ImageErrorNotice& notice : state.image_error_notices)
    post(toasts, notice.text, ToastKind::Error, now, notice.window_id);
  state.notices.clear();
  state.error_notices.clear();
  state.image_error_notices.clear();
  std::erase_if(toasts, [now](const Toast& toast) {
    return toast.kind == ToastKind::Notice && now - toast.created_at >= toast_expiry;
  });
  // New toasts are appended, so the oldest stand at the front and the surplus is cut there, errors
  // as well as notices.
  if (toasts.size() > max_toasts) toasts.erase(toasts.begin(), toasts.end() - max_toasts);
}

float toast_opacity(const Toast& toast, double now) {
  if (toast.kind == ToastKind::Error) return 1.0f;
  const double age = now - toast.created_at;
  if (age < toast_fade_start) return 1.0f;
  return static_cast<float>(std::clamp(1.0 - toast_fade_rate * (age - toast_fade_start), 0.0, 1.0));
}

std::optional<double> toast_repaint_delay(const std::vector<Toast>& toasts, double now) {
  std::optional<double> delay;
  for (const Toast& toast : toasts) {
    if (toast.kind != ToastKind::Notice) continue;
    // The difference turns negative once a notice is fading; the smallest one wins, and below it
    // is raised to 0 to ask for a frame at once.
    const double d = toast.created_at + toast_fade_start - now;
    delay = delay ? std::min(*delay, d) : d;
  }
  if (delay && *delay < 0.0) delay = 0.0;
  return delay;
}

}  // namespace brelva
