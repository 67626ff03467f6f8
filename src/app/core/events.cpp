/*
 * Carries events from any thread to the UI thread through one channel, with a shared link that
 * holds the function to wake it.
 */
#include "app/core/events.hpp"

#include "kyr_core/check.hpp"

namespace brelva {

void UiLink::set_repaint(RepaintFunction repaint) {
  RepaintFunction expected = nullptr;
  // The exchange succeeds only while the slot is null, so a second call fails the check.
  KYR_CHECK(repaint_.compare_exchange_strong(expected, repaint, std::memory_order_acq_rel),
            "ui link context set twice");
}

std::vector<PlatformEvent> EventReceiver::drain() {
  std::vector<PlatformEvent> events;
  while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
  return events;
}

EventChannel make_event_channel() {
  auto [sender, receiver] = kyr_core::make_channel<PlatformEvent>();
  auto link = std::make_shared<UiLink>();
  return {EventSender{std::move(sender), link}, EventReceiver{std::move(receiver), link}};
}

void send_ui_event(const EventSender& sender, PlatformEvent event) {
  sender.sender.send(std::move(event));
  // Queued before the wake-up, so the frame it causes finds the event waiting.
  if (RepaintFunction repaint = sender.link->repaint()) repaint();
}

void send_ui_events(const EventSender& sender, std::vector<PlatformEvent> events) {
  if (events.empty()) return;
  sender.sender.send_all(std::move(events));
  if (RepaintFunction repaint = sender.link->repaint()) repaint();
}

}  // namespace brelva
