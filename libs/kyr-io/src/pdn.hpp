#pragma once
// Import of Paint.NET documents: a small header, a skipped XML header and the
// document's object graph (nrbf.hpp), with the layer pixels inside the graph
// or in gzip-compressed chunks after it.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kyr_core/blend.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/document_memory.hpp"
#include "kyr_io/error.hpp"

namespace kyr_io {

inline constexpr std::string_view pdn_noun = "PDN image";

std::expected<kyr_doc::Document, ImageFileError> read_paint_net(std::span<const std::uint8_t> bytes,
                                                                const MemoryRoom& room = {});

// The blend mode a blend-op class name stands for; Normal when none matches.
kyr_core::BlendMode paint_net_blend_mode(std::string_view class_name);

}  // namespace kyr_io
