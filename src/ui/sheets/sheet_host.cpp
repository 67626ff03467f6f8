#include "ui/sheets/sheet_host.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/core/overloaded.hpp"
#include "app/shell/shell.hpp"
#include "kyr_core/log.hpp"
#include "ui/sheets/sheet_frame.hpp"

namespace brelva::ui {

void open_requested_sheet(AppShell& shell) {
  if (std::optional<SheetRequest> request = std::exchange(shell.sheet_request, std::nullopt)) {
    std::unique_ptr<Sheet> sheet =
        std::visit([](auto& wanted) { return make_sheet(std::move(wanted)); }, *request);
    if (sheet) {
      shell.sheet = std::move(sheet);
      shell.sheet_shown_logged = false;
    } else {
      kyr_core::log_warn("brelva::ui", "a sheet was asked for that this build cannot show");
    }
  }
  shell.state.sheet_open = shell.sheet != nullptr;
}

namespace {

SheetEnv sheet_env(AppShell& shell, Toolkit& toolkit) {
  return {shell.state,         shell.effect_memory,      shell.new_image_width,
          shell.new_image_height, shell.resize_memory,  shell.canvas_size_memory,
          shell.save_job,      shell.dialogs.get(),      toolkit};
}

}  // namespace

void sheet_before_canvas(AppShell& shell, Toolkit& toolkit) {
  if (!shell.sheet) return;
  SheetEnv env = sheet_env(shell, toolkit);
  shell.sheet->before_canvas(env);
}

void run_sheet(AppShell& shell, Toolkit& toolkit) {
  std::unique_ptr<Sheet> sheet = std::move(shell.sheet);
  if (!sheet) {
    // Gone by itself meanwhile: nothing holds the quit back.
    if (std::exchange(shell.sheet_giving_way, false)) toolkit.request_close();
    return;
  }
  SheetEnv env = sheet_env(shell, toolkit);
  take_sheet_settling();
  set_sheet_giving_way(shell.sheet_giving_way);
  SheetOutcome outcome = sheet->ui(env);
  set_sheet_giving_way(false);
  // The sheet a quit waited for has gone: the quit goes on, its review next.
  // One that stays (a step of its own first) is asked again in the next frame.
  if (shell.sheet_giving_way) {
    if (std::holds_alternative<SheetClose>(outcome)) {
      shell.sheet_giving_way = false;
      toolkit.request_close();
    } else {
      toolkit.request_repaint();
    }
  }
  if (take_sheet_settling()) {
    toolkit.request_repaint();
  } else if (!std::exchange(shell.sheet_shown_logged, true)) {
    // Window tests type into a sheet once it stands still with its focus set.
    kyr_core::log_debug("brelva::ui::sheets", fmt::format("sheet shown: {}", sheet->title()));
  }
  std::visit(Overloaded{
                 // A sheet placed in the slot meanwhile wins over the one that stays.
                 [&](SheetKeep&) {
                   if (!shell.sheet) shell.sheet = std::move(sheet);
                 },
                 // What the sheet changed shows in the next frame, also without input.
                 [&](SheetClose&) {
                   kyr_core::log_debug("brelva::ui::sheets", fmt::format("sheet closed: {}", sheet->title()));
                   toolkit.request_repaint();
                 },
                 [&](SheetReplace& replace) {
                   shell.sheet = std::move(replace.next);
                   shell.sheet_shown_logged = false;
                   toolkit.request_repaint();
                 },
             },
             outcome);
}

}  // namespace brelva::ui
