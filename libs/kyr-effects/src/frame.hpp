#pragma once
// The frame every built-in render follows: a zeroed output of the target
// rectangle, one pool task per row, the cancel flag read before each row, the
// row counter raised after it, and nothing returned when the flag is set at
// the end. An empty rectangle gives an empty surface without looking at the
// flag.

#include <cstdint>
#include <optional>
#include <span>

#include "kyr_core/function_ref.hpp"
#include "kyr_effects/effect.hpp"

namespace kyr_effects::detail {

// Computes output row `row` (source row y + row) into `out` (width pixels).
using RowBody = kyr_core::FunctionRef<void(std::uint32_t row, std::span<ColorBgra> out)>;

enum class Progress : bool { Uncounted, Counted };

// Overwritten: the body writes every pixel of its row, so the output may be
// the pixels the context offers for reuse instead of cleared ones.
enum class Output : std::uint8_t { Cleared, Overwritten };
std::optional<Surface> render_rows(const RenderContext& context, RowBody body, Progress progress = Progress::Counted,
                                   Output output = Output::Cleared);
// The output surface of a render that writes every pixel: the context's
// reusable pixels when they fit and nothing else reads them, else new ones.
Surface overwritten_output(const RenderContext& context);

// Maps each source row slice (columns x … x + width − 1 of row y + row) to its
// output row: the frame of effects that look at one pixel at a time.
using PixelRowBody = kyr_core::FunctionRef<void(std::span<const ColorBgra> source, std::span<ColorBgra> out)>;
std::optional<Surface> map_rows(const RenderContext& context, PixelRowBody body);

// The source slice that output row `row` belongs to.
std::span<const ColorBgra> source_row(const RenderContext& context, std::uint32_t row);

}  // namespace kyr_effects::detail
