#pragma once
// An unbounded first-in-first-out channel between threads: any number of
// senders, one receiver. Sending never blocks; once the receiver is gone a
// send drops its message, so a worker can finish without asking whether
// anybody still listens.

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kyr_core {

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::deque<T> queue;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  // Delivers the message, or drops it when the receiver is gone; true when delivered.
  bool send(T message) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return false;
    shared_->queue.push_back(std::move(message));
    return true;
  }
  // Delivers the messages together: a receiver taking what waits finds none
  // of them or all, never a first few. Dropped as `send` drops.
  bool send_all(std::vector<T> messages) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return false;
    std::ranges::move(messages, std::back_inserter(shared_->queue));
    return true;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The oldest waiting message, or none when nothing waits.
  std::optional<T> try_recv() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace kyr_core
