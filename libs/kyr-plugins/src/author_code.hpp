#pragma once
// Whether an item of the assembled module comes from the author's effect.wgsl.

#include <string_view>

#include "kyr_plugins/diag.hpp"
#include "wgsl/source.hpp"

namespace kyr_plugins {

// Not the empty span, and its start lies in effect.wgsl (its end included).
inline bool in_author_code(const AssembledShader& shader, std::string_view wgsl, wgsl::Span span) {
  if (span.start == 0 && span.end == 0) return false;
  return span.start >= shader.user_start && span.start - shader.user_start <= wgsl.size();
}

}  // namespace kyr_plugins
