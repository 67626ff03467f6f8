#pragma once
// Background jobs that answer exactly once. The worker runs on a detached
// thread of its own with copies or shared read-only values; its one message
// arrives on a channel the UI thread polls once per frame. A worker that
// throws, or ends without answering, still answers: with the failure text
// the caller gave, so the interface never waits for a result that will not come.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/core/events.hpp"
#include "app/core/held_starts.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

// "the background task stopped: {what}" when an exception escaped the worker;
// "the background task ended without a result" otherwise.
std::string worker_failure_text(std::exception_ptr error);

// Asks the toolkit for a frame soon; nothing before the link has its slot.
void request_repaint(const std::shared_ptr<UiLink>& link);

// The live-worker count that `start_worker` keeps.
void worker_started();
void worker_ended();

// Runs `body` on a detached thread that counts as a live worker until its
// body and everything the body owns are gone, so that the program can wait
// for its workers before its globals are torn down under them.
template <typename Body>
void start_worker(Body body) {
  worker_started();
  try {
    std::thread([body = std::move(body)]() mutable {
      {
        Body run = std::move(body);
        run();
      }
      worker_ended();
    }).detach();
  } catch (...) {
    worker_ended();
    throw;
  }
}

// Waits until no worker started with `start_worker` runs, at most `limit`;
// true when none runs.
bool wait_for_workers(std::chrono::milliseconds limit);

// Starts a detached worker that computes one Result with `work` and sends
// it. An escaping exception, or a `work` that returns no value, sends
// `on_failure(text)` instead. The link (may be null) is asked for a repaint
// after the message. With `starts`, the worker begins when they let it; a
// worker that cannot begin then does the work on the caller's thread.
template <typename Result, typename Work, typename OnFailure>
kyr_core::Receiver<Result> spawn_one_shot_job(std::shared_ptr<UiLink> link, Work work, OnFailure on_failure,
                                              HeldStarts* starts = nullptr) {
  auto [sender, receiver] = kyr_core::make_channel<Result>();
  auto body = [sender = std::move(sender), link = std::move(link), work = std::move(work),
               on_failure = std::move(on_failure)]() mutable {
    std::exception_ptr error;
    try {
      std::optional<Result> result = work();
      if (result) {
        sender.send(std::move(*result));
        request_repaint(link);
        return;
      }
    } catch (...) {
      error = std::current_exception();
    }
    const std::string text = worker_failure_text(error);
    kyr_core::log_error("brelva::app", text);
    sender.send(on_failure(text));
    request_repaint(link);
  };
  if (!starts) {
    start_worker(std::move(body));
    return std::move(receiver);
  }
  starts->start([body = std::make_shared<decltype(body)>(std::move(body))] {
    try {
      start_worker([body] { (*body)(); });
    } catch (const std::system_error&) {
      (*body)();
    }
  });
  return std::move(receiver);
}

}  // namespace brelva
