#pragma once
// The UTF-8 checks live in the core library; the readers here name them as their own.

#include <kyr_core/utf8.hpp>

namespace kyr_io {

using kyr_core::escape_controls;
using kyr_core::is_valid_utf8;
using kyr_core::utf8_lossy;

}  // namespace kyr_io
