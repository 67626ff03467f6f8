#include "app/toasts.hpp"

#include <algorithm>

#include "app/state.hpp"

namespace brelva {

namespace {

void post(std::vector<Toast>& toasts, std::string& text, ToastKind kind, double now) {
  std::erase_if(toasts, [&](const Toast& toast) { return toast.text == text; });
  toasts.push_back({std::move(text), now, kind});
}

}  // namespace

void take_toasts(std::vector<Toast>& toasts, AppState& state, double now) {
  for (std::string& text : state.notices) post(toasts, text, ToastKind::Notice, now);
  for (std::string& text : state.error_notices) post(toasts, text, ToastKind::Error, now);
  state.notices.clear();
  state.error_notices.clear();
  std::erase_if(toasts, [now](const Toast& toast) {
    return toast.kind == ToastKind::Notice && now - toast.created_at >= toast_expiry;
  });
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
    const double d = toast.created_at + toast_fade_start - now;
    delay = delay ? std::min(*delay, d) : d;
  }
  if (delay && *delay < 0.0) delay = 0.0;
  return delay;
}

}  // namespace brelva
