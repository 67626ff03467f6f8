/*
 * Keeps the New Image sheet's sides and ratio in step, tests a size against the memory limits and
 * opens the image. Edits and presets change only the sheet; the document is made by the last
 * function, which does not check the size itself, so the refusal has to be asked for first.
 */
#include "app/sheets/new_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/sheets/resize_summary.hpp"
#include "app/state.hpp"

namespace brelva {

const std::array<NewImagePreset, 8> new_image_presets = {{
    {"640 \u00d7 480", 640, 480},
    {"800 \u00d7 600", 800, 600},
    {"1024 \u00d7 768", 1024, 768},
    {"HD 1280 \u00d7 720", 1280, 720},
    {"Full HD 1920 \u00d7 1080", 1920, 1080},
    {"4K 3840 \u00d7 2160", 3840, 2160},
    {"Square 1080 \u00d7 1080", 1080, 1080},
    {"A4 at 300 dpi 2480 \u00d7 3508", 2480, 3508},
}};

namespace {

double ratio_of(std::uint32_t width, std::uint32_t height) {
  // A height of 0 counts as 1, which avoids dividing by zero.
  return static_cast<double>(width) / std::max(height, 1u);
}

std::uint32_t side(double value) {
  // std::round takes halves away from zero.
  return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, double{max_new_image_side}));
}

}  // namespace

void apply_ratio_lock(NewImageSheet& sheet, NewImageEdit edit) {
  // Handled before the lock is tested, so the ratio is taken afresh whichever way the lock was
  // switched.
  if (edit == NewImageEdit::RatioLock) sheet.aspect = ratio_of(sheet.width, sheet.height);
  else if (!sheet.keep_aspect || !(sheet.aspect > 0.0)) return;
  else if (edit == NewImageEdit::Width) sheet.height = side(sheet.width / sheet.aspect);
  else if (edit == NewImageEdit::Height) sheet.width = side(sheet.aspect * sheet.height);
}

void pick_new_image_size(NewImageSheet& sheet, std::uint32_t width, std::uint32_t height) {
  sheet.width = width;
  sheet.height = height;
  // With the lock on, the next edit follows the picked size and not the earlier ratio.
  sheet.aspect = ratio_of(width, height);
}

std::optional<std::string> new_image_refusal(std::uint32_t width, std::uint32_t height, std::uint64_t machine_memory) {
  // Widening the first factor makes the whole product 64 bits wide; 65535 by 65535 needs about 17
  // billion bytes, too many for 32 bits.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (bytes > layer_memory_limit)
    return fmt::format("A {} \u00d7 {} image needs {}, more than the {} MB one layer may hold.", width, height,
                       memory_estimate_text(width, height), layer_memory_limit >> 20);
  if (kyr_io::document_memory_need(width, height, 1, 0) > kyr_io::document_memory_bound(machine_memory))
    return fmt::format("A {} \u00d7 {} image needs {}, more than the half of this computer's memory one image may use.",
                       width, height, memory_estimate_text(width, height));
  return std::nullopt;
}

void create_new_image(AppState& state, std::uint32_t& remembered_width, std::uint32_t& remembered_height,
                      std::uint32_t width, std::uint32_t height) {
  remembered_width = width;
  remembered_height = height;
  DocumentWindow& window = state.add_untitled_document(width, height);
  // Uses the canvas area stored in the state, so the zoom is set without waiting for a layout.
  window.view.zoom = fit_zoom(width, height, state.last_viewport_width, state.last_viewport_height);
}

}  // namespace brelva
