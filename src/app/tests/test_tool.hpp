#pragma once
// A tool for the dispatch tests: counts its calls, and on release fills a
// square of the active layer with the primary colour as one history entry.

#include <functional>
#include <optional>
#include <string>

#include "kyr_doc/history.hpp"
#include "kyr_doc/history_icon.hpp"
#include "kyr_doc/snapshot.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"

namespace brelva::testing {

struct ToolLog {
  int presses = 0;
  int drags = 0;
  int releases = 0;
  int commits = 0;
  int resets = 0;
  int options_changes = 0;
  std::optional<kyr_core::PointF> last_position;
  std::optional<float> transform_degrees;
};

class RecordingTool final : public kyr_tools::Tool {
 public:
  explicit RecordingTool(ToolLog& log) : log_(log) {}

  // Extra behaviour of the next commit, for the tests that need one.
  std::function<void(kyr_tools::ToolContext&)> on_commit;
  // What release asks to switch to.
  kyr_tools::ToolSwitch switch_on_release = kyr_tools::no_tool_switch;
  // Answer of undo_local.
  bool undoes_locally = false;
  // Answer of is_busy.
  bool busy = false;

  bool is_busy() const override { return busy; }

  void press(kyr_tools::ToolContext&, const kyr_tools::ToolInput& input) override {
    ++log_.presses;
    log_.last_position = input.position;
  }
  void drag(kyr_tools::ToolContext&, const kyr_tools::ToolInput& input) override {
    ++log_.drags;
    log_.last_position = input.position;
  }
  void release(kyr_tools::ToolContext& ctx, const kyr_tools::ToolInput& input) override {
    ++log_.releases;
    log_.last_position = input.position;
    // The pointer is used below without a check, so a test that releases this tool needs an active
    // layer that has a pixel target.
    kyr_core::Surface* target = ctx.document.pixel_target(ctx.layer, ctx.editing_mask);
    // The casts drop the fraction: a release at (10.7, 20.2) paints columns 10 to 13 of rows 20 to
    // 23. Nothing clips the square, so it has to lie inside the surface.
    const kyr_core::RectI square{static_cast<std::int32_t>(input.position.x),
                                 static_cast<std::int32_t>(input.position.y), 4, 4};
    // The capture has to come before the loop: taken afterwards, the history entry would be built
    // from pixels that are already painted.
    kyr_doc::PixelPatch patch = kyr_doc::capture_tiles(ctx.history.blobs, *target, ctx.layer, ctx.editing_mask, square);
    for (std::uint32_t y = 0; y < 4; ++y)
      for (std::uint32_t x = 0; x < 4; ++x)
        target->row_mut(square.y + y)[square.x + x] = ctx.env.primary;
    kyr_doc::history_push(ctx.history, "Test Stroke", kyr_doc::HistoryIcon::ToolEdit, std::move(patch));
    ctx.add_dirty(square);
    ctx.status = "painted";
    ctx.switch_tool = switch_on_release;
  }
  void commit(kyr_tools::ToolContext& ctx) override {
    ++log_.commits;
    // Calling an empty std::function throws, so a test that sets no extra behaviour relies on this
    // check.
    if (on_commit) on_commit(ctx);
  }
  void reset() override { ++log_.resets; }
  void options_changed(kyr_tools::ToolContext&) override { ++log_.options_changes; }
  bool undo_local(kyr_tools::ToolContext&, bool) override { return undoes_locally; }
  bool transform_command(kyr_tools::ToolContext&, const kyr_tools::TransformCommand& command) override {
    // Only a rotation leaves a trace in the log; other transform commands are still answered with
    // true.
    if (const auto* rotate = std::get_if<kyr_tools::TransformCommand::Rotate>(&command.command))
      log_.transform_degrees = rotate->degrees;
    return true;
  }

 private:
  ToolLog& log_;
};

}  // namespace brelva::testing
