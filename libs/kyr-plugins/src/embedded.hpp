#pragma once
// Texts compiled into the library from files beside its sources: the prelude
// and the template plugins.

#include <string_view>

namespace kyr_plugins {

// The text of the file at path (relative to libs/kyr-plugins, e.g.
// "wgsl/prelude.wgsl"), or an empty view when no such file was embedded.
std::string_view embedded_text(std::string_view path);

}  // namespace kyr_plugins
