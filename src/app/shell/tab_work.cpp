#include "app/shell/tab_work.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/documents/document_jobs.hpp"
#include "app/shell/shell.hpp"

namespace brelva {

namespace {

using Clock = std::chrono::steady_clock;

// Four frames a second show how far work has got well enough and leave the
// processor to the reader, the writer or the workers.
constexpr std::chrono::milliseconds work_frame_interval{250};

}  // namespace

std::string opening_text(const OpeningFile& file) { return fmt::format("Opening {}\u2026", file.name); }

std::vector<TabWork> tab_work(const AppShell& shell, Clock::time_point now) {
  const AppState& state = shell.state;
  const std::optional<SaveJob>& save = shell.save_job;
  std::vector<TabWork> work;
  for (std::size_t i = 0; i < state.windows.size(); ++i) {
    const DocumentWindow& window = state.windows[i];
    if (const DocumentBusy* busy = busy_look(window, now))
      work.push_back({i, fmt::format("{}\u2026", busy->label), busy->fraction()});
    else if (save && save->window_id == window.id && now - save->started >= save_quiet_time)
      work.push_back({i, fmt::format("Saving {}\u2026", display_name(save->path)), save->progress->fraction()});
  }
  // The alert for the files that failed waits for the last of the others:
  // meanwhile their count shows beside each file still opening.
  const std::size_t failed = shell.file_failures.size();
  for (std::size_t i = 0; i < state.opening.size(); ++i) {
    std::string text = opening_text(state.opening[i]);
    if (failed > 0) text += fmt::format(" ({} {} could not be opened so far)", failed, failed == 1 ? "file" : "files");
    work.push_back({state.windows.size() + i, std::move(text), state.opening[i].progress->fraction()});
  }
  return work;
}

std::optional<TabWork> series_work(const AppShell& shell) {
  if (!shell.open_series) return std::nullopt;
  const OpenSeries& series = *shell.open_series;
  const auto grouped = [](std::size_t count) {
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
  };
  const std::size_t done = series.done();
  return TabWork{0, fmt::format("Opening images: {} of {}", grouped(done), grouped(series.total)),
                 series.total == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(series.total)};
}

const TabWork* shown_tab_work(const std::vector<TabWork>& work, const AppState& state) {
  const std::optional<std::size_t> shown = state.shown_tab();
  if (!shown) return nullptr;
  const auto found = std::ranges::find(work, *shown, &TabWork::tab);
  return found == work.end() ? nullptr : &*found;
}

std::optional<double> tab_work_frame_wait(const AppShell& shell, Clock::time_point now) {
  std::optional<Clock::duration> wait;
  // Work that shows by `due`: the next frame comes by then, and a quarter of
  // a second after it once it shows.
  const auto running = [&](Clock::time_point due) {
    const Clock::duration interval = work_frame_interval, until = due - now;
    const Clock::duration next = until > Clock::duration::zero() ? std::min(until, interval) : interval;
    wait = std::min(wait.value_or(next), next);
  };
  if (!shell.state.opening.empty()) running(now);
  if (shell.save_job) running(shell.save_job->started + save_quiet_time);
  for (const DocumentWindow& window : shell.state.windows)
    if (window.busy) running(window.busy->started + busy_look_delay);
  if (!wait) return std::nullopt;
  return std::chrono::duration<double>(*wait).count();
}

}  // namespace brelva
