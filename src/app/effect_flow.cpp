/*
 * Carries an effect from the user's choice to the changed layer. apply_effect either starts the
 * render or asks for a parameter sheet; run_effect_job copies the target pixels and hands them to
 * a background job; poll_effect_job later collects the message and passes the pixels to the
 * window. The single effect_job slot in AppShell ties the steps together: while it is filled no
 * second render starts, and it is emptied when a message is taken. Window id, layer, mask flag and
 * pixel revision are noted at the start and compared at the end, because the user can go on
 * working in between.
 */
#include "app/effect_flow.hpp"

#include <fmt/format.h>

#include "app/jobs.hpp"
#include "app/shell.hpp"
#include "app/tool_dispatch.hpp"

namespace brelva {

namespace {

// Works in signed 64-bit so that negative origins and unsigned sizes compare correctly. A
// rectangle at x -5 and 20 wide on a surface 10 wide becomes x 0, width 10. Without overlap the
// result is empty, and this early return also keeps the unsigned widths below from being made out
// of negative numbers.
kyr_core::RectI clip_to_surface(kyr_core::RectI rect, const kyr_core::Surface& surface) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), surface.width());
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), surface.height());
  if (x0 >= x1 || y0 >= y1) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

}  // namespace

void apply_effect(AppShell& shell, kyr_effects::EffectId effect) {
  const std::vector<kyr_effects::ParamSpec> params = kyr_effects::effect_by_id(effect).params();
  if (params.empty()) {
    run_effect_job(shell, effect, {});
    return;
  }
  shell.sheet_request = EffectSheet{effect, kyr_effects::default_param_values(params)};
}

// Returns true only when a job was started. A false is silent except where painting is blocked,
// which sets the status text.
bool run_effect_job(AppShell& shell, kyr_effects::EffectId effect, std::vector<kyr_effects::ParamValue> values) {
  AppState& state = shell.state;
  DocumentWindow* window = state.active_window();
  if (!window || shell.effect_job) return false;
  if (std::optional<std::string> reason = paint_block_reason(*window)) {
    state.status = std::move(*reason);
    return false;
  }
  const bool on_mask = window->edits_raster_mask();
  const kyr_core::Surface* target = window->document.pixel_target(window->active_layer, on_mask);
  if (!target) return false;
  // The unclipped bounds go to the effect through the environment, while the clipped rectangle
  // says which pixels are rendered.
  const kyr_core::RectI bounds = window->document.selection_bounds();
  const kyr_core::RectI rect = clip_to_surface(bounds, *target);
  if (rect.is_empty()) return false;

  // The worker reads this copy, so the document can be edited while the render runs.
  auto source = std::make_shared<const kyr_core::Surface>(*target);
  // Shared by the job record and the worker, so the flag stays valid for whichever of them lasts
  // longer.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const kyr_effects::RenderEnv env{bounds, state.env.primary, state.env.secondary};
  auto receiver = spawn_one_shot_job<EffectMessage>(
      shell.events.link,
      [effect, values, source, cancel, env, rect]() -> std::optional<EffectMessage> {
        const kyr_effects::EffectRef ref = kyr_effects::effect_by_id(effect);
        const kyr_effects::RenderContext context{*source,
                                                 values,
                                                 env,
                                                 *cancel,
                                                 static_cast<std::uint32_t>(rect.x),
                                                 static_cast<std::uint32_t>(rect.y),
                                                 rect.width,
                                                 rect.height};
        kyr_effects::RenderOutcome outcome = ref.render(context);
        if (!outcome) return EffectMessage{std::unexpected(kyr_effects::to_string(outcome.error()))};
        return EffectMessage{std::move(*outcome)};
      },
      [](const std::string& text) { return EffectMessage{std::unexpected(text)}; });
  shell.effect_job = EffectJob{std::move(receiver), std::move(cancel), effect, std::move(values), window->id,
                               window->active_layer, on_mask, window->pixel_revision, rect};
  return true;
}

bool poll_effect_job(AppShell& shell) {
  if (!shell.effect_job) return false;
  std::optional<EffectMessage> message = shell.effect_job->receiver.try_recv();
  if (!message) return false;
  // The slot is emptied before the result is looked at, so every return below leaves room for the
  // next effect.
  EffectJob job = std::move(*shell.effect_job);
  shell.effect_job.reset();
  const std::string name = kyr_effects::effect_name(job.effect);
  if (!message->result) {
    shell.state.error_notices.push_back(fmt::format("{} failed: {}", name, message->result.error()));
    return true;
  }
  // A cancelled render carries no surface; the job has ended, but there is nothing to apply.
  if (!*message->result) return true;
  for (DocumentWindow& window : shell.state.windows) {
    // If the window was closed meanwhile, no id matches, the result is dropped, and the call still
    // reports an ended job.
    if (window.id != job.window_id) continue;
    // The render saw the pixels as they were when it started; a result for
    // pixels edited meanwhile would undo those edits.
    if (window.pixel_revision != job.pixel_revision || window.active_layer != job.layer ||
        window.edits_raster_mask() != job.on_mask)
      return true;
    // The window can refuse the result, for example on a text layer; the effect is remembered for
    // repeating only when it was really applied.
    if (window.apply_effect_result(name, job.rect, **message->result)) {
      shell.effect_memory = EffectMemory{job.effect, std::move(job.values)};
      shell.state.last_effect_name = name;
    }
  }
  return true;
}

}  // namespace brelva
