/*
 * Turns a list of failures into the title and text of one alert. A single failure keeps its own
 * title and its reason untouched; several get a counted title and a shortened list, one line each.
 * The wording depends on the action only while all failures share it.
 */
#include "app/files/failure_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace brelva {

const char* failure_title(FailedAction action) {
  switch (action) {
    case FailedAction::OpenImage: return "The image could not be opened.";
    case FailedAction::ImportImage: return "The image could not be imported.";
    case FailedAction::ReadBrush: return "The brush could not be read.";
    case FailedAction::ImportBrush: return "The brush could not be imported.";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new action lacks its case.
  return "The file could not be opened.";
}

namespace {

std::string several_title(FailedAction action, std::size_t count) {
  switch (action) {
    case FailedAction::OpenImage: return fmt::format("{} images could not be opened.", count);
    case FailedAction::ImportImage: return fmt::format("{} images could not be imported.", count);
    case FailedAction::ReadBrush: return fmt::format("{} brush files could not be read.", count);
    case FailedAction::ImportBrush: return fmt::format("{} brush files could not be imported.", count);
  }
  return fmt::format("{} files could not be opened.", count);
}

// A line of the list: the reason's lines joined, after the file's name unless
// the reason names the file itself (a missing file's does) or there is no name
// (what was handed over named no file).
std::string listed(const FileFailure& failure) {
  // Works on a copy. Line breaks become spaces so that one failure takes exactly one line of the
  // list.
  std::string reason = failure.reason;
  std::ranges::replace(reason, '\n', ' ');
  if (failure.name.empty() || reason.find(failure.name) != std::string::npos) return reason;
  return fmt::format("{}: {}", failure.name, reason);
}

}  // namespace

FailureAlert failure_alert(std::span<const FileFailure> failures) {
  if (failures.empty()) return {};
  if (failures.size() == 1) return {failure_title(failures[0].action), failures[0].reason};
  const FailedAction action = failures[0].action;
  // One differing action is enough for the neutral title: two images and one brush give "3 files
  // could not be opened."
  const bool alike = std::ranges::all_of(failures, [&](const FileFailure& f) { return f.action == action; });
  FailureAlert alert;
  alert.title = alike ? several_title(action, failures.size())
                      : fmt::format("{} files could not be opened.", failures.size());
  const std::size_t shown = std::min(failures.size(), failures_listed);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) alert.text += '\n';
    alert.text += listed(failures[i]);
  }
  // With 7 failures, 5 are listed and this adds "…and 2 more". With 5 or fewer nothing is added.
  if (failures.size() > shown) alert.text += fmt::format("\n\u2026and {} more, each named in the log.", failures.size() - shown);
  return alert;
}

}  // namespace brelva
